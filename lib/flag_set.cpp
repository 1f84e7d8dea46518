// FlagSet: flag n is bit 32 - n, so that flag 1 is the top bit and the stored
// bytes read, last byte first, as the letters A to 6.
#include "lib/flag_set.h"

const char flagLetters[33] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";

namespace {

bool isFlag(int16_t n) { return n >= 1 && n <= 32; }

}  // namespace

bool FlagSet::isSet(int16_t n) const { return isFlag(n) && (bits & bitOfFlag(n)) != 0; }

void FlagSet::set(int16_t n) {
  if (isFlag(n)) bits |= bitOfFlag(n);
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
  for (const char* c = text; *c != 0; ++c) set(flagOfLetter(*c));
  return bits;
}

char FlagSet::letterOfFlag(int16_t n) { return isFlag(n) ? flagLetters[n - 1] : 0; }
