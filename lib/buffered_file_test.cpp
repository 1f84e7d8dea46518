/*
 * Exercises the File class: opening with its retry, buffered and unbuffered reading and writing,
 * text mode, line reading, replacing a file whole, and positions near the 32-bit limit. Most tests
 * run on an in-memory fake system whose call counters, scripted clocks and planted failures show
 * which system calls a File makes and when. No File is handed its system, so the fake or
 * forwarding system that is installed at the time serves it, and a system must be declared before
 * the Files that use it. Several tests compare two ways to one result, such as readByte against
 * readLine, or buffered against unbuffered. The last tests go to real files in a temporary
 * directory.
 */
#include "lib/buffered_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/text_bytes.h"
#include "platform/platform.h"
#include "tests/support/fake_system.h"
#include "tests/support/scoped_temp_dir.h"

// What the tests look at inside a File, and the two things they change: the
// error code, and what the File knows of its handle's position.
struct FileInternals {
  // A handle of -1 is how the tests recognise a closed File; handles given by a successful open
  // are 5 or more, above the five that DOS opens for every program.
  static int16_t handle(const File& f) { return f.handle; }
  static uint16_t flags(const File& f) { return f.flags; }
  static uint32_t bufferSize(const File& f) { return f.bufferSize; }
  static const uint8_t* buffer(const File& f) { return f.buffer; }
  static const uint8_t* cursor(const File& f) { return f.cursor; }
  static FileState state(const File& f) { return f.state; }
  static int32_t bufferStart(const File& f) { return f.bufferStart; }
  static uint32_t bufferUsed(const File& f) { return f.bufferUsed; }
  static bool endReached(const File& f) { return f.endReached; }
  static int32_t handleAt(const File& f) { return f.handleAt; }
  // While an error code stands, tell() answers -1. Clearing the code from outside lets a test look
  // at the position the File kept, without an operation that might move it.
  static void clearError(File& f) { f.errorCode = 0; }
  // With -1 the File no longer knows where its handle stands and has to ask the system. runScript
  // uses this to compare a File that remembers with one that asks.
  static void forgetHandlePosition(File& f) { f.handleAt = -1; }
};

namespace {

// Bytes 0..n-1 of a fixed binary pattern.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // The i / 251 term breaks the period of 256 that i * 7 alone would have. Byte 0 is 0, byte 256
  // is (1792 + 1) & 0xFF = 1, and byte 4096 is (28672 + 16) & 0xFF = 16, so data taken from one
  // buffer too early or too late does not compare equal.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// The fake's calendar clock, in fractions of a second, at a tick count.
double secondsAt(uint32_t ticks) { return ticks * 65536.0 / 1193182.0; }

// Stops at the first negative result, which may be the end of the file, a 0x1A in text mode or a
// failed read. The caller has to look at error() and atEnd() to learn which it was.
std::string readAll(File& f) {
  std::string s;
  for (int16_t c; (c = f.readByte()) >= 0;) s += static_cast<char>(c);
  return s;
}

// GoogleTest builds this fixture anew for each test, so the counters start at 0. The fixture
// outlives the test's body, and with it the Files declared there, whose destructors still close
// through it.
class FileTest : public testing::Test {
 protected:
  FakeSystem fs;
};

// --- open ------------------------------------------------------------------

TEST_F(FileTest, OpenFlagsChooseTheCallsTheModeByteAndTheStoredFlags) {
  // The mode byte is the low byte of the flags, with 0x40 put in when no share bits are given:
  // fileRead becomes 0x40, while read-write with deny-write stays 0x22. Open-or-create on an
  // absent file takes the longest way: the first open fails, create makes the file, its handle is
  // closed, and a second open applies the share mode, hence 2 opens, 1 create and 1 close.
  struct Case {
    const char* name;
    uint16_t flags;
    bool exists;
    bool ok;
    int opens, creates, closes;
    int mode;              // mode byte of the last open, -1 for none
    uint16_t storedFlags;  // the File's flags word afterwards
    const char* contents;  // the file afterwards; null when it must not exist
  } cases[] = {
      {"read, share defaults to deny-none", fileRead, true, true, 1, 0, 0, 0x40, 0x0040, "abc"},
      {"read-write deny-write", fileReadWrite | fileDenyWrite, true, true, 1, 0, 0, 0x22, 0x0022,
       "abc"},
      {"bit 7 goes through", fileWrite | 0x80, true, true, 1, 0, 0, 0xC1, 0x00C1, "abc"},
      {"bit 3 (held) goes through, the high byte stays out of the mode byte",
       fileText | fileHeld | fileAppend, true, true, 1, 0, 0, 0x48, 0x0948, "abc"},
      {"create for reading truncates and keeps the created handle", fileCreate | fileRead, true,
       true, 0, 1, 0, -1, 0x0001, ""},
      {"create for writing drops share bits, keeps the high byte",
       fileCreate | fileWrite | fileDenyAll | fileText, false, true, 0, 1, 0, -1, 0x0101, ""},
      {"create for read-write creates, closes and opens with the share mode",
       fileCreate | fileReadWrite | fileDenyRead, true, true, 1, 1, 1, 0x32, 0x0232, ""},
      {"open-or-create on a missing file", fileOpenOrCreate | fileReadWrite, false, true, 2, 1, 1,
       0x42, 0x0242, ""},
      {"open-or-create on an existing file", fileOpenOrCreate, true, true, 1, 0, 0, 0x40, 0x0240,
       "abc"},
      {"a missing file", fileRead, false, false, 1, 0, 0, 0x40, 0x0040, nullptr},
      {"a caller's buffered bit is not believed", fileRead | fileBuffered, true, true, 1, 0, 0,
       0x40, 0x0040, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each row keeps the call counts and the last mode byte from carrying over;
    // lastOpenMode is expected to be -1 for a row that opens nothing.
    FakeSystem local;
    if (c.exists) local.put("F", "abc");
    File f;
    EXPECT_EQ(c.ok, f.open("F", c.flags, 0));
    EXPECT_EQ(c.opens, local.calls.open);
    EXPECT_EQ(c.creates, local.calls.create);
    EXPECT_EQ(c.closes, local.calls.close);
    EXPECT_EQ(c.mode, local.lastOpenMode);
    // The buffered bit is masked out because a text File gets a buffer even though these rows ask
    // for none. The bit itself is checked together with the buffer's size in the next test.
    EXPECT_EQ(c.storedFlags, FileInternals::flags(f) & ~fileBuffered);
    EXPECT_EQ(c.ok, FileInternals::handle(f) >= 5);
    EXPECT_EQ(c.ok ? 0 : dosFileNotFound, f.error());
    if (c.contents == nullptr) {
      EXPECT_EQ(0u, local.files.count("F"));
    } else {
      ASSERT_EQ(1u, local.files.count("F"));
      EXPECT_EQ(c.contents, local.text("F"));
    }
  }
}

// Text mode with a request of 0 gets a buffer of 512 bytes, a binary File with a request of 0 gets
// none, and any other request in the table is taken as it is, down to a single byte.
TEST_F(FileTest, BufferSizeFollowsTheRequestAndTextMode) {
  struct Case {
    uint16_t flags, request, size;
  } cases[] = {{fileText, 0, 512}, {fileRead, 0, 0}, {fileRead, 4096, 4096},
               {fileText, 4096, 4096}, {fileRead, 1, 1}};
  fs.put("F", "abc");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " request " << c.request);
    File f;
    ASSERT_TRUE(f.open("F", c.flags, c.request));
    EXPECT_EQ(c.size, FileInternals::bufferSize(f));
    EXPECT_EQ(c.size != 0, (FileInternals::flags(f) & fileBuffered) != 0);
    EXPECT_EQ(c.size != 0, FileInternals::buffer(f) != nullptr);
    // Holds for an unbuffered File too, where both pointers are null.
    EXPECT_EQ(FileInternals::buffer(f), FileInternals::cursor(f));
    EXPECT_EQ(FileState::idle, FileInternals::state(f));
  }
}

// The handle that create returned is kept when the flags ask for reading, and that handle can
// write. The three bytes wait in the buffer until close() puts them into the emptied file.
TEST_F(FileTest, CreateForReadingLeavesTheFileWritable) {
  fs.put("F", "old contents");
  File f;
  ASSERT_TRUE(f.open("F", fileCreate | fileRead, 4096));
  EXPECT_EQ(3, f.write("xyz", 3));
  f.close();
  EXPECT_EQ("xyz", fs.text("F"));
}

TEST_F(FileTest, AppendStartsAtTheEnd) {
  fs.put("F", "0123456789");
  File f;
  ASSERT_TRUE(f.open("F", fileWrite | fileAppend, 4096));
  // The position is the old length right after the open, before anything has been written, so a
  // relative seek or a tell() made first already counts from the end.
  EXPECT_EQ(10, f.tell());
  f << "!";
  f.close();
  EXPECT_EQ("0123456789!", fs.text("F"));
}

TEST_F(FileTest, OpenOnAnOpenFileLeavesItUntouched) {
  fs.put("A", pattern(10000));
  fs.put("B", "b");
  File f;
  ASSERT_TRUE(f.open("A", fileRead, 4096));
  // The failed read gives the File a nonzero error code. The refused open further down has to keep
  // even that, where a successful open would have left it at 0.
  fs.readErrorAt = 0;
  EXPECT_EQ(-1, f.readByte());
  ASSERT_EQ(dosReadFault, f.error());
  // A byte image of the whole object catches a change in any field, the buffer pointer and the
  // error code among them, without naming the fields one by one.
  unsigned char before[sizeof(File)];
  std::memcpy(before, static_cast<void*>(&f), sizeof(File));
  FakeSystem::Calls calls = fs.calls;

  EXPECT_FALSE(f.open("B", fileText, 0));
  EXPECT_EQ(0, std::memcmp(before, static_cast<void*>(&f), sizeof(File)));
  EXPECT_EQ(calls.open, fs.calls.open);
  // The clock has not been read either: the refusal comes before the retry window is started.
  EXPECT_EQ(calls.seconds, fs.calls.seconds);
}

// --- the open's retry ------------------------------------------------------

// Notes the tick count at every open.
class ClockedSystem : public FakeSystem {
 public:
  std::vector<uint32_t> openTicks;
  int16_t open(const char* path, uint8_t mode) override {
    // Noted before the fake's own open runs, so refused attempts are in the list as well, each
    // with the tick at which it began.
    openTicks.push_back(tickCount);
    return FakeSystem::open(path, mode);
  }
};

TEST(FileRetry, AccessDeniedIsRetriedUntilTenSecondsHavePassed) {
  ClockedSystem fs;
  fs.put("F", "x");
  // Far more refusals than the window has room for, so it is the clock and not the fake that ends
  // the attempts.
  fs.openFailures = 1000000;
  // Each reading of the tick count moves the clock one tick. Without this the fake's time would
  // stand still and the wait between two attempts would not end.
  fs.ticksPerCall = 1;
  File f;
  EXPECT_FALSE(f.open("F", fileRead, 0));
  EXPECT_EQ(dosAccessDenied, f.error());
  EXPECT_EQ(-1, FileInternals::handle(f));

  ASSERT_FALSE(fs.openTicks.empty());
  EXPECT_EQ(static_cast<int>(fs.openTicks.size()), fs.calls.open);
  EXPECT_EQ(0u, fs.openTicks.front());  // the first attempt at once
  for (size_t i = 1; i < fs.openTicks.size(); ++i) {
    // waitTick reads the count until it has changed twice: three readings
    // of a clock that moves one tick per reading.
    EXPECT_EQ(3u, fs.openTicks[i] - fs.openTicks[i - 1]) << "attempt " << i;
  }
  // Every attempt inside the window, the window more than 9 seconds long,
  // and the attempts stop once the clock says 10.
  EXPECT_LT(static_cast<int32_t>(secondsAt(fs.openTicks.back())), 10);
  // Ten seconds are 182.07 ticks. Attempts stand at ticks 0, 3, 6 and so on up to 180, which is
  // second 9.89; the wait after that one ends at tick 183, second 10.05, and no further attempt
  // follows.
  EXPECT_GT(secondsAt(fs.openTicks.back()), 9.0);
  EXPECT_GE(static_cast<int32_t>(secondsAt(fs.tickCount)), 10);
  uint32_t firstTickOfSecond10 = 0;
  while (static_cast<int32_t>(secondsAt(firstTickOfSecond10)) < 10) ++firstTickOfSecond10;
  // One attempt for each third tick below the first tick of second 10, rounded up: that tick is
  // 183, and (183 + 2) / 3 = 61 attempts.
  EXPECT_EQ((firstTickOfSecond10 + 2) / 3, fs.openTicks.size());
}

TEST(FileRetry, AccessDeniedThatClearsAfterThreeSecondsSucceeds) {
  class LetGo : public ClockedSystem {
   public:
    int16_t open(const char* path, uint8_t mode) override {
      // Sets one pending refusal, or none, just before the fake's open looks at it, so the outcome
      // of an attempt depends on the clock alone. Three seconds are 54.6 ticks: the attempt at
      // tick 54 is still refused and the one at tick 57 goes through.
      openFailures = secondsAt(tickCount) < 3.0 ? 1 : 0;
      return ClockedSystem::open(path, mode);
    }
  } fs;
  fs.put("F", "x");
  fs.ticksPerCall = 1;
  File f;
  EXPECT_TRUE(f.open("F", fileRead, 0));
  EXPECT_EQ(0, f.error());
  EXPECT_GE(FileInternals::handle(f), 5);
  ASSERT_GE(fs.openTicks.size(), 2u);
  EXPECT_GE(secondsAt(fs.openTicks.back()), 3.0);
  EXPECT_LT(secondsAt(fs.openTicks[fs.openTicks.size() - 2]), 3.0);
  f.close();
  // Neither the refused attempts nor the one that succeeded leave a handle behind after close().
  EXPECT_EQ(0u, fs.openHandles());
}

// No tick is read after such a refusal, which shows that the wait is skipped and not merely cut
// short. The thousand planted failures would refuse further attempts too, so a single open means
// the File itself gave up.
TEST(FileRetry, AnyOtherCodeEndsTheAttemptsAtOnce) {
  for (uint16_t code : {2, 3, 4, 6, 12, 31}) {
    SCOPED_TRACE(code);
    FakeSystem fs;
    fs.put("F", "x");
    fs.openFailures = 1000;
    fs.openErrorCode = code;
    fs.ticksPerCall = 1;
    File f;
    EXPECT_FALSE(f.open("F", fileRead, 0));
    EXPECT_EQ(code, f.error());
    EXPECT_EQ(1, fs.calls.open);
    EXPECT_EQ(0, fs.calls.ticks);
  }
}

// Which refusal is waited for is the platform's answer: every code 5 on DOS,
// only the lock of another run on POSIX.
TEST(FileRetry, OnlyARefusalThatMayClearIsWaitedFor) {
  struct Case {
    const char* name;
    uint16_t clearing;  // the platform's code that may clear
    uint16_t code;      // the refusal
    bool waited;
  } cases[] = {
      {"DOS: access denied", dosAccessDenied, dosAccessDenied, true},
      {"POSIX: access denied (permission bits, a directory)", dosLockViolation, dosAccessDenied,
       false},
      {"POSIX: another run's lock", dosLockViolation, dosLockViolation, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClockedSystem fs;
    // Chooses which code the platform reports as one that may clear. The same refusal with
    // dosAccessDenied is waited for in the first row and final in the second, so the File must ask
    // the system and not compare with a fixed code.
    fs.clearingCode = c.clearing;
    fs.put("F", "x");
    fs.openFailures = 1000000;
    fs.openErrorCode = c.code;
    fs.ticksPerCall = 1;
    File f;
    EXPECT_FALSE(f.open("F", fileRead, 0));
    EXPECT_EQ(c.code, f.error());
    if (c.waited) {
      // A loose lower bound; with one tick per reading the window has room for 61 attempts.
      EXPECT_GT(fs.calls.open, 50);
      EXPECT_GT(secondsAt(fs.openTicks.back()), 9.0);
      EXPECT_GE(static_cast<int32_t>(secondsAt(fs.tickCount)), 10);
    } else {
      EXPECT_EQ(1, fs.calls.open);
      EXPECT_EQ(0, fs.calls.ticks);
    }
  }
}

// A file that another run holds keeps a held open out for ten seconds; an
// open that does not ask to hold the file is not held back.
TEST(FileRetry, AHeldOpenWaitsForTheLockOfAnotherRun) {
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "held" : "not held");
    ClockedSystem fs;
    fs.clearingCode = dosLockViolation;
    fs.put("F", "x");
    // The lock refuses opens that ask to hold the file. With fileHeld the attempts run until the
    // window is over and the error is the lock's; without it the first open succeeds although the
    // lock is still there.
    fs.lockedByAnotherRun.insert("F");
    fs.ticksPerCall = 1;
    File f;
    EXPECT_EQ(!held, f.open("F", fileRead | (held ? fileHeld : 0), 0));
    if (held) {
      EXPECT_EQ(dosLockViolation, f.error());
      EXPECT_GE(static_cast<int32_t>(secondsAt(fs.tickCount)), 10);
    } else {
      EXPECT_EQ(1, fs.calls.open);
    }
  }
}

// A calendar clock that reads from a script, then stays at its last value.
class ScriptedClock : public FakeSystem {
 public:
  std::vector<int32_t> script;
  size_t next = 0;
  int32_t seconds() override {
    ++calls.seconds;
    // Past the end of the script the last value repeats while next counts on. A loop that reads
    // the clock too often therefore ends and fails on the number of readings, unless that last
    // value still lies inside the window.
    int32_t now = script[next < script.size() ? next : script.size() - 1];
    ++next;
    return now;
  }
};

// The first reading starts the window, and one more is taken before each attempt; the reading that
// makes the difference 10 or more ends it. Readings are thus attempts + 2. In the wrapping row the
// start is INT32_MAX - 2, INT32_MAX is 2 later, INT32_MIN + 6 is 9 later and still allows an
// attempt, and INT32_MIN + 7 is 10 later and stops.
TEST(FileRetry, TheWindowIsASigned32BitDifferenceOfClockReadings) {
  struct Case {
    const char* name;
    std::vector<int32_t> script;  // the first reading is the window's start
    int attempts;
  } cases[] = {
      {"steady clock", {100, 100, 101, 109, 110}, 3},
      {"a clock set back counts as less than 10", {100, 90, 50, -5, 109, 111}, 4},
      {"the clock wrapping past its top", {INT32_MAX - 2, INT32_MAX, INT32_MIN + 6, INT32_MIN + 7},
       2},
      {"a jump of far more than 10 seconds", {0, 5, INT32_MAX}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClock fs;
    fs.script = c.script;
    fs.put("F", "x");
    fs.openFailures = 1000;
    fs.ticksPerCall = 1;
    File f;
    EXPECT_FALSE(f.open("F", fileRead, 0));
    EXPECT_EQ(dosAccessDenied, f.error());
    EXPECT_EQ(c.attempts, fs.calls.open);
    // All of the script is used and nothing beyond it, which ties the number of clock readings to
    // the number of attempts.
    EXPECT_EQ(static_cast<int>(c.script.size()), fs.calls.seconds);
  }
}

// A tick count that reads from a script.
class ScriptedTicks : public FakeSystem {
 public:
  std::vector<uint32_t> script;
  size_t next = 0;
  uint32_t ticks() override {
    ++calls.ticks;
    // at() throws past the end of the script, so a waitTick that reads once too often fails the
    // test instead of looping.
    return script.at(next++);
  }
};

// The first change may come at once, in the middle of a tick; waiting for the second makes sure
// that at least one whole tick goes by. Any difference counts as a change, so the count falling
// back to 0 at midnight does not hold the wait up.
TEST(WaitTick, WaitsUntilTheCountHasChangedTwice) {
  struct Case {
    const char* name;
    std::vector<uint32_t> script;
  } cases[] = {
      {"changes at once", {7, 8, 9}},
      {"a slow clock", {5, 5, 5, 6, 6, 6, 6, 7}},
      {"midnight sets the count back to 0", {1573039, 1573039, 0, 0, 1}},
      {"only inequality counts", {10, 3, 3, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTicks fs;
    fs.script = c.script;
    waitTick();
    // The wait stops at the very reading that shows the second change. For {5, 5, 5, 6, 6, 6, 6,
    // 7} that is the eighth, with five readings between that found nothing new, and so five idles.
    EXPECT_EQ(c.script.size(), fs.next);
    // The processor is given away after every reading that found the count
    // unchanged: three readings find it changed or changed again.
    EXPECT_EQ(static_cast<int>(c.script.size()) - 3, fs.calls.idle);
  }
}

// The count moves here only through idle(), so a wait that merely kept reading would not return.
// The five readings are the first one, an unchanged one, a changed one, another unchanged one and
// the second change; the two unchanged ones are each followed by an idle.
TEST(WaitTick, WaitsOnAClockThatMovesOnlyWhileTheProgramIdles) {
  FakeSystem fs;
  fs.ticksPerIdle = 1;
  waitTick();
  EXPECT_EQ(2, fs.calls.idle);
  EXPECT_EQ(5, fs.calls.ticks);
}

// --- replacing a file whole ---------------------------------------------------

TEST_F(FileTest, ReplaceOpensANewFileThatTakesTheOldOnesPlaceWithItsBackup) {
  // Both the file and its backup exist beforehand, so the test sees the old file become the backup
  // and the older backup disappear.
  fs.put("Dir\\F", "old");
  fs.put("Dir\\F.Bak", "older");
  File f;
  ASSERT_TRUE(f.open("Dir\\F", fileReplace | fileText | fileDenyNone, 0));
  // A replacement is opened for reading and writing whatever access the caller gave, and the share
  // bits are dropped: fileDenyNone went in and is not in the stored flags.
  EXPECT_EQ(fileReplace | fileText | fileReadWrite, FileInternals::flags(f) & ~fileBuffered);
  EXPECT_EQ(1, fs.calls.replaceBegin);
  EXPECT_EQ(0, fs.calls.create + fs.calls.open);
  ASSERT_EQ(1u, fs.temporaryNames.size());
  const std::string temporary = fs.temporaryNames[0];
  // The new file is made in the directory of the one it replaces, which lets it take that place by
  // a rename.
  EXPECT_EQ("Dir\\", temporary.substr(0, 4));
  f << "new\n";
  // Until replace() is called the old contents stay under the name. The new bytes are in the
  // File's buffer or in the temporary file.
  EXPECT_EQ("old", fs.text("Dir\\F"));
  EXPECT_EQ(ReplaceResult::replaced, f.replace("Dir\\F.Bak"));
  EXPECT_EQ(0, f.error());
  EXPECT_EQ(-1, FileInternals::handle(f));
  EXPECT_EQ(1, fs.calls.commit);
  EXPECT_EQ(1, fs.calls.replaceFinish);
  EXPECT_EQ(0, fs.calls.replaceAbandon);
  EXPECT_EQ("new\r\n", fs.text("Dir\\F"));
  EXPECT_EQ("old", fs.text("Dir\\F.Bak"));
  // The file and its backup are what is left; no temporary file remains under a third name.
  EXPECT_EQ(2u, fs.files.size());
  EXPECT_EQ(0u, fs.openHandles());
  // The File is closed: a second replace finds nothing to put in place.
  EXPECT_EQ(ReplaceResult::notPutInPlace, f.replace(nullptr));
}

// The steps run in the order of the enum. If flushing or committing fails, the File stays open
// with its replacement pending and the caller can still close it; if the backup or the rename
// fails, the replacement is gone and the File is closed. In all four rows the old file and the old
// backup keep their contents.
TEST_F(FileTest, EachFailingStepOfReplaceGivesItsResultAndLeavesTheOldFile) {
  enum Step { flushing, committing, backingUp, renaming };
  struct Case {
    const char* name;
    Step step;
    ReplaceResult result;
    uint16_t error;
    bool stillOpen;  // the replacement still pending afterwards
  } cases[] = {
      {"the pending bytes cannot be written", flushing, ReplaceResult::writeFailed, dosWriteFault,
       true},
      {"the file cannot be committed", committing, ReplaceResult::writeFailed, dosWriteFault, true},
      {"the backup cannot be made", backingUp, ReplaceResult::notPutInPlace, dosAccessDenied,
       false},
      {"the new file cannot be put in place", renaming, ReplaceResult::notPutInPlace,
       dosAccessDenied, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem local;
    local.put("F", "old");
    local.put("B", "older");
    File f;
    ASSERT_TRUE(f.open("F", fileReplace, 512));
    // Three bytes fit into the buffer of 512, so nothing has been written yet, and replace() makes
    // the first write. That is the one that failWriteAt = 1 hits.
    EXPECT_EQ(3, f.write("new", 3));
    switch (c.step) {
      case flushing: local.failWriteAt = 1; break;
      case committing: local.commitErrorCode = dosWriteFault; break;
      case backingUp: local.backupErrorCode = dosAccessDenied; break;
      case renaming: local.renameErrorCode = dosAccessDenied; break;
    }
    EXPECT_EQ(c.result, f.replace("B"));
    EXPECT_EQ(c.error, f.error());
    EXPECT_EQ(c.stillOpen, FileInternals::handle(f) >= 5);
    // For the two write failures this abandons the replacement that is still pending; for the
    // other two the File is closed already and the call does nothing. Afterwards both ways have to
    // leave the same two files.
    f.close();
    EXPECT_EQ("old", local.text("F"));
    EXPECT_EQ("older", local.text("B"));
    EXPECT_EQ(2u, local.files.size());
    EXPECT_EQ(0u, local.openHandles());
  }
}

// Only replace() puts new contents in place. A plain close() or the destructor throws the pending
// bytes away without writing them, so leaving a function early cannot damage the old file.
TEST_F(FileTest, ClosingAReplacementAbandonsItWithoutWritingItsBytes) {
  fs.put("F", "old");
  {
    File f;
    ASSERT_TRUE(f.open("F", fileReplace, 512));
    f.write("new", 3);
    f.close();
    EXPECT_EQ(-1, FileInternals::handle(f));
  }
  {
    // The destructor closes the same way.
    File f;
    ASSERT_TRUE(f.open("F", fileReplace | fileText, 0));
    f << "new\n";
  }
  EXPECT_EQ(0, fs.calls.write);
  EXPECT_EQ(2, fs.calls.replaceAbandon);
  EXPECT_EQ(0, fs.calls.replaceFinish);
  EXPECT_EQ("old", fs.text("F"));
  EXPECT_EQ(1u, fs.files.size());
  EXPECT_EQ(0u, fs.openHandles());
}

TEST_F(FileTest, AReplacementThatCannotBeginIsAFailedOpenAndIsNotRetried) {
  fs.put("F", "old");
  // Access denied is the code that an ordinary open waits for, so a tick count left at 0 shows
  // that beginning a replacement does not go through the retry.
  fs.replaceBeginErrorCode = dosAccessDenied;
  fs.ticksPerCall = 1;
  File f;
  EXPECT_FALSE(f.open("F", fileReplace, 0));
  EXPECT_EQ(dosAccessDenied, f.error());
  EXPECT_EQ(-1, FileInternals::handle(f));
  EXPECT_EQ(1, fs.calls.replaceBegin);
  EXPECT_EQ(0, fs.calls.ticks);
  EXPECT_EQ("old", fs.text("F"));
  EXPECT_EQ(1u, fs.files.size());
}

// On a File opened the ordinary way replace() refuses before it commits or closes anything. The
// File stays usable, and close() then writes the three pending bytes over "old" as usual.
TEST_F(FileTest, ReplaceOnAFileThatReplacesNothingPutsNothingInPlace) {
  fs.put("F", "old");
  File f;
  ASSERT_TRUE(f.open("F", fileReadWrite, 512));
  f.write("new", 3);
  EXPECT_EQ(ReplaceResult::notPutInPlace, f.replace("B"));
  EXPECT_EQ(0, fs.calls.commit + fs.calls.replaceFinish);
  f.close();
  EXPECT_EQ("new", fs.text("F"));
  EXPECT_EQ(1u, fs.files.size());
}

// --- buffered reading and seeking -------------------------------------------

TEST_F(FileTest, SeekInsideTheReadAheadMakesNoSystemCall) {
  // The first readByte fills the read-ahead with bytes 0 to 4095. The steps stay inside it, and
  // each reads one byte, so a relative seek starts one past the position before it: after 100 is
  // read, the offset 10 leads to 111, and after 111 is read, -112 leads back to 0.
  const std::string data = pattern(10000);
  fs.put("F", data);
  File f;
  ASSERT_TRUE(f.open("F", fileRead, 4096));
  EXPECT_EQ(static_cast<uint8_t>(data[0]), f.readByte());
  ASSERT_EQ(1, fs.calls.read);
  FakeSystem::Calls calls = fs.calls;

  struct Step {
    int32_t offset;
    uint8_t whence;
    int32_t position;
  } inside[] = {{4095, 0, 4095}, {100, 0, 100}, {10, 1, 111}, {-112, 1, 0}, {0, 1, 1}};
  for (const Step& s : inside) {
    SCOPED_TRACE(testing::Message() << "seek " << s.offset << "," << int(s.whence));
    // Reading byte 4095 in the first step uses up the read-ahead, yet the next seek back to 100 is
    // still served from it: the bytes stay valid until the buffer is filled again or given up.
    EXPECT_EQ(s.position, f.seek(s.offset, s.whence));
    EXPECT_EQ(FileState::reading, FileInternals::state(f));
    EXPECT_EQ(static_cast<uint8_t>(data[s.position]), f.readByte());
  }
  EXPECT_EQ(calls.read, fs.calls.read);
  EXPECT_EQ(calls.seek, fs.calls.seek);
  EXPECT_EQ(calls.write, fs.calls.write);

  // bufferStart + bufferCount lies outside: the flush positions the handle,
  // then the seek itself goes to the system.
  EXPECT_EQ(4096, f.seek(4096, 0));
  // The last step left the File at 2 while its handle stands at 4096, the end of the read-ahead.
  // That is why giving up the read-ahead costs a move of its own before the one the caller asked
  // for.
  EXPECT_EQ(calls.seek + 2, fs.calls.seek);
  EXPECT_EQ(calls.read, fs.calls.read);
  EXPECT_EQ(FileState::idle, FileInternals::state(f));
  EXPECT_EQ(4096, f.tell());
  EXPECT_EQ(static_cast<uint8_t>(data[4096]), f.readByte());
  EXPECT_EQ(calls.read + 1, fs.calls.read);
}

TEST_F(FileTest, RelativeSeekCountsFromTheFilePositionNotTheHandle) {
  const std::string data = pattern(10000);
  fs.put("F", data);
  File f;
  ASSERT_TRUE(f.open("F", fileRead, 4096));
  // Ten single reads leave the File at 10 with the handle a whole buffer ahead. Counted from the
  // handle, the relative seek would end at 9096 instead of 5010.
  for (int i = 0; i < 10; ++i) f.readByte();
  // Outside the read-ahead, so the system moves the handle, which stands
  // at 4096 while the File stands at 10.
  EXPECT_EQ(5010, f.seek(5000, 1));
  EXPECT_EQ(static_cast<uint8_t>(data[5010]), f.readByte());
  EXPECT_EQ(5011, f.tell());
}

TEST_F(FileTest, BufferedReadCopiesAcrossBufferFulls) {
  const std::string data = pattern(10000);
  fs.put("F", data);
  File f;
  ASSERT_TRUE(f.open("F", fileRead, 4096));
  std::string got(10000, '\0');
  EXPECT_EQ(10, f.read(&got[0], 10));
  EXPECT_EQ(9000, f.read(&got[10], 9000));
  // Asking for more than is left gives the 990 bytes there are, sets the end and is no error. A
  // caller tells a short read at the end from a failed one by error().
  EXPECT_EQ(990, f.read(&got[9010], 2000));
  EXPECT_EQ(data, got);
  EXPECT_TRUE(f.atEnd());
  EXPECT_EQ(0, f.error());
  // 0, 4096, 8192 and the read that met the end.
  EXPECT_EQ(4, fs.calls.read);
  EXPECT_EQ(0, f.read(&got[0], 1));
  EXPECT_TRUE(f.atEnd());
  EXPECT_EQ(0, f.seek(0, 0));
  // A successful seek takes the end mark away, even though nothing has been read since.
  EXPECT_FALSE(f.atEnd());
}

TEST_F(FileTest, AFailedReadReportsWhatItHadCopied) {
  fs.put("F", pattern(10000));
  File f;
  ASSERT_TRUE(f.open("F", fileRead, 4096));
  // The failing byte lies in the second buffer-full, 4096 to 8191, so that whole fill fails and
  // none of the bytes before 5000 in it are handed out. The result is the 4096 bytes of the first
  // fill.
  fs.readErrorAt = 5000;
  std::string got(6000, '\0');
  EXPECT_EQ(4096, f.read(&got[0], 6000));
  EXPECT_EQ(dosReadFault, f.error());
  EXPECT_FALSE(f.atEnd());
  // The failure is met again on the next call and is not taken for the end of the file: -1 alone
  // does not say which of the two it was.
  EXPECT_EQ(-1, f.readByte());
  EXPECT_EQ(dosReadFault, f.error());
  EXPECT_FALSE(f.atEnd());
}

TEST_F(FileTest, TellReportsMinusOneAfterAFailureUntilAnOperationClearsIt) {
  fs.put("F", pattern(10000));
  File f;
  ASSERT_TRUE(f.open("F", fileRead, 4096));
  char block[4096];
  // Reads exactly one buffer-full, so the following readByte has to go to the system and meets the
  // planted error at 4096.
  ASSERT_EQ(4096, f.read(block, 4096));
  fs.readErrorAt = 4096;
  EXPECT_EQ(-1, f.readByte());
  EXPECT_EQ(-1, f.tell());
  // A second tell() gives the same answer: it reports the standing error and does not clear it.
  EXPECT_EQ(-1, f.tell());
  EXPECT_EQ(dosReadFault, f.error());
  // size() knows the position that tell() hides and leaves the File there.
  EXPECT_EQ(10000, f.size());
  // size() was an operation of its own that succeeded, so the error code is gone and the position,
  // which the failed read had not moved, shows again.
  EXPECT_EQ(4096, f.tell());
  EXPECT_EQ(0, f.seek(0, 0));
  EXPECT_EQ(0, f.tell());
}

TEST_F(FileTest, SizeLeavesAReadingFileWhereItWas) {
  const std::string data = pattern(10000);
  fs.put("F", data);
  File f;
  ASSERT_TRUE(f.open("F", fileRead, 4096));
  for (int i = 0; i < 3; ++i) f.readByte();
  // Finding the size must not disturb a reading File: the position stays at 3 although the handle
  // stood at the end of the read-ahead when size() was called.
  EXPECT_EQ(10000, f.size());
  EXPECT_EQ(3, f.tell());
  EXPECT_EQ(static_cast<uint8_t>(data[3]), f.readByte());
}

// --- buffered writing --------------------------------------------------------

TEST_F(FileTest, WritesUpToTheBufferSizeAreBufferedLargerOnesGoStraightThrough) {
  // A block that fits into what is left of the buffer waits there. One that does not fit makes the
  // pending bytes go out first and then waits itself, or goes straight out if it is larger than
  // the buffer. With 4000 and then 100 bytes, 4100 is more than 4096: one write before close() and
  // one for the last 100 at close().
  struct Case {
    const char* name;
    std::vector<size_t> writes;
    int callsBeforeClose;
    int callsAfterClose;
  } cases[] = {
      {"4096 bytes wait in the buffer", {4096}, 0, 1},
      {"4097 bytes go straight to the file", {4097}, 1, 1},
      {"pending bytes are flushed before a large block", {100, 4097}, 2, 2},
      {"a block that does not fit flushes first", {4000, 100}, 1, 2},
      {"blocks that fill the buffer exactly wait", {2048, 2048}, 0, 1},
      {"the largest count", {65535}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem local;
    File f;
    ASSERT_TRUE(f.open("F", fileCreate | fileWrite, 4096));
    std::string expected;
    for (size_t n : c.writes) {
      // The block continues the pattern where the last one stopped, so the finished file must
      // equal the pattern from its start. A block lost, doubled or written out of order would
      // show.
      std::string block = pattern(n + expected.size()).substr(expected.size());
      EXPECT_EQ(n, f.write(block.data(), static_cast<uint16_t>(n)));
      EXPECT_EQ(0, f.error());
      expected += block;
    }
    // The position counts bytes that still wait in the buffer.
    EXPECT_EQ(static_cast<int32_t>(expected.size()), f.tell());
    EXPECT_EQ(c.callsBeforeClose, local.calls.write);
    f.close();
    EXPECT_EQ(c.callsAfterClose, local.calls.write);
    EXPECT_EQ(expected, local.text("F"));
  }
}

// The pending bytes have to reach the file before its length can be asked for, or size() would
// answer 0 here. The File then stands where it was and goes on writing in sequence.
TEST_F(FileTest, SizeFlushesAWritingFile) {
  File f;
  ASSERT_TRUE(f.open("F", fileCreate | fileWrite, 4096));
  f << "hello";
  EXPECT_EQ(0, fs.calls.write);
  EXPECT_EQ(5, f.size());
  EXPECT_EQ(1, fs.calls.write);
  EXPECT_EQ("hello", fs.text("F"));
  EXPECT_EQ(5, f.tell());
  f << " world";
  f.close();
  EXPECT_EQ("hello world", fs.text("F"));
}

TEST_F(FileTest, ZeroLengthWriteFlushesAndCutsTheFileAtThePosition) {
  // A write of no bytes cuts the file at the position, as the DOS write call does with a count of
  // 0. On a binary File a null or an empty text given to << means the same, so code that writes a
  // possibly empty text must know that it may shorten the file.
  fs.put("F", "0123456789");
  File f;
  ASSERT_TRUE(f.open("F", fileReadWrite, 4096));
  EXPECT_EQ(5, f.seek(5, 0));
  f << nullptr;
  EXPECT_EQ("01234", fs.text("F"));
  EXPECT_EQ(5, f.tell());
  f << "ab";
  // Here "ab" is still pending at 5 and 6: it is written first, and the cut is made after it, at
  // 7. With a count of 0 the text given has no part in the result.
  EXPECT_EQ(0, f.write("unused", 0));
  EXPECT_EQ("01234ab", fs.text("F"));
  EXPECT_EQ(7, f.tell());
  EXPECT_EQ(FileState::idle, FileInternals::state(f));
  f << "";  // at the end of a file written in sequence nothing changes
  f.close();
  EXPECT_EQ("01234ab", fs.text("F"));
}

TEST_F(FileTest, TextModeWritesTheEmptyTextByteByByteThatIsNotAtAll) {
  File f;
  ASSERT_TRUE(f.open("F", fileCreate | fileText, 4096));
  f << "abc";
  f << "" << nullptr;
  // The three bytes are still in the buffer. Had one of the empty texts been taken as a cut, they
  // would have been flushed first.
  EXPECT_EQ(0, fs.calls.write);
  f.close();
  EXPECT_EQ("abc", fs.text("F"));
}

// --- failed and short writes ---------------------------------------------------

TEST_F(FileTest, AShortOrFailedWriteIsAFailure) {
  struct Case {
    const char* name;
    uint16_t flags;
    uint16_t buffer;
    std::function<int32_t(File&)> act;  // returns the last operation's result
    int32_t result;
    uint16_t error;
    size_t stored;  // bytes that reached the file
  } cases[] = {
      {"the flush before a block that does not fit", fileCreate, 4096,
       [](File& f) {
         std::string a = pattern(4096);
         f.write(a.data(), 4096);
         // The full buffer has to be flushed to make room. The disk takes 100 of the 4096 bytes,
         // so the flush fails and the new byte is not taken.
         return int32_t(f.write("x", 1));
       },
       0, dosDiskFull, 100},
      {"a block written straight through", fileCreate, 4096,
       [](File& f) {
         // Larger than the buffer, so the block skips it, and the caller is told the short count
         // that the system gave.
         std::string a = pattern(5000);
         return int32_t(f.write(a.data(), 5000));
       },
       100, dosDiskFull, 100},
      {"an unbuffered write", fileCreate, 0,
       [](File& f) {
         std::string a = pattern(200);
         return int32_t(f.write(a.data(), 200));
       },
       100, dosDiskFull, 100},
      {"an unbuffered writeByte on a full disk", fileCreate, 0,
       [](File& f) {
         // These 100 bytes fill the disk exactly and succeed; the byte after them finds no room at
         // all.
         std::string a = pattern(100);
         f.write(a.data(), 100);
         return int32_t(f.writeByte('x'));
       },
       0, dosDiskFull, 100},
      {"writeByte on a full buffer", fileCreate, 4096,
       [](File& f) {
         std::string a = pattern(4096);
         f.write(a.data(), 4096);
         return int32_t(f.writeByte('x'));
       },
       0, dosDiskFull, 100},
      {"an explicit flush", fileCreate, 4096,
       [](File& f) {
         std::string a = pattern(200);
         f.write(a.data(), 200);
         f.flush();
         return int32_t(0);
       },
       0, dosDiskFull, 100},
      {"size() of a writing File", fileCreate, 4096,
       [](File& f) {
         std::string a = pattern(200);
         f.write(a.data(), 200);
         return f.size();
       },
       -1, dosDiskFull, 100},
      {"seek of a writing File", fileCreate, 4096,
       [](File& f) {
         std::string a = pattern(200);
         f.write(a.data(), 200);
         return f.seek(0, 0);
       },
       -1, dosDiskFull, 100},
      {"a zero-length write does not cut after a failed flush", fileCreate, 4096,
       [](File& f) {
         // The flush comes first and fails, so the cut is not attempted: the file keeps the 100
         // bytes that did arrive.
         std::string a = pattern(200);
         f.write(a.data(), 200);
         return int32_t(f.write("", 0));
       },
       0, dosDiskFull, 100},
      {"text mode stops at the byte whose flush failed", fileCreate | fileText, 64,
       [](File& f) {
         // The first 64 bytes go out when the 65th needs room. The flush that the 129th asks for
         // gets 36 of its 64 bytes onto the disk and fails, so 128 bytes count as taken while 100
         // are stored.
         std::string a(200, 'a');
         return int32_t(f.write(a.data(), 200));
       },
       128, dosDiskFull, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem local;
    local.diskCapacity = 100;
    File f;
    ASSERT_TRUE(f.open("F", c.flags, c.buffer));
    EXPECT_EQ(c.result, c.act(f));
    EXPECT_EQ(c.error, f.error());
    // The error code of the last operation still stands, and it hides the position in each row,
    // whichever way the write failed.
    EXPECT_EQ(-1, f.tell());
    EXPECT_EQ(c.stored, local.files["F"].size());
  }
}

TEST_F(FileTest, AFailedFlushStillCountsThePendingBytesAsWritten) {
  fs.diskCapacity = 100;
  File f;
  ASSERT_TRUE(f.open("F", fileCreate, 4096));
  std::string a = pattern(200);
  f.write(a.data(), 200);
  f.flush();
  EXPECT_EQ(dosDiskFull, f.error());
  // The 200 bytes were taken from the caller, so the position stays behind them although half of
  // them never reached the disk. The relative seek by 0 succeeds and clears the error, which is
  // how the position becomes visible.
  EXPECT_EQ(200, f.seek(0, 1));
  EXPECT_EQ(0, f.error());
}

TEST_F(FileTest, ABlockIsNotWrittenBehindPendingBytesThatFailed) {
  fs.diskCapacity = 100;
  File f;
  ASSERT_TRUE(f.open("F", fileCreate, 4096));
  std::string a = pattern(5200);
  EXPECT_EQ(200, f.write(a.data(), 200));
  // The 200 pending bytes fail first, and the large block is then not written at all. Written
  // anyway, it would stand behind a gap in the data.
  EXPECT_EQ(0, f.write(a.data() + 200, 5000));
  EXPECT_EQ(dosDiskFull, f.error());
  EXPECT_EQ(1, fs.calls.write);
  EXPECT_EQ(a.substr(0, 100), fs.text("F"));
}

TEST_F(FileTest, AWriteErrorCodeIsKept) {
  // Writes fail from the first one on. The block of 5000 goes past the buffer and fails at once;
  // the ten bytes afterwards are merely stored, so their failure comes out at the flush.
  fs.failWriteAt = 1;
  fs.writeErrorCode = dosWriteFault;
  File f;
  ASSERT_TRUE(f.open("F", fileCreate, 4096));
  std::string a = pattern(5000);
  EXPECT_EQ(0, f.write(a.data(), 5000));
  EXPECT_EQ(dosWriteFault, f.error());
  EXPECT_EQ(10, f.write(a.data(), 10));
  EXPECT_EQ(0, f.error());  // buffered; the failure shows at the flush
  f.flush();
  EXPECT_EQ(dosWriteFault, f.error());
}

TEST_F(FileTest, WritingAReadOnlyHandleFails) {
  fs.put("F", "abc");
  File f;
  // Without a buffer the refusal reaches the caller with the write itself. A buffered File would
  // take the bytes and fail at the next flush.
  ASSERT_TRUE(f.open("F", fileRead, 0));
  EXPECT_EQ(0, f.write("x", 1));
  EXPECT_EQ(dosAccessDenied, f.error());
  EXPECT_FALSE(f.writeByte('x'));
  EXPECT_EQ("abc", fs.text("F"));
}

// --- text mode ---------------------------------------------------------------

TEST_F(FileTest, TextModeWritesCrBeforeEveryLf) {
  // Every LF gets a CR before it, even where the caller has written one already: "a\r\nb\n"
  // becomes "a\r\r\nb\r\n". The count returned is that of the caller's bytes, 5 here, without the
  // CRs added. A buffer of 3 makes the pairs fall across its end.
  for (uint16_t buffer : {0, 3, 4096}) {
    SCOPED_TRACE(buffer);
    FakeSystem local;
    File f;
    ASSERT_TRUE(f.open("F", fileCreate | fileText, buffer));
    EXPECT_TRUE(f.writeByte('\n'));
    EXPECT_EQ(5, f.write("a\r\nb\n", 5));
    f << "end";
    f.close();
    EXPECT_EQ("\r\na\r\r\nb\r\nend", local.text("F"));
  }
}

// A text-mode write against writeByte for each of its bytes: the same count
// taken, the same error, the same bytes on the disk before and after close,
// with line feeds at every place of a buffer that is near full, full or
// empty, and a disk that fills up on the way.
TEST_F(FileTest, TextModeWriteIsWriteByteForEachByte) {
  const std::string texts[] = {
      "\n", "\n\n\n", "a\nb", "ab\n\ncd\n", "abcdefg\nhijklmnop\n\nq",
      "abcdefghijklmnopqrstuvwxyz\n", "\nabcdefghijklmnopq\n\n\nrstu\nv\nwxyz\n\n",
  };
  // A request of 0 still gives a text File its 512 bytes, which hold any of these texts whole. The
  // small sizes make a CR LF pair meet a full or nearly full buffer.
  for (uint16_t buffer : {0, 1, 2, 3, 7, 8, 9, 16, 64}) {
    for (int64_t capacity : {int64_t(-1), int64_t(0), int64_t(5), int64_t(17)}) {
      for (const std::string& text : texts) {
        for (size_t lead = 0; lead < 10; ++lead) {
          SCOPED_TRACE(testing::Message() << "buffer " << buffer << ", disk " << capacity
                                          << ", lead " << lead << ", text " << text.size());
          std::string before(lead, '-');
          FakeSystem viaByte;
          // A capacity of -1 keeps the fake's own limit; 0, 5 and 17 make the disk fill up at
          // different points on the way.
          if (capacity >= 0) viaByte.diskCapacity = capacity;
          File byBytes;
          ASSERT_TRUE(byBytes.open("F", fileCreate | fileText, buffer));
          for (char c : before) byBytes.writeByte(static_cast<uint8_t>(c));
          // The number of bytes taken up to the first refusal is what a single write of the whole
          // text has to return.
          uint16_t wantTaken = 0;
          while (wantTaken < text.size() &&
                 byBytes.writeByte(static_cast<uint8_t>(text[wantTaken])))
            ++wantTaken;
          uint16_t wantError = byBytes.error();
          // Read before close(), so the two Files must also flush at the same moments and not just
          // end with the same file.
          std::string wantPending = viaByte.text("F");
          // The first File is closed before the second fake is set up, so its last bytes go to the
          // fake it was opened on.
          byBytes.close();
          std::string wantClosed = viaByte.text("F");

          FakeSystem viaWrite;
          if (capacity >= 0) viaWrite.diskCapacity = capacity;
          File whole;
          ASSERT_TRUE(whole.open("F", fileCreate | fileText, buffer));
          for (char c : before) whole.writeByte(static_cast<uint8_t>(c));
          EXPECT_EQ(wantTaken, whole.write(text.data(), static_cast<uint16_t>(text.size())));
          EXPECT_EQ(wantError, whole.error());
          EXPECT_EQ(wantPending, viaWrite.text("F"));
          whole.close();
          EXPECT_EQ(wantClosed, viaWrite.text("F"));
        }
      }
    }
  }
}

TEST_F(FileTest, BufferedTextReadingDropsCrAndStopsAt1A) {
  // The literal is split after \x1A because the hex escape would otherwise take the following d as
  // a digit. CRs are dropped wherever they stand, the 0x1A gives one -1 with the end set, and the
  // next call reads on with 'd'. The CR at the very end gives nothing, so the call that meets it
  // answers -1.
  fs.put("F", std::string("a\rb\r\r\nc\x1A" "d\r\n\r"));
  File f;
  ASSERT_TRUE(f.open("F", fileText, 0));
  struct Step {
    int16_t byte;
    bool atEnd;
  } steps[] = {{'a', false}, {'b', false}, {'\n', false}, {'c', false}, {-1, true},
               {'d', false}, {'\n', false}, {-1, true},  {-1, true}};
  for (const Step& s : steps) {
    EXPECT_EQ(s.byte, f.readByte());
    // The end mark follows the latest read: set by the 0x1A, gone again once the next byte has
    // been read, set anew at the end of the file.
    EXPECT_EQ(s.atEnd, f.atEnd());
    EXPECT_EQ(0, f.error());
  }
}

TEST_F(FileTest, TextReadStopsAtTheEndOfTheText) {
  fs.put("F", "ab\r\nc\x1Axyz");
  File f;
  ASSERT_TRUE(f.open("F", fileText, 0));
  char got[16] = {};
  // Six bytes on the disk give four to the caller: the CR is dropped and the 0x1A, though
  // consumed, is not handed out. That is why the next read starts at "xyz".
  EXPECT_EQ(4, f.read(got, sizeof got));
  EXPECT_STREQ("ab\nc", got);
  EXPECT_TRUE(f.atEnd());
  // atEnd() is true for both kinds of end; atEndOfText() is true only where a 0x1A was the cause.
  EXPECT_TRUE(f.atEndOfText());
  EXPECT_EQ(3, f.read(got, 3));
  EXPECT_EQ("xyz", std::string(got, 3));
  EXPECT_FALSE(f.atEndOfText());
  // The end of the file is no 0x1A, whatever came before it.
  EXPECT_EQ(0, f.read(got, 3));
  EXPECT_TRUE(f.atEnd());
  EXPECT_FALSE(f.atEndOfText());
}

TEST_F(FileTest, TheEndOfTheTextIsToldFromTheEndOfTheFile) {
  struct Case {
    const char* disk;
    bool endOfText;
  } cases[] = {
      {"one\r\ntwo\r\n", false}, {"one\r\ntwo", false},   {"one\r\n\x1A", true},
      {"one\x1A\r\n", true},      {"\x1A", true},            {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk);
    FakeSystem local;
    local.put("F", c.disk);
    File f;
    ASSERT_TRUE(f.open("F", fileText, 4096));
    // The loop below stops at the first end of either kind, so in "one\x1A\r\n" it stops at the
    // 0x1A and leaves the CR LF unread.
    LineBuffer line;
    while (!f.atEnd()) f.readLine(line);
    EXPECT_EQ(c.endOfText, f.atEndOfText());
  }
  // A binary File has no end of text.
  fs.put("B", "a\x1A");
  File b;
  ASSERT_TRUE(b.open("B", fileRead, 0));
  char got[4];
  // In a binary File 0x1A is a byte like any other, so both bytes arrive, and the read after them
  // meets nothing but the end of the file.
  EXPECT_EQ(2, b.read(got, sizeof got));
  EXPECT_EQ(0, b.read(got, sizeof got));
  EXPECT_FALSE(b.atEndOfText());
}

TEST_F(FileTest, ReadLineReturnsLinesWithTheirLf) {
  // The end shows after a line only if reading that line ran into it. A last line with its LF
  // leaves atEnd() false, and one more call gives an empty line with the end set. A loop on
  // atEnd() therefore has to expect that empty line.
  struct Case {
    const char* name;
    std::string disk;
    std::vector<std::pair<std::string, bool>> lines;  // line, atEnd after it
  } cases[] = {
      {"last line without LF", "one\r\ntwo", {{"one\n", false}, {"two", true}}},
      {"last line with LF", "one\r\ntwo\r\n", {{"one\n", false}, {"two\n", false}, {"", true}}},
      {"an empty text", "", {{"", true}, {"", true}}},
      {"LF alone and stray CRs", "\n\ra\rb\r\r\n", {{"\n", false}, {"ab\n", false}, {"", true}}},
      {"0x1A ends the text, what follows reads on", "a\x1A" "b\n", {{"a", true}, {"b\n", false}}},
      {"a NUL byte ends a line", std::string("a\0b\n\0", 5),
       {{"a", false}, {"b\n", false}, {"", false}, {"", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem local;
    local.put("F", c.disk);
    File f;
    ASSERT_TRUE(f.open("F", fileText, 4096));
    for (const auto& line : c.lines) {
      String got = f.readLine();
      EXPECT_EQ(line.first, std::string(static_cast<const char*>(got)));
      EXPECT_EQ(line.second, f.atEnd());
    }
  }
}

// A line stops at its first NUL: a file of NULs with no LF in sight (a
// device that gives NULs for ever) is read no further than the one that
// shows it is no text, for either kind of buffer and none.
TEST_F(FileTest, ALineEndsAtItsFirstNul) {
  // Seven characters, then a megabyte of NULs. The reader must take the first NUL and stop there.
  std::string disk = "key : v" + std::string(1 << 20, '\0');
  for (uint32_t bufferSize : {0u, 16u, 4096u}) {
    SCOPED_TRACE(bufferSize);
    FakeSystem local;
    local.put("F", disk);
    File f;
    ASSERT_TRUE(f.open("F", fileText, bufferSize));
    LineBuffer line;
    f.readLine(line);
    EXPECT_EQ("key : v", std::string(line.chars, size_t(line.length)));
    EXPECT_TRUE(line.heldNul);
    EXPECT_FALSE(f.atEnd());
    EXPECT_EQ(0, f.error());
    // The seven characters and the NUL are consumed, so the next line would start at the second
    // NUL.
    EXPECT_EQ(8, f.tell());
  }
}

// The lines that readByte gives, gathered as a line is defined: up to and
// with its LF, or up to a NUL byte, without it.
std::vector<std::string> linesByByte(File& f) {
  std::vector<std::string> lines;
  for (;;) {
    std::string line;
    int16_t c;
    // Leaves the loop on a NUL as well as on -1, so c tells afterwards what ended the line: '\n',
    // 0 or a negative value.
    while ((c = f.readByte()) > 0) {
      line += static_cast<char>(c);
      if (c == '\n') break;
    }
    if (c == 0) {
      lines.push_back(line);
      continue;
    }
    // A -1 with nothing gathered is the empty line that readLine gives at an end. With characters
    // gathered, the line is stored below first and the end is met again in the next round.
    if (c < 0 && line.empty() && f.atEnd() && f.error() == 0) {
      // At the end, or at a 0x1A: readLine then returns the same empty line.
      lines.push_back(line);
      // One byte of look-ahead tells a 0x1A in the middle from the end of the file. If a byte does
      // follow, the seek puts it back for the next line.
      if (f.readByte() < 0) break;
      f.seek(-1, 1);
      continue;
    }
    lines.push_back(line);
    // After a failed read there is nothing more to gather; without this the loop would meet the
    // same error for ever.
    if (c < 0 && f.error() != 0) break;
  }
  return lines;
}

// Each byte that ends a run of plain bytes, and bytes near them that do not,
// at every place of the first three words of a line, through read-aheads that
// end inside and beyond it.
TEST_F(FileTest, ReadLineTakesEveryByteWhereverItStands) {
  // The four line-relevant bytes stand first. 0x80, 0x8A, 0x8D and 0x9A are the same four with the
  // top bit set, and 0x0B, 0x19 and 0x1B are direct neighbours of LF and 0x1A: a search that tests
  // several bytes at a time could take one for another.
  const char specials[] = {'\0', '\n', '\r', '\x1A', '\x80', '\x8A', '\x8D', '\x9A',
                           '\xFF', '\x0B', '\x19', '\x1B'};
  // The 4096 bytes hold the whole text in one read-ahead; 7 and 16 make the read-ahead end at
  // changing places inside the lines as the special byte moves.
  for (uint16_t bufferSize : {4096, 7, 16}) {
    for (char special : specials) {
      for (int place = 0; place < 24; ++place) {
        std::string disk = std::string(place, 'a') + special + std::string(30, 'b') + "\r\n" +
                           std::string(place + 120, 'c') + "\r\nend";
        SCOPED_TRACE(testing::Message() << "buffer " << bufferSize << ", byte "
                                        << int(static_cast<unsigned char>(special))
                                        << " at " << place);
        FakeSystem local;
        local.put("F", disk);
        File byBytes;
        ASSERT_TRUE(byBytes.open("F", fileText, bufferSize));
        std::vector<std::string> want = linesByByte(byBytes);
        File byLines;
        ASSERT_TRUE(byLines.open("F", fileText, bufferSize));
        for (const std::string& line : want) {
          String got = byLines.readLine();
          ASSERT_EQ(line, std::string(static_cast<const char*>(got)));
          // The String returned has just the capacity that its length calls for, so nothing of a
          // larger working buffer stays with the caller.
          EXPECT_EQ(String::capacityFor(got.length()), got.bufferCapacity());
        }
        EXPECT_TRUE(byLines.atEnd());
        EXPECT_EQ(0, byLines.readLine().length());
      }
    }
  }
}

TEST_F(FileTest, ReadLineWithoutTextModeReadsNothing) {
  fs.put("F", "line\r\n");
  File f;
  ASSERT_TRUE(f.open("F", fileRead, 4096));
  // Starts with a value so that the test sees it emptied and not merely left alone.
  String line("old");
  f >> line;
  EXPECT_EQ(0, line.length());
  EXPECT_EQ(0, fs.calls.read);
  EXPECT_EQ(0, f.tell());
}

TEST_F(FileTest, ALineLongerThanAStringIsCutAndConsumedToItsLf) {
  std::string longLine(100000, 'x');
  // A 'y' at each 997th place makes the characters depend on their position, so a piece dropped or
  // doubled at a buffer's end would show.
  for (size_t i = 0; i < longLine.size(); i += 997) longLine[i] = 'y';
  fs.put("F", longLine + "\r\nnext\r\n");
  File f;
  ASSERT_TRUE(f.open("F", fileText, 4096));
  String line;
  f >> line;
  // The line is cut at the longest length a String can have, and its LF is not part of the result.
  // The rest is still consumed up to the LF, or the next call would return the tail as a line of
  // its own.
  EXPECT_EQ(longLine.substr(0, String::maxLength), std::string(static_cast<const char*>(line)));
  f >> line;
  EXPECT_EQ("next\n", std::string(static_cast<const char*>(line)));
  EXPECT_FALSE(f.atEnd());
  f >> line;
  EXPECT_EQ(0, line.length());
  EXPECT_TRUE(f.atEnd());
}

TEST_F(FileTest, A40KbTextTakesOneSystemCallPerBufferFull) {
  std::string text;
  std::vector<std::string> lines;
  for (int i = 0; text.size() < 40 * 1024; ++i) {
    std::string line = "Line " + std::to_string(i) + std::string(i % 70, '.') + "\n";
    lines.push_back(line);
    text += line;
  }
  std::string disk;
  for (char c : text) {
    if (c == '\n') disk += '\r';
    disk += c;
  }

  File out;
  ASSERT_TRUE(out.open("T", fileText | fileCreate, 4096));
  for (const std::string& line : lines) out << line.c_str();
  out.close();
  EXPECT_EQ(disk, fs.text("T"));
  // The size divided by 4096 and rounded up: full buffers go out as they fill, and close() writes
  // the remainder. The pairs of CR and LF may be split between two writes without costing an extra
  // one.
  EXPECT_EQ(static_cast<int>((disk.size() + 4095) / 4096), fs.calls.write);

  File in;
  ASSERT_TRUE(in.open("T", fileText, 4096));
  std::vector<std::string> got;
  String line;
  while (!in.atEnd()) {
    in >> line;
    // The text ends with an LF, so the last round gives the empty line that comes with the end,
    // and it is left out of the comparison.
    if (line.length() != 0) got.push_back(static_cast<const char*>(line));
  }
  EXPECT_EQ(lines, got);
  // Every buffer-full once, and the read that met the end.
  EXPECT_EQ(static_cast<int>((disk.size() + 4095) / 4096) + 1, fs.calls.read);
}

// --- unbuffered --------------------------------------------------------------

TEST_F(FileTest, AnUnbufferedFileGoesToTheSystemEveryTime) {
  fs.put("F", "0123456789");
  File f;
  ASSERT_TRUE(f.open("F", fileReadWrite, 0));
  char got[4] = {};
  EXPECT_EQ(4, f.read(got, 4));
  EXPECT_EQ("0123", std::string(got, 4));
  EXPECT_EQ('4', f.readByte());
  EXPECT_EQ(5, f.tell());
  // The write lands at 5, right behind the single byte read. Without a buffer the handle and the
  // File stand at the same place, so changing from reading to writing needs no move.
  EXPECT_EQ(2, f.write("ab", 2));
  EXPECT_TRUE(f.writeByte('c'));
  // A relative seek by 0 reports the position: 5 after the reads, plus 2, plus 1.
  EXPECT_EQ(8, f.seek(0, 1));
  EXPECT_EQ(10, f.size());
  EXPECT_EQ(8, f.tell());
  EXPECT_EQ(2, fs.calls.read);
  EXPECT_EQ(2, fs.calls.write);
  EXPECT_EQ(2, f.read(got, 4));
  EXPECT_EQ(0, f.read(got, 4));
  EXPECT_FALSE(f.atEnd());  // a block read sets no end on this path
  EXPECT_EQ(-1, f.readByte());
  EXPECT_TRUE(f.atEnd());
  f.close();
  EXPECT_EQ("01234abc89", fs.text("F"));
}

// --- the closed File -----------------------------------------------------------

// Every public operation on a File that was never opened, one that was opened
// and closed, and one whose open failed: each answers as the header says,
// touches no file and leaves the File closed with its error code.
TEST_F(FileTest, AClosedFileAnswersWithoutTouchingTheSystem) {
  // The expected texts fix what a closed File answers: seek() and tell() give 0 and not -1, and >>
  // still empties the String. pendingEnd starts with 7 in its argument, and "false7" shows that a
  // false answer leaves it as it was.
  fs.put("F", "abc");
  auto number = [](int32_t n) { return std::to_string(n); };
  auto truth = [](bool b) { return std::string(b ? "true" : "false"); };
  struct Case {
    const char* operation;
    std::function<std::string(File&)> act;
    const char* want;
  } cases[] = {
      {"read", [&](File& f) { char d[4]; return number(f.read(d, 4)); }, "0"},
      {"readByte", [&](File& f) { return number(f.readByte()); }, "-1"},
      {"write", [&](File& f) { return number(f.write("x", 1)); }, "0"},
      {"write of 0 bytes", [&](File& f) { return number(f.write("x", 0)); }, "0"},
      {"writeByte", [&](File& f) { return truth(f.writeByte('x')); }, "false"},
      {"writeByte of LF", [&](File& f) { return truth(f.writeByte('\n')); }, "false"},
      {"seek from the start", [&](File& f) { return number(f.seek(5, 0)); }, "0"},
      {"seek from here", [&](File& f) { return number(f.seek(5, 1)); }, "0"},
      {"seek from the end", [&](File& f) { return number(f.seek(-1, 2)); }, "0"},
      {"tell", [&](File& f) { return number(f.tell()); }, "0"},
      {"size", [&](File& f) { return number(f.size()); }, "0"},
      {"readLine", [&](File& f) { return std::string(f.readLine()); }, ""},
      {">>", [&](File& f) { String line("old"); f >> line; return std::string(line); }, ""},
      {"<<", [&](File& f) { f << "text"; return std::string(); }, ""},
      {"<< of an empty text", [&](File& f) { f << ""; return std::string(); }, ""},
      {"<< of a null text", [&](File& f) { f << nullptr; return std::string(); }, ""},
      {"flush", [&](File& f) { f.flush(); return std::string(); }, ""},
      {"close", [&](File& f) { f.close(); return std::string(); }, ""},
      {"atEnd", [&](File& f) { return truth(f.atEnd()); }, "false"},
      {"pendingEnd", [&](File& f) { int32_t end = 7; return truth(f.pendingEnd(&end)) + number(end); },
       "false7"},
  };
  enum How { never, closed, failed };
  for (How how : {never, closed, failed}) {
    for (const Case& c : cases) {
      std::string what = std::string(c.operation) +
                         (how == never ? " on a File never opened" :
                          how == closed ? " on a closed File" : " after a failed open");
      // A new File for each operation, so one operation cannot prepare the ground for the next.
      File f;
      if (how == closed) {
        ASSERT_TRUE(f.open("F", fileText | fileReadWrite, 0)) << what;
        f.close();
      }
      if (how == failed) {
        ASSERT_FALSE(f.open("Missing", fileText, 0)) << what;
      }
      // A File closed after a successful open has no error, while one whose open failed keeps that
      // code. The operation must neither clear it nor put its own in its place.
      uint16_t code = f.error();
      ASSERT_EQ(how == failed, code != 0) << what;
      FakeSystem::Calls before = fs.calls;
      EXPECT_EQ(c.want, c.act(f)) << what;
      EXPECT_EQ(before.open + before.create + before.close + before.read + before.write + before.seek,
                fs.calls.open + fs.calls.create + fs.calls.close + fs.calls.read + fs.calls.write +
                    fs.calls.seek)
          << what;
      EXPECT_EQ(-1, FileInternals::handle(f)) << what;
      EXPECT_EQ(nullptr, FileInternals::buffer(f)) << what;
      EXPECT_EQ(code, f.error()) << what;
      EXPECT_FALSE(f.atEnd()) << what;
    }
  }
  EXPECT_EQ("abc", fs.text("F"));
  EXPECT_EQ(0u, fs.openHandles());
}

// Where the bytes waiting in the buffer end: asked by the record file, which
// must not count records (a flush) while they already reach its index.
TEST_F(FileTest, PendingEndIsKnownOnlyWhileABufferedFileIsWriting) {
  // The end is the file position of the last waiting byte plus one: three bytes at 10 give 13, and
  // one byte after reading five gives 6. An unbuffered File has nothing waiting, and a flush ends
  // the waiting. The rows share one file and change it, but the answers rest on positions and not
  // on its bytes.
  fs.put("F", std::string(20, 'a'));
  struct Case {
    const char* what;
    uint16_t bufferSize;
    std::function<void(File&)> act;
    bool pending;
    int32_t end;
  } cases[] = {
      {"just opened", 4096, [](File&) {}, false, 0},
      {"reading", 4096, [](File& f) { f.readByte(); }, false, 0},
      {"three bytes written at 10", 4096,
       [](File& f) { f.seek(10, 0); f.write("xyz", 3); }, true, 13},
      {"one byte written after reading 5", 4096,
       [](File& f) { char d[5]; f.read(d, 5); f.writeByte('x'); }, true, 6},
      {"written and flushed", 4096, [](File& f) { f.write("xyz", 3); f.flush(); }, false, 0},
      {"written beyond the end", 4096, [](File& f) { f.seek(30, 0); f.write("xy", 2); }, true, 32},
      {"unbuffered, written", 0, [](File& f) { f.write("xyz", 3); }, false, 0},
  };
  for (const Case& c : cases) {
    File f;
    ASSERT_TRUE(f.open("F", fileReadWrite, c.bufferSize)) << c.what;
    c.act(f);
    // Stays 0 where the answer is false, because pendingEnd then does not touch it.
    int32_t end = 0;
    EXPECT_EQ(c.pending, f.pendingEnd(&end)) << c.what;
    EXPECT_EQ(c.end, end) << c.what;
  }
}

TEST_F(FileTest, CloseWritesThePendingBytesAndResetsTheFile) {
  // Room for two of the three bytes, so the write that close() makes falls short. The File is
  // reset all the same and its error code is 0 afterwards: a caller who has to know whether the
  // bytes arrived must call flush() and look at error() before closing.
  fs.diskCapacity = 2;
  File f;
  ASSERT_TRUE(f.open("F", fileCreate | fileText, 0));
  f << "abc";
  f.close();
  EXPECT_EQ("ab", fs.text("F"));
  EXPECT_EQ(-1, FileInternals::handle(f));
  EXPECT_EQ(0, f.error());
  EXPECT_EQ(0, FileInternals::flags(f));
  EXPECT_EQ(0u, fs.openHandles());
  {
    File scoped;
    ASSERT_TRUE(scoped.open("G", fileCreate, 4096));
    // The inner File is not closed by hand, so the count falling back to 0 after the block is the
    // destructor's work.
    EXPECT_EQ(1u, fs.openHandles());
  }
  EXPECT_EQ(0u, fs.openHandles());
}

// --- the handle's position ------------------------------------------------------

// One run of a script of operations on a File: what each operation returned
// and left (the File's fields, its position, the file's bytes), one text per
// step, and the calls the run made.
struct ScriptRun {
  std::vector<std::string> steps;
  FakeSystem::Calls calls;
  int streamMoves = 0;
};

struct ScriptSetup {
  const char* what;
  uint16_t flags;
  uint16_t bufferSize;
  // Limits of the fake: the disk's capacity, the first failing write, the
  // byte where reading fails; 0 or -1 for none.
  size_t diskCapacity;
  int failWriteAt;
  int64_t readErrorAt;
  // The name then stands for a device of the fake and no file is planted under it.
  bool device;
};

// Runs the script on a fresh fake. With plain set the File is made to forget
// where its handle stands before every operation, so that it asks the system
// for every move and every position as if it kept none; otherwise every step
// also checks that what the File believes of its handle is where the handle
// stands.
ScriptRun runScript(const ScriptSetup& setup, const std::vector<uint32_t>& script, bool plain) {
  // The two runs to be compared each get a fake of their own with the same starting state, so a
  // difference between them comes from the File.
  FakeSystem fs;
  const char* name = setup.device ? "DEV" : "F";
  if (setup.device) {
    fs.devices.insert(name);
  } else {
    fs.put(name, pattern(10000));
  }
  fs.diskCapacity = setup.diskCapacity;
  fs.failWriteAt = setup.failWriteAt;
  fs.readErrorAt = setup.readErrorAt;
  File f;
  EXPECT_TRUE(f.open(name, setup.flags, setup.bufferSize));
  // Long enough for the largest write: the start is at most 899 and the count at most 5000, which
  // ends at 5899.
  const std::string data = pattern(6000);
  ScriptRun run;
  for (uint32_t op : script) {
    // Repeated before every operation, because the File learns the position again from the calls
    // it makes.
    if (plain) FileInternals::forgetHandlePosition(f);
    // The bits above the lowest four carry the argument, and the cases below reduce it to the
    // range they can use.
    uint32_t arg = op >> 4;
    int64_t result = 0;
    std::string got;
    switch (op % 12) {
      case 0: result = f.readByte(); break;
      case 1: {
        static const uint16_t counts[] = {1, 5, 300, 4096, 5000};
        std::string block(5000, '\0');
        result = f.read(&block[0], counts[arg % 5]);
        got = block.substr(0, static_cast<size_t>(result));
        break;
      }
      case 2: {
        static const uint16_t counts[] = {1, 3, 300, 4096, 5000};
        result = f.write(data.data() + arg % 900, counts[arg % 5]);
        break;
      }
      // Reaches up to 11999 in a file that starts with 10000 bytes, so positions beyond the end
      // are tried as well, and writes made from there.
      case 3: result = f.writeByte(static_cast<uint8_t>(arg)); break;
      // Offsets from -4500 to 4499. Some lead before the start of the file, and then both runs
      // have to fail in the same way.
      case 4: result = f.seek(static_cast<int32_t>(arg % 12000), 0); break;
      case 5: result = f.seek(static_cast<int32_t>(arg % 9000) - 4500, 1); break;
      case 6: result = f.seek(-static_cast<int32_t>(arg % 300), 2); break;
      case 7: result = f.tell(); break;
      case 8: result = f.size(); break;
      case 9: f.flush(); break;
      case 10: result = f.write(data.data(), 0); break;
      // Without text mode this gives an empty line and reads nothing, so in the binary setups it
      // checks that the call disturbs nothing.
      default: got = static_cast<const char*>(f.readLine()); break;
    }
    std::ostringstream step;
    // Holds the result together with the buffer's fields and the file's bytes, so a run that goes
    // wrong inside is caught at that step and not when it shows in a later result.
    step << "op " << op % 12 << " arg " << arg << ": " << result << " [" << got << "] error "
         << f.error() << " state " << int(FileInternals::state(f)) << " start "
         << FileInternals::bufferStart(f) << " count " << FileInternals::bufferUsed(f) << " at "
         << (FileInternals::cursor(f) - FileInternals::buffer(f)) << " end "
         << int(FileInternals::endReached(f))
         << " file " << fs.text(name);
    run.steps.push_back(step.str());
    // A negative value means that the File does not claim to know where the handle is, and then
    // there is nothing to check.
    if (!plain && FileInternals::handleAt(f) >= 0) {
      EXPECT_EQ(fs.position(FileInternals::handle(f)), FileInternals::handleAt(f)) << step.str();
    }
  }
  // Closing before the last entry brings the pending bytes into the file, and the calls made by
  // the close into the counts.
  f.close();
  run.steps.push_back("closed: " + fs.text(name));
  run.calls = fs.calls;
  run.streamMoves = fs.streamMoves;
  return run;
}

TEST(FileHandlePosition, AFileThatKnowsItsPositionDoesWhatOneThatAsksDoes) {
  // The same script must give the same steps whether reads or writes go through a large buffer, a
  // small one or none, and also after a write or a read has failed, when it is least obvious where
  // the handle stands.
  const ScriptSetup setups[] = {
      {"buffered", fileReadWrite, 4096, SIZE_MAX, 0, -1, false},
      {"small buffer", fileReadWrite, 16, SIZE_MAX, 0, -1, false},
      {"unbuffered", fileReadWrite, 0, SIZE_MAX, 0, -1, false},
      {"text", fileReadWrite | fileText, 4096, SIZE_MAX, 0, -1, false},
      {"text, small buffer", fileReadWrite | fileText, 16, SIZE_MAX, 0, -1, false},
      {"full disk", fileReadWrite, 4096, 12000, 0, -1, false},
      {"full disk, unbuffered", fileReadWrite, 0, 12000, 0, -1, false},
      {"failing writes", fileReadWrite, 4096, SIZE_MAX, 12, -1, false},
      {"failing reads", fileReadWrite, 4096, SIZE_MAX, 0, 6000, false},
      {"failing reads, unbuffered", fileReadWrite, 0, SIZE_MAX, 0, 6000, false},
      {"device", fileReplace | fileText, 4096, SIZE_MAX, 0, -1, true},
      {"device, unbuffered", fileReplace, 0, SIZE_MAX, 0, -1, true},
  };
  for (const ScriptSetup& setup : setups) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE(testing::Message() << setup.what << ", seed " << seed);
      // Runs of one operation as a program makes them (reads or writes in
      // sequence), mixed with single operations of every kind.
      std::vector<uint32_t> script;
      // The scripts come from fixed arithmetic on the seed, so a failure named by its setup and
      // seed can be run again exactly as it was.
      uint32_t x = seed * 2654435761u;
      while (script.size() < 150) {
        x = x * 1103515245u + 12345u;
        uint32_t op = (x >> 8) % 12;
        // About one draw in four is repeated between 1 and 20 times. A run may carry the script
        // past 150 entries, because the length is looked at between draws.
        uint32_t repeat = (x >> 20) % 4 == 0 ? 1 + (x >> 24) % 20 : 1;
        for (uint32_t i = 0; i < repeat; ++i) {
          x = x * 1103515245u + 12345u;
          script.push_back(op | ((x >> 10) & 0xFFFF) << 4);
        }
      }
      ScriptRun fast = runScript(setup, script, false);
      ScriptRun plain = runScript(setup, script, true);
      ASSERT_EQ(plain.steps.size(), fast.steps.size());
      for (size_t i = 0; i < plain.steps.size(); ++i) ASSERT_EQ(plain.steps[i], fast.steps[i]);
      EXPECT_EQ(plain.calls.read, fast.calls.read);
      EXPECT_EQ(plain.calls.write, fast.calls.write);
      // Reads and writes must agree in number; moves may be fewer, since leaving out needless ones
      // is what the remembered position is for.
      EXPECT_LE(fast.calls.seek, plain.calls.seek);
      EXPECT_EQ(plain.streamMoves, fast.streamMoves);
    }
  }
}

TEST_F(FileTest, ABlockLargerThanTheBufferGoesToADeviceWithoutAMove) {
  fs.devices.insert("DEV");
  File f;
  ASSERT_TRUE(f.open("DEV", fileReplace, 16));
  const std::string data = pattern(100);
  // Five bytes wait in the buffer of 16. The 100 that follow are larger than the buffer, so the
  // five go out first and the block after them, with no move of the handle between the two.
  EXPECT_EQ(5, f.write(data.data(), 5));
  EXPECT_EQ(100, f.write(data.data(), 100));
  EXPECT_EQ(0, f.error());
  // The position is counted by the File itself, since a device is not asked to seek.
  EXPECT_EQ(105, f.tell());
  EXPECT_EQ(3, f.write(data.data(), 3));
  EXPECT_EQ(ReplaceResult::replaced, f.replace(nullptr));
  EXPECT_EQ(data.substr(0, 5) + data + data.substr(0, 3), fs.text("DEV"));
  EXPECT_EQ(0, fs.streamMoves);
  EXPECT_EQ(0, fs.calls.seek);
}

TEST_F(FileTest, ReadingAndWritingInSequenceMakeNoSeek) {
  // Records of 300 bytes, as the area file has them, across buffer-fulls.
  const std::string data = pattern(30000);
  // Each round seeks by the difference between the record's place and tell(), which is 0 in a file
  // handled in sequence. Such a seek has to be answered without the system and without giving up
  // the buffer.
  fs.put("A", data);
  File in;
  ASSERT_TRUE(in.open("A", fileRead | fileDenyNone, 4096));
  File out;
  ASSERT_TRUE(out.open("B", fileCreate | fileDenyNone, 4096));
  char record[300];
  for (int32_t at = 0; at < 30000; at += 300) {
    ASSERT_EQ(at, in.seek(at - in.tell(), 1));
    ASSERT_EQ(300, in.read(record, 300));
    ASSERT_EQ(at, out.seek(at - out.tell(), 1));
    ASSERT_EQ(300, out.write(record, 300));
  }
  EXPECT_EQ(30000, out.tell());
  in.close();
  out.close();
  EXPECT_EQ(data, fs.text("B"));
  EXPECT_EQ(0, fs.calls.seek);
  // 30000 bytes in 4096-byte reads and the one that met the end; records
  // that fit 13 to a buffer.
  EXPECT_EQ(8, fs.calls.read);
  // Thirteen records are 3900 bytes, and the fourteenth would not fit into 4096, so it starts a
  // new buffer. 100 records make 7 flushes of 3900 bytes, and close() writes the 9 left over, 2700
  // bytes.
  EXPECT_EQ(8, fs.calls.write);
}

// --- 32-bit positions ------------------------------------------------------------

// One file of a chosen length, far larger than memory: byte i is 'a' + i % 26,
// with a LF after every 49 letters. Writes are counted and dropped.
class HugeFileSystem : public FakeSystem {
 public:
  int64_t length = 0;
  // One position serves all handles, and an open does not set it back. A second File on the same
  // system must therefore seek from the start of the file before it reads.
  int64_t position = 0;
  int64_t written = 0;

  static char byteAt(int64_t i) { return i % 50 == 49 ? '\n' : static_cast<char>('a' + i % 26); }

  int16_t open(const char*, uint8_t) override {
    ++calls.open;
    dosError = 0;
    // The same handle for any name, the lowest one that the tests take for an opened file.
    return 5;
  }
  void close(int16_t) override { ++calls.close; }
  int32_t read(int16_t, void* dest, uint32_t count) override {
    ++calls.read;
    int64_t n = length - position;
    // A position beyond the end reads nothing and is not an error.
    if (n < 0) n = 0;
    if (n > count) n = count;
    for (int64_t i = 0; i < n; ++i) static_cast<char*>(dest)[i] = byteAt(position + i);
    position += n;
    dosError = 0;
    return static_cast<int32_t>(n);
  }
  int32_t write(int16_t, const void*, uint32_t count) override {
    ++calls.write;
    // Counts the bytes that really came through to the system, which shows whether a refused write
    // was held back by the File. The length does not grow.
    written += count;
    position += count;
    dosError = 0;
    return count;
  }
  int32_t seek(int16_t, int32_t offset, uint8_t whence) override {
    ++calls.seek;
    // Worked out in 64 bits, so a sum beyond the 32-bit range is seen and refused below instead of
    // wrapping round.
    int64_t target = (whence == 0 ? 0 : whence == 1 ? position : length) + offset;
    if (target < 0 || target > INT32_MAX) {
      dosError = dosGeneralFailure;
      return -1;
    }
    position = target;
    dosError = 0;
    return static_cast<int32_t>(target);
  }
};

TEST(FilePositions, ReadingStopsWithAFaultWhereThePositionWouldPass2Gib) {
  // Both files have bytes up to INT32_MAX. In the first more follow, and reading stops with an
  // error because the position could not be told any more; in the second the file simply ends
  // there, which is an ordinary end.
  struct Case {
    const char* name;
    int64_t length;
    bool fault;
  } cases[] = {
      {"a file that goes on", int64_t(INT32_MAX) + 1000, true},
      {"a file that ends at the last position", INT32_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HugeFileSystem fs;
    fs.length = c.length;
    // Left by an earlier failure: the refusal is the file's own, and leaves
    // no reason of the system's behind.
    fs.reason = "No such file";
    File f;
    ASSERT_TRUE(f.open("F", fileText, 4096));
    // Leaves 60 bytes up to the limit, far less than a buffer, so the very first fill has to be
    // kept from reading past it.
    ASSERT_EQ(INT32_MAX - 60, f.seek(INT32_MAX - 60, 0));
    std::string expected;
    // The file consists of small letters and LFs, with no CR and no 0x1A, so text mode hands out
    // each byte as it is.
    for (int64_t i = INT32_MAX - 60; i < INT32_MAX; ++i) expected += HugeFileSystem::byteAt(i);
    EXPECT_EQ(expected, readAll(f));
    EXPECT_EQ(c.fault ? dosReadFault : 0, f.error());
    EXPECT_STREQ(c.fault ? "" : "No such file", dosFailureReason());
    EXPECT_EQ(!c.fault, f.atEnd());
    // In the first case the standing error hides the position. Further down the code is cleared
    // from outside, and the position turns out to be exactly the limit.
    EXPECT_EQ(c.fault ? -1 : INT32_MAX, f.tell());
    // The refused read is refused again, not skipped.
    EXPECT_EQ(-1, f.readByte());
    EXPECT_EQ(c.fault ? dosReadFault : 0, f.error());
    FileInternals::clearError(f);
    EXPECT_EQ(INT32_MAX, f.tell());
  }
}

// The line that readByte gives, gathered as a line is defined: up to and with
// its LF, or up to a NUL byte, without it (*nul tells whether one ended it),
// nothing kept beyond a String's length.
std::string lineByBytes(File& f, bool* nul) {
  std::string line;
  *nul = false;
  for (int16_t c; (c = f.readByte()) >= 0;) {
    *nul = c == 0;
    if (*nul) break;
    // Characters beyond the cut are read but not kept, so the File ends up behind the whole line,
    // just as after readLine.
    if (line.size() < size_t(String::maxLength)) line += static_cast<char>(c);
    if (c == '\n') break;
  }
  return line;
}

// Both readLines against readByte: the same lines, atEnd, error and position
// after each, on texts whose bytes stand everywhere a run of plain bytes can
// end, lines at and beyond a String's length among them, through read-aheads
// that end inside them. A line that the buffer's readLine tells to hold no
// byte from 0x80 up holds none, and one handed out in place that holds none
// is told so; a line that a NUL ended, and only such a line, is told so.
TEST_F(FileTest, ReadLineIntoABufferReadsWhatReadByteReads) {
  // The long lines are built from the String's limit, so they stay at the limit and one beyond it
  // if that limit changes.
  const size_t max = String::maxLength;
  std::vector<std::pair<std::string, std::string>> texts = {
      {"empty", ""},
      {"no LF at the end", "one\r\ntwo"},
      {"LF at the end", "one\r\ntwo\r\n"},
      {"LF alone, stray CRs, CR at the end", "\n\ra\rb\r\r\n\r\nx\r"},
      {"0x1A and what follows", "a\x1A" "b\r\n\x1A\x1A" "c"},
      {"NUL bytes", std::string("\0a\0b\0\r\n\0\0\n\0", 11)},
      {"tabs, blanks, colons, controls",
       "\t Number\t: 1 \t\r\n:\r\nkey:\r\n\x01\x07\x0B\x19\x1B\x7F\x80\xFF:v\r\n  ; c : d\r\n"},
      {"a line of String's length", std::string(max, 'k') + "\r\nnext\r\n"},
      {"one character beyond", std::string(max + 1, 'k') + "\r\nnext"},
      {"CR, NUL and LF at the cut",
       std::string(max - 1, 'k') + "\r" + std::string(1, '\0') + "ab\r\n" +
           std::string(max - 1, 'k') + "\n" + std::string(max, 'k') + "\n"},
      {"a long line with bytes to drop beyond the cut",
       std::string(max + 5000, 'x').replace(max + 10, 4, std::string("\r\0\x1A", 3) + "y") +
           "\r\nlast"},
  };
  // Each byte that can end a run, at every place of the first three words.
  for (char special : {'\0', '\n', '\r', '\x1A', '\t', '\x1F', ' ', '\x80', '\xFF'}) {
    for (int place = 0; place < 24; ++place) {
      texts.push_back({"special", std::string(place, 'a') + special + std::string(30, 'b') +
                                      "\r\n" + std::string(place + 120, 'c') + "\r\nend"});
      // Lines ended by an LF alone move back a byte in the read-ahead: the
      // byte first on such a line, after a line before it, counts too.
      texts.push_back({"special, LF alone", std::string(place, 'a') + "\n" + special +
                                                std::string(30, 'b') + "\n" + special + "\nend"});
    }
  }
  // With a buffer of 1 no line longer than a byte lies whole in the read-ahead; 7 and 16 cut lines
  // at changing places, and 4096 holds all but the long ones.
  for (uint16_t bufferSize : {4096, 7, 16, 1}) {
    for (const auto& text : texts) {
      SCOPED_TRACE(testing::Message() << text.first << ", buffer " << bufferSize << ", "
                                      << text.second.size() << " bytes");
      FakeSystem local;
      local.put("F", text.second);
      // Three Files on one fake, each with its own handle and buffer, go through the same text
      // side by side.
      File bytes, strings, spans;
      ASSERT_TRUE(bytes.open("F", fileText, bufferSize));
      ASSERT_TRUE(strings.open("F", fileText, bufferSize));
      ASSERT_TRUE(spans.open("F", fileText, bufferSize));
      LineBuffer line;
      // Past the end all three give empty lines.
      for (int n = 0; n < 12; ++n) {
        bool nul;
        std::string want = lineByBytes(bytes, &nul);
        String got = strings.readLine();
        spans.readLine(line);
        ASSERT_EQ(want, std::string(got)) << "line " << n;
        const uint8_t* buffer = FileInternals::buffer(spans);
        const uint8_t* at = reinterpret_cast<const uint8_t*>(line.chars);
        // A pointer inside the File's own buffer means that the line was handed out in place;
        // otherwise it was copied into the LineBuffer.
        bool inPlace = at >= buffer && at < buffer + FileInternals::bufferSize(spans);
        bool low = std::none_of(want.begin(), want.end(), [](char c) { return c & 0x80; });
        // The mark is a promise and not a search result: a copied line that happens to hold only
        // low bytes is not marked. An empty line is left out because its mark says nothing of use.
        ASSERT_EQ(inPlace && low, line.lowOnly && !want.empty()) << "line " << n;
        ASSERT_EQ(nul, line.heldNul) << "line " << n;
        ASSERT_EQ(String::capacityFor(got.length()), got.bufferCapacity());
        ASSERT_EQ(int16_t(want.size()), line.length) << "line " << n;
        ASSERT_EQ(want, std::string(line.chars, size_t(line.length)));
        // The zero after the last character is there for in-place and copied lines alike, so chars
        // can be used as a C string.
        ASSERT_EQ(0, line.chars[line.length]);
        for (File* f : {&strings, &spans}) {
          ASSERT_EQ(bytes.atEnd(), f->atEnd());
          ASSERT_EQ(bytes.error(), f->error());
          ASSERT_EQ(bytes.tell(), f->tell());
        }
      }
    }
  }
}

// Which lines come in place in the read-ahead and which are copied: a line
// that ends in CR LF or LF inside the read-ahead and holds no other CR, no
// NUL and no 0x1A is handed out in place (one that ends in LF alone, not at
// the read-ahead's start); every other line is copied. Either way the lines,
// atEnd, error and position are those of readLine() on a second File, and
// the read-ahead after each line is the file's bytes, untouched.
TEST_F(FileTest, ReadLineHandsOutPlainLinesInPlaceAndCopiesTheOthers) {
  const size_t max = String::maxLength;
  // With CR LF the line's LF and closing zero fit where the pair stood. With an LF alone there is
  // one byte too few, so the line moves back by one, which cannot be done at the read-ahead's very
  // start: "x\n" as the first line is copied, and the same form further on is not.
  struct Case {
    const char* what;
    std::string text;
    uint16_t bufferSize;
    // P for a line in place, C for a copied one, one for each line up to
    // the end of the text.
    const char* kinds;
  } cases[] = {
      {"CR LF", "one\r\ntwo\r\n\r\n", 64, "PPP"},
      {"LF only, the first at the read-ahead's start", "x\none\n\ntwo\n", 64, "CPPP"},
      {"LF only after CR LF", "one\r\ntwo\nthree\n", 64, "PPP"},
      {"CR inside", "a\rb\r\nc\r\r\nd\r\n", 64, "CCP"},
      {"CR at the read-ahead's end", "abc\r\nabcdefghijk\r\nz\r\n", 16, "PCP"},
      {"NUL inside", std::string("a\0b\r\nnext\r\n\0\r\n", 14), 64, "CPPCP"},
      {"0x1A inside", "one\r\na\x1A" "b\r\nc\r\n", 64, "PCPP"},
      {"0x1A at the end", "one\r\ntwo\r\n\x1A", 64, "PPC"},
      {"lines crossing the read-ahead's end",
       "0123456789\r\nabcdefghij\r\nklm\r\nnopqrstuvwxyz0123456789\r\n", 16, "PCPC"},
      {"no LF at the end", "one\r\ntwo", 64, "PC"},
      {"a line at the cut length and one beyond",
       std::string(max - 1, 'k') + "\r\n" + std::string(max, 'm') + "\r\n" +
           std::string(max - 2, 'n') + "\n",
       65535, "PCC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem local;
    local.put("F", c.text);
    File plain, f;
    ASSERT_TRUE(plain.open("F", fileText, c.bufferSize));
    ASSERT_TRUE(f.open("F", fileText, c.bufferSize));
    LineBuffer line;
    std::string kinds;
    // Two calls more than there are lines, so the empty lines given at the end are compared too.
    for (size_t n = 0; n < std::strlen(c.kinds) + 2; ++n) {
      SCOPED_TRACE(testing::Message() << "line " << n);
      std::string want(static_cast<const char*>(plain.readLine()));
      f.readLine(line);
      ASSERT_EQ(want, std::string(line.chars, size_t(line.length)));
      ASSERT_EQ(0, line.chars[line.length]);
      ASSERT_EQ(plain.atEnd(), f.atEnd());
      ASSERT_EQ(plain.error(), f.error());
      const uint8_t* buffer = FileInternals::buffer(f);
      const uint8_t* at = reinterpret_cast<const uint8_t*>(line.chars);
      if (n < std::strlen(c.kinds)) {
        kinds += at >= buffer && at < buffer + FileInternals::bufferSize(f) ? 'P' : 'C';
      }
      // Changed in place as the import changes it: the next line is as it was.
      std::memset(line.chars, '#', size_t(line.length));
      const uint8_t* cursor = FileInternals::cursor(f);
      // The place in the file of the next byte to be read: where the read-ahead starts, plus how
      // far the cursor has moved into it. From there to the end of the read-ahead the bytes must
      // still be the file's, although the line before them has just been overwritten.
      size_t from = size_t(FileInternals::bufferStart(f)) + size_t(cursor - buffer);
      ASSERT_EQ(c.text.substr(from, FileInternals::bufferUsed(f) - size_t(cursor - buffer)),
                std::string(reinterpret_cast<const char*>(cursor),
                            FileInternals::bufferUsed(f) - size_t(cursor - buffer)));
      ASSERT_EQ(plain.tell(), f.tell());
    }
    EXPECT_EQ(c.kinds, kinds);
  }
}

// A seek back over a line handed out in place, which the caller may have
// changed, reads the file's bytes again; a seek within the read-ahead after
// it makes no system call.
TEST_F(FileTest, ASeekBackOverALineInPlaceReadsTheFileAgain) {
  // "first" with its CR LF takes bytes 0 to 6, "second" 7 to 14, and "third" starts at 15.
  // Position 17 is therefore its third letter, and 7 the start of the line that is overwritten
  // below.
  fs.put("F", "first\r\nsecond\r\nthird\r\n");
  File f;
  ASSERT_TRUE(f.open("F", fileText, 4096));
  LineBuffer line;
  f.readLine(line);
  f.readLine(line);
  EXPECT_EQ("second\n", std::string(line.chars, size_t(line.length)));
  // Overwrites the closing zero too. The line has 7 characters and the zero makes 8, which is just
  // the length of "second\r\n" in the file, so the first byte of the next line is not touched.
  std::memset(line.chars, '#', size_t(line.length) + 1);
  int reads = fs.calls.read;
  EXPECT_EQ(17, f.seek(17, 0));
  EXPECT_EQ(reads, fs.calls.read);
  EXPECT_EQ("ird\n", std::string(static_cast<const char*>(f.readLine())));
  EXPECT_EQ(7, f.seek(7, 0));
  EXPECT_EQ("second\n", std::string(static_cast<const char*>(f.readLine())));
  // One read for the seek back to 7, whose bytes had been changed in the buffer. The seek to 17
  // before it went over bytes not yet handed out and cost nothing.
  EXPECT_EQ(reads + 1, fs.calls.read);
  EXPECT_EQ(0, f.seek(0, 0));
  f.readLine(line);
  EXPECT_EQ("first\n", std::string(line.chars, size_t(line.length)));
}

// readLineOrComment gives every line as readLine does, but a comment line
// (';' after blanks and tabs) with a CR inside it, which it hands out in place
// as it stands; a key line with one is still copied without it.
TEST_F(FileTest, ReadLineOrCommentTakesACommentWithACrAsItStands) {
  // Two comments hold a CR, one of them behind a blank and a tab, and so does a key line. The two
  // tables below differ in the comments alone: "; a \rnote" keeps its CR with readLineOrComment
  // and loses it with readLine, while the key's value is "ab" both ways.
  const std::string text =
      "; a \rnote\r\n \t; indented\rtoo\r\nKey : a\rb\r\n;plain\r\n\r\nlast";
  fs.put("F", text);
  File plain, comments;
  ASSERT_TRUE(plain.open("F", fileText, 4096));
  ASSERT_TRUE(comments.open("F", fileText, 4096));
  static const char* const expected[] = {"; a \rnote\n", " \t; indented\rtoo\n", "Key : ab\n",
                                         ";plain\n", "\n", "last"};
  static const char* const copied[] = {"; a note\n", " \t; indentedtoo\n", "Key : ab\n",
                                       ";plain\n", "\n", "last"};
  for (size_t i = 0; i < 6; ++i) {
    LineBuffer a, b;
    plain.readLine(a);
    comments.readLineOrComment(b);
    EXPECT_EQ(copied[i], std::string(a.chars, size_t(a.length))) << i;
    EXPECT_EQ(expected[i], std::string(b.chars, size_t(b.length))) << i;
  }
  // Keeping or dropping a CR changes the text handed out, not the number of bytes consumed.
  EXPECT_EQ(plain.tell(), comments.tell());
}

// A closed File and one without text mode give the empty line, as readLine
// does, and read nothing; a buffer holds a line no longer than a String.
TEST_F(FileTest, ReadLineIntoABufferOnAClosedOrBinaryFileIsEmpty) {
  fs.put("F", "line\r\n");
  // The same LineBuffer serves all three Files, so the later calls also show that each one sets
  // length and text anew.
  LineBuffer line;
  File closed;
  closed.readLine(line);
  EXPECT_EQ(0, line.length);
  EXPECT_STREQ("", line.chars);
  File binary;
  ASSERT_TRUE(binary.open("F", fileRead, 4096));
  binary.readLine(line);
  EXPECT_EQ(0, line.length);
  EXPECT_STREQ("", line.chars);
  EXPECT_EQ(0, fs.calls.read);
  fs.put("G", std::string(100000, 'z'));
  File text;
  ASSERT_TRUE(text.open("G", fileText, 4096));
  text.readLine(line);
  EXPECT_EQ(String::maxLength, line.length);
  // Room for the longest line and its closing zero, and no more, after a line of 100000 characters
  // has gone through it.
  EXPECT_EQ(String::maxLength + 1, line.room);
}

TEST(FilePositions, ReadLineAtTheLimitFailsInsteadOfOverflowing) {
  HugeFileSystem fs;
  fs.length = int64_t(INT32_MAX) + 1000;
  File f;
  ASSERT_TRUE(f.open("F", fileText, 4096));
  // INT32_MAX is 2147483647 and leaves 47 when divided by 50, so the start is 2147483550, a
  // multiple of 50 and thus the first letter of a line. That line has its LF at 2147483599; the
  // next one has 47 bytes before the limit.
  int32_t lineStart = INT32_MAX - INT32_MAX % 50 - 50;  // 50 + 47 bytes before the limit
  ASSERT_EQ(lineStart, f.seek(lineStart, 0));
  String line = f.readLine();
  EXPECT_EQ(50, line.length());
  line = f.readLine();
  // The part of the line before the limit is handed out together with the error. A caller that
  // looks only at the text would take it for a whole line.
  EXPECT_EQ(INT32_MAX % 50, line.length());
  EXPECT_EQ(dosReadFault, f.error());
  EXPECT_FALSE(f.atEnd());

  // The same into a LineBuffer.
  File g;
  ASSERT_TRUE(g.open("F", fileText, 4096));
  // The seek is needed for more than the line's start: this system keeps one position for all its
  // handles, and the first File has left it elsewhere.
  ASSERT_EQ(lineStart, g.seek(lineStart, 0));
  LineBuffer into;
  g.readLine(into);
  EXPECT_EQ(50, into.length);
  g.readLine(into);
  EXPECT_EQ(INT32_MAX % 50, into.length);
  EXPECT_EQ(dosReadFault, g.error());
  EXPECT_FALSE(g.atEnd());
}

TEST(FilePositions, WritingStopsAtTheLastPosition) {
  HugeFileSystem fs;
  fs.length = INT32_MAX;
  File f;
  ASSERT_TRUE(f.open("F", fileReadWrite, 4096));
  // Three bytes are left before the last position. "ab" and 'c' use them up, and each write after
  // that must be refused, whether it is a single byte, a short block or one larger than the
  // buffer.
  ASSERT_EQ(INT32_MAX - 3, f.seek(INT32_MAX - 3, 0));
  EXPECT_EQ(2, f.write("ab", 2));
  EXPECT_TRUE(f.writeByte('c'));
  EXPECT_EQ(INT32_MAX, f.tell());
  EXPECT_FALSE(f.writeByte('d'));
  EXPECT_EQ(dosWriteFault, f.error());
  EXPECT_EQ(0, f.write("d", 1));
  EXPECT_EQ(dosWriteFault, f.error());
  std::string block = pattern(5000);
  EXPECT_EQ(0, f.write(block.data(), 5000));
  EXPECT_EQ(dosWriteFault, f.error());
  // The refused writes have not harmed what was waiting: the flush writes the three bytes taken
  // earlier, and its success clears the error.
  f.flush();
  EXPECT_EQ(0, f.error());
  EXPECT_EQ(3, fs.written);
  EXPECT_EQ(INT32_MAX, f.tell());
}

// An unbuffered File (no buffer asked for, or none to be had) refuses the
// bytes beyond position 2^31 - 1 as a buffered one does: the same bytes, the
// same errors, the same position afterwards.
TEST(FilePositions, AnUnbufferedFileStopsWhereABufferedOneDoes) {
  struct Case {
    const char* name;
    int64_t length;
    int32_t start;
  } cases[] = {
      {"a file that goes on, from 10 bytes before the limit", int64_t(INT32_MAX) + 1000,
       INT32_MAX - 10},
      {"a file that goes on, from the limit", int64_t(INT32_MAX) + 1000, INT32_MAX},
      {"a file that ends at the limit", INT32_MAX, INT32_MAX - 10},
  };
  struct Outcome {
    std::string bytes;
    uint16_t readError;
    bool readEnd;
    int32_t readAt;
    uint16_t written;
    uint16_t writeError;
    bool byteWritten;
    uint16_t byteError;
    int64_t fileWritten;
  };
  // Goes through the same reading and writing near the limit with or without a buffer, and notes
  // what a caller could see. Each run has a system of its own, since the system's position would
  // otherwise carry over.
  auto run = [](const Case& c, uint32_t bufferSize, bool byBytes) {
    HugeFileSystem fs;
    fs.length = c.length;
    File f;
    EXPECT_TRUE(f.open("F", fileReadWrite, bufferSize));
    Outcome o;
    EXPECT_EQ(c.start, f.seek(c.start, 0));
    // Twenty bytes against the ten that are left at most, so both the read and the write reach
    // across the limit.
    char block[20];
    if (byBytes) {
      for (int i = 0; i < 20; ++i) {
        int16_t byte = f.readByte();
        if (byte < 0) break;
        o.bytes += static_cast<char>(byte);
      }
    } else {
      o.bytes.assign(block, f.read(block, sizeof block));
    }
    o.readError = f.error();
    o.readEnd = f.atEnd();
    // The error would make tell() answer -1, and the position it hides is part of the comparison.
    FileInternals::clearError(f);
    o.readAt = f.tell();
    EXPECT_EQ(c.start, f.seek(c.start, 0));
    // A block that would cross the limit is refused as a whole: none of its 20 bytes is written,
    // though ten would still fit.
    o.written = f.write("0123456789abcdefghij", 20);
    o.writeError = f.error();
    // One place before the last position: 'y' fills it and 'z' is refused. With the block refused
    // before, 'y' is the one byte that reaches the system.
    EXPECT_EQ(INT32_MAX - 1, f.seek(INT32_MAX - 1, 0));
    EXPECT_TRUE(f.writeByte('y'));
    o.byteWritten = f.writeByte('z');
    o.byteError = f.error();
    f.flush();
    o.fileWritten = fs.written;
    return o;
  };
  for (const Case& c : cases) {
    for (bool byBytes : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byBytes ? ", by bytes" : ", by blocks"));
      Outcome buffered = run(c, 4096, byBytes);
      Outcome unbuffered = run(c, 0, byBytes);
      std::string expected;
      for (int64_t i = c.start; i < INT32_MAX; ++i) expected += HugeFileSystem::byteAt(i);
      EXPECT_EQ(expected, buffered.bytes);
      EXPECT_EQ(c.length > INT32_MAX ? dosReadFault : 0, buffered.readError);
      EXPECT_EQ(0, buffered.written);
      EXPECT_EQ(dosWriteFault, buffered.writeError);
      EXPECT_FALSE(buffered.byteWritten);
      EXPECT_EQ(dosWriteFault, buffered.byteError);
      EXPECT_EQ(1, buffered.fileWritten);
      EXPECT_EQ(buffered.bytes, unbuffered.bytes);
      EXPECT_EQ(buffered.readError, unbuffered.readError);
      // An unbuffered block read never says it met the end, wherever the
      // file ends; readByte does.
      if (byBytes) {
        EXPECT_EQ(buffered.readEnd, unbuffered.readEnd);
      }
      EXPECT_EQ(buffered.readAt, unbuffered.readAt);
      EXPECT_EQ(buffered.written, unbuffered.written);
      EXPECT_EQ(buffered.writeError, unbuffered.writeError);
      EXPECT_EQ(buffered.byteWritten, unbuffered.byteWritten);
      EXPECT_EQ(buffered.byteError, unbuffered.byteError);
      EXPECT_EQ(buffered.fileWritten, unbuffered.fileWritten);
    }
  }
}

TEST(FilePositions, ARelativeSeekBeyondTheRangeFails) {
  HugeFileSystem fs;
  fs.length = INT32_MAX;
  File f;
  ASSERT_TRUE(f.open("F", fileRead, 4096));
  ASSERT_EQ(INT32_MAX - 10, f.seek(INT32_MAX - 10, 0));
  ASSERT_EQ('a' + (INT32_MAX - 10) % 26, f.readByte());
  FakeSystem::Calls calls = fs.calls;
  // The File stands at INT32_MAX - 9 after the single read, so the sum is far beyond 32 bits. The
  // File refuses it on its own, as the unchanged seek count shows, and keeps its position.
  EXPECT_EQ(-1, f.seek(INT32_MAX, 1));
  EXPECT_EQ(dosGeneralFailure, f.error());
  EXPECT_EQ(calls.seek, fs.calls.seek);
  EXPECT_EQ(INT32_MAX - 9, f.seek(0, 1));
  // The other end of the range: INT32_MAX - 9 plus INT32_MIN is -10, a place before the start of
  // the file.
  EXPECT_EQ(-1, f.seek(INT32_MIN, 1));
  EXPECT_EQ(dosGeneralFailure, f.error());
}

// --- real files ------------------------------------------------------------------

// The real file services with a clock that moves on by itself, so that an
// open refused for good gives up after ten seconds of its own time, at once.
class RealFilesOwnClock : public System {
 public:
  // Installs itself in the body, after the real system has been fetched, and remembers the system
  // it took over from. The destructor puts that one back, so these objects have to go in the
  // reverse order of their making.
  RealFilesOwnClock() : real(realSystem()) { previous = installSystem(this); }
  ~RealFilesOwnClock() { installSystem(previous); }

  int16_t open(const char* path, uint8_t mode) override {
    // Opens and creates are counted on their way through, so a test can tell a single attempt from
    // a retry. The calls that follow mostly go on to the real system unchanged.
    ++opens;
    return real->open(path, mode);
  }
  int16_t create(const char* path) override {
    ++creates;
    return real->create(path);
  }
  void close(int16_t handle) override { real->close(handle); }
  int32_t read(int16_t handle, void* dest, uint32_t count) override {
    return real->read(handle, dest, count);
  }
  int32_t write(int16_t handle, const void* src, uint32_t count) override {
    return real->write(handle, src, count);
  }
  int32_t seek(int16_t handle, int32_t offset, uint8_t whence) override {
    return real->seek(handle, offset, whence);
  }
  int16_t replaceBegin(const char* path) override { return real->replaceBegin(path); }
  bool commit(int16_t handle) override { return real->commit(handle); }
  bool replaceFinish(int16_t handle, const char* backup) override {
    return real->replaceFinish(handle, backup);
  }
  void replaceAbandon(int16_t handle) override { real->replaceAbandon(handle); }
  bool replaceProbe(const char* path, const char* backup, bool finish) override {
    return real->replaceProbe(path, backup, finish);
  }
  void idle() override { real->idle(); }
  bool refusalMayClear(uint16_t code) override { return real->refusalMayClear(code); }
  const char* failureReason() override { return real->failureReason(); }
  void ownFailure() override { real->ownFailure(); }
  // Each reading moves the clock by one tick, so a wait passes without real time going by.
  uint32_t ticks() override { return tick++; }
  // The product is taken in 64 bits because tick * 65536 would leave 32 bits from tick 65536 on.
  // Reading the seconds does not move the clock, so the value stays 0 as long as nobody has waited
  // for a tick.
  int32_t seconds() override { return static_cast<int32_t>(uint64_t(tick) * 65536 / 1193182); }
  void consoleWrite(int stream, const void* bytes, size_t count) override {
    real->consoleWrite(stream, bytes, count);
  }
  void consoleFlush() override { real->consoleFlush(); }
  bool outputIsTerminal() override { return real->outputIsTerminal(); }
  bool sameFile(const char* first, const char* second) override {
    return real->sameFile(first, second);
  }
  const char* shownName(const char* path) override { return real->shownName(path); }
  const char* environmentValue(const char* name) override {
    return real->environmentValue(name);
  }
  const char* programPath(const char* argv0) override { return real->programPath(argv0); }

  int opens = 0;
  int creates = 0;
  uint32_t tick = 0;

 private:
  // Both pointers belong to others; this class neither makes nor deletes the systems behind them.
  System* real;
  System* previous;
};

class RealFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test's body from running, so nothing is written under an
    // empty root.
    ASSERT_TRUE(dir.create("tsareap-file"));
    root = dir.path();
  }

  std::string at(const std::string& name) const { return root + "/" + name; }

  static void plant(const std::string& path, const std::string& bytes) {
    // Makes the directories on the way as well, so a test can plant a nested file in one call. The
    // stream is binary, so the bytes on the disk are the ones given.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A readable marker instead of an empty string keeps an absent file apart from an empty one.
    if (!in) return "<missing>";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // Declared before the directory, so it is destroyed after it and is the installed system for as
  // long as the test's Files and the directory exist.
  RealFilesOwnClock system;
  ScopedTempDir dir;
  std::string root;
};

TEST_F(RealFileTest, TextModeWritesCrLfToTheDisk) {
  File f;
  ASSERT_TRUE(f.open(at("Out.Txt").c_str(), fileText | fileCreate, 4096));
  f << "one\ntwo\n";
  // The text already holds a CR before its first LF and gets another, so the disk has "3\r\r\n".
  // The result still counts the five bytes given.
  EXPECT_EQ(5, f.write("3\r\n4\n", 5));
  EXPECT_TRUE(f.writeByte('\n'));
  f << "end";
  f.close();
  EXPECT_EQ("one\r\ntwo\r\n3\r\r\n4\r\n\r\nend", contents(at("Out.Txt")));
}

TEST_F(RealFileTest, TextModeReadsLinesUpToTheEndOfTheText) {
  struct Case {
    const char* name;
    std::string disk;
    std::vector<std::pair<std::string, bool>> lines;  // line, atEnd after it
  } cases[] = {
      {"last line without LF", "a\r\nlast", {{"a\n", false}, {"last", true}}},
      {"last line with LF", "a\r\nlast\r\n", {{"a\n", false}, {"last\n", false}, {"", true}}},
      {"0x1A ends the text, the next byte reads on", "b\x1A" "c\r\n",
       {{"b", true}, {"c\n", false}, {"", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same name is planted anew for each row, and opening it for output empties what the row
    // before left there.
    plant(at("In.Txt"), c.disk);
    File f;
    ASSERT_TRUE(f.open(at("In.Txt").c_str(), fileText, 4096));
    for (const auto& line : c.lines) {
      String got;
      f >> got;
      EXPECT_EQ(line.first, std::string(static_cast<const char*>(got)));
      EXPECT_EQ(line.second, f.atEnd());
      EXPECT_EQ(0, f.error());
    }
  }
}

TEST_F(RealFileTest, NamesAreFoundTheWayDosFindsThem) {
  // The names in the table differ from these in case, in the kind of slash and in doubled slashes,
  // and each of them must still lead to one of the two files.
  plant(at("MSGAREAS.TS"), "upper");
  plant(at("Sub/Dir/File.Txt"), "nested");
  struct Case {
    std::string path;
    const char* bytes;
  } cases[] = {
      {at("Msgareas.Ts"), "upper"},
      {at("msgareas.ts"), "upper"},
      {root + "\\Sub\\Dir\\File.Txt", "nested"},
      {root + "\\SUB\\dir/FILE.TXT", "nested"},
      {root + "//Sub\\\\Dir//File.Txt", "nested"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    File f;
    ASSERT_TRUE(f.open(c.path.c_str(), fileDenyNone, 4096));
    char got[16] = {};
    // One byte of the array is not offered to the read, so the zero set at its start remains
    // behind the text.
    EXPECT_EQ(std::strlen(c.bytes), f.read(got, sizeof got - 1));
    EXPECT_STREQ(c.bytes, got);
  }
}

// Waiting cannot make a directory a file: the refusal comes at once.
TEST_F(RealFileTest, OpeningADirectoryIsRefusedWithCode5AtOnce) {
  std::filesystem::create_directories(at("Dir"));
  File f;
  EXPECT_FALSE(f.open(at("Dir").c_str(), fileRead, 4096));
  EXPECT_EQ(dosAccessDenied, f.error());
  EXPECT_EQ(-1, FileInternals::handle(f));
  EXPECT_EQ(1, system.opens);
  // The clock moves only when ticks are read, so second 0 fits a refusal without a long wait; the
  // single open above shows that no second attempt was made.
  EXPECT_EQ(0, system.seconds());
  // Creating has no retry.
  system.opens = 0;
  EXPECT_FALSE(f.open(at("Dir").c_str(), fileCreate, 4096));
  EXPECT_EQ(dosAccessDenied, f.error());
  // Creating goes to create() alone; the refusal does not make the File fall back on an ordinary
  // open.
  EXPECT_EQ(0, system.opens);
  EXPECT_EQ(1, system.creates);
}

TEST_F(RealFileTest, MissingFilesAndDirectoriesGiveTheirCodesAtOnce) {
  // A name not found in a directory that exists and a directory that does not exist have different
  // codes, and neither is a refusal worth waiting for.
  struct Case {
    std::string path;
    uint16_t error;
  } cases[] = {{at("None.Txt"), dosFileNotFound}, {at("NoDir/None.Txt"), dosPathNotFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    system.opens = 0;
    File f;
    EXPECT_FALSE(f.open(c.path.c_str(), fileText, 4096));
    EXPECT_EQ(c.error, f.error());
    EXPECT_EQ(1, system.opens);
  }
}

TEST_F(RealFileTest, CreatingOpeningOrCreatingAppendingAndCutting) {
  plant(at("Old.Dat"), "0123456789");
  File f;
  ASSERT_TRUE(f.open(at("Old.Dat").c_str(), fileCreate | fileReadWrite, 4096));
  // The ten old bytes are gone as soon as the file has been created again, before anything is
  // written.
  EXPECT_EQ(0, f.size());
  f << "abcdefgh";
  EXPECT_EQ(3, f.seek(3, 0));
  // On this binary File an empty text cuts the file at the position, so of the eight letters
  // written the first three remain.
  f << "";
  f.close();
  EXPECT_EQ("abc", contents(at("Old.Dat")));

  // Spelled in lower case on purpose: the append has to find the existing file, as the check of
  // "Old.Dat" afterwards confirms.
  ASSERT_TRUE(f.open(at("old.dat").c_str(), fileWrite | fileAppend, 4096));
  EXPECT_EQ(3, f.tell());
  f << "++";
  f.close();
  EXPECT_EQ("abc++", contents(at("Old.Dat")));

  ASSERT_TRUE(f.open(at("New.Dat").c_str(), fileOpenOrCreate | fileReadWrite, 4096));
  EXPECT_EQ(0, f.size());
  f.close();
  EXPECT_EQ("", contents(at("New.Dat")));
}

TEST_F(RealFileTest, AWriteToAFullDeviceFails) {
  // The device takes an open for writing and then fails each write for lack of space. Where it
  // does not exist the test is skipped and not failed.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* name;
    uint16_t flags;
    uint16_t buffer;
    std::function<bool(File&)> act;  // true when the operation reported success
  } cases[] = {
      {"buffered bytes fail at the flush", fileWrite, 4096,
       [](File& f) {
         // The buffer takes the three bytes and reports success, so the failure can show at the
         // flush alone. The function would also report success if the bytes had not been taken,
         // which makes the test fail in that case too.
         bool taken = f.write("abc", 3) == 3;
         f.flush();
         return !taken || f.error() == 0;
       }},
      {"a block straight through", fileWrite, 4096,
       [](File& f) {
         std::string block = pattern(5000);
         return f.write(block.data(), 5000) == 5000;
       }},
      {"one byte unbuffered", fileWrite, 0, [](File& f) { return f.writeByte('x'); }},
      {"text through operator<< and size()", fileWrite | fileText, 0,
       [](File& f) {
         // A text File has a buffer even with a request of 0, so << itself has nothing to report.
         // size() must flush first, and answers -1 when that fails.
         f << "line\n";
         return f.size() >= 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File f;
    ASSERT_TRUE(f.open("/dev/full", c.flags, c.buffer));
    EXPECT_FALSE(c.act(f));
    EXPECT_EQ(dosDiskFull, f.error());
  }
}

// The word-at-a-time search for the first byte from 0x80 up finds what the
// plain byte loop finds: every length to a few words, every start within a
// word, a high byte at every place (0x80 and 0xFF) and none.
TEST(FirstHigh, FindsWhatThePlainLoopFinds) {
  // The byte-by-byte reference. It returns the end pointer when no byte from 0x80 up is found, and
  // firstHigh has to do the same.
  auto plain = [](const uint8_t* text, size_t count) {
    const uint8_t* end = text + count;
    while (text != end && *text < 0x80) ++text;
    return text;
  };
  uint8_t bytes[64];
  for (size_t start = 0; start < 8; ++start) {
    // The marker byte goes to start + count, which is at most 48 and so inside the array of 64.
    for (size_t count = 0; start + count <= 48; ++count) {
      // The value -1 stands for no high byte at all, where the answer must be the end of the
      // range.
      for (int high = -1; high < int(count); ++high) {
        for (uint8_t value : {uint8_t(0x80), uint8_t(0xFF)}) {
          // 0x7F is the largest byte that must not be found, so a test that lets a carry run from
          // one byte of a word into the next would give itself away.
          memset(bytes, 0x7F, sizeof bytes);
          // A high byte just past the end must not be found.
          bytes[start + count] = 0x80;
          if (high >= 0) bytes[start + size_t(high)] = value;
          const uint8_t* text = bytes + start;
          ASSERT_EQ(plain(text, count), firstHigh(text, count))
              << "start " << start << ", count " << count << ", high at " << high;
        }
      }
    }
  }
}

}  // namespace
