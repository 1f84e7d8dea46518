// FlagSet: flag n is bit 32 - n, so that flag 1 is the top bit and the stored
// bytes read, last byte first, as the letters A to 6.
#include "lib/flag_set.h"

const char* flagLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";

namespace {

bool isFlag(int16_t n) { return n >= 1 && n <= 32; }
uint32_t bitOf(int16_t n) { return uint32_t(1) << (32 - n); }

// The flag that c names: A to Z (either case) are flags 1 to 26, 1 to 6 are
// flags 27 to 32; any other character names none.
int16_t flagOf(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int16_t>(c - 'A' + 1);
  if (c >= 'a' && c <= 'z') return static_cast<int16_t>(c - 'a' + 1);
  if (c >= '1' && c <= '6') return static_cast<int16_t>(c - '1' + 27);
  return 0;
}

}  // namespace

bool FlagSet::isSet(int16_t n) const { return isFlag(n) && (bits & bitOf(n)) != 0; }

void FlagSet::set(int16_t n) {
  if (isFlag(n)) bits |= bitOf(n);
}

String FlagSet::toText() const {
  char text[33];
  toLetters(text);
  text[32] = 0;
  return String(text);
}

void FlagSet::toLetters(char* text) const {
  // Flag 1 is the top bit: the bits are taken from the top down.
  uint32_t rest = bits;
  for (int16_t i = 0; i < 32; ++i, rest <<= 1) {
    text[i] = (rest & 0x80000000u) != 0 ? flagLetters[i] : '-';
  }
}

uint32_t FlagSet::fromText(const char* text) {
  clear();
  if (text == nullptr) return bits;
  for (const char* c = text; *c != 0; ++c) set(flagOf(*c));
  return bits;
}

int16_t FlagSet::flagOfLetter(char c) { return flagOf(c); }

char FlagSet::letterOfFlag(int16_t n) { return isFlag(n) ? flagLetters[n - 1] : 0; }
