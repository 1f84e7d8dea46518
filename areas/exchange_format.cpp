// Writing and reading the exchange text's pieces.
#include "areas/exchange_format.h"

#include "areas/msg_area.h"
#include "lib/text_bytes.h"
#include "platform/platform.h"

// Each entry of the table names the MsgArea member of its keyword, at the
// offset and of the width that the member has; each keyword begins with a
// capital letter, which the keyword chains below rely on.
namespace {
constexpr bool widthFitsKind(AreaFieldKind kind, size_t width) {
  return kind == fieldWord    ? width == 2
         : kind == fieldFlags ? width == 4
         : kind == fieldText  ? width >= 2 && width <= 255
                              : width == 1;
}
}  // namespace
#define AREA_FIELD(keyword, offset, width, kind, min, max)                       \
  static_assert(offsetof(MsgArea, keyword) == offset, #keyword " offset");        \
  static_assert(sizeof(MsgArea::keyword) == width, #keyword " width");            \
  static_assert(widthFitsKind(field##kind, width), #keyword " width and kind");   \
  static_assert(field##kind != fieldText || max == width - 1, #keyword " length"); \
  static_assert(min <= max, #keyword " range");                                   \
  static_assert(#keyword[0] >= 'A' && #keyword[0] <= 'Z', #keyword " first letter");
#include "areas/area_fields.def"
#undef AREA_FIELD

// Defined here alone, where the compiler may read it: the DOS build does not
// get a table that several files define alike (an inline one) right.
constexpr AreaField areaFields[areaKeywordCount] = {
#define AREA_FIELD(keyword, offset, width, kind, min, max) \
  {#keyword, offset, width, field##kind, min, max},
#include "areas/area_fields.def"
#undef AREA_FIELD
};

#define TSAREAP_RULE \
  "; -----------------------------------------------------------------------------\r\n"

const char areaSeparator[] = TSAREAP_RULE;
static_assert(sizeof areaSeparator == areaSeparatorLength + 1, "the separator's length");

const char areaHeader[] =
    TSAREAP_RULE
    ";  ATTRIBUTE: 0 = Private/Public\r\n"
    ";             1 = Private Only\r\n"
    ";             2 = Public Only\r\n"
    ";             3 = To All\r\n"
    ";\r\n"
    ";  BASETYPE : 0 = Hudson message base\r\n"
    ";             1 = Squish message base\r\n"
    ";             2 = *.Msg message base\r\n"
    ";             3 = Jam message base\r\n"
    ";\r\n"
    ";  KIND     : 0 = Local\r\n"
    ";             1 = NetMail\r\n"
    ";             2 = EchoMail\r\n"
    ";             3 = Pvt EchoMail\r\n"
    ";\r\n"
    ";  ALIAS    : 0 = Real-names only\r\n"
    ";             1 = Free alias\r\n"
    ";             2 = Fixed alias\r\n"
    ";\r\n"
    "\r\n";

String keywordLabel(int16_t id) {
  String label("  ");
  label << areaFields[id].text;
  while (label.length() < int16_t(keywordLabelLength - 3)) label << ' ';
  label << " : ";
  return label;
}

bool splitLine(char* text, int16_t length, LineParts& parts) {
  char* first = text;
  char* end = text + length;
  while (first < end && isTrimBlank(*first)) ++first;
  while (end > first && isTrimBlank(end[-1])) --end;
  if (end == first || *first == ';') return false;
  const void* found = memFind(first, ':', size_t(end - first));
  char* colon = found != nullptr ? static_cast<char*>(const_cast<void*>(found)) : end;
  // Without a colon the value is empty and the key is the whole line, as it
  // is when the line begins with the colon.
  char* value = end;
  char* keyEnd = end;
  if (colon < end) {
    value = colon + 1;
    while (value < end && isTrimBlank(*value)) ++value;
    if (colon > first) {
      // The first character is no blank, so the key ends after it at the
      // latest.
      keyEnd = colon;
      while (isTrimBlank(keyEnd[-1])) --keyEnd;
    }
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

bool sameLetters(const char* a, const char* b, size_t count) {
  // Most keys are spelt as the table spells them: equal bytes need no folding.
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i] && asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

namespace {

// The keywords by their first letter: for each of A to Z the first entry
// beginning with it, for each entry the next one with the same letter, -1
// ending a chain; in table order, so that following a chain compares the
// entries a scan of the whole table would match, and in the same order.
// Made by the compiler from the table.
struct KeywordChains {
  int8_t first[26] = {};
  int8_t next[areaKeywordCount] = {};
  int8_t length[areaKeywordCount] = {};
  constexpr KeywordChains() {
    int8_t last[26] = {};
    for (int16_t i = 0; i < 26; ++i) first[i] = last[i] = -1;
    for (int16_t i = 0; i < areaKeywordCount; ++i) {
      next[i] = -1;
      while (areaFields[i].text[length[i]] != 0) ++length[i];
      int16_t letter = static_cast<int16_t>(areaFields[i].text[0] - 'A');
      if (last[letter] < 0) {
        first[letter] = static_cast<int8_t>(i);
      } else {
        next[last[letter]] = static_cast<int8_t>(i);
      }
      last[letter] = static_cast<int8_t>(i);
    }
  }
};

constexpr KeywordChains keywordChains;
}  // namespace

int16_t findKeyword(const char* key, int16_t length) {
  // Every keyword begins with a letter: a key that does not matches none,
  // and a key that does can only match the entries with its letter and its
  // length.
  int16_t letter = static_cast<int16_t>(asciiUpper(key[0]) - 'A');
  if (letter < 0 || letter >= 26) return -1;
  for (int16_t i = keywordChains.first[letter]; i >= 0; i = keywordChains.next[i]) {
    if (keywordChains.length[i] == length && sameLetters(areaFields[i].text, key, size_t(length)))
      return i;
  }
  return -1;
}
