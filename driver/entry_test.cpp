#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/entry.h"
#include "driver/program_files.h"
#include "tests/support/fake_system.h"

extern char** environ;

namespace {

TEST(MakeBanner, CentresBothLinesOverTheRule) {
  std::string banner(makeBanner("TsAreaPort", "1.02", "Import/Export Tessarin's MsgAreas.Ts",
                                "2026", "The TsAreaPort Authors", "FreeWare"));
  std::string expected =
      "        TsAreaPort version 1.02. Import/Export Tessarin's MsgAreas.Ts.         \n"
      "         Copyright (c) 2026 The TsAreaPort Authors. FreeWare release!          \n" +
      std::string(79, '\xC4');
  EXPECT_EQ(expected, banner);
}

TEST(MakeBanner, LeavesLongLinesAndOmitsAnEmptyRelease) {
  std::string longTitle(80, 'T');
  std::string banner(makeBanner(longTitle.c_str(), "1", "d", "1999", "H", ""));
  std::string expected = longTitle + " version 1. d.\n" +
                         std::string(29, ' ') + "Copyright (c) 1999 H." + std::string(29, ' ') +
                         "\n" + std::string(79, '\xC4');
  EXPECT_EQ(expected, banner);
}

// The variables and the program's path come from the fake, which starts with
// an empty environment.
class FindSystemDir : public testing::Test {
 protected:
  FakeSystem system;
};

TEST_F(FindSystemDir, VariablesInTheirOrderEmptyOnesSkipped) {
  static const struct {
    const char* tessarin;
    const char* ts;
    const char* ra;
    const char* expected;
  } cases[] = {
      {"c:\\bbs", "d:\\ts", "e:\\ra", "c:\\bbs\\"},
      {"C:\\BBS\\", nullptr, nullptr, "C:\\BBS\\"},
      {nullptr, "d:\\ts", "e:\\ra", "d:\\ts\\"},
      {nullptr, nullptr, "e:\\ra", "e:\\ra\\"},
      {"", "d:\\ts", "e:\\ra", "d:\\ts\\"},
      {"", "", "e:\\ra", "e:\\ra\\"},
      {"", "", "", "C:\\TOOLS\\"},
      {nullptr, nullptr, nullptr, "C:\\TOOLS\\"},
      {"/srv/bbs/", nullptr, nullptr, "/srv/bbs/\\"},
  };
  for (const auto& c : cases) {
    system.environment.clear();
    if (c.tessarin) system.environment["TESSARIN"] = c.tessarin;
    if (c.ts) system.environment["TS"] = c.ts;
    if (c.ra) system.environment["RA"] = c.ra;
    EXPECT_EQ(std::string(c.expected),
              std::string(findSystemDir("C:\\TOOLS\\TSAREAP.EXE")))
        << (c.tessarin ? c.tessarin : "-") << " " << (c.ts ? c.ts : "-") << " "
        << (c.ra ? c.ra : "-");
  }
}

TEST_F(FindSystemDir, ProgramDirectoryWhenNoVariableIsSet) {
  static const struct {
    const char* program;
    const char* expected;
  } cases[] = {
      {"C:\\TOOLS\\TSAREAP.EXE", "C:\\TOOLS\\"},
      {"/usr/local/bin/tsareap", "/usr/local/bin/\\"},
      {"TSAREAP.EXE", "TSAREAP.EXE\\"},
      {"", "\\"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::string(c.expected), std::string(findSystemDir(c.program))) << c.program;
}

TEST_F(FindSystemDir, ValuesOfAnyLengthAndBytes) {
  std::string huge(70000, 'a');
  huge[100] = '\xFF';
  huge[200] = '\\';
  system.environment["TESSARIN"] = huge;
  std::string dir(findSystemDir("x"));
  ASSERT_EQ(32752u, dir.size());
  EXPECT_EQ('a', dir[0]);
  EXPECT_EQ('\xFF', dir[100]);
  EXPECT_EQ('a', dir[201]);
}

// The run takes its directory from the program's own path as the system
// tells it, not from what the command line gave.
TEST_F(FindSystemDir, EntryAsksTheSystemForTheProgramsPath) {
  static const struct {
    const char* programFile;
    const char* expected;
  } cases[] = {
      {"C:\\BBS\\TSAREAP.COM", "C:\\BBS\\"},
      {"", "elsewhere\\"},
  };
  for (const auto& c : cases) {
    system.programFile = c.programFile;
    char program[] = "elsewhere\\tsareap";
    char mode[] = "CHECK";
    char name[] = "areas.txt";
    char* argv[] = {program, mode, name, nullptr};
    EXPECT_EQ(1, programEntry(3, argv));
    EXPECT_EQ(std::string(c.expected), std::string(systemDir)) << c.programFile;
  }
}

// Runs out of heap: started by the test below in a process of its own.
TEST(OutOfMemory, DISABLED_RunOutOfHeap) {
  volatile size_t huge = size_t(1) << 62;
  void* volatile block = ::operator new(huge);
  (void)block;
}

TEST(OutOfMemory, EndsInOrderWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must meet a heap that says no, not a sanitizer that aborts; it
  // is this test program again, started with an environment of its own that
  // tells the sanitizer so (a sanitizer may still say so before the
  // message). The test process's own environment stays as it is.
  // The message's bytes as they are: the C locale.
  std::vector<std::string> env = {"LC_ALL=C"};
  std::string sanitizer = "ASAN_OPTIONS=";
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).compare(0, 7, "LC_ALL=") == 0) continue;
    if (std::string(*e).compare(0, sanitizer.size(), sanitizer) == 0) {
      sanitizer = *e;
    } else {
      env.push_back(*e);
    }
  }
  env.push_back(sanitizer + ":allocator_may_return_null=1");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char filter[] = "--gtest_filter=OutOfMemory.DISABLED_RunOutOfHeap";
  char disabled[] = "--gtest_also_run_disabled_tests";
  char* argv[] = {self, filter, disabled, nullptr};
  EXPECT_EXIT(
      {
        // The child's test report is no part of what is compared.
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        execve(self, argv, envp.data());
        _exit(127);
      },
      testing::ExitedWithCode(1), "\xFE Error: out of memory!\n$");
}

}  // namespace
