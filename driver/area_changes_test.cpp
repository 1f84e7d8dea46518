// CHECK run in-process on the test fake: what it says the import would
// change, and that it leaves every file as it was.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/commands.h"
#include "driver/program_files.h"
#include "tests/support/fake_system.h"

namespace {

const char* const kAreaFile = "Bbs\\MsgAreas.Ts";

// A 300-byte record of area number with description and read level.
std::string area(uint16_t number, const char* description, uint16_t readLevel = 0) {
  std::string record(300, '\0');
  record[0] = char(number & 0xFF);
  record[1] = char(number >> 8);
  record.replace(2, std::string(description).size(), description);
  record[117] = char(readLevel & 0xFF);
  record[118] = char(readLevel >> 8);
  return record;
}

struct CheckRun {
  RunStatus result = RunStatus::notDone;
  std::string out, err;
};

CheckRun check(FakeSystem& system, const std::string& text) {
  system.put("Areas.Txt", text);
  system.outTerminal = false;
  systemDir = "Bbs";
  systemDir.appendBackslash();
  system.environment["TESSARIN"] = "Bbs";
  std::map<std::string, std::vector<uint8_t>> before = system.files;
  CheckRun run;
  run.result = checkAreas("Areas.Txt");
  EXPECT_EQ(0u, system.openHandles());
  EXPECT_TRUE(system.temporaryNames.empty());
  EXPECT_TRUE(before == system.files) << "a file changed";
  // What comes after the progress message.
  const std::string progress = "\xFE Checking Tessarin message area's in Areas.Txt... ";
  EXPECT_EQ(0u, system.out.find(progress)) << system.out;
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

TEST(CheckAreas, TextTakenAsWrittenAgainstNoAreaFile) {
  FakeSystem system;
  CheckRun run = check(system, "Number : 2\nDescription : Two\n");
  EXPECT_EQ("\xFB\nArea 2 added: Two\n1 added, 0 removed, 0 changed, 0 unchanged\n", run.out);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(RunStatus::done, run.result);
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
