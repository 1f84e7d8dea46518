#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "driver/commands.h"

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

class FindSystemDir : public testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    unsetenv("TESSARIN");
    unsetenv("TS");
    unsetenv("RA");
  }
};

TEST_F(FindSystemDir, VariablesInTheirOrderEmptyOnesSkipped) {
  static const struct {
    const char* tessarin;
    const char* ts;
    const char* ra;
    const char* expected;
  } cases[] = {
      {"c:\\bbs", "d:\\ts", "e:\\ra", "C:\\Bbs\\"},
      {"C:\\BBS\\", nullptr, nullptr, "C:\\Bbs\\"},
      {nullptr, "d:\\ts", "e:\\ra", "D:\\Ts\\"},
      {nullptr, nullptr, "e:\\ra", "E:\\Ra\\"},
      {"", "d:\\ts", "e:\\ra", "D:\\Ts\\"},
      {"", "", "e:\\ra", "E:\\Ra\\"},
      {"", "", "", "C:\\Tools\\"},
      {nullptr, nullptr, nullptr, "C:\\Tools\\"},
      {"/srv/bbs/", nullptr, nullptr, "/Srv/Bbs/\\"},
  };
  for (const auto& c : cases) {
    clear();
    if (c.tessarin) setenv("TESSARIN", c.tessarin, 1);
    if (c.ts) setenv("TS", c.ts, 1);
    if (c.ra) setenv("RA", c.ra, 1);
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
      {"C:\\TOOLS\\TSAREAP.EXE", "C:\\Tools\\"},
      {"/usr/local/bin/tsareap", "/Usr/Local/Bin/\\"},
      {"TSAREAP.EXE", "Tsareap.Exe\\"},
      {"", "\\"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::string(c.expected), std::string(findSystemDir(c.program))) << c.program;
}

TEST_F(FindSystemDir, ValuesOfAnyLengthAndBytes) {
  std::string huge(70000, 'a');
  huge[100] = '\xFF';
  huge[200] = '\\';
  setenv("TESSARIN", huge.c_str(), 1);
  std::string dir(findSystemDir("x"));
  ASSERT_EQ(32752u, dir.size());
  EXPECT_EQ('A', dir[0]);
  EXPECT_EQ('\xFF', dir[100]);
  EXPECT_EQ('A', dir[201]);
}

TEST(OutOfMemory, EndsInOrderWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must meet a heap that says no, not a sanitizer that aborts;
  // a sanitizer may still say so before the message.
  const char* options = getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS",
         (std::string(options ? options : "") + ":allocator_may_return_null=1").c_str(), 1);
  volatile size_t huge = size_t(1) << 62;
  EXPECT_EXIT(
      {
        void* volatile block = ::operator new(huge);
        (void)block;
      },
      testing::ExitedWithCode(1), "\xFE Error: out of memory!\n\a$");
}

}  // namespace
