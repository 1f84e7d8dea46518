#include "lib/num_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Brings the pool round to its start and returns its address; the fill is 1
// afterwards. Empty texts take one byte each until the pool restarts.
const char* poolStart() {
  const char* previous = numText("");
  for (int i = 0; i < 600; ++i) {
    const char* p = numText("");
    if (p < previous) return p;
    previous = p;
  }
  ADD_FAILURE() << "the pool never restarted";
  return previous;
}

// Leaves the fill at fill (2 to 1023) and returns the pool's address.
const char* poolAt(int fill) {
  const char* pool = poolStart();
  std::string pad(static_cast<size_t>(fill - 2), 'p');
  const char* p = numText("%s", pad.c_str());
  EXPECT_EQ(p, pool + 1);
  return pool;
}

class NumTextTest : public testing::Test {};

TEST_F(NumTextTest, FormatsIntoThePool) {
  const char* pool = poolStart();
  const char* a = numText("%u", 300u);
  const char* b = numText("%d:%s", -7, "x");
  EXPECT_STREQ(a, "300");
  EXPECT_STREQ(b, "-7:x");
  EXPECT_EQ(a, pool + 1);
  EXPECT_EQ(b, pool + 5);
  EXPECT_STREQ(numText("%lu %x %c", 4000000000ul, 0xBEEFu, 'Z'), "4000000000 beef Z");
}

// The two formats placed without the formatter, against it, at their widest.
TEST_F(NumTextTest, PlainNumbersAsTheFormatterGivesThem) {
  static const unsigned plain[] = {0u, 1u, 9u, 10u, 99u, 100u, 65535u, 65536u, 4294967295u};
  static const unsigned long wide[] = {0ul, 7ul, 10ul, 4294967295ul, static_cast<unsigned long>(-1)};
  poolStart();
  for (unsigned n : plain) {
    char want[32];
    std::snprintf(want, sizeof want, "%u", n);
    const char* first = numText("%u", n);
    EXPECT_STREQ(want, first);
    EXPECT_EQ(first + std::strlen(want) + 1, numText("%u", n)) << n;
  }
  for (unsigned long n : wide) {
    char want[32];
    std::snprintf(want, sizeof want, "%lu", n);
    const char* first = numText("%lu", n);
    EXPECT_STREQ(want, first);
    EXPECT_EQ(first + std::strlen(want) + 1, numText("%lu", n)) << n;
  }
  // Near misses go through the formatter.
  EXPECT_STREQ("7x", numText("%ux", 7u));
  EXPECT_STREQ("%u", numText("%%u"));
  EXPECT_STREQ("8", numText("%lu\0ignored", 8ul));
}

TEST_F(NumTextTest, RestartsFromAFillOf512) {
  const char* pool = poolAt(510);
  const char* high = numText("%u", 65535u);
  EXPECT_EQ(high, pool + 510);
  EXPECT_STREQ(high, "65535");
  const char* next = numText("%u", 1u);
  EXPECT_EQ(next, pool);
  EXPECT_STREQ(next, "1");
  EXPECT_STREQ(high, "65535");
  EXPECT_STREQ(pool + 510, "65535");
  // The fill was 516 before the restart: the next text follows the first.
  EXPECT_EQ(numText("%u", 2u), pool + 2);

  pool = poolAt(511);
  EXPECT_EQ(numText("%u", 9u), pool + 511);
  EXPECT_EQ(numText("%u", 8u), pool);
  pool = poolAt(512);
  EXPECT_EQ(numText("%u", 7u), pool);
}

// The export formats the 17 numbers of a block before it writes any of them:
// from every fill, all 17 are intact after the last.
TEST_F(NumTextTest, SeventeenNumbersStayIntactFromEveryFill) {
  for (int fill = 2; fill <= 530; ++fill) {
    poolAt(fill);
    const char* texts[17];
    for (unsigned i = 0; i < 17; ++i) texts[i] = numText("%u", 65535u - i);
    for (unsigned i = 0; i < 17; ++i) {
      ASSERT_EQ(std::string(texts[i]), std::to_string(65535u - i)) << "fill " << fill << " text " << i;
    }
  }
}

TEST_F(NumTextTest, TheLongestTextsThatFit) {
  std::string text1022(1022, 'a');
  const char* pool = poolAt(512);
  const char* p = numText("%s", text1022.c_str());
  EXPECT_EQ(p, pool);
  EXPECT_EQ(std::string(p), text1022);

  std::string text511(511, 'b');
  pool = poolAt(511);
  p = numText("%s", text511.c_str());
  EXPECT_EQ(p, pool + 511);
  EXPECT_EQ(std::string(p), text511);
  EXPECT_EQ(pool[1023], '\0');
}

TEST_F(NumTextTest, ATextReachingTheEndExitsSilentlyWithStatus1) {
  std::string text1022(1022, 'c');
  // 1023 characters at offset 0 fill the pool exactly with their NUL.
  EXPECT_EXIT(
      {
        poolAt(512);
        numText("%s%c", text1022.c_str(), 'd');
        std::fputs("returned", stderr);
      },
      testing::ExitedWithCode(1), "^$");
  std::string text512(512, 'e');
  EXPECT_EXIT(
      {
        poolAt(511);
        numText("%s", text512.c_str());
        std::fputs("returned", stderr);
      },
      testing::ExitedWithCode(1), "^$");
  std::string huge(100000, 'f');
  EXPECT_EXIT(
      {
        poolStart();
        numText("%s%s", huge.c_str(), huge.c_str());
        std::fputs("returned", stderr);
      },
      testing::ExitedWithCode(1), "^$");
}

}  // namespace
