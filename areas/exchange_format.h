// The exchange text: the editable form of MsgAreas.Ts. A comment header, then
// for each area a separator line, a line for each keyword of areaFields in
// its order and two empty lines. Lines end in CR LF on disk through the
// File's text mode.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/dynamic_string.h"

// How a field's value is stored in the record and written in the text.
enum AreaFieldKind : uint8_t {
  fieldWord,   // a 16-bit number, little-endian
  fieldByte,   // an 8-bit number
  fieldText,   // zero-terminated text of at most width - 1 characters
  fieldFlags,  // a FlagSet, written as its 32 letters
  fieldYesNo,  // 1 written YES, anything else NO
};

// The ids of the keywords: their places in areaFields.
enum AreaKeywordId : int16_t {
#define AREA_FIELD(keyword, offset, width, kind, min, max) id##keyword,
#include "areas/area_fields.def"
#undef AREA_FIELD
  areaKeywordCount,
};

// One keyword of the text and the record field it fills.
struct AreaField {
  const char* text;
  uint16_t offset;
  uint8_t width;
  AreaFieldKind kind;
  uint16_t min;
  uint16_t max;
};

// The keywords in block order, from areas/area_fields.def.
extern const AreaField areaFields[areaKeywordCount];

// The comment header, 21 lines, each ending in a line feed.
extern const char* const areaHeader;
// The line that opens every block, with its line feed.
extern const char* const areaSeparator;

// Two blanks, the keyword padded to 12 characters, " : ": 17 characters.
String keywordLabel(int16_t id);

// The id of the keyword that the length characters at key name in any letter
// case, or -1.
int16_t findKeyword(const char* key, int16_t length);

// A line cut into its key, the trimmed text before the first colon or the
// whole trimmed line when it has none or begins with one, and its value, the
// trimmed text after the first colon or empty without one; without Strings
// of their own: key and value point into the line, each followed by a NUL
// there.
struct LineParts {
  const char* key;
  int16_t keyLength;
  const char* value;
  int16_t valueLength;
};
// Trims the length characters at text and cuts them into key and value,
// writing the NULs that end them into the text. False, with nothing cut,
// when the trimmed line is empty or a comment.
bool splitLine(char* text, int16_t length, LineParts& parts);
// True when the count characters at a and at b are equal, ignoring the case
// of ASCII letters.
bool sameLetters(const char* a, const char* b, size_t count);

// A number as the text gives it: blanks passed over, an optional sign, decimal
// digits to the first other character; the digits taken modulo 2^32.
struct WrittenNumber {
  uint32_t digits;
  bool negative;  // a minus sign stood before the digits
};
WrittenNumber writtenNumber(const char* value);
// The same number with its sign, modulo 2^32, then its low 16 bits: what a
// number field stores.
uint16_t valueNumber(const char* value);
// valueNumber(value) in number; true when value is decimal digits alone, at
// least one, whose exact value lies from min to max. One pass where value is
// digits alone.
bool fieldNumber(const char* value, uint16_t min, uint16_t max, uint16_t& number);
// The bits of the FlagSet that fromText makes of value, and whether every
// character of value is a flag letter, in either case, or '-'.
uint32_t valueFlags(const char* value, bool& onlyFlags);

// Copies value, length characters, into a text field of width bytes, cut to
// width - 1 characters when longer. Returns false when the value was cut.
bool storeText(char* field, size_t width, const char* value, size_t length);
// The length of a stored text field: up to its zero byte, and never beyond the
// field.
size_t fieldLength(const char* field, size_t width);
