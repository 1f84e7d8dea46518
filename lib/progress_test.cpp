#include "lib/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/fake_system.h"

namespace {

// Shows backspaces and backslashes readably in failure messages.
std::string shown(const std::string& s) {
  std::string r;
  for (char c : s) r += c == '\b' ? std::string("\\b") : c == '\\' ? std::string("\\\\") : std::string(1, c);
  return r;
}

// Walks the spinner from the program's start; returns what went wrong, one
// line each, or nothing.
std::string walkSpinner() {
  FakeSystem fake;
  std::string problems;
  size_t seen = 0;
  bool first = true;
  // A step of the walk: the clock stands at tick, and the spinner is called
  // until it reads it (once for the first call of all, else 64 times: the 63
  // calls before the reading neither read the clock nor print anything,
  // however far it has moved).
  auto step = [&](uint32_t tick, const std::string& want, const std::string& what) {
    fake.tickCount = tick;
    if (!first) {
      int readings = fake.calls.ticks;
      for (int i = 1; i < 64; ++i) spinProgress();
      if (fake.calls.ticks != readings) problems += what + ": read the clock before the 64th call\n";
      if (fake.out.size() != seen) {
        problems += what + ": printed \"" + shown(fake.out.substr(seen)) + "\" before the 64th call\n";
        seen = fake.out.size();
      }
      fake.tickCount = tick;
    }
    first = false;
    int readings = fake.calls.ticks;
    int flushes = fake.calls.consoleFlush;
    spinProgress();
    std::string got = fake.out.substr(seen);
    seen = fake.out.size();
    if (got != want) {
      problems += what + ": printed \"" + shown(got) + "\", want \"" + shown(want) + "\"\n";
    }
    // The reading, and a fresh one after a step.
    if (fake.calls.ticks != readings + (want.empty() ? 1 : 2)) {
      problems += what + ": read the clock " + std::to_string(fake.calls.ticks - readings) + " times\n";
    }
    if (!want.empty() && fake.calls.consoleFlush != flushes + 1) {
      problems += what + ": the step was not flushed once\n";
    }
  };

  // The first call only starts the clock, however fast it runs.
  fake.ticksPerCall = 1000;
  step(123456, "", "first call");
  fake.ticksPerCall = 0;
  step(123456, "", "same tick");
  step(123457, "", "one tick later");
  step(123458, "/\b", "two ticks: the first step is a slash");
  step(123459, "", "one tick after the step");
  step(123460, "-\b", "second step");
  step(123462, "\\\b", "third step");
  step(123464, "|\b", "fourth step");
  step(123466, "/\b", "fifth step");
  step(123500, "-\b", "many ticks make one step");
  // The last tick is read anew after the difference was taken.
  fake.ticksPerCall = 5;
  step(123502, "\\\b", "step with a running clock");
  fake.ticksPerCall = 0;
  step(123508, "", "one tick after the fresh reading");
  step(123509, "|\b", "two ticks after the fresh reading");
  // Midnight: the BIOS count goes back to 0.
  step(1573039, "/\b", "just before midnight");
  step(0, "-\b", "count back at 0");
  step(1, "", "one tick after midnight");
  step(2, "\\\b", "two ticks after midnight");
  if (fake.out != "/\b-\b\\\b|\b/\b-\b\\\b|\b/\b-\b\\\b") {
    problems += "whole output \"" + shown(fake.out) + "\"\n";
  }
  if (!fake.err.empty()) problems += "wrote to standard error\n";
  return problems;
}

TEST(SpinProgressTest, WalksTheWholeSequenceFromTheStart) {
  // The spinner's state is static: the walk runs in a fresh copy of this
  // program (the threadsafe style re-executes it), whatever ran here before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string problems = walkSpinner();
        std::fputs(problems.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(problems.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^$");
}

// Into a file or a pipe the spinner keeps its clock and its phase but shows
// nothing and flushes nothing; back on a terminal it goes on where the walk
// has come to.
TEST(SpinProgressTest, NoTerminalShowsNoStepButKeepsTheWalk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeSystem fake;
        fake.outTerminal = false;
        // Each tick is read once: by the first call of all, then by every
        // 64th.
        bool first = true;
        auto readAt = [&](uint32_t tick) {
          for (int i = first ? 1 : 64; i > 0; --i) {
            fake.tickCount = tick;
            spinProgress();
          }
          first = false;
        };
        for (uint32_t tick : {100u, 101u, 102u, 104u, 105u}) readAt(tick);
        bool quiet = fake.out.empty() && fake.calls.consoleFlush == 0;
        fake.outTerminal = true;
        readAt(106);  // the third step: two went by unseen, at 102 and 104
        std::_Exit(quiet && fake.out == "\\\b" && fake.calls.consoleFlush == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^$");
}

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
