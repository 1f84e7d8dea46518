#include "driver/sorted_table.h"

#include <gtest/gtest.h>

namespace {

// Entries of three bytes, the key first, so that a key is read at the
// stride and not at its own width.
struct __attribute__((packed)) Entry {
  uint16_t key;
  uint8_t other;
};

TEST(SortedPlace, FirstEntryWhoseKeyIsNotBelow) {
  const Entry table[] = {{2, 9}, {5, 9}, {5, 9}, {300, 9}, {32767, 9}, {65535, 9}};
  const struct {
    uint16_t key;
    uint16_t count;
    uint16_t place;
  } cases[] = {
      {7, 0, 0},      // an empty table
      {0, 6, 0},      {2, 6, 0},     {3, 6, 1},  {5, 6, 1},  // the first of equal keys
      {6, 6, 3},      {300, 6, 3},   {301, 6, 4},
      {32767, 6, 4},  {65535, 6, 5},  // keys as unsigned, both bytes counted
      {40000, 5, 5},  // above every key: at the end
      {5, 1, 1},      {1, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.place, sortedPlace(table, c.count, sizeof(Entry), c.key))
        << "key " << c.key << " in " << c.count;
  }
}

}  // namespace
