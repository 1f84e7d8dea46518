// IMPORT and CHECK with --merge, run in-process on the test fake: the whole
// area file after the import, the whole report of the check, and the files
// left as they were where the merge fails.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/commands.h"
#include "driver/program_files.h"
#include "tests/support/fake_system.h"

namespace {

const char* const kAreaFile = "Bbs\\MsgAreas.Ts";
const char* const kBackup = "Bbs\\MsgAreas.Bak";

// A 300-byte record: Number, Description, Path and ReadLevel set, every
// other byte as fill gives it (a record as another program may leave it,
// bytes after the texts' ends and in the unused bytes included).
std::string area(uint16_t number, const std::string& description, const std::string& path = "",
                 uint16_t readLevel = 0, char fill = '\0') {
  std::string record(300, fill);
  record[0] = char(number & 0xFF);
  record[1] = char(number >> 8);
  record.replace(2, description.size() + 1, description + '\0');
  record.replace(36, path.size() + 1, path + '\0');
  record[117] = char(readLevel & 0xFF);
  record[118] = char(readLevel >> 8);
  return record;
}

const std::string kCleared(300, '\0');

// The options of a run for as long as it lasts.
struct Options {
  Options(bool merge, bool verbose) {
    runOptions.merge = merge;
    runOptions.verbose = verbose;
  }
  ~Options() { runOptions = RunOptions(); }
};

struct MergeRun {
  RunStatus result = RunStatus::notDone;
  std::string out, err;
};

// Runs the command on text over a board whose files are those of system.
MergeRun run(FakeSystem& system, RunStatus (*command)(const char*), const std::string& text,
             bool verbose = false) {
  system.put("Areas.Txt", text);
  system.outTerminal = false;
  systemDir = "Bbs";
  systemDir.appendBackslash();
  system.environment["TESSARIN"] = "Bbs";
  Options options(true, verbose);
  MergeRun done;
  done.result = command("Areas.Txt");
  textFile.close();
  EXPECT_EQ(0u, system.openHandles());
  EXPECT_EQ(0u, system.files.count("Bbs\\TS00000.TMP")) << "a temporary file stayed";
  done.out = system.out;
  done.err = system.err;
  return done;
}

const std::string kImporting = "\xFE Importing Tessarin message area's from Areas.Txt... ";
const std::string kChecking = "\xFE Checking Tessarin message area's in Areas.Txt... ";

// A board of five areas, the third a record with no description that holds
// other bytes, the fourth and fifth with bytes in every place the keywords
// do not cover, and a part record at the end.
const std::string kBoard = area(1, "Main board", "C:\\MAIN", 10) +
                           area(2, "Second area", "C:\\TWO") + area(0, "", "C:\\HIDDEN", 77) +
                           area(4, "Fourth", "", 4, '\x55') +
                           area(5, "Fifth", "C:\\FIVE", 5, '\x66');
const std::string kTail(123, '\x01');

TEST(MergeImport, ChangesOnlyWhatTheBlocksName) {
  // Area 2's new Description is shorter than its old one: the bytes after
  // its end keep what the record held ("nd area"); area 8 lies past the end,
  // so 6 and 7 are cleared records; area 3's record, no area, is named by a
  // block that gives no Description and is written cleared; area 4 loses its
  // Description and is removed; areas 1 and 5 stay as they are, the part
  // record at the end goes.
  std::string two = kBoard.substr(300, 300);
  two.replace(2, 4, "New\0", 4);
  two[117] = 9;
  std::string eight = kCleared;
  eight[0] = 8;
  eight.replace(2, 6, "Eight\0", 6);
  eight[34] = 2;
  std::string expected = kBoard.substr(0, 300) + two + kCleared + kCleared + kBoard.substr(1200) +
                         kCleared + kCleared + eight;
  static const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"upward",
       "Number : 2\nDescription : New\nReadLevel : 9\nNumber : 3\nPath : C:\\X\n"
       "Number : 4\nDescription :\nNumber : 8\nDescription : Eight\nKind : 2\n"},
      {"out of order",
       "Number : 8\nDescription : Eight\nKind : 2\nNumber : 4\nDescription :\n"
       "Number : 3\nPath : C:\\X\nNumber : 2\nDescription : New\nReadLevel : 9\n"},
      // A block given again starts from the area file's record once more:
      // the later block alone counts, as in any import.
      {"a number given twice",
       "Number : 2\nPath : C:\\OTHER\nDescription : Other\nNumber : 8\nDescription : Eight\n"
       "Kind : 2\nNumber : 4\nDescription :\nNumber : 3\nPath : C:\\X\nNumber : 2\n"
       "Description : New\nReadLevel : 9\n"},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    system.put(kAreaFile, kBoard + kTail);
    MergeRun done = run(system, importAreas, c.text);
    EXPECT_EQ(expected, system.text(kAreaFile)) << c.name;
    EXPECT_EQ(kBoard + kTail, system.text(kBackup)) << c.name;
    EXPECT_EQ(kImporting + "\xFB", done.out) << c.name;
    bool again = std::string(c.name) == "a number given twice";
    EXPECT_EQ(again ? "Area number 2 on line 11 was given before on line 1\n\a" : "", done.err)
        << c.name;
    EXPECT_EQ(again ? RunStatus::doneWithMessages : RunStatus::done, done.result) << c.name;
  }
}

TEST(MergeImport, BoardsOfNoAreasAndOfAllTheirAreasAsTheyAre) {
  // No area file: the merge makes one as the import does, every record it
  // starts from cleared, so that a block without a Description writes none.
  {
    FakeSystem system;
    MergeRun done =
        run(system, importAreas, "Number : 3\nPath : C:\\X\nNumber : 2\nDescription : Two\n");
    EXPECT_EQ(kCleared + area(2, "Two") + kCleared, system.text(kAreaFile));
    EXPECT_EQ(0u, system.files.count(kBackup));
    EXPECT_EQ(RunStatus::done, done.result);
  }
  // An empty area file is one of no areas.
  {
    FakeSystem system;
    system.put(kAreaFile, "");
    MergeRun done = run(system, importAreas, "Number : 1\nDescription : One\n");
    EXPECT_EQ(area(1, "One"), system.text(kAreaFile));
    EXPECT_EQ("", system.text(kBackup));
    EXPECT_EQ(RunStatus::done, done.result);
  }
  // A text that gives every value as the area file holds it changes not a
  // byte: nothing is put in place and the backup stays as it was.
  {
    FakeSystem system;
    system.put(kAreaFile, kBoard);
    system.put(kBackup, "older");
    MergeRun done =
        run(system, importAreas, "Number : 5\nDescription : Fifth\nNumber : 1\nReadLevel : 10\n");
    EXPECT_EQ(kBoard, system.text(kAreaFile));
    EXPECT_EQ("older", system.text(kBackup));
    EXPECT_EQ(0, system.calls.replaceFinish);
    EXPECT_EQ(kImporting + "\xFB", done.out);
    EXPECT_EQ(RunStatus::done, done.result);
  }
}

TEST(MergeImport, WhatTheImportWouldNotWriteTheMergeDoesNotWrite) {
  // Lines before the first Number line go into the record that Number line
  // loads, which takes their place; blocks whose Number names no area are
  // not written, and the one after them starts from its own record.
  FakeSystem system;
  system.put(kAreaFile, kBoard);
  MergeRun done =
      run(system, importAreas,
          "Path : C:\\LOST\nNumber : 1\nDescription : One\nNumber : 0\nPath : C:\\ZERO\n"
          "Number : 40000\nDescription : Far\nNumber : 5\nReadLevel : 50\n");
  std::string one = kBoard.substr(0, 300);
  one.replace(2, 4, "One\0", 4);
  std::string five = kBoard.substr(1200, 300);
  five[117] = 50;
  EXPECT_EQ(one + kBoard.substr(300, 900) + five, system.text(kAreaFile));
  EXPECT_EQ(
      "Value of \"Path\" on line 1 comes before the first Number line\n\a"
      "Area number 0 on line 4 is out of range\n\a"
      "Area number 40000 on line 6 is out of range\n\a",
      done.err);
  EXPECT_EQ(RunStatus::doneWithMessages, done.result);
}

// A board of 300 areas, larger than a read-ahead of the area file (64 KiB):
// a record beyond the first read-ahead may fail alone.
std::string largeBoard() {
  std::string board = kBoard;
  for (uint16_t n = 6; n <= 300; ++n) board += area(n, "Area " + std::to_string(n));
  return board;
}

TEST(MergeImport, FailuresLeaveTheBoardAsItWas) {
  const std::string board = largeBoard();
  static const struct {
    const char* name;
    const char* text;
    // The area file: its reads fail from this byte on (-1: never), its
    // opens fail with this code (0: never).
    int64_t readErrorAt;
    uint16_t openError;
    // The write that fails (0: none).
    int failWriteAt;
    const char* out;
    const char* err;
  } cases[] = {
      {"a text cut short", "Number : 2\nDescription : New\x1A\nNumber : 3\n", -1, 0, 0, "",
       "\xFE Error: the byte 0x1A on line 2 ends Areas.Txt before its end!\n\a"},
      {"a text of no area", "Number : 40000\nDescription : New\n", -1, 0, 0, "",
       "Area number 40000 on line 1 is out of range\n\a"
       "\xFE Error: no area to import in Areas.Txt!\n\a"},
      // A record that cannot be read is never taken for a cleared one.
      {"a block's record unread", "Number : 290\nDescription : New\n", 80000, 0, 0, "",
       "\xFE Error: can't read Bbs\\MsgAreas.Ts!\n\a  Input/output error\n"},
      {"a kept record unread", "Number : 1\nDescription : New\n", 80000, 0, 0, "",
       "\xFE Error: can't read Bbs\\MsgAreas.Ts!\n\a  Input/output error\n"},
      {"the area file unopened", "Number : 1\nDescription : New\n", -1, dosTooManyFiles, 0, nullptr,
       "\xFE Error: can't open Bbs\\MsgAreas.Ts for reading!\n\a  Too many open files\n"},
      {"a kept record unwritten", "Number : 1\nDescription : New\n", -1, 0, 1, "",
       "\xFE Error: can't write Bbs\\MsgAreas.Ts!\n\a  Input/output error\n"},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    system.put(kAreaFile, board);
    system.put(kBackup, "older");
    system.readErrorAt = c.readErrorAt;
    system.readErrorName = kAreaFile;
    system.reasonOf[dosReadFault] = "Input/output error";
    system.reasonOf[dosWriteFault] = "Input/output error";
    system.reasonOf[dosTooManyFiles] = "Too many open files";
    if (c.openError != 0) {
      system.openFailures = 1;
      system.openFailName = kAreaFile;
      system.openErrorCode = c.openError;
    }
    system.failWriteAt = c.failWriteAt;
    MergeRun done = run(system, importAreas, c.text);
    EXPECT_TRUE(board == system.text(kAreaFile)) << c.name;
    EXPECT_EQ("older", system.text(kBackup)) << c.name;
    EXPECT_EQ(c.out == nullptr ? "" : kImporting + c.out, done.out) << c.name;
    EXPECT_EQ(c.err, done.err) << c.name;
    EXPECT_EQ(RunStatus::notDone, done.result) << c.name;
    EXPECT_EQ(0, system.calls.replaceFinish) << c.name;
  }
}

// Another run puts its area file in place while the merge reads the text,
// or while it waits to put its own in place: a merge built on the records it
// read would take the other run's change away, and is refused instead. The
// plain import, whose text is the whole board, replaces whatever stands.
TEST(MergeImport, AnotherRunsFileInTheMeantimeIsNeverLost) {
  const std::string theirs = area(1, "Their change") + kBoard.substr(300);
  const std::string refused =
      "\xFE Error: can't replace Bbs\\MsgAreas.Ts!\n\a"
      "  Changed by another run while this one read it\n";
  std::string mine = kBoard;
  mine.replace(302, 4, "New\0", 4);
  static const struct {
    const char* name;
    bool merge;
    // The area file the run finds at its start (none when false), and
    // whether the other run puts its file in place meanwhile.
    bool board;
    bool another;
  } cases[] = {
      {"merge, alone", true, true, false},
      {"merge, another run's file meanwhile", true, true, true},
      {"merge on no area file, another run's file meanwhile", true, false, true},
      {"plain import, another run's file meanwhile", false, true, true},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    if (c.board) system.put(kAreaFile, kBoard);
    system.put(kBackup, "older");
    system.reasonOf[dosAccessDenied] = "Changed by another run while this one read it";
    std::string before = c.board ? kBoard : "older";
    if (c.another) {
      system.beforeFinish = [&system, &theirs, &before] {
        if (system.files.count(kAreaFile) != 0) system.files[kBackup] = system.files[kAreaFile];
        before = system.text(kBackup);
        system.put(kAreaFile, theirs);
        system.beforeFinish = nullptr;
      };
    }
    const std::string text = "Number : 2\nDescription : New\n";
    MergeRun done;
    if (c.merge) {
      done = run(system, importAreas, text);
    } else {
      system.put("Areas.Txt", text);
      system.outTerminal = false;
      systemDir = "Bbs";
      systemDir.appendBackslash();
      done.result = importAreas("Areas.Txt");
      textFile.close();
      done.out = system.out;
      done.err = system.err;
    }
    bool lost = c.merge && c.another;
    // A merge over no area file, and the plain import, write area 2 alone.
    std::string made = c.merge && c.board ? mine : kCleared + area(2, "New");
    EXPECT_EQ(lost ? theirs : made, system.text(kAreaFile)) << c.name;
    EXPECT_EQ(lost || !c.another ? before : theirs, system.text(kBackup)) << c.name;
    EXPECT_EQ(lost ? kImporting : kImporting + "\xFB", done.out) << c.name;
    EXPECT_EQ(lost ? refused : "", done.err) << c.name;
    EXPECT_EQ(lost ? RunStatus::notDone : RunStatus::done, done.result) << c.name;
    EXPECT_EQ(0u, system.openHandles()) << c.name;
    EXPECT_EQ(3u, system.files.size()) << c.name << ": a temporary file stayed";
  }
}

TEST(MergeCheck, SaysWhatTheMergeWouldChange) {
  FakeSystem system;
  system.put(kAreaFile, kBoard + kTail);
  const std::string text =
      "Number : 8\nDescription : Eight\nNumber : 4\nDescription :\nNumber : 3\n"
      "Path : C:\\X\nNumber : 2\nDescription : New\nReadLevel : 9\n"
      "Number : 1\nDescription : Main board\n";
  system.put("Areas.Txt", text);
  std::map<std::string, std::vector<uint8_t>> before = system.files;
  MergeRun done = run(system, checkAreas, text);
  EXPECT_TRUE(before == system.files) << "a file changed";
  EXPECT_EQ(kChecking +
                "\xFB\nArea 2 changed: Description, ReadLevel\nArea 4 removed: Fourth\n"
                "Area 8 added: Eight\n1 added, 1 removed, 1 changed, 2 unchanged\n",
            done.out);
  EXPECT_EQ("", done.err);
  EXPECT_EQ(RunStatus::done, done.result);
}

TEST(MergeCheck, FailsWhereTheMergeWould) {
  FakeSystem system;
  system.put(kAreaFile, largeBoard());
  system.readErrorAt = 80000;
  system.readErrorName = kAreaFile;
  system.reasonOf[dosReadFault] = "Input/output error";
  MergeRun done = run(system, checkAreas, "Number : 290\nDescription : New\n");
  EXPECT_EQ(kChecking, done.out);
  EXPECT_EQ("\xFE Error: can't read Bbs\\MsgAreas.Ts!\n\a  Input/output error\n", done.err);
  EXPECT_EQ(RunStatus::notDone, done.result);
}

}  // namespace
