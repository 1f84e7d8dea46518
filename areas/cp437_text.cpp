#include "areas/cp437_text.h"

#include "lib/text_bytes.h"
#include "platform/platform.h"

uint8_t cp437Byte(uint32_t code) {
  // Characters outside code page 437 are rare in a text, and the search
  // keeps the DOS program to this one table.
  for (uint8_t i = 0; i < 128; ++i) {
    if (cp437UpperHalf[i] == code) return uint8_t(0x80 + i);
  }
  return 0;
}

uint8_t utf8Sequence(const uint8_t* text, uint16_t count, uint32_t* code) {
  uint8_t lead = text[0];
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII characters.
  if (lead < 0xC2 || lead > 0xF4) return 0;
  uint8_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (count < length) return 0;
  uint32_t value = lead & (0x7Fu >> length);
  for (uint8_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    value = value << 6 | (text[i] & 0x3Fu);
  }
  // The overlong forms of three and four bytes, the surrogates and what
  // lies past U+10FFFF.
  uint32_t lowest = length == 3 ? 0x800 : 0x10000;
  if ((length > 2 && value < lowest) || (value >= 0xD800 && value <= 0xDFFF) ||
      value > 0x10FFFF)
    return 0;
  *code = value;
  return length;
}

namespace {

// True when every byte from 0x80 up among the count bytes at text stands in
// a well-formed UTF-8 sequence.
bool allWellFormed(const uint8_t* text, uint16_t count) {
  const uint8_t* end = text + count;
  for (text = firstHigh(text, count); text != end; text = firstHigh(text, size_t(end - text))) {
    uint32_t code;
    uint8_t length = utf8Sequence(text, uint16_t(end - text), &code);
    if (length == 0) return false;
    text += length;
  }
  return true;
}

}  // namespace

LineNote Cp437Text::takeLine(char* line, int16_t* length) {
  uint8_t* text = reinterpret_cast<uint8_t*>(line);
  uint8_t* end = text + *length;
  uint8_t* high = const_cast<uint8_t*>(firstHigh(text, size_t(*length)));
  if (high == end) return lineAsRead;
  bool wellFormed = allWellFormed(high, uint16_t(end - high));
  if (reading == undecided) reading = wellFormed ? utf8 : cp437;
  if (reading == utf8) {
    if (!wellFormed) return lineNotUtf8;
    // Each character is at least as long in UTF-8 as its byte, so the bytes
    // written never pass those still to be read; every sequence is
    // well-formed.
    bool lacked = false;
    uint8_t* from = high;
    uint8_t* to = high;
    while (from != end) {
      uint8_t byte = *from;
      if (byte < 0x80) {
        *to++ = byte;
        ++from;
        continue;
      }
      uint32_t code;
      from += utf8Sequence(from, uint16_t(end - from), &code);
      uint8_t taken = cp437Byte(code);
      if (taken == 0) {
        taken = '?';
        lacked = true;
      }
      *to++ = taken;
    }
    *to = 0;
    *length = int16_t(to - text);
    if (lacked) return lineLacksCharacters;
    // A text made UTF-8 twice: its code page 437 bytes are UTF-8 once more.
    high = const_cast<uint8_t*>(firstHigh(high, size_t(to - high)));
    wellFormed = high != to && allWellFormed(high, uint16_t(to - high));
  }
  return wellFormed ? lineUtf8AsCp437 : lineAsRead;
}
