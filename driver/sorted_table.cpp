// Tables kept sorted by a 16-bit key.
#include "driver/sorted_table.h"

namespace {

uint16_t keyAt(const uint8_t* table, size_t stride, uint16_t place) {
  const uint8_t* entry = table + place * stride;
  return uint16_t(entry[0] | entry[1] << 8);
}

}  // namespace

uint16_t sortedPlace(const void* table, uint16_t count, size_t stride, uint16_t key) {
  const uint8_t* bytes = static_cast<const uint8_t*>(table);
  if (count == 0 || keyAt(bytes, stride, uint16_t(count - 1)) < key) return count;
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
