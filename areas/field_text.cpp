// Each kind of field: its value written as text, then its text stored as a
// value, then the two calls that choose by kind.
#include "areas/field_text.h"

#include "lib/flag_set.h"
#include "platform/platform.h"

namespace {

// Word and Byte: decimal digits, at most five (a word is below 100000).

size_t writeNumber(unsigned number, char* text) {
  size_t length = number >= 10000 ? 5 : number >= 1000 ? 4 : number >= 100 ? 3 : number >= 10 ? 2 : 1;
  for (size_t i = length; i-- > 0; number /= 10) text[i] = char('0' + number % 10);
  return length;
}

// The low 16 bits of value read as a number: writtenNumber with its sign.
uint16_t valueNumber(const char* value) { return storedNumber(writtenNumber(value)); }

ValueStored storeNumber(const AreaField& field, const char* value, size_t length,
                        uint8_t* stored) {
  // One to five digits, as the export writes every number: their value is
  // exact, and the stored bits are its low ones.
  if (length - 1 < 5) {
    uint32_t number = 0;
    size_t i = 0;
    for (; i < length; ++i) {
      uint8_t digit = uint8_t(value[i] - '0');
      if (digit > 9) break;
      number = number * 10 + digit;
    }
    if (i == length) {
      stored[0] = uint8_t(number);
      if (field.kind == fieldWord) stored[1] = uint8_t(number >> 8);
      return number >= field.min && number <= field.max ? storedAsWritten : storedNoNumber;
    }
  }
  // Longer digits alone are read once for both the stored bits and the
  // exact value; anything else is read again as a written number.
  uint32_t digits = 0;
  uint32_t exact = 0;
  const char* p = value;
  for (; *p >= '0' && *p <= '9'; ++p) {
    digits = digits * 10 + uint32_t(*p - '0');
    if (exact <= field.max) exact = exact * 10 + uint32_t(*p - '0');
  }
  bool plain = p != value && *p == 0;
  uint16_t number = plain ? uint16_t(digits) : valueNumber(value);
  stored[0] = uint8_t(number);
  if (field.kind == fieldWord) stored[1] = uint8_t(number >> 8);
  return plain && exact >= field.min && exact <= field.max ? storedAsWritten : storedNoNumber;
}

// Text: the characters before the zero byte.

size_t writeText(const AreaField& field, const uint8_t* stored, char* text, bool& carried) {
  const char* chars = reinterpret_cast<const char*>(stored);
  size_t length = fieldLength(chars, field.width);
  carried = memFind(chars, '\n', length) == nullptr && memFind(chars, '\r', length) == nullptr &&
            memFind(chars, 0x1A, length) == nullptr;
  if (carried) {
    memCopy(text, chars, length);
    return length;
  }
  size_t written = 0;
  for (size_t i = 0; i < length; ++i) {
    if (chars[i] == '\n') text[written++] = '\r';
    text[written++] = chars[i];
  }
  return written;
}

ValueStored storeText(const AreaField& field, const char* value, size_t length, uint8_t* stored) {
  bool whole = length < field.width;
  if (!whole) length = field.width - 1u;
  memCopy(stored, value, length);
  stored[length] = 0;
  return whole ? storedAsWritten : storedCut;
}

// Flags: the letter of each set flag, '-' for each clear one.

size_t writeFlags(const uint8_t* stored, char* text) {
  reinterpret_cast<const FlagSet*>(stored)->toLetters(text);
  return 32;
}

// What each byte is in a flag value: its flag (1 to 32), 0 for '-', kStray
// for anything else, kNul for the NUL that ends the value; and what each
// flag adds to the bits, flag 1 the top one (a code without its kStray and
// kNul bits is 0 to 32). Tables: the import reads every character of a flag
// value through them.
const uint8_t kStray = 0x40;
const uint8_t kNul = 0x80;
struct FlagCodes {
  uint8_t code[256];
  uint32_t bit[33];
  constexpr FlagCodes() : code(), bit() {
    for (int c = 0; c < 256; ++c) {
      int16_t flag = FlagSet::flagOfLetter(static_cast<char>(c));
      code[c] = flag != 0 ? uint8_t(flag) : c == '-' ? 0 : c == 0 ? kNul : kStray;
    }
    for (int flag = 1; flag <= 32; ++flag) bit[flag] = uint32_t(0x80000000u) >> (flag - 1);
  }
};
constexpr FlagCodes flagCodes;

ValueStored storeFlags(const char* value, size_t length, uint8_t* stored) {
  uint32_t bits = 0;
  // The flags' codes together stay below kStray.
  uint8_t codes = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t code = flagCodes.code[static_cast<uint8_t>(value[i])];
    codes |= code;
    bits |= flagCodes.bit[code & 0x3F];
  }
  // A NUL among the characters ends the value there.
  if (codes & kNul) return storeFlags(value, fieldLength(value, length), stored);
  reinterpret_cast<FlagSet*>(stored)->bits = bits;
  return (codes & kStray) == 0 ? storedAsWritten : storedStrayCharacters;
}

// YesNo: YES for 1, NO for anything else.

size_t writeYesNo(const uint8_t* stored, char* text) {
  bool yes = stored[0] == 1;
  memCopy(text, yes ? "YES" : "NO", 3);
  return yes ? 3 : 2;
}

ValueStored storeYesNo(const char* value, size_t length, uint8_t* stored) {
  bool yes = length == 3 && sameLetters(value, "YES", 3);
  stored[0] = yes;
  return yes || (length == 2 && sameLetters(value, "NO", 2)) ? storedAsWritten
                                                             : storedNeitherYesNorNo;
}

}  // namespace

size_t writeValue(const AreaField& field, const uint8_t* stored, char* text, bool& carried) {
  carried = true;
  switch (field.kind) {
    case fieldWord: return writeNumber(unsigned(stored[0] | stored[1] << 8), text);
    case fieldByte: return writeNumber(stored[0], text);
    case fieldText: return writeText(field, stored, text, carried);
    case fieldFlags: return writeFlags(stored, text);
    default: return writeYesNo(stored, text);
  }
}

ValueStored storeValue(const AreaField& field, const char* value, size_t length, uint8_t* stored) {
  switch (field.kind) {
    case fieldWord:
    case fieldByte: return storeNumber(field, value, length, stored);
    case fieldText: return storeText(field, value, length, stored);
    case fieldFlags: return storeFlags(value, length, stored);
    default: return storeYesNo(value, length, stored);
  }
}

WrittenNumber writtenNumber(const char* value) {
  const char* p = value;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  WrittenNumber number{0, false};
  if (*p == '+' || *p == '-') number.negative = *p++ == '-';
  for (; *p >= '0' && *p <= '9'; ++p) number.digits = number.digits * 10 + uint32_t(*p - '0');
  return number;
}

size_t fieldLength(const char* field, size_t width) {
  const void* zero = memFind(field, 0, width);
  return zero == nullptr ? width : size_t(static_cast<const char*>(zero) - field);
}
