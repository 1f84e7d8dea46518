// Byte-level helpers of the text code: the ASCII case, the trims' blank
// set and walks over blanks, and the search for a byte from 0x80 up.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

// The byte tests below are kept inline even where the compiler optimises for
// size (the DOS build): a call costs more than the test, in bytes and time.
// They are constexpr, so that tables made at compile time use them too.
#define TSAREAP_BYTE_TEST constexpr inline __attribute__((always_inline))

// What the import does for every line of a text (the line's search in the
// read-ahead, the search for a byte from 0x80 up) stands inline in its loop
// where the build is for speed; the DOS build, for size, keeps one copy.
#ifdef __OPTIMIZE_SIZE__
#define TSAREAP_LINE_SEARCH inline
#else
#define TSAREAP_LINE_SEARCH inline __attribute__((always_inline))
#endif

// Only the ASCII letters have a case.
TSAREAP_BYTE_TEST bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
TSAREAP_BYTE_TEST bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
TSAREAP_BYTE_TEST bool isAsciiLetter(char c) { return isAsciiUpper(c) || isAsciiLower(c); }
TSAREAP_BYTE_TEST char asciiUpper(char c) { return isAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
TSAREAP_BYTE_TEST char asciiLower(char c) { return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// The set the trims take away: blank, line feed and tab. Any byte above the
// blank is told by one test, as nearly every byte of a text is.
TSAREAP_BYTE_TEST bool isTrimBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\n' || c == '\t');
}

// The blanks of a line are nearly always spaces, which the inner loops pass
// with one test a byte; a tab or LF among them takes the full test. Each walk
// is bounded by a character that is no blank.

// p moved on over the blanks at it. REQUIRES: a character that is no blank
// stands somewhere from p on.
TSAREAP_BYTE_TEST char* onOverBlanks(char* p) {
  for (;;) {
    while (*p == ' ') ++p;
    if (!isTrimBlank(*p)) return p;
    ++p;
  }
}

// p moved back over the blanks before it. REQUIRES: a character that is no
// blank stands somewhere before p.
TSAREAP_BYTE_TEST char* backOverBlanks(char* p) {
  for (;;) {
    while (p[-1] == ' ') --p;
    if (!isTrimBlank(p[-1])) return p;
    --p;
  }
}

// The first byte from 0x80 up among the count bytes at text, or text + count.
// Two words at a time, the last ones overlapping those before: nearly every
// line of a text is ASCII alone, and the import looks at every line.
TSAREAP_LINE_SEARCH const uint8_t* firstHigh(const uint8_t* text, size_t count) {
  typedef uintptr_t Word;
  const Word highBits = ~Word(0) / 0xFF * 0x80;
  const uint8_t* end = text + count;
  if (count >= sizeof(Word)) {
    Word word, next;
    while (size_t(end - text) >= 2 * sizeof word) {
      memCopy(&word, text, sizeof word);
      memCopy(&next, text + sizeof word, sizeof next);
      if ((word | next) & highBits) break;
      text += 2 * sizeof word;
    }
    if (size_t(end - text) < 2 * sizeof word) {
      // What is left, as one or two words that may overlap each other and
      // bytes already looked at.
      memCopy(&word, size_t(end - text) >= sizeof word ? text : end - sizeof word, sizeof word);
      memCopy(&next, end - sizeof next, sizeof next);
      if (!((word | next) & highBits)) return end;
    }
  }
  while (text != end && *text < 0x80) ++text;
  return text;
}
