// Faults the real system cannot be made to produce on demand, through the test
// fake: a disk that fills up part-way, a read that fails part-way, an open
// that the system refuses for a while or for good. A missing system directory
// the real system does produce, so that case runs the built program.
//
// Each case runs the program's entry in-process on the fake and compares the
// whole console (both streams in order, the spinner's steps taken out), the
// exit status and the whole files left behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/entry.h"
#include "driver/program_files.h"
#include "tests/support/fake_system.h"
#include "tests/support/program_run.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

const char* const kAreaFile = "Bbs\\MsgAreas.Ts";
const char* const kText = "Areas.Txt";
const int32_t kStartSeconds = 1000000;

std::string centred(const std::string& text) {
  size_t fill = 79 - text.size();
  return std::string(fill / 2, ' ') + text + std::string(fill - fill / 2, ' ');
}

// What every run shows before its command's own output.
std::string banner() {
  return "\n" + centred("TsAreaPort version 1.02. Import/Export Tessarin's MsgAreas.Ts.") +
         "\n" +
         centred(std::string("Copyright (c) ") + TSAREAP_BANNER_YEAR + " " +
                 TSAREAP_BANNER_HOLDER + ". FreeWare release!") +
         "\n" + std::string(79, '\xC4') + "\n";
}

const std::string kExporting = "\xFE Exporting Tessarin message area's to Areas.Txt... ";
const std::string kImporting = "\xFE Importing Tessarin message area's from Areas.Txt... ";

// The fake's failures say why, in words of the kind the POSIX system uses.
void giveReasons(FakeSystem& system) {
  system.reasonOf = {{dosFileNotFound, "No such file"},
                     {dosPathNotFound, "No such directory"},
                     {dosAccessDenied, "Permission denied"},
                     {dosWriteFault, "Input/output error"},
                     {dosReadFault, "Input/output error"},
                     {dosLockViolation, "Held by another run"}};
  system.shortWriteReason = "The disk is full";
}

// The entry on the fake, with the system directory Bbs in the fake's
// environment, as a sysop would type the command (the fake finds names in
// the letter case they are given).
int runEntry(FakeSystem& system, const char* mode) {
  system.environment["TESSARIN"] = "Bbs";
  giveReasons(system);
  char program[] = "tsareap";
  char modeWord[32];
  snprintf(modeWord, sizeof modeWord, "%s", mode);
  char name[] = "Areas.Txt";
  char* argv[] = {program, modeWord, name, nullptr};
  int status = programEntry(3, argv);
  // The real program closes the import's text at exit; the next case here
  // must find it closed.
  textFile.close();
  return status;
}

// The buffer size of the two files of either command.
const size_t kBuffer = preferredBufferSize();
// The sample's four blocks copied often enough that its area file spans
// more than three buffers.
const int kCopies = int(3 * kBuffer / 300 / 4 + 1);
const int kAreas = 4 * kCopies;

// The sample text of the repository made into kAreas areas (its four blocks
// kCopies times over, renumbered 1 to kAreas), with the area file and the
// export's text that a fault-free run makes of it.
struct Sample {
  std::string importText;
  std::string areaFile;
  std::string exportText;
};

const Sample& sample() {
  static Sample* made = nullptr;
  if (made != nullptr) return *made;
  made = new Sample;
  std::string text = readFile(std::string(TSAREAP_SOURCE_DIR) + "/examples/areas.txt");
  const std::string number = "  Number       : ";
  size_t first = text.find(number);
  std::string head = text.substr(0, first), blocks = text.substr(first);
  made->importText = head;
  for (int copy = 0; copy < kCopies; ++copy) {
    std::string piece = blocks;
    int n = copy * 4;
    for (size_t at = piece.find(number); at != std::string::npos;
         at = piece.find(number, at + 1)) {
      size_t value = at + number.size();
      piece.replace(value, piece.find('\r', value) - value, std::to_string(++n));
    }
    made->importText += piece;
  }
  FakeSystem system;
  system.put(kText, made->importText);
  runEntry(system, "IMPORT");
  made->areaFile = system.text(kAreaFile);
  system.files.erase(kText);
  runEntry(system, "EXPORT");
  made->exportText = system.text(kText);
  return *made;
}

using Files = std::map<std::string, std::vector<uint8_t>>;

std::vector<uint8_t> bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

size_t lineCount(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// The board's files before a run: an area file, an older backup and the
// export's last text, each different from what a run writes.
const char* const kBackup = "Bbs\\MsgAreas.Bak";
const std::string kOldBackup = "an older backup";
const std::string kOldText = "; the text of an earlier export\r\n";
std::string oldAreaFile() { return sample().areaFile.substr(5 * 300, 2 * 300); }

// Every file the fake holds, named, against those expected: nothing more,
// nothing less, byte for byte.
void ExpectFiles(const Files& expected, const FakeSystem& system) {
  std::vector<std::string> expectedNames, names;
  for (const auto& file : expected) expectedNames.push_back(file.first);
  for (const auto& file : system.files) names.push_back(file.first);
  EXPECT_EQ(expectedNames, names);
  for (const auto& file : expected) {
    EXPECT_EQ(std::string(file.second.begin(), file.second.end()), system.text(file.first))
        << file.first;
  }
}

class FaultTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(size_t(kAreas) * 300, sample().areaFile.size()) << "one record for each area";
    ASSERT_GT(sample().areaFile.size(), 3 * kBuffer) << "the area file spans several buffers";
    system.startSeconds = kStartSeconds;
  }

  std::string console() const { return withoutSpinner(system.console); }

  // The old board: an area file and its backup, with the sample text to
  // import; or for an export the sample area file, a backup and an old text.
  static void putOldBoard(FakeSystem& fake, bool exporting) {
    fake.put(kText, exporting ? kOldText : sample().importText);
    fake.put(kAreaFile, exporting ? sample().areaFile : oldAreaFile());
    fake.put(kBackup, kOldBackup);
  }

  FakeSystem system;
};

TEST_F(FaultTest, DiskFullPartWayThroughTheExportsText) {
  system.put(kAreaFile, sample().areaFile);
  system.put(kText, kOldText);
  const Files before = system.files;
  // Room for the files there are and a buffer and a half of the new text:
  // the second buffer of the text goes out short.
  system.diskCapacity = sample().areaFile.size() + kOldText.size() + kBuffer + kBuffer / 2;
  int status = runEntry(system, "EXPORT");
  EXPECT_EQ(1, status);
  EXPECT_EQ(banner() + kExporting + "\xFE Error: can't write Areas.Txt!\n\a  The disk is full\n",
            console());
  ExpectFiles(before, system);
  EXPECT_EQ(1u, system.temporaryNames.size());
  EXPECT_EQ(0u, system.openHandles());
}

// A Description the text cannot carry is reported only when its block got as
// far as its value before a write failed: a failure in the pieces before it
// ends the export without a word of it. Every area whose Description lies
// near the end of one of the first three buffers gets a line feed in it, in
// turn, with each of those buffers failing.
TEST_F(FaultTest, AValueThatCannotBeCarriedIsReportedOnlyWhenItWasHandedOn) {
  const std::string label = "  Description  : ";
  int reported = 0, unreported = 0;
  size_t sampleAt = 0;
  for (int area = 0; area < kAreas; ++area) {
    // The line feed takes the place of a character: the value stands where
    // it stands in the sample's text.
    sampleAt = sample().exportText.find(label, sampleAt) + label.size();
    bool near = false;
    for (int write = 1; write <= 3; ++write) {
      size_t boundary = size_t(write) * kBuffer;
      near = near || (sampleAt + 4000 > boundary && sampleAt < boundary + 4000);
    }
    if (!near) continue;
    std::string areas = sample().areaFile;
    areas[area * 300 + 2 + 1] = '\n';
    // Where the value starts in the text a fault-free export writes.
    FakeSystem clean;
    clean.put(kAreaFile, areas);
    runEntry(clean, "EXPORT");
    const std::string text = clean.text(kText);
    size_t at = 0;
    for (int block = 0; block <= area; ++block) at = text.find(label, at) + label.size();
    const std::string number = std::to_string(area + 1);
    for (int write = 1; write <= 3; ++write) {
      size_t boundary = size_t(write) * kBuffer;
      // A value that starts at the buffer's very edge could go either way.
      if (at + 1 >= boundary && at <= boundary + 1) continue;
      FakeSystem fake;
      fake.put(kAreaFile, areas);
      fake.failWriteAt = write;
      EXPECT_EQ(1, runEntry(fake, "EXPORT"));
      std::string said = at < boundary ? "Value of \"Description\" of area " + number +
                                             " holds a byte the text cannot carry\n\a"
                                       : "";
      (at < boundary ? reported : unreported) += 1;
      EXPECT_EQ(said + "\xFE Error: can't write Areas.Txt!\n\a  Input/output error\n", fake.err)
          << "area " << number << ", write " << write;
    }
  }
  EXPECT_GT(reported, 0);
  EXPECT_GT(unreported, 0);
}

TEST_F(FaultTest, DiskFullPartWayThroughTheImportsAreaFile) {
  putOldBoard(system, false);
  const Files before = system.files;
  // Room for the files there are, a buffer and 5000 bytes of records: the
  // second buffer of the new area file goes out short, in the middle of a
  // record.
  size_t used = 0;
  for (const auto& file : before) used += file.second.size();
  system.diskCapacity = used + kBuffer + 5000;
  int status = runEntry(system, "IMPORT");
  EXPECT_EQ(1, status);
  EXPECT_EQ(banner() + kImporting +
                "\xFE Error: can't write Bbs\\MsgAreas.Ts!\n\a  The disk is full\n",
            console());
  ExpectFiles(before, system);
  EXPECT_EQ(1u, system.temporaryNames.size());
  EXPECT_EQ(0u, system.openHandles());
}

TEST_F(FaultTest, WriteFaultOnTheLastFlushOfEitherCommand) {
  // A write that fails outright, not short, at the flush before the check
  // mark: neither command may show the check mark.
  struct Case {
    const char* mode;
    std::string message;
  } cases[] = {
      {"EXPORT", "\xFE Error: can't write Areas.Txt!\n\a  Input/output error\n"},
      {"IMPORT", "\xFE Error: can't write Bbs\\MsgAreas.Ts!\n\a  Input/output error\n"},
  };
  for (const Case& c : cases) {
    FakeSystem fake;
    bool exporting = std::string(c.mode) == "EXPORT";
    putOldBoard(fake, exporting);
    const Files before = fake.files;
    // Count the writes of a fault-free run, then fail the last one.
    {
      FakeSystem counting;
      putOldBoard(counting, exporting);
      ASSERT_EQ(0, runEntry(counting, c.mode)) << c.mode;
      fake.failWriteAt = counting.calls.write;
    }
    int status = runEntry(fake, c.mode);
    EXPECT_EQ(1, status) << c.mode;
    EXPECT_EQ(banner() + (exporting ? kExporting : kImporting) + c.message,
              withoutSpinner(fake.console))
        << c.mode;
    ExpectFiles(before, fake);
    EXPECT_EQ(0u, fake.openHandles()) << c.mode;
  }
}

TEST_F(FaultTest, ReadErrorPartWayThroughTheImportsText) {
  putOldBoard(system, false);
  const Files before = system.files;
  // The text is read in buffers; the third one fails, after the records of
  // the first two went to the new file.
  system.readErrorAt = int64_t(2 * kBuffer + kBuffer / 2);
  int status = runEntry(system, "IMPORT");
  EXPECT_EQ(1, status);
  EXPECT_EQ(banner() + kImporting + "\xFE Error: can't read Areas.Txt!\n\a  Input/output error\n",
            console());
  ExpectFiles(before, system);
  EXPECT_EQ(1u, system.temporaryNames.size());
  EXPECT_EQ(0u, system.openHandles());
}

// Each step of replacing a file failing in turn, for both commands: the new
// file cannot be made, its first write or its last fails, it cannot be
// committed to the disk, the old area file cannot be kept as the backup, the
// new file cannot be put in place. Every time the old files stay byte for
// byte and no temporary file is left.
TEST_F(FaultTest, EveryStepOfAReplacementThatFailsLeavesTheOldFiles) {
  enum Step { begin, firstWrite, lastWrite, commit, backup, rename };
  // Each with the line that says why: the fake refuses with code 5, or
  // fails the write or the commit with a write fault.
  const std::string denied = "  Permission denied\n", fault = "  Input/output error\n";
  const std::string openArea = "\xFE Error: can't open Bbs\\MsgAreas.Ts for writing!\n\a" + denied;
  const std::string writeArea = "\xFE Error: can't write Bbs\\MsgAreas.Ts!\n\a" + fault;
  const std::string replaceArea = "\xFE Error: can't replace Bbs\\MsgAreas.Ts!\n\a" + denied;
  const std::string openText = "\xFE Error: can't open Areas.Txt for writing!\n\a" + denied;
  const std::string writeText = "\xFE Error: can't write Areas.Txt!\n\a" + fault;
  const std::string putText = "\xFE Error: can't write Areas.Txt!\n\a" + denied;
  struct Case {
    const char* name;
    const char* mode;
    Step step;
    std::string console;
  } cases[] = {
      {"import, the new file cannot be made", "IMPORT", begin, banner() + openArea},
      {"import, its first write fails", "IMPORT", firstWrite, banner() + kImporting + writeArea},
      {"import, its last write fails", "IMPORT", lastWrite, banner() + kImporting + writeArea},
      {"import, the commit fails", "IMPORT", commit, banner() + kImporting + writeArea},
      {"import, the backup cannot be made", "IMPORT", backup,
       banner() + kImporting + replaceArea},
      {"import, the new file cannot be put in place", "IMPORT", rename,
       banner() + kImporting + replaceArea},
      {"export, the new text cannot be made", "EXPORT", begin, banner() + openText},
      {"export, its first write fails", "EXPORT", firstWrite, banner() + kExporting + writeText},
      {"export, its last write fails", "EXPORT", lastWrite, banner() + kExporting + writeText},
      {"export, the commit fails", "EXPORT", commit, banner() + kExporting + writeText},
      {"export, the new text cannot be put in place", "EXPORT", rename,
       banner() + kExporting + putText},
  };
  int lastWrites[2] = {0, 0};
  for (int exporting = 0; exporting < 2; ++exporting) {
    FakeSystem counting;
    putOldBoard(counting, exporting);
    ASSERT_EQ(0, runEntry(counting, exporting ? "EXPORT" : "IMPORT"));
    ASSERT_GT(counting.calls.write, 2);
    lastWrites[exporting] = counting.calls.write;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem fake;
    bool exporting = std::string(c.mode) == "EXPORT";
    putOldBoard(fake, exporting);
    const Files before = fake.files;
    switch (c.step) {
      case begin: fake.replaceBeginErrorCode = dosAccessDenied; break;
      case firstWrite: fake.failWriteAt = 1; break;
      case lastWrite: fake.failWriteAt = lastWrites[exporting]; break;
      case commit: fake.commitErrorCode = dosWriteFault; break;
      case backup: fake.backupErrorCode = dosAccessDenied; break;
      case rename: fake.renameErrorCode = dosAccessDenied; break;
    }
    EXPECT_EQ(1, runEntry(fake, c.mode));
    EXPECT_EQ(c.console, withoutSpinner(fake.console));
    ExpectFiles(before, fake);
    EXPECT_EQ(c.step == begin ? 0u : 1u, fake.temporaryNames.size());
    EXPECT_EQ(c.step >= backup ? 1 : 0, fake.calls.replaceFinish);
    EXPECT_EQ(0u, fake.openHandles());
  }
}

// The area file held by another run of the program all the time a command
// waits for it: the export waits ten seconds to read it (the wait is
// File's, on the fake clock), the import is refused at the putting in place
// (after the platform's own wait), once its text is read whole and its own
// messages are out. Either says it cannot open the area file, shows no check
// mark and leaves every file as it was.
TEST_F(FaultTest, AnAreaFileAnotherRunHoldsIsWaitedForThenRefused) {
  const std::string unknown = "Frobnicate : 1\r\n";
  struct Case {
    const char* name;
    const char* mode;
    std::string console;
    bool waited;
  } cases[] = {
      {"import", "IMPORT",
       banner() + kImporting + "Can't do anything with \"Frobnicate\" on line " +
           std::to_string(lineCount(sample().importText) + 1) + "\n\a" +
           "\xFE Error: can't open Bbs\\MsgAreas.Ts for writing!\n\a  Held by another run\n",
       false},
      {"export", "EXPORT",
       banner() +
           "\xFE Error: can't open Bbs\\MsgAreas.Ts for reading!\n\a  Held by another run\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem fake;
    bool exporting = std::string(c.mode) == "EXPORT";
    putOldBoard(fake, exporting);
    if (!exporting) fake.put(kText, sample().importText + unknown);
    fake.clearingCode = dosLockViolation;
    fake.lockedByAnotherRun.insert(kAreaFile);
    fake.ticksPerCall = 1;
    const Files before = fake.files;
    EXPECT_EQ(1, runEntry(fake, c.mode));
    EXPECT_EQ(c.console, withoutSpinner(fake.console));
    ExpectFiles(before, fake);
    EXPECT_EQ(0u, fake.openHandles());
    if (c.waited) {
      EXPECT_GE(fake.seconds() - kStartSeconds, 10);
      EXPECT_GT(fake.calls.open, 50);
    }
  }
}

// What a run that goes through leaves: the new file in place, the old area
// file as the backup (an older backup replaced), no temporary file; the
// export keeps no backup of its text. An import that only reported lines it
// could not use replaces the area file all the same.
TEST_F(FaultTest, AReplacementThatGoesThroughKeepsTheOldAreaFileAsTheBackup) {
  const std::string unknown = "Frobnicate : 1\r\n";
  struct Case {
    const char* name;
    const char* mode;
    bool oldAreaFile;
    std::string text;
    int status;
    std::string console;
    Files after;
  } cases[] = {
      {"import over an area file", "IMPORT", true, sample().importText, 0,
       banner() + kImporting + "\xFB",
       {{kText, bytes(sample().importText)},
        {kAreaFile, bytes(sample().areaFile)},
        {kBackup, bytes(oldAreaFile())}}},
      {"import with lines it cannot use", "IMPORT", true, sample().importText + unknown, 2,
       banner() + kImporting + "Can't do anything with \"Frobnicate\" on line " +
           std::to_string(lineCount(sample().importText) + 1) + "\n\a\xFB",
       {{kText, bytes(sample().importText + unknown)},
        {kAreaFile, bytes(sample().areaFile)},
        {kBackup, bytes(oldAreaFile())}}},
      {"import where no area file was", "IMPORT", false, sample().importText, 0,
       banner() + kImporting + "\xFB",
       {{kText, bytes(sample().importText)}, {kAreaFile, bytes(sample().areaFile)}}},
      {"export over a text", "EXPORT", false, kOldText, 0, banner() + kExporting + "\xFB\n",
       {{kText, bytes(sample().exportText)}, {kAreaFile, bytes(sample().areaFile)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem fake;
    fake.put(kText, c.text);
    fake.put(kBackup, kOldBackup);
    if (c.oldAreaFile) fake.put(kAreaFile, oldAreaFile());
    if (std::string(c.mode) == "EXPORT") fake.put(kAreaFile, sample().areaFile);
    EXPECT_EQ(c.status, runEntry(fake, c.mode));
    EXPECT_EQ(c.console, withoutSpinner(fake.console));
    Files after = c.after;
    if (!c.oldAreaFile) after[kBackup] = bytes(kOldBackup);
    ExpectFiles(after, fake);
    EXPECT_EQ(1, fake.calls.replaceBegin);
    EXPECT_EQ(1, fake.calls.commit);
    EXPECT_EQ(1, fake.calls.replaceFinish);
    EXPECT_EQ(0u, fake.openHandles());
  }
}

// An import whose new area file equals the old one byte for byte puts
// nothing in place: the area file and the older backup stay, the new file is
// dropped without a commit. Where a byte cannot be compared (the old file
// cannot be opened at once, a read of either file fails, at its first
// buffer or part-way), the files count as different: the new one goes in
// place with the old one as the backup, as for any other change, and nothing
// is waited for. An area file rewritten in place (by a system that can make
// the new file nowhere else) holds the new bytes whatever they are: they are
// committed to the disk before the check mark, as ever.
TEST_F(FaultTest, AnImportThatChangesNothingReplacesNothing) {
  const std::string temporary = "Bbs\\TS00000.TMP";
  const int64_t partWay = int64_t(2 * kBuffer + kBuffer / 2);
  struct Case {
    const char* name;
    int openFailures;
    std::string readErrorName;
    int64_t readErrorAt;
    bool replaced;
    bool inPlace;
  } cases[] = {
      {"the same bytes", 0, "", -1, false, false},
      {"the old file cannot be opened", 1, "", -1, true, false},
      {"the old file's first read fails", 0, kAreaFile, 0, true, false},
      {"a read of the old file fails part-way", 0, kAreaFile, partWay, true, false},
      {"the new file's first read fails", 0, temporary, 0, true, false},
      {"a read of the new file fails part-way", 0, temporary, partWay, true, false},
      {"the same bytes written in place", 0, "", -1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem fake;
    fake.put(kText, sample().importText);
    fake.put(kAreaFile, sample().areaFile);
    fake.put(kBackup, kOldBackup);
    fake.openFailures = c.openFailures;
    fake.openFailName = kAreaFile;
    fake.readErrorName = c.readErrorName;
    fake.readErrorAt = c.readErrorAt;
    if (c.inPlace) fake.inPlace.insert(kAreaFile);
    EXPECT_EQ(0, runEntry(fake, "IMPORT"));
    EXPECT_EQ(banner() + kImporting + "\xFB", withoutSpinner(fake.console));
    EXPECT_EQ(c.inPlace ? std::vector<std::string>{} : std::vector<std::string>{temporary},
              fake.temporaryNames);
    bool backedUp = c.replaced && !c.inPlace;
    ExpectFiles({{kText, bytes(sample().importText)},
                 {kAreaFile, bytes(sample().areaFile)},
                 {kBackup, bytes(backedUp ? sample().areaFile : kOldBackup)}},
                fake);
    EXPECT_EQ(c.replaced ? 1 : 0, fake.calls.commit);
    EXPECT_EQ(c.replaced ? 1 : 0, fake.calls.replaceFinish);
    EXPECT_EQ(0, fake.calls.idle);
    EXPECT_EQ(0u, fake.openHandles());
  }
}

// A text that is a device is written where it stands, in sequence: nothing
// asks to move it, no temporary file is made.
TEST_F(FaultTest, AnExportToADeviceWritesItInSequence) {
  system.put(kAreaFile, sample().areaFile);
  system.devices.insert(kText);
  system.put(kText, "");
  EXPECT_EQ(0, runEntry(system, "EXPORT"));
  EXPECT_EQ(banner() + kExporting + "\xFB\n", console());
  ExpectFiles({{kAreaFile, bytes(sample().areaFile)}, {kText, bytes(sample().exportText)}},
              system);
  EXPECT_EQ(0, system.streamMoves);
  EXPECT_TRUE(system.temporaryNames.empty());
  EXPECT_EQ(0u, system.openHandles());
}

// The fake with one file that another program holds: every open of it is
// refused with code 5 until heldSeconds of fake time have passed. The clock
// moves one tick at every reading, so the open's waits take fake time only.
class HeldFile : public FakeSystem {
 public:
  HeldFile(const char* path, int32_t heldSeconds) : path(path), heldSeconds(heldSeconds) {
    ticksPerCall = 1;
    startSeconds = kStartSeconds;
  }

  int16_t open(const char* name, uint8_t mode) override {
    if (path == name) {
      attemptTicks.push_back(tickCount);
      if (seconds() - startSeconds < heldSeconds) {
        ++calls.open;
        dosError = dosAccessDenied;
        // As DOS refuses a file another program holds under its share mode.
        reason = "Access denied";
        return -1;
      }
    }
    return FakeSystem::open(name, mode);
  }

  // The fake second at a tick count, as seconds() gives it.
  static int32_t secondAt(uint32_t tick) {
    return static_cast<int32_t>(uint64_t(tick) * 65536 / 1193182);
  }

  std::string path;
  int32_t heldSeconds;
  std::vector<uint32_t> attemptTicks;
};

// The attempts an open makes on a file held for heldSeconds, with attempts
// gap ticks apart and a window of 10 seconds: every attempt while the file is
// held and the window is open, and one more when the file clears in time.
size_t expectedAttempts(uint32_t gap, int32_t heldSeconds) {
  size_t attempts = 0;
  for (uint32_t tick = 0;; tick += gap) {
    int32_t second = HeldFile::secondAt(tick);
    if (second >= 10) return attempts;
    ++attempts;
    if (second >= heldSeconds) return attempts;
  }
}

TEST_F(FaultTest, OpenRefusedForThreeSecondsThenTheExportSucceeds) {
  HeldFile held(kAreaFile, 3);
  held.put(kAreaFile, sample().areaFile);
  int status = runEntry(held, "EXPORT");
  EXPECT_EQ(0, status);
  EXPECT_EQ(banner() + kExporting + "\xFB\n", withoutSpinner(held.console));
  EXPECT_EQ(sample().exportText, held.text(kText));

  const std::vector<uint32_t>& at = held.attemptTicks;
  ASSERT_GE(at.size(), 3u);
  uint32_t gap = at[1] - at[0];
  EXPECT_GE(gap, 1u);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(gap, at[i] - at[i - 1]) << "attempt " << i;
  EXPECT_EQ(expectedAttempts(gap, 3), at.size());
  EXPECT_LT(HeldFile::secondAt(at[at.size() - 2]), 3) << "the last refused attempt";
  EXPECT_GE(HeldFile::secondAt(at.back()), 3) << "the attempt that succeeded";
  EXPECT_EQ(0u, held.openHandles());
}

TEST_F(FaultTest, OpenRefusedForGoodEndsAfterTenSeconds) {
  struct Case {
    const char* mode;
    const char* held;
    std::string message;
  } cases[] = {
      {"EXPORT", kAreaFile,
       "\xFE Error: can't open Bbs\\MsgAreas.Ts for reading!\n\a  Access denied\n"},
      {"IMPORT", kText, "\xFE Error: can't open Areas.Txt for reading!\n\a  Access denied\n"},
  };
  for (const Case& c : cases) {
    HeldFile held(c.held, INT32_MAX);
    bool exporting = std::string(c.mode) == "EXPORT";
    held.put(c.held, exporting ? sample().areaFile : sample().importText);
    int status = runEntry(held, c.mode);
    EXPECT_EQ(1, status) << c.mode;
    EXPECT_EQ(banner() + c.message, withoutSpinner(held.console)) << c.mode;
    // The other file is neither made nor touched.
    EXPECT_EQ(1u, held.files.size()) << c.mode;
    EXPECT_EQ(exporting ? sample().areaFile : sample().importText, held.text(c.held)) << c.mode;

    const std::vector<uint32_t>& at = held.attemptTicks;
    ASSERT_GE(at.size(), 3u) << c.mode;
    uint32_t gap = at[1] - at[0];
    EXPECT_EQ(expectedAttempts(gap, INT32_MAX), at.size()) << c.mode;
    EXPECT_LT(HeldFile::secondAt(at.back()), 10) << c.mode;
    EXPECT_GE(HeldFile::secondAt(held.tickCount), 10) << c.mode;
    EXPECT_EQ(0u, held.openHandles()) << c.mode;
  }
}

TEST(MissingSystemDirectory, BothCommandsSayWhichFileTheyCannotOpen) {
  ScopedTempDir work, out;
  ASSERT_TRUE(work.create("tsareap-fault"));
  ASSERT_TRUE(out.create("tsareap-out"));
  const std::string dir = work.path(), scratch = out.path();
  const std::string missing = dir + "/no/such/board";
  // Shown as found on the disk as far as it exists, the rest as it was given.
  const std::string areaFile = dir + "/no/such/board/MsgAreas.Ts";
  const std::string text = sample().importText;
  {
    std::ofstream out(dir + "/Areas.Txt", std::ios::binary);
    out << text;
  }
  // Standard error is a file: the messages come without their bells.
  struct Case {
    const char* mode;
    std::string out, err;
  } cases[] = {
      {"EXPORT", banner(),
       "\xFE Error: can't open " + areaFile + " for reading!\n  No such directory\n"},
      {"IMPORT", banner(),
       "\xFE Error: can't open " + areaFile + " for writing!\n  No such directory\n"},
  };
  for (const Case& c : cases) {
    ProgramRun run = runProgram(TSAREAP_EXE, dir, {c.mode, "areas.txt"},
                                {"LANG=C", "TESSARIN=" + missing}, scratch);
    EXPECT_EQ(1, run.status) << c.mode;
    EXPECT_EQ(c.out, run.out) << c.mode;
    EXPECT_EQ(c.err, run.err) << c.mode;
    // The text is left as it was, and no directory is made.
    EXPECT_EQ(text, readFile(dir + "/Areas.Txt")) << c.mode;
    struct stat st;
    EXPECT_NE(0, stat((dir + "/no").c_str(), &st)) << c.mode;
  }
}

}  // namespace
