// CHECK run in-process on the test fake: what it says the import would
// change, and that it leaves every file as it was.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/area_changes.h"
#include "driver/commands.h"
#include "driver/program_files.h"
#include "tests/support/fake_system.h"

namespace {

// What checkAreas puts together from systemDir, "Bbs" with its backslash, and areaFileName.
const char* const kAreaFile = "Bbs\\MsgAreas.Ts";

// A 300-byte record of area number with description and read level.
std::string area(uint16_t number, const char* description, uint16_t readLevel = 0) {
  // All zero at first, so the description ends in a NUL and fields not set here are zero in each
  // record.
  std::string record(300, '\0');
  record[0] = char(number & 0xFF);
  record[1] = char(number >> 8);
  // Takes out as many bytes as it puts in, so the record stays 300 bytes long and the read level
  // keeps its place.
  record.replace(2, std::string(description).size(), description);
  record[117] = char(readLevel & 0xFF);
  record[118] = char(readLevel >> 8);
  return record;
}

struct CheckRun {
  RunStatus result = RunStatus::notDone;
  std::string out, err;
};

// Checks text against the area file the caller has put into system, if there is one.
CheckRun check(FakeSystem& system, const std::string& text) {
  system.put("Areas.Txt", text);
  system.outTerminal = false;
  // checkAreas is called without programEntry, which would have set this global.
  systemDir = "Bbs";
  systemDir.appendBackslash();
  system.environment["TESSARIN"] = "Bbs";
  // Taken once the text is in place, so a change to the text would show as well.
  std::map<std::string, std::vector<uint8_t>> before = system.files;
  CheckRun run;
  run.result = checkAreas("Areas.Txt");
  EXPECT_EQ(0u, system.openHandles());
  EXPECT_TRUE(system.temporaryNames.empty());
  EXPECT_TRUE(before == system.files) << "a file changed";
  // What comes after the progress message.
  const std::string progress = "\xFE Checking Tessarin message area's in Areas.Txt... ";
  EXPECT_EQ(0u, system.out.find(progress)) << system.out;
  // substr throws when its start lies past the end, so output shorter than the message gives an
  // empty text instead.
  run.out = system.out.substr(std::min(system.out.size(), progress.size()));
  run.err = system.err;
  return run;
}

TEST(CheckAreas, SaysWhatTheImportWouldChange) {
  FakeSystem system;
  system.put(kAreaFile, area(1, "One") + area(2, "Two", 5) + area(3, "Three"));
  // Area 2 given twice: the later block counts, and the message makes the
  // run one done with messages, as the import's would be.
  CheckRun run = check(system,
                       "Number : 4\nDescription : Four\nNumber : 2\nDescription : Two\n"
                       "Number : 1\nDescription : One\nNumber : 2\nDescription : Deux\n"
                       "ReadLevel : 6\n");
  EXPECT_EQ("\xFB\nArea 2 changed: Description, ReadLevel\nArea 3 removed: Three\n"
            "Area 4 added: Four\n1 added, 1 removed, 1 changed, 1 unchanged\n",
            run.out);
  EXPECT_EQ("Area number 2 on line 7 was given before on line 3\n\a", run.err);
  EXPECT_EQ(RunStatus::doneWithMessages, run.result);
}

// CHECK --verbose: under each changed area, the old and the new line of each
// keyword whose value differs, in the keyword table's order, labelled as the
// export labels its lines; a text's bytes as they are stored, a line feed in
// one with no carriage return before it. Added and removed areas show no
// values.
TEST(CheckAreas, VerboseShowsTheChangedValues) {
  FakeSystem system;
  std::string one = area(1, "Main\nboard", 10);
  one[119 + 3] = char(0x80);  // ReadFlags: A
  one[281] = 2;               // AllGroups: a 2 that reads as NO
  one[280] = 7;               // Group4
  system.put(kAreaFile, one + area(2, "Two") + area(3, "Three"));
  runOptions.verbose = true;
  CheckRun run = check(system,
                       "Number : 1\nDescription : Main hall\nReadLevel : 10\nReadFlags : AB\n"
                       "AllGroups : YES\nGroup4 : 7\nNumber : 2\nDescription : Two\n"
                       "Number : 4\nDescription : Four\n");
  runOptions = RunOptions();
  EXPECT_EQ("\xFB\nArea 1 changed: Description, ReadFlags, AllGroups\n"
            "  - Description  : Main\nboard\n"
            "  + Description  : Main hall\n"
            "  - ReadFlags    : A-------------------------------\n"
            "  + ReadFlags    : AB------------------------------\n"
            "  - AllGroups    : NO\n"
            "  + AllGroups    : YES\n"
            "Area 3 removed: Three\nArea 4 added: Four\n"
            "1 added, 1 removed, 1 changed, 1 unchanged\n",
            run.out);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(RunStatus::done, run.result);
}

TEST(CheckAreas, TextTakenAsWrittenAgainstNoAreaFile) {
  FakeSystem system;
  CheckRun run = check(system, "Number : 2\nDescription : Two\n");
  EXPECT_EQ("\xFB\nArea 2 added: Two\n1 added, 0 removed, 0 changed, 0 unchanged\n", run.out);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(RunStatus::done, run.result);
}

// Where the heap holds few entries the text is read again, from its start,
// until every area's line is written: the lines and the messages are those
// of one reading, in every order of the blocks, with or without a number
// given twice.
TEST(CheckAreas, TextReadAgainWhereTheHeapHoldsLittle) {
  struct Case {
    const char* name;
    std::vector<int> order;
  } cases[] = {
      {"upward", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"downward", {8, 7, 6, 5, 4, 3, 2, 1}},
      {"mixed", {5, 1, 8, 2, 7, 3, 6, 4}},
      {"one given twice", {3, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"each given twice, the second time downward",
       {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5, 4, 3, 2, 1}},
  };
  uint32_t roomy = AreaChanges::mostHeld;
  // Each as an import would change the area file, and as a merge would,
  // showing the changed values: a held entry then holds a whole record.
  for (int shown = 0; shown < 2; ++shown) {
    for (const Case& c : cases) {
      // Area n: 1 and 2 unchanged, 3 and 4 changed, 5 and 6 removed (blocks
      // without a description), 7 and 8 added; 9 removed, not in the text.
      std::string old;
      for (uint16_t n = 1; n <= 9; ++n) old += n <= 6 || n == 9 ? area(n, "Old") : area(n, "");
      std::string text;
      for (int n : c.order) {
        text += "Number : " + std::to_string(n) + "\n";
        if (n <= 2) text += "Description : Old\n";
        if (n == 3 || n == 4 || n >= 7) text += "Description : New " + std::to_string(n) + "\n";
      }
      CheckRun whole, little;
      runOptions.merge = runOptions.verbose = shown != 0;
      {
        FakeSystem system;
        system.put(kAreaFile, old);
        whole = check(system, text);
      }
      AreaChanges::mostHeld = 2 * (shown ? 306 : 37);
      {
        FakeSystem system;
        system.put(kAreaFile, old);
        little = check(system, text);
      }
      AreaChanges::mostHeld = roomy;
      runOptions = RunOptions();
      EXPECT_EQ(whole.out, little.out) << c.name;
      EXPECT_EQ(whole.err, little.err) << c.name;
      EXPECT_EQ(whole.result, little.result) << c.name;
      // A merge keeps area 9, which the text does not name, and starts areas
      // 5 and 6 from their records, which keep their descriptions.
      const char* expected =
          shown ? "Area 3 changed: Description\n  - Description  : Old\n  + Description  : New 3\n"
                  "Area 4 changed: Description\n  - Description  : Old\n  + Description  : New 4\n"
                  "Area 7 added: New 7\nArea 8 added: New 8\n"
                  "2 added, 0 removed, 2 changed, 5 unchanged\n"
                : "Area 3 changed: Description\nArea 4 changed: Description\n"
                  "Area 5 removed: Old\nArea 6 removed: Old\nArea 7 added: New 7\n"
                  "Area 8 added: New 8\nArea 9 removed: Old\n"
                  "2 added, 3 removed, 2 changed, 2 unchanged\n";
      EXPECT_EQ(std::string("\xFB\n") + expected, whole.out) << c.name;
    }
  }
}

// A record of the area file that cannot be read is no area missing from it:
// the check fails, as a merge does, rather than name it added or say nothing
// of it, with or without --verbose.
TEST(CheckAreas, FailsWhereTheAreaFileCannotBeRead) {
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    FakeSystem system;
    system.put(kAreaFile, area(1, "One") + area(2, "Two") + area(3, "Three"));
    system.readErrorAt = 400;
    system.readErrorName = kAreaFile;
    system.reasonOf[dosReadFault] = "Input/output error";
    runOptions.verbose = verbose;
    CheckRun run = check(system, "Number : 1\nDescription : One\nNumber : 2\nDescription : 2\n");
    runOptions = RunOptions();
    EXPECT_EQ("", run.out);
    EXPECT_EQ("\xFE Error: can't read Bbs\\MsgAreas.Ts!\n\a  Input/output error\n", run.err);
    EXPECT_EQ(RunStatus::notDone, run.result);
  }
}

TEST(CheckAreas, RefusalsAndAnAreaFileHeldByAnotherRun) {
  FakeSystem system;
  system.put(kAreaFile, area(1, "One"));
  CheckRun cut = check(system, "Number : 1\nDescription : One\x1A\nNumber : 2\n");
  EXPECT_EQ("", cut.out);
  EXPECT_EQ("\xFE Error: the byte 0x1A on line 2 ends Areas.Txt before its end!\n\a", cut.err);
  EXPECT_EQ(RunStatus::notDone, cut.result);

  FakeSystem held;
  held.put(kAreaFile, area(1, "One"));
  held.lockedByAnotherRun.insert(kAreaFile);
  held.reasonOf[dosLockViolation] = "Held by another run";
  held.put("Areas.Txt", "Number : 1\nDescription : One\n");
  held.outTerminal = false;
  systemDir = "Bbs";
  systemDir.appendBackslash();
  held.environment["TESSARIN"] = "Bbs";
  EXPECT_EQ(RunStatus::notDone, checkAreas("Areas.Txt"));
  EXPECT_EQ(std::string::npos, held.out.find("Checking"));
  EXPECT_EQ("\xFE Error: can't open Bbs\\MsgAreas.Ts for reading!\n\a  Held by another run\n",
            held.err);
  EXPECT_EQ(0u, held.openHandles());
}

}  // namespace

namespace {

// A run of IMPORT or CHECK on the fake's board, the text given.
struct BoardRun {
  RunStatus result = RunStatus::notDone;
  std::string out, err;
};

BoardRun runOn(FakeSystem& system, RunStatus (*command)(const char*), const std::string& text) {
  system.put("Areas.Txt", text);
  system.outTerminal = false;
  system.environment["TESSARIN"] = "Bbs";
  systemDir = "Bbs";
  systemDir.appendBackslash();
  BoardRun run;
  run.result = command("Areas.Txt");
  // A run that failed before its text was read leaves it for the exit.
  textFile.close();
  run.out = system.out;
  run.err = system.err;
  return run;
}

}  // namespace

// CHECK fails where its import would, with the import's message, reason and
// status: where the area file cannot be made anew (before a line is read)
// and where the backup or the new file cannot be put in place (after the
// text's messages); where the new file would equal the old one byte for
// byte, nothing is put in place and nothing fails. The check changes no file.
TEST(CheckAreas, FailsWhereItsImportWould) {
  const std::string old = area(1, "One") + area(2, "Two");
  std::string odd = old;
  odd[300 + 290] = 'U';
  static const struct {
    const char* what;
    uint16_t beginCode, backupCode, renameCode;
    // 0: no area file; 1: areas One and Two; 2: the same with a byte that
    // no keyword covers set in Two, which the summary does not see.
    int oldFile;
    const char* text;
    const char* err;
    RunStatus result;
  } cases[] = {
      {"the area file cannot be made anew", 5, 0, 0, 1, "Number : 1\nDescription : Uno\n",
       "\xFE Error: can't open Bbs\\MsgAreas.Ts for writing!\n\a  Access denied\n",
       RunStatus::notDone},
      {"no backup can be made", 0, 5, 0, 1, "Number : 1\nDescription : Uno\nFoo : 1\n",
       "Can't do anything with \"Foo\" on line 3\n\a"
       "\xFE Error: can't replace Bbs\\MsgAreas.Ts!\n\a  Access denied\n",
       RunStatus::notDone},
      {"the new file cannot be put in place", 0, 0, 5, 0, "Number : 1\nDescription : Uno\n",
       "\xFE Error: can't replace Bbs\\MsgAreas.Ts!\n\a  Access denied\n", RunStatus::notDone},
      {"no backup needed where nothing changes", 0, 5, 5, 1,
       "Number : 1\nDescription : One\nNumber : 2\nDescription : Two\n", "", RunStatus::done},
      {"a byte that no keyword covers differs", 0, 5, 0, 2,
       "Number : 1\nDescription : One\nNumber : 2\nDescription : Two\n",
       "\xFE Error: can't replace Bbs\\MsgAreas.Ts!\n\a  Access denied\n", RunStatus::notDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BoardRun runs[2];
    RunStatus (*commands[2])(const char*) = {importAreas, checkAreas};
    for (int i = 0; i < 2; ++i) {
      FakeSystem system;
      system.reasonOf[5] = "Access denied";
      if (c.oldFile != 0) system.put(kAreaFile, c.oldFile == 1 ? old : odd);
      system.replaceBeginErrorCode = c.beginCode;
      system.backupErrorCode = c.backupCode;
      system.renameErrorCode = c.renameCode;
      std::map<std::string, std::vector<uint8_t>> before = system.files;
      runs[i] = runOn(system, commands[i], c.text);
      before["Areas.Txt"] = system.files["Areas.Txt"];
      EXPECT_TRUE(before == system.files) << (i == 0 ? "IMPORT" : "CHECK") << " changed a file";
      EXPECT_TRUE(system.temporaryNames.empty() || i == 0);
    }
    EXPECT_EQ(c.err, runs[0].err);
    EXPECT_EQ(c.err, runs[1].err);
    EXPECT_EQ(c.result, runs[0].result);
    EXPECT_EQ(c.result, runs[1].result);
  }
}
