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
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/commands.h"
#include "tests/support/fake_system.h"
#include "tests/support/program_run.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

const char* const kAreaFile = "Bbs\\Msgareas.Ts";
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

// The entry on the fake, with the system directory Bbs in the fake's
// environment, as a sysop would type the command.
int runEntry(FakeSystem& system, const char* mode) {
  system.environment["TESSARIN"] = "Bbs";
  char program[] = "tsareap";
  char modeWord[32];
  snprintf(modeWord, sizeof modeWord, "%s", mode);
  char name[] = "areas.txt";
  char* argv[] = {program, modeWord, name, nullptr};
  int status = programEntry(3, argv);
  // The real program closes the import's text at exit; the next case here
  // must find it closed.
  textFile.close();
  return status;
}

// The sample text of the repository made into 40 areas (its four blocks ten
// times over, renumbered 1 to 40), with the area file and the export's text
// that a fault-free run makes of it.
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
  for (int copy = 0; copy < 10; ++copy) {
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

class FaultTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(40u * 300, sample().areaFile.size()) << "the sample imports to 40 records";
    ASSERT_GT(sample().exportText.size(), 3u * 4096) << "the sample exports to several buffers";
    system.startSeconds = kStartSeconds;
  }

  std::string console() const { return withoutSpinner(system.console); }

  // A file on a disk that filled up holds the bytes that fitted. Closing it
  // writes the bytes still buffered at the position behind those counted as
  // written; the fake then lengthens the file to that position though it
  // stores nothing there, so zero bytes may follow.
  static void ExpectTextThatFitted(const std::string& fitted, const std::string& file) {
    EXPECT_EQ(fitted, file.substr(0, fitted.size()));
    if (file.size() > fitted.size()) {
      EXPECT_EQ(std::string(file.size() - fitted.size(), '\0'), file.substr(fitted.size()));
    }
  }

  FakeSystem system;
};

TEST_F(FaultTest, DiskFullPartWayThroughTheExportsText) {
  system.put(kAreaFile, sample().areaFile);
  // Room for the area file and 6000 bytes of text: the second buffer of the
  // text goes out short.
  const size_t room = 6000;
  system.diskCapacity = sample().areaFile.size() + room;
  int status = runEntry(system, "EXPORT");
  EXPECT_EQ(1, status);
  EXPECT_EQ(banner() + kExporting + "\xFE Error: can't write Areas.Txt!\n\a", console());
  ExpectTextThatFitted(sample().exportText.substr(0, room), system.text(kText));
  EXPECT_EQ(sample().areaFile, system.text(kAreaFile));
  EXPECT_EQ(0u, system.openHandles());
}

TEST_F(FaultTest, DiskFullPartWayThroughTheImportsAreaFile) {
  system.put(kText, sample().importText);
  // Room for the text and 5000 bytes of records: the second buffer of the
  // area file goes out short, in the middle of a record.
  const size_t room = 5000;
  system.diskCapacity = sample().importText.size() + room;
  int status = runEntry(system, "IMPORT");
  EXPECT_EQ(1, status);
  EXPECT_EQ(banner() + kImporting + "\xFE Error: can't write Bbs\\Msgareas.Ts!\n\a", console());
  ExpectTextThatFitted(sample().areaFile.substr(0, room), system.text(kAreaFile));
  EXPECT_EQ(sample().importText, system.text(kText));
  EXPECT_EQ(0u, system.openHandles());
}

TEST_F(FaultTest, WriteFaultOnTheLastFlushOfEitherCommand) {
  // A write that fails outright, not short, at the flush before the check
  // mark: neither command may show the check mark.
  struct Case {
    const char* mode;
    const char* input;
    std::string message;
  } cases[] = {
      {"EXPORT", kAreaFile, "\xFE Error: can't write Areas.Txt!\n\a"},
      {"IMPORT", kText, "\xFE Error: can't write Bbs\\Msgareas.Ts!\n\a"},
  };
  for (const Case& c : cases) {
    FakeSystem fake;
    bool exporting = std::string(c.mode) == "EXPORT";
    fake.put(c.input, exporting ? sample().areaFile : sample().importText);
    // Count the writes of a fault-free run, then fail the last one.
    {
      FakeSystem counting;
      counting.put(c.input, exporting ? sample().areaFile : sample().importText);
      ASSERT_EQ(0, runEntry(counting, c.mode)) << c.mode;
      fake.failWriteAt = counting.calls.write;
    }
    int status = runEntry(fake, c.mode);
    EXPECT_EQ(1, status) << c.mode;
    EXPECT_EQ(banner() + (exporting ? kExporting : kImporting) + c.message,
              withoutSpinner(fake.console))
        << c.mode;
    EXPECT_EQ(0u, fake.openHandles()) << c.mode;
  }
}

TEST_F(FaultTest, ReadErrorPartWayThroughTheImportsText) {
  system.put(kText, sample().importText);
  // The text is read in buffers of 4096 bytes; the third one fails.
  const size_t readable = 2 * 4096;
  system.readErrorAt = 10000;
  int status = runEntry(system, "IMPORT");
  EXPECT_EQ(1, status);
  EXPECT_EQ(banner() + kImporting + "\xFE Error: can't read Areas.Txt!\n\a", console());
  // Each Number line read whole writes the block before it; the block in
  // progress at the fault is not written.
  const std::string& text = sample().importText;
  size_t numbers = 0;
  for (size_t at = text.find("  Number"); at != std::string::npos;
       at = text.find("  Number", at + 1)) {
    size_t end = text.find('\n', at);
    if (end < readable) ++numbers;
  }
  ASSERT_GT(numbers, 2u);
  EXPECT_EQ(sample().areaFile.substr(0, (numbers - 1) * 300), system.text(kAreaFile));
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
      {"EXPORT", kAreaFile, "\xFE Error: can't open Bbs\\Msgareas.Ts for reading!\n\a"},
      {"IMPORT", kText, "\xFE Error: can't open Areas.Txt for reading!\n\a"},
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
  // Shown as found on the disk as far as it exists, the rest as the program
  // spells it.
  const std::string areaFile = dir + "/No/Such/Board/Msgareas.Ts";
  const std::string text = sample().importText;
  {
    std::ofstream out(dir + "/Areas.Txt", std::ios::binary);
    out << text;
  }
  struct Case {
    const char* mode;
    std::string out, err;
  } cases[] = {
      {"EXPORT", banner(), "\xFE Error: can't open " + areaFile + " for reading!\n\a"},
      {"IMPORT", banner(), "\xFE Error: can't open " + areaFile + " for writing!\n\a"},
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
