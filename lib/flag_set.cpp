// FlagSet: flag n is bit 32 - n, so that flag 1 is the top bit and the stored
// bytes read, last byte first, as the letters A to 6.
#include "lib/flag_set.h"

const char* flagLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";

namespace {

bool isFlag(int16_t n) { return n >= 1 && n <= 32; }
uint32_t bitOf(int16_t n) { return uint32_t(1) << (32 - n); }

// The flag that c names in letters, a String of flagLetters.
int16_t flagIn(const String& letters, char c) {
  // The NUL would be the empty text, which find places at 0: it names no flag.
  if (c == 0) return 0;
  const char one[2] = {c, 0};
  return static_cast<int16_t>(letters.find(one, 0) + 1);
}

}  // namespace

bool FlagSet::isSet(int16_t n) const { return isFlag(n) && (bits & bitOf(n)) != 0; }

void FlagSet::set(int16_t n) {
  if (isFlag(n)) bits |= bitOf(n);
}

String FlagSet::toText() const {
  String text;
  for (int16_t n = 1; n <= 32; ++n) text << (isSet(n) ? letterOfFlag(n) : '-');
  return text;
}

uint32_t FlagSet::fromText(const char* text) {
  clear();
  if (text == nullptr) return bits;
  // One String of the letters for the whole text, not one per character.
  String letters(flagLetters);
  for (const char* c = text; *c != 0; ++c) set(flagIn(letters, *c));
  return bits;
}

int16_t FlagSet::flagOfLetter(char c) { return flagIn(String(flagLetters), c); }

char FlagSet::letterOfFlag(int16_t n) { return isFlag(n) ? flagLetters[n - 1] : 0; }
