// Each kind of field: its value written as text beside its text stored as a
// value (a flag set's letters both ways are FlagSet's), then the two calls
// that choose by kind.
#include "areas/field_text.h"

#include "lib/flag_set.h"
#include "platform/platform.h"

// Word and Byte: decimal digits, at most five (a word is below 100000).

namespace {

// writtenNumber, inline in storeNumber: the import reads nearly every value
// through it.
inline __attribute__((always_inline)) WrittenNumber readNumber(const char* value) {
  const char* p = value;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  WrittenNumber number{0, false, false, false, false};
  if (*p == '+' || *p == '-') number.negative = *p++ == '-';
  const char* digits = p;
  // The digits wrap modulo 2^32, so beyond16Bits is gathered with |= at each digit. The total
  // passes 65535 before it can wrap: 4294967297 sets the flag at 429496 and ends with digits 1.
  for (; *p >= '0' && *p <= '9'; ++p) {
    number.digits = number.digits * 10 + uint32_t(*p - '0');
    number.beyond16Bits |= number.digits > 0xFFFF;
  }
  number.digitsAlone = digits == value && p != value && *p == 0;
  // Looking at value itself refuses leading blanks: in " -5" the first character is a space,
  // though the digits were read.
  number.digitsAfterMinus = (digits == value || *value == '-') && p != digits && *p == 0;
  return number;
}

size_t writeNumber(unsigned number, char* text) {
  size_t length = number >= 10000 ? 5 : number >= 1000 ? 4 : number >= 100 ? 3 : number >= 10 ? 2 : 1;
  // Filled from the last digit back, which is why the length is found first; 0 has length 1 and
  // still gets its digit.
  for (size_t i = length; i-- > 0; number /= 10) text[i] = char('0' + number % 10);
  return length;
}

ValueStored storeNumber(const AreaField& field, const char* value, uint8_t* stored) {
  WrittenNumber number = readNumber(value);
  uint16_t bits = storedNumber(number);
  stored[0] = uint8_t(bits);
  // A byte field leaves stored[1] alone, since that byte is outside the field.
  if (field.kind == fieldWord) stored[1] = uint8_t(bits >> 8);
  // The bits are stored even when this fails. The range is tested on digits, and beyond16Bits must
  // be asked too, because 4294967297 has wrapped to 1 and would look in range.
  bool exact = number.digitsAlone && !number.beyond16Bits && number.digits >= field.min &&
               number.digits <= field.max;
  return exact ? storedAsWritten : storedNoNumber;
}

}  // namespace

WrittenNumber writtenNumber(const char* value) { return readNumber(value); }

// Text: the characters before the zero byte.

size_t fieldLength(const char* field, size_t width) {
  const void* zero = memFind(field, 0, width);
  return zero == nullptr ? width : size_t(static_cast<const char*>(zero) - field);
}

namespace {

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
    // A carriage return already there stays, so CR LF in the field comes out as CR CR LF. text
    // needs room for up to twice the width here.
    if (chars[i] == '\n') text[written++] = '\r';
    text[written++] = chars[i];
  }
  return written;
}

ValueStored storeText(const AreaField& field, const char* value, size_t length, uint8_t* stored) {
  // The zero byte needs a place: a field of width 31 takes 30 characters whole, and 31 are cut to
  // 30. Bytes behind the zero byte keep what they held.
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

ValueStored storeFlags(const char* value, size_t length, uint8_t* stored) {
  bool letters = reinterpret_cast<FlagSet*>(stored)->fromLetters(value, length);
  return letters ? storedAsWritten : storedStrayCharacters;
}

// YesNo: YES for 1, NO for anything else.

size_t writeYesNo(const uint8_t* stored, char* text) {
  bool yes = stored[0] == 1;
  // Three bytes are copied either way, for NO its zero byte too, so text needs room for three
  // though 2 is returned.
  memCopy(text, yes ? "YES" : "NO", 3);
  return yes ? 3 : 2;
}

ValueStored storeYesNo(const char* value, size_t length, uint8_t* stored) {
  // The length is compared first, so Y and YESS fail; whatever is not YES stores 0, be it NO or a
  // stray word.
  bool yes = length == 3 && sameLetters(value, "YES", 3);
  stored[0] = yes;
  return yes || (length == 2 && sameLetters(value, "NO", 2)) ? storedAsWritten
                                                             : storedNeitherYesNorNo;
}

}  // namespace

size_t writeValue(const AreaField& field, const uint8_t* stored, char* text, bool& carried) {
  // Only writeText can clear this; the other kinds write no line ends.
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
    case fieldByte: return storeNumber(field, value, stored);
    case fieldText: return storeText(field, value, length, stored);
    case fieldFlags: return storeFlags(value, length, stored);
    default: return storeYesNo(value, length, stored);
  }
}
