// The command line's options as getopt_long reads them, with its own lines
// about wrong ones.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// A table like the program's: one option with a value, two deciding ones.
struct Reading {
  // The fields run name, letter, takes a value, decides, given, value. The positions matter:
  // decidedBy is an index into this table, so 3 means help and 4 means version.
  CommandOption options[5] = {
      {"areas", 'a', true, false, false, nullptr},   {"merge", 'm', false, false, false, nullptr},
      {"verbose", 'v', false, false, false, nullptr}, {"help", 'h', false, true, false, nullptr},
      {"version", 'V', false, true, false, nullptr},
  };
  CommandWords words;
  std::vector<std::string> operands;
  std::string program;

  explicit Reading(std::vector<std::string> line) : text(std::move(line)) {
    argv.push_back(const_cast<char*>("/usr/bin/somewhere-else"));
    for (std::string& word : text) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    // The count leaves out the closing null. The name passed differs from the first word, so the
    // tests can tell which one the messages use and which one comes back in argv[0].
    words = readCommandOptions(int(argv.size() - 1), argv.data(), options, 5, "tsareap");
    program = words.argv[0];
    for (int i = 1; i < words.argc; ++i) operands.push_back(words.argv[i]);
  }
  // Points into text that the next reading releases, so ask before another Reading is made.
  std::string wrong() const { return words.wrong != nullptr ? words.wrong : "(none)"; }

 private:
  // Holds the bytes that argv and the option values point to; a copied Reading would still point
  // into the original.
  std::vector<std::string> text;
  std::vector<char*> argv;
};

TEST(ReadCommandOptions, OptionsAnywhereOperandsInTheirOrder) {
  // The "7" is taken as the value of -a and so is no operand, while "-" alone is one.
  Reading r({"-m", "IMPORT", "--areas=1-5", "areas.txt", "-a", "7", "-"});
  EXPECT_EQ("(none)", r.wrong());
  EXPECT_EQ(-1, r.words.decidedBy);
  EXPECT_EQ((std::vector<std::string>{"IMPORT", "areas.txt", "-"}), r.operands);
  // The program's own word is the one it was started with.
  EXPECT_EQ("/usr/bin/somewhere-else", r.program);
  EXPECT_TRUE(r.options[0].given);
  // The last value given counts.
  EXPECT_STREQ("7", r.options[0].value);
  EXPECT_TRUE(r.options[1].given);
  EXPECT_FALSE(r.options[2].given);
}

TEST(ReadCommandOptions, DoubleHyphenEndsTheOptionsAndPrefixesName) {
  // "--verb" fits verbose alone; "--ver" would fit version too. The "--" itself is dropped from
  // the operands.
  Reading r({"--verb", "--", "-m", "--help"});
  EXPECT_EQ("(none)", r.wrong());
  EXPECT_TRUE(r.options[2].given);
  EXPECT_FALSE(r.options[1].given);
  EXPECT_EQ((std::vector<std::string>{"-m", "--help"}), r.operands);
}

// The expected lines are the C library's own wording, newline included. In the first case --help
// stops the reading before --bogus is seen; with the two swapped, the wrong option stops it and
// decidedBy stays -1.
TEST(ReadCommandOptions, FirstDecidingOrWrongOptionFromTheLeftEndsTheReading) {
  static const struct {
    std::vector<std::string> line;
    int decidedBy;
    const char* wrong;
  } cases[] = {
      {{"--help", "--bogus"}, 3, "(none)"},
      {{"EXPORT", "-V", "-h"}, 4, "(none)"},
      {{"--vers", "x"}, 4, "(none)"},
      {{"--bogus", "--help"}, -1, "tsareap: unrecognized option '--bogus'\n"},
      {{"-x", "--version"}, -1, "tsareap: invalid option -- 'x'\n"},
      {{"EXPORT", "a", "-a"}, -1, "tsareap: option requires an argument -- 'a'\n"},
      {{"--areas"}, -1, "tsareap: option '--areas' requires an argument\n"},
      {{"--merge=yes"}, -1, "tsareap: option '--merge' doesn't allow an argument\n"},
      {{"--ver"}, -1,
       "tsareap: option '--ver' is ambiguous; possibilities: '--verbose' '--version'\n"},
  };
  for (const auto& c : cases) {
    Reading r(c.line);
    EXPECT_EQ(c.decidedBy, r.words.decidedBy) << c.line[0];
    EXPECT_EQ(c.wrong, r.wrong()) << c.line[0];
  }
}

TEST(ReadCommandOptions, AReadingForgetsTheOneBefore) {
  Reading first({"-m", "--areas=3", "x"});
  // No word here starts with a dash, so getopt_long is not run. The words kept for first are
  // released by now, so first.words must not be used any more.
  Reading second({"x", "y"});
  EXPECT_FALSE(second.options[0].given);
  EXPECT_EQ(nullptr, second.options[0].value);
  EXPECT_EQ((std::vector<std::string>{"x", "y"}), second.operands);
}

}  // namespace
