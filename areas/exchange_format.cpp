// Writing and reading the exchange text's pieces.
#include "areas/exchange_format.h"

#include "lib/text_bytes.h"
#include "platform/platform.h"

// Each entry's width suits its kind (areas/msg_area.h holds the offsets and
// widths against MsgArea's members); each keyword begins with a capital
// letter, which findKeyword below relies on.
namespace {
constexpr bool widthFitsKind(AreaFieldKind kind, size_t width) {
  return kind == fieldWord    ? width == 2
         : kind == fieldFlags ? width == 4
         : kind == fieldText  ? width >= 2 && width <= 255
                              : width == 1;
}
}  // namespace
#define AREA_FIELD(keyword, offset, width, kind, min, max)                       \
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
#include "areas/area_header.def"
    ;

String keywordLabel(int16_t id) {
  String label("  ");
  label << areaFields[id].text;
  while (label.length() < int16_t(keywordLabelLength - 3)) label << ' ';
  label << " : ";
  return label;
}

bool sameLetters(const char* a, const char* b, size_t count) {
  // Most keys are spelt as the table spells them: equal bytes need no folding.
  if (memCompare(a, b, count) == 0) return true;
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i] && asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

int16_t findKeyword(const char* key, int16_t length) {
  // The one keyword that a key of its length and first letter can be, told
  // apart from another of both by the letter where the two part; then the
  // table's spelling is compared. Faster than a walk of the keywords with the
  // key's first letter, whose compares it saves.
  char letter = asciiUpper(key[0]);
  int16_t id = -1;
  switch (length) {
    case 3: id = letter == 'A' ? idAka : -1; break;
    case 4: id = letter == 'K' ? idKind : letter == 'P' ? idPath : -1; break;
    case 5: id = letter == 'A' ? idAlias : -1; break;
    case 6:
      id = letter == 'N'   ? idNumber
           : letter == 'M' ? idMaxMsg
           : letter == 'Q' ? idQWKTag
           : letter == 'G' && key[5] >= '1' && key[5] <= '4' ? int16_t(idGroup1 + (key[5] - '1'))
                           : -1;
      break;
    case 7: id = letter == 'K' ? idKillAll : letter == 'E' ? idEchoTag : -1; break;
    case 8: id = letter == 'B' ? idBaseType : -1; break;
    case 9:
      id = letter == 'A'   ? (asciiUpper(key[1]) == 'T' ? idAttribute : idAllGroups)
           : letter == 'R' ? (asciiUpper(key[4]) == 'L' ? idReadLevel : idReadFlags)
           : letter == 'S' ? idSysopName
                           : -1;
      break;
    case 10:
      id = letter == 'W'   ? (asciiUpper(key[5]) == 'L' ? idWriteLevel : idWriteFlags)
           : letter == 'S' ? (asciiUpper(key[5]) == 'L' ? idSysopLevel : idSysopFlags)
           : letter == 'O' ? idOriginLine
           : letter == 'R' ? idReplyBoard
                           : -1;
      break;
    case 11: id = letter == 'D' ? idDescription : -1; break;
    case 12: id = letter == 'K' ? idKillReceived : -1; break;
  }
  return id >= 0 && sameLetters(areaFields[id].text, key, size_t(length)) ? id : -1;
}
