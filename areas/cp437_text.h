// Texts written as UTF-8, read as the code page 437 bytes that the area file
// holds. A text is UTF-8 when it begins with the byte-order mark, or when the
// first of its lines that holds a byte from 0x80 up holds such bytes only in
// well-formed UTF-8 sequences; any other text is code page 437 throughout and
// its lines are left as they are.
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

// How a text's lines are read, decided once, line by line.
class Cp437Text {
 public:
  // The text began with the byte-order mark: UTF-8 from its first line.
  void markedUtf8() { reading = utf8; }

  // Takes the next line of the text, the *length bytes at text followed by a
  // NUL: a line of a UTF-8 text becomes its code page 437 bytes in place,
  // with *length made their count and the NUL moved after them. True when
  // a character that code page 437 lacks, or a byte that is no part of a
  // well-formed sequence, became a question mark. The import leaves out
  // the lines that the read found to hold no byte from 0x80 up, nearly all.
  // Out of line: inlined into the import's loop, it makes the DOS program
  // larger.
  __attribute__((noinline)) bool takeLine(char* text, int16_t* length);

  bool isUtf8() const { return reading == utf8; }

 private:
  enum Reading : uint8_t { undecided, cp437, utf8 };
  Reading reading = undecided;
};
