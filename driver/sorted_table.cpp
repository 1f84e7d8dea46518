// Tables kept sorted by a 16-bit key.
#include "driver/sorted_table.h"

namespace {

// The key as the entry holds it, at any alignment.
struct __attribute__((packed)) Key {
  uint16_t value;
};

uint16_t keyAt(const uint8_t* table, size_t stride, uint16_t place) {
  return reinterpret_cast<const Key*>(table + place * stride)->value;
}

}  // namespace

uint16_t sortedPlace(const void* table, uint16_t count, size_t stride, uint16_t key) {
  const uint8_t* bytes = static_cast<const uint8_t*>(table);
  uint16_t low = 0;
  uint16_t high = count;
  while (low < high) {
    uint16_t middle = uint16_t((low + high) / 2);
    if (keyAt(bytes, stride, middle) < key) {
      low = uint16_t(middle + 1);
    } else {
      high = middle;
    }
  }
  return low;
}
