// The area lists of EXPORT --areas.
#include <string>

#include <gtest/gtest.h>

#include "driver/area_list.h"

namespace {

// The areas of list, as "n" for an area listed alone and "(n)" for one in a
// range only, of those from 1 to 12 and around the last.
std::string shown(const AreaList& list) {
  std::string text;
  for (int32_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 32766, 32767, 32768}) {
    if (!list.has(n)) continue;
    std::string number = std::to_string(n);
    text += (list.alone(n) ? number : "(" + number + ")") + " ";
  }
  return text;
}

TEST(AreaList, NumbersAndRanges) {
  static const struct {
    const char* list;
    const char* areas;
  } cases[] = {
      {"5", "5 "},
      {"1-3,7", "(1) (2) (3) 7 "},
      {"10-", "(10) (11) (12) (32766) (32767) "},
      {"3-3", "(3) "},
      {"9,2,9", "2 9 "},
      {"1-4,3", "(1) (2) 3 (4) "},
      {"007", "7 "},
      {"32767", "32767 "},
      {"2-,1", "1 (2) (3) (4) (5) (6) (7) (8) (9) (10) (11) (12) (32766) (32767) "},
      {"1-32767", "(1) (2) (3) (4) (5) (6) (7) (8) (9) (10) (11) (12) (32766) (32767) "},
  };
  for (const auto& c : cases) {
    AreaList list;
    EXPECT_TRUE(list.read(c.list)) << c.list;
    EXPECT_EQ(c.areas, shown(list)) << c.list;
    EXPECT_TRUE(isAreaList(c.list)) << c.list;
  }
}

TEST(AreaList, WhatIsNoList) {
  for (const char* list : {"", "0", "32768", "99999999999999999999", "-5", "5-3", "1,", ",1",
                           "1,,2", "1 2", "1, 2", " 1", "1-2-3", "a", "1a", "1-a", "+1", "1.5",
                           "--", "1--", "0-5", "5-32768"}) {
    AreaList areas;
    EXPECT_FALSE(areas.read(list)) << list;
    EXPECT_FALSE(isAreaList(list)) << list;
  }
}

}  // namespace
