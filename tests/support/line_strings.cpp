#include "tests/support/line_strings.h"

#include "areas/exchange_format.h"
#include "lib/flag_set.h"

#include "lib/text_bytes.h"
#include "platform/platform.h"

namespace {
// The results of lineKey and lineValue live until program exit, created on
// first use so that they go before the driver's globals.
String& keyResult() {
  static String result;
  return result;
}
String& valueResult() {
  static String result;
  return result;
}
}  // namespace

const char* lineKey(String& line) {
  line.trim();
  String& key = keyResult();
  int16_t colon = line.find(":", 0);
  if (colon > 0) {
    // The trimmed text before the colon, cut out as it stands rather than
    // cut out and trimmed.
    const char* text = line;
    int16_t first = 0;
    while (first < colon && isTrimBlank(text[first])) ++first;
    int16_t end = colon;
    while (end > first && isTrimBlank(text[end - 1])) --end;
    // A short key goes into the result through a plain string, without a
    // String of its own; a count of 0 would mean the rest of the line.
    int16_t length = static_cast<int16_t>(end - first);
    char shortKey[64];
    if (length < static_cast<int16_t>(sizeof shortKey)) {
      memCopy(shortKey, text + first, static_cast<size_t>(length));
      shortKey[length] = 0;
      key = shortKey;
    } else {
      key = line.substring(first, length);
    }
  } else {
    key = line;
  }
  return key;
}

const String& lineValue(const String& line) {
  String& value = valueResult();
  int16_t colon = line.find(":", 0);
  if (colon < 0) {
    value = "";
    return value;
  }
  // The text after the colon without the blanks at either end.
  const char* text = line;
  int16_t length = line.length();
  int16_t first = static_cast<int16_t>(colon + 1);
  while (first < length && isTrimBlank(text[first])) ++first;
  int16_t end = length;
  while (end > first && isTrimBlank(text[end - 1])) --end;
  if (end == length) {
    // The value runs to the end of the line: copied straight from it.
    value = text + first;
  } else {
    // Here a character that is no blank ends the value, so end > first.
    value = line.substring(first, static_cast<int16_t>(end - first));
  }
  return value;
}

int16_t findKeyword(const char* key) {
  if (key == nullptr) key = "";
  size_t length = textLength(key);
  // No keyword is as long as a key that a 16-bit length would cut.
  return length > 64 ? int16_t(-1) : findKeyword(key, int16_t(length));
}

bool onlyFlagLetters(const char* value) {
  for (const char* c = value; *c != 0; ++c) {
    if (*c != '-' && FlagSet::flagOfLetter(*c) == 0) return false;
  }
  return true;
}

bool plainNumber(const char* value, uint16_t min, uint16_t max) {
  const char* p = value;
  if (*p == 0) return false;
  // The value stops growing once it is past max: any number of digits is
  // read without wrapping.
  uint32_t number = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (number <= max) number = number * 10 + uint32_t(*p - '0');
  }
  return *p == 0 && number >= min && number <= max;
}
