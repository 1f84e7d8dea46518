#include "lib/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// A quiet run shows no step on a terminal either, and flushes nothing.
TEST(SpinProgressTest, QuietRunShowsNoStepOnATerminal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeSystem fake;
        fake.outTerminal = true;
        spinShown = false;
        uint32_t tick = 100;
        for (int i = 0; i < 64 * 20; ++i) {
          fake.tickCount = tick;
          tick += 3;
          spinProgress();
        }
        bool quiet = fake.out.empty() && fake.calls.consoleFlush == 0 && fake.calls.ticks > 0;
        std::_Exit(quiet ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^$");
}

}  // namespace
