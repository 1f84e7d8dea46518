// FlagSet: 32 yes/no flags numbered 1 to 32 in one unsigned 32-bit value, flag
// n being bit 32 - n, written as a text of 32 letters or hyphens.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/dynamic_string.h"
#include "lib/text_bytes.h"

// "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456": the letter of flag n is character n.
extern const char flagLetters[33];

class __attribute__((packed)) FlagSet {
 public:
  FlagSet() : bits(0) {}
  explicit FlagSet(const char* text) : bits(0) { fromText(text); }

  void clear() { bits = 0; }
  bool isSet(int16_t n) const;
  void set(int16_t n);
  // 32 characters: the letter of each set flag, a hyphen for each clear one.
  String toText() const;
  // The same 32 characters at text, without a NUL.
  void toLetters(char* text) const;
  // Sets exactly the flags whose letters, in either case, the length
  // characters at text hold, up to a NUL among them; true when each of
  // those characters is a flag letter or '-'.
  bool fromLetters(const char* text, size_t length);
  // fromLetters over the whole text; returns the new bits. A null text is
  // empty.
  uint32_t fromText(const char* text);

  // The flag (1 to 32) that c names, or 0: A to Z (either case) are flags 1
  // to 26, 1 to 6 are flags 27 to 32. fromLetters reads a value through a
  // table made of it at compile time.
  static constexpr int16_t flagOfLetter(char c) {
    c = asciiUpper(c);
    if (isAsciiUpper(c)) return static_cast<int16_t>(c - 'A' + 1);
    if (c >= '1' && c <= '6') return static_cast<int16_t>(c - '1' + 27);
    return 0;
  }
  // The bit of flag n, 1 <= n <= 32: flag 1 is the top bit.
  static constexpr uint32_t bitOfFlag(int16_t n) { return uint32_t(0x80000000u) >> (n - 1); }
  // The letter of flag n, 1 <= n <= 32.
  static char letterOfFlag(int16_t n);

  uint32_t bits;
};

static_assert(sizeof(FlagSet) == 4, "a flag set is stored as 4 bytes");
