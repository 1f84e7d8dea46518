// FlagSet: flag n is bit 32 - n, so that flag 1 is the top bit and the stored
// bytes read, last byte first, as the letters A to 6.
#include "lib/flag_set.h"

#include "platform/platform.h"

const char flagLetters[33] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";

namespace {

bool isFlag(int16_t n) { return n >= 1 && n <= 32; }

// What each byte is in a flag value: its flag (1 to 32), 0 for '-', kStray
// for anything else, kNul for the NUL that ends the value; and what each
// flag adds to the bits (a code without its kStray and kNul bits is 0 to
// 32). Tables: the import reads every character of a flag value through
// them.
const uint8_t kStray = 0x40;
const uint8_t kNul = 0x80;
struct LetterCodes {
  uint8_t code[256];
  uint32_t bit[33];
  constexpr LetterCodes() : code(), bit() {
    for (int c = 0; c < 256; ++c) {
      int16_t flag = FlagSet::flagOfLetter(static_cast<char>(c));
      code[c] = flag != 0 ? uint8_t(flag) : c == '-' ? 0 : c == 0 ? kNul : kStray;
    }
    for (int16_t flag = 1; flag <= 32; ++flag) bit[flag] = FlagSet::bitOfFlag(flag);
  }
};
constexpr LetterCodes letterCodes;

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

bool FlagSet::fromLetters(const char* text, size_t length) {
  uint32_t found = 0;
  // The letters' codes together stay below kStray.
  uint8_t codes = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t code = letterCodes.code[static_cast<uint8_t>(text[i])];
    codes |= code;
    found |= letterCodes.bit[code & 0x3F];
  }
  if (codes & kNul) {
    const char* nul = static_cast<const char*>(memFind(text, 0, length));
    return fromLetters(text, size_t(nul - text));
  }
  bits = found;
  return (codes & kStray) == 0;
}

uint32_t FlagSet::fromText(const char* text) {
  clear();
  if (text != nullptr) fromLetters(text, textLength(text));
  return bits;
}

char FlagSet::letterOfFlag(int16_t n) { return isFlag(n) ? flagLetters[n - 1] : 0; }
