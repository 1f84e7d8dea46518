// The rest of the real System: the clocks, waiting, the environment and the
// program's own path.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_test_fixture.h"
#include "platform/system.h"

extern char** environ;

namespace posix_test {
namespace {

double monotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// Each reading of the program's clocks is bracketed by readings of the
// system's, so that the bounds hold however long the test waits between two
// calls.
TEST_F(PosixSystemTest, ClocksRunAtTheirRates) {
  double beforeFirst = monotonicSeconds();
  uint32_t first = sys_->ticks();
  double afterFirst = monotonicSeconds();
  usleep(400000);
  double beforeSecond = monotonicSeconds();
  uint32_t second = sys_->ticks();
  double afterSecond = monotonicSeconds();
  const double ticksPerSecond = 1193182.0 / 65536.0;
  // Unsigned difference, as the program takes it: right across a wrap too.
  // A count is whole ticks, so it may stand up to one tick short of the clock.
  double counted = static_cast<uint32_t>(second - first);
  EXPECT_GE(counted, (beforeSecond - afterFirst) * ticksPerSecond - 1);
  EXPECT_LE(counted, (afterSecond - beforeFirst) * ticksPerSecond + 1);
  EXPECT_GE(counted, 6);

  int64_t before = time(nullptr);
  int32_t seconds = sys_->seconds();
  int64_t after = time(nullptr);
  EXPECT_GE(static_cast<int64_t>(static_cast<uint32_t>(seconds)), before);
  EXPECT_LE(static_cast<int64_t>(static_cast<uint32_t>(seconds)), after);
}

// Waiting gives the processor away.
TEST_F(PosixSystemTest, IdleSleeps) {
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  double start = monotonicSeconds();
  for (int i = 0; i < 200; ++i) dosIdle();
  double waited = monotonicSeconds() - start;
  getrusage(RUSAGE_SELF, &after);
  double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
               (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6 +
               (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
               (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;
  EXPECT_GE(waited, 0.2);
  EXPECT_LT(cpu, waited / 5);
}

// The real System answers from the process's environment: looked at in a
// child started with an environment of its own, so that the test process's
// stays as it is.
TEST(PosixSystemEnvironmentTest, ValuesComeFromTheProcesssEnvironment) {
  static const struct {
    const char* name;
    const char* expected;  // null: not set
  } cases[] = {
      {"TESSARIN", "C:\\BBS"}, {"TS", ""},
      {"RA", "x=y"},           {"TESSARI", nullptr},
      {"tessarin", nullptr},   {"TESSARINS", nullptr},
  };
  std::vector<std::string> env = {"TESSARIN=C:\\BBS", "TS=", "RA=x=y", "TESSARINSX=1"};
  ChildResult child = inChild([&](int report) {
    std::vector<char*> own;
    for (std::string& e : env) own.push_back(&e[0]);
    own.push_back(nullptr);
    environ = own.data();
    for (const auto& c : cases) {
      const char* value = realSystem()->environmentValue(c.name);
      reportLine(report, std::string(c.name) + " " +
                             (value != nullptr ? "=" + std::string(value) : "unset"));
      // The free function asks the installed System, which is the real one.
      if (environmentValue(c.name) != value) reportLine(report, "forwarded differently");
    }
    return 0;
  });
  std::string expected;
  for (const auto& c : cases) {
    expected += std::string(c.name) + " " +
                (c.expected != nullptr ? "=" + std::string(c.expected) : "unset") + "\n";
  }
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, expected);
}

TEST(PosixRuntimeTest, ProgramPathIsTheExecutable) {
  char expected[PATH_MAX + 1] = {};
  ASSERT_NE(realpath("/proc/self/exe", expected), nullptr);
  EXPECT_STREQ(programPath("whatever"), expected);
  EXPECT_STREQ(programPath(nullptr), expected);
}

}  // namespace
}  // namespace posix_test
