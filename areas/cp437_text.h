// Texts written as UTF-8, read as the code page 437 bytes that the area file
// holds. A text is UTF-8 when it begins with the byte-order mark, or when the
// first of its lines that holds a byte from 0x80 up holds such bytes only in
// well-formed UTF-8 sequences; any other text is code page 437 and its lines
// are left as they are. Each line that holds a byte from 0x80 up is looked at
// on its own as well: a line of a UTF-8 text that is no UTF-8 is read as code
// page 437, and a line whose code page 437 bytes are UTF-8 (typed in a UTF-8
// editor into a code page 437 text, or a text made UTF-8 twice) is said to be.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/text_bytes.h"
#include "platform/platform.h"

// The code page 437 byte of the character code (from U+0080 up), or 0 when
// code page 437 lacks it.
uint8_t cp437Byte(uint32_t code);

// The length of the well-formed UTF-8 sequence of a character from U+0080 up
// that begins at text, of at most count bytes, and its code point in *code;
// 0 when the bytes there begin no such sequence (an ASCII byte, a byte that
// begins no sequence, a cut sequence, an overlong form, a surrogate or a code
// point above U+10FFFF).
uint8_t utf8Sequence(const uint8_t* text, uint16_t count, uint32_t* code);

// What Cp437Text::takeLine says of a line: nothing, or one of three things.
enum LineNote : uint8_t {
  lineAsRead,
  // A character that code page 437 lacks became a question mark.
  lineLacksCharacters,
  // In a UTF-8 text, a byte that is no part of a well-formed sequence: the
  // line is read as code page 437, its bytes as they are.
  lineNotUtf8,
  // The line's code page 437 bytes from 0x80 up, at least one, all stand in
  // well-formed UTF-8 sequences: UTF-8 read as code page 437, stored so.
  lineUtf8AsCp437,
};

// How a text's lines are read, decided once, line by line.
class Cp437Text {
 public:
  // The text began with the byte-order mark: UTF-8 from its first line.
  void markedUtf8() { reading = utf8; }

  // Takes the next line of the text, the *length bytes at text followed by a
  // NUL: a well-formed line of a UTF-8 text becomes its code page 437 bytes
  // in place, with *length made their count and the NUL moved after them.
  // Says what became of the line; a line with a character that code page 437
  // lacks is told so even where its bytes are UTF-8 read as code page 437
  // too. The import leaves out the lines that the read found to hold no
  // byte from 0x80 up, nearly all, and only lines with such bytes pay for
  // the checks. Out of line: inlined into the import's loop, it makes the
  // DOS program larger.
  __attribute__((noinline)) LineNote takeLine(char* text, int16_t* length);

  bool isUtf8() const { return reading == utf8; }

 private:
  enum Reading : uint8_t { undecided, cp437, utf8 };
  Reading reading = undecided;
};
