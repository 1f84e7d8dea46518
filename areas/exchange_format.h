// The exchange text: the editable form of MsgAreas.Ts. A comment header, then
// for each area a separator line, a line for each keyword of areaFields in
// its order and two empty lines. Every line ends in CR LF.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/dynamic_string.h"
#include "lib/text_bytes.h"
#include "platform/platform.h"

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

// The comment header, 21 lines, each ending in CR LF.
extern const char areaHeader[];
// The line that opens every block, with its CR LF; and its length.
extern const char areaSeparator[];
constexpr size_t areaSeparatorLength = 81;

// Two blanks, the keyword padded to 12 characters, " : ".
constexpr size_t keywordLabelLength = 17;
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
// when the trimmed line is empty or a comment. REQUIRES: a NUL follows the
// characters.
// Inline where the build is for speed: the import splits every line.
TSAREAP_LINE_SEARCH bool splitLine(char* text, int16_t length, LineParts& parts) {
  // The first character that is no blank decides a comment before any other
  // work: a text may hold many comment lines. The NUL after the line bounds
  // the walk.
  char* first = onOverBlanks(text);
  char* end = text + length;
  if (first == end || *first == ';') return false;
  // From here on the first character, no blank, bounds every walk back, and
  // the last one, no blank either, every walk on.
  end = backOverBlanks(end);
  const void* found = memFind(first, ':', size_t(end - first));
  // Without a colon the value is empty and the key is the whole line, as it
  // is when the line begins with the colon.
  char* value = end;
  char* keyEnd = end;
  if (found != nullptr) {
    char* colon = static_cast<char*>(const_cast<void*>(found));
    value = colon + 1;
    if (value < end) value = onOverBlanks(value);
    if (colon > first) keyEnd = backOverBlanks(colon);
  }
  // The key's NUL goes at the colon or a blank before it, or with the
  // value's at the line's end.
  *end = 0;
  *keyEnd = 0;
  parts.key = first;
  parts.keyLength = static_cast<int16_t>(keyEnd - first);
  parts.value = value;
  parts.valueLength = static_cast<int16_t>(end - value);
  return true;
}

// True when the count characters at a and at b are equal, ignoring the case
// of ASCII letters.
bool sameLetters(const char* a, const char* b, size_t count);
