#include "areas/cp437_text.h"

#include "lib/text_bytes.h"
#include "platform/platform.h"

const uint16_t cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

uint8_t cp437Byte(uint32_t code) {
  // Characters outside code page 437 are rare in a text, and the search
  // keeps the DOS program to this one table.
  for (uint8_t i = 0; i < 128; ++i) {
    if (cp437High[i] == code) return uint8_t(0x80 + i);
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
  for (text = firstHigh(text, count); text != end; text = firstHigh(text, uint16_t(end - text))) {
    uint32_t code;
    uint8_t length = utf8Sequence(text, uint16_t(end - text), &code);
    if (length == 0) return false;
    text += length;
  }
  return true;
}

}  // namespace

bool Cp437Text::convertLine(char* line, int16_t* length, const char* high) {
  uint8_t* text = reinterpret_cast<uint8_t*>(line);
  uint8_t* end = text + *length;
  uint8_t* from = reinterpret_cast<uint8_t*>(const_cast<char*>(high));
  if (reading == undecided) {
    if (!allWellFormed(from, uint16_t(end - from))) {
      reading = cp437;
      return false;
    }
    reading = utf8;
  }
  // Each character is at least as long in UTF-8 as its byte, so the bytes
  // written never pass those still to be read.
  bool lacked = false;
  uint8_t* to = from;
  while (from != end) {
    uint8_t byte = *from;
    if (byte < 0x80) {
      *to++ = byte;
      ++from;
      continue;
    }
    uint32_t code;
    uint8_t sequence = utf8Sequence(from, uint16_t(end - from), &code);
    uint8_t taken = sequence != 0 ? cp437Byte(code) : 0;
    if (taken == 0) {
      taken = '?';
      lacked = true;
    }
    *to++ = taken;
    from += sequence != 0 ? sequence : 1;
  }
  *to = 0;
  *length = int16_t(to - text);
  return lacked;
}

bool passedOverLine(const char* text, int16_t length) {
  for (int16_t i = 0; i < length; ++i) {
    if (!isTrimBlank(text[i])) return text[i] == ';';
  }
  return true;
}
