// Byte-level helpers of the text code: the ASCII case, the trims' blank set
// and the word tests of the area text's scans.
#pragma once

#include <stdint.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the first byte of a word read from memory is its lowest");

// The byte tests below are kept inline even where the compiler optimises for
// size (the DOS build): a call costs more than the test, in bytes and time.
#define TSAREAP_BYTE_TEST inline __attribute__((always_inline))

// Only the ASCII letters have a case.
TSAREAP_BYTE_TEST bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
TSAREAP_BYTE_TEST bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
TSAREAP_BYTE_TEST bool isAsciiLetter(char c) { return isAsciiUpper(c) || isAsciiLower(c); }
TSAREAP_BYTE_TEST char asciiUpper(char c) { return isAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
TSAREAP_BYTE_TEST char asciiLower(char c) { return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// The set the trims take away: blank, line feed and tab.
TSAREAP_BYTE_TEST bool isTrimBlank(char c) { return c == ' ' || c == '\n' || c == '\t'; }

// Eight copies of a byte in one word.
constexpr uint64_t eachByte(uint8_t byte) { return 0x0101010101010101ull * byte; }

// The top bit of every byte of word that is 0, and possibly of bytes after
// the first such one: nonzero exactly when word holds a zero byte, and its
// lowest mark is the first zero byte.
inline uint64_t zeroBytes(uint64_t word) {
  return (word - eachByte(1)) & ~word & eachByte(0x80);
}
