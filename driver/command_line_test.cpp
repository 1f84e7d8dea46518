// The command line as the entry reads it: the options into runOptions, the
// other words left as main's, and the refusals through the console.
#include "driver/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/commands.h"
#include "lib/progress.h"
#include "tests/support/fake_system.h"

namespace {

struct Read {
  int status;
  std::vector<std::string> words;
};

// Every test leaves the run's options as a run without options has them.
class ReadCommandLine : public testing::Test {
 protected:
  void TearDown() override {
    runOptions = RunOptions();
    spinShown = true;
  }

  // Reads line as the entry would; its words stay alive in the fixture, as
  // a command line's do for the run (runOptions.areas points into them).
  Read readLine(std::vector<std::string> line) {
    line_ = std::move(line);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("/opt/bbs/tsareap"));
    for (std::string& word : line_) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    int argc = int(argv.size() - 1);
    char** words = argv.data();
    runOptions = RunOptions();
    Read read;
    read.status = readCommandLine(&argc, &words);
    for (int i = 0; i < argc; ++i) read.words.push_back(words[i]);
    return read;
  }

 private:
  std::vector<std::string> line_;
};

TEST_F(ReadCommandLine, OptionsGoIntoTheRunsOptions) {
  FakeSystem fake;
  Read r = readLine({"-q", "check", "--merge", "areas.txt", "-v"});
  EXPECT_EQ(-1, r.status);
  EXPECT_EQ((std::vector<std::string>{"/opt/bbs/tsareap", "check", "areas.txt"}), r.words);
  EXPECT_TRUE(runOptions.quiet);
  EXPECT_TRUE(runOptions.merge);
  EXPECT_TRUE(runOptions.verbose);
  EXPECT_EQ(nullptr, runOptions.areas);
  EXPECT_FALSE(spinShown);

  r = readLine({"EXPORT", "-a", "1-3,9", "-"});
  EXPECT_EQ(-1, r.status);
  EXPECT_EQ((std::vector<std::string>{"/opt/bbs/tsareap", "EXPORT", "-"}), r.words);
  EXPECT_FALSE(runOptions.quiet);
  EXPECT_FALSE(runOptions.merge);
  EXPECT_FALSE(runOptions.verbose);
  EXPECT_STREQ("1-3,9", runOptions.areas);
  EXPECT_TRUE(spinShown);
  EXPECT_EQ("", fake.out + fake.err);
}

// What each command line that ends the run writes, and where.
TEST_F(ReadCommandLine, RunsThatEndWithTheCommandLine) {
  static const struct {
    std::vector<std::string> line;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {{"--version", "--bogus"}, 0,
       "tsareap (TsAreaPort) 1.02\nCopyright (c) " TSAREAP_BANNER_YEAR " " TSAREAP_BANNER_HOLDER
       ".\nFreeWare release.\n",
       ""},
      {{"--bogus", "--version"}, 1, "",
       "tsareap: unrecognized option '--bogus'\nTry 'tsareap --help' for more information.\n"},
      {{"-m", "-v", "Export", "x"}, 1, "",
       "tsareap: --merge does not go with Export\nTry 'tsareap --help' for more information.\n"},
      {{"-a", "2-1", "EXPORT", "x"}, 1, "",
       "tsareap: invalid area list '2-1'\nTry 'tsareap --help' for more information.\n"},
  };
  for (const auto& c : cases) {
    FakeSystem fake;
    Read r = readLine(c.line);
    EXPECT_EQ(c.status, r.status) << c.line[0];
    EXPECT_EQ(c.out, fake.out) << c.line[0];
    EXPECT_EQ(c.err, fake.err) << c.line[0];
  }
}

// A command line that is no mode word and a name is left to the usage text,
// whatever its options: nothing is said here.
TEST_F(ReadCommandLine, OnlyAModeWordAndANameAreChecked) {
  static const std::vector<std::string> lines[] = {
      {"-m", "EXPORT"}, {"-a", "0", "IMPORT", "x", "y"}, {"-v", "CONVERT", "x"}, {"-q"}};
  for (const auto& line : lines) {
    FakeSystem fake;
    EXPECT_EQ(-1, readLine(line).status) << line[0] << " " << line[1 % line.size()];
    EXPECT_EQ("", fake.out + fake.err);
  }
}

}  // namespace
