// The text form of each kind of field: how the export writes a value stored in
// the record and how the import stores a value the text gives, side by side.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "areas/exchange_format.h"

// The longest text that writeValue makes of a field of kind and width: a
// number's five or three digits, YES, the 32 flag letters, or a text field's
// whole width (one without its zero byte) with every byte a line feed, each
// written as CR LF.
constexpr size_t longestValueText(AreaFieldKind kind, size_t width) {
  return kind == fieldText    ? 2 * width
         : kind == fieldWord  ? 5
         : kind == fieldFlags ? 32
                              : 3;
}

// Writes the text of the value whose bytes in the record are at stored into
// text and returns its length, at most longestValueText; no NUL. A number in
// decimal digits alone, a flag set as its 32 letters or hyphens, a yes-no as
// YES (1) or NO (anything else), a text field up to its zero byte or its
// end, each line feed in it as CR LF, as the text's lines end. carried is
// false when the value holds a byte that its import would take apart (a line
// feed ends its line, a carriage return is dropped, 0x1A ends the text), else
// true.
size_t writeValue(const AreaField& field, const uint8_t* stored, char* text, bool& carried);

// What storing a value did not keep as written.
enum ValueStored : uint8_t {
  storedAsWritten,
  // A text longer than its field: cut to width - 1 characters.
  storedCut,
  // A number that is not decimal digits alone, at least one, from min to
  // max: stored as read, its sign taken, modulo 2^32, its low bits.
  storedNoNumber,
  // A yes-no that is neither YES nor NO in any letter case: stored as 0.
  storedNeitherYesNorNo,
  // A flag set with characters that are neither flag letters (either case)
  // nor '-': the flags that the letters name are stored.
  storedStrayCharacters,
};

// Stores value, length characters followed by a NUL, into the field's bytes
// at stored, as the import reads it, and says what was not kept as written.
ValueStored storeValue(const AreaField& field, const char* value, size_t length, uint8_t* stored);

// A number as the text gives it: blanks passed over, an optional sign, decimal
// digits to the first other character; the digits taken modulo 2^32.
struct WrittenNumber {
  uint32_t digits;
  bool negative;  // a minus sign stood before the digits
  // The text is decimal digits alone, at least one, as the export writes a
  // number.
  bool digitsAlone;
  // The same with at most a minus before the digits, as an area number
  // may be written.
  bool digitsAfterMinus;
  // The digits' exact value is above 65535, beyond every field's range.
  bool beyond16Bits;
};
WrittenNumber writtenNumber(const char* value);
// What a number field stores of it: the number with its sign, modulo 2^32,
// its low 16 bits.
inline uint16_t storedNumber(const WrittenNumber& number) {
  return uint16_t(number.negative ? 0u - number.digits : number.digits);
}

// The length of a stored text field: up to its zero byte, and never beyond the
// field.
size_t fieldLength(const char* field, size_t width);
