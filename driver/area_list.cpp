// The areas that EXPORT --areas names.
#include "driver/area_list.h"

namespace {

const int32_t kLastArea = 32767;

bool test(const uint8_t* bits, int32_t number) {
  return number > 0 && number <= kLastArea && (bits[number >> 3] & (1u << (number & 7))) != 0;
}

void set(uint8_t* bits, int32_t number) {
  bits[number >> 3] = uint8_t(bits[number >> 3] | (1u << (number & 7)));
}

// Lists every area from low to high, a byte at a time where it can: a list
// may name the whole range many times over.
void setRange(uint8_t* bits, int32_t low, int32_t high) {
  for (; low <= high && (low & 7) != 0; ++low) set(bits, low);
  for (; low + 7 <= high; low += 8) bits[low >> 3] = 0xFF;
  for (; low <= high; ++low) set(bits, low);
}

// Reads an area number (decimal digits, 1 to 32767) at text; the position
// after its digits, or null when none is there.
const char* readNumber(const char* text, int32_t* number) {
  int32_t value = 0;
  const char* at = text;
  // Digits beyond the last area's count for no more: the value stays above it.
  for (; *at >= '0' && *at <= '9'; ++at)
    if (value <= kLastArea) value = value * 10 + (*at - '0');
  if (at == text || value < 1 || value > kLastArea) return nullptr;
  *number = value;
  return at;
}

}  // namespace

bool AreaList::read(const char* list) {
  const char* at = list;
  for (;;) {
    int32_t low, high;
    at = readNumber(at, &low);
    if (at == nullptr) return false;
    high = low;
    bool range = *at == '-';
    if (range) {
      ++at;
      if (*at == ',' || *at == 0) {
        high = kLastArea;
      } else {
        at = readNumber(at, &high);
        if (at == nullptr || high < low) return false;
      }
    }
    if (*at != ',' && *at != 0) return false;
    setRange(listed_, low, high);
    if (!range) set(alone_, low);
    if (*at == 0) return true;
    ++at;
  }
}

bool AreaList::has(int32_t number) const { return test(listed_, number); }

bool AreaList::alone(int32_t number) const { return test(alone_, number); }

bool isAreaList(const char* list) {
  AreaList* areas = new AreaList;
  bool valid = areas->read(list);
  delete areas;
  return valid;
}
