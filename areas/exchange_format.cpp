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
  "; -----------------------------------------------------------------------------\n"

const char* const areaSeparator = TSAREAP_RULE;

const char* const areaHeader =
    TSAREAP_RULE
    ";  ATTRIBUTE: 0 = Private/Public\n"
    ";             1 = Private Only\n"
    ";             2 = Public Only\n"
    ";             3 = To All\n"
    ";\n"
    ";  BASETYPE : 0 = Hudson message base\n"
    ";             1 = Squish message base\n"
    ";             2 = *.Msg message base\n"
    ";             3 = Jam message base\n"
    ";\n"
    ";  KIND     : 0 = Local\n"
    ";             1 = NetMail\n"
    ";             2 = EchoMail\n"
    ";             3 = Pvt EchoMail\n"
    ";\n"
    ";  ALIAS    : 0 = Real-names only\n"
    ";             1 = Free alias\n"
    ";             2 = Fixed alias\n"
    ";\n"
    "\n";

String keywordLabel(int16_t id) {
  String label("  ");
  label << areaFields[id].text;
  while (label.length() < 14) label << ' ';
  label << " : ";
  return label;
}

bool splitLine(char* text, int16_t length, LineParts& parts) {
  char* first = text;
  char* end = text + length;
  while (first < end && isTrimBlank(*first)) ++first;
  while (end > first && isTrimBlank(end[-1])) --end;
  if (end == first || *first == ';') return false;
  // The first colon, a machine word at a time while a word is left.
  char* colon = first;
  const size_t colons = static_cast<size_t>(eachByte(':'));
  const size_t ones = static_cast<size_t>(eachByte(0x01));
  const size_t tops = static_cast<size_t>(eachByte(0x80));
  while (end - colon >= static_cast<ptrdiff_t>(sizeof(size_t))) {
    size_t word;
    memCopy(&word, colon, sizeof word);
    word ^= colons;
    size_t hits = (word - ones) & ~word & tops;
    if (hits != 0) {
      colon += __builtin_ctzl(hits) >> 3;
      break;
    }
    colon += sizeof word;
  }
  while (colon < end && *colon != ':') ++colon;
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

WrittenNumber writtenNumber(const char* value) {
  const char* p = value;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  WrittenNumber number{0, false};
  if (*p == '+' || *p == '-') number.negative = *p++ == '-';
  for (; *p >= '0' && *p <= '9'; ++p) number.digits = number.digits * 10 + uint32_t(*p - '0');
  return number;
}

uint16_t valueNumber(const char* value) {
  WrittenNumber number = writtenNumber(value);
  return uint16_t(number.negative ? 0u - number.digits : number.digits);
}

uint32_t valueFlags(const char* value, bool& onlyFlags) {
  // Flag n is bit 32 - n: A to Z (either case) are flags 1 to 26, 1 to 6 are
  // flags 27 to 32, as FlagSet reads them; taken here without a call for
  // each character, which costs the 16-bit build more than the test.
  uint32_t bits = 0;
  onlyFlags = true;
  for (const char* c = value; *c != 0; ++c) {
    char letter = asciiUpper(*c);
    int16_t flag = 0;
    if (isAsciiUpper(letter)) flag = static_cast<int16_t>(letter - 'A' + 1);
    if (letter >= '1' && letter <= '6') flag = static_cast<int16_t>(letter - '1' + 27);
    if (flag != 0) {
      bits |= uint32_t(0x80000000u) >> (flag - 1);
    } else if (letter != '-') {
      onlyFlags = false;
    }
  }
  return bits;
}

bool fieldNumber(const char* value, uint16_t min, uint16_t max, uint16_t& number) {
  // Digits alone, as the export writes every number, are read once for both.
  uint32_t digits = 0;
  uint32_t exact = 0;
  const char* p = value;
  for (; *p >= '0' && *p <= '9'; ++p) {
    digits = digits * 10 + uint32_t(*p - '0');
    if (exact <= max) exact = exact * 10 + uint32_t(*p - '0');
  }
  if (p != value && *p == 0) {
    number = uint16_t(digits);
    return exact >= min && exact <= max;
  }
  number = valueNumber(value);
  return false;
}

bool storeText(char* field, size_t width, const char* value, size_t length) {
  bool whole = length < width;
  if (!whole) length = width - 1;
  memCopy(field, value, length);
  field[length] = 0;
  return whole;
}

size_t fieldLength(const char* field, size_t width) {
  // Eight bytes at a time while none of them is the zero byte; never a byte
  // beyond the field.
  size_t length = 0;
  while (width - length >= 8) {
    uint64_t word;
    memCopy(&word, field + length, 8);
    if (zeroBytes(word) != 0) break;
    length += 8;
  }
  while (length < width && field[length] != 0) ++length;
  return length;
}
