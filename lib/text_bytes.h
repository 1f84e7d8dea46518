// Byte-level helpers of the text code: the ASCII case and the trims' blank
// set.
#pragma once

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
