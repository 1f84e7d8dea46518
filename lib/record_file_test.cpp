/*
 * Drives RecordFile through two small derived classes against a simulated file system, one moving
 * 300-byte records and logging events, the other keeping the base operations. A test stores the
 * starting bytes under one path, opens them, acts, and compares the result, the order of events
 * and the bytes left behind. Every record carries its own index, so one written to the wrong place
 * shows up in the comparison. Where buffered writes should succeed, the record file is closed or
 * destroyed before the stored bytes are compared, because pending data may not have reached the
 * file earlier.
 */
#include "lib/record_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/fake_system.h"

namespace {

const int kSize = 300;
// Must match the path setName builds from the two arguments in Recorder's constructor, since files
// are stored under this name and opened by that path.
const char* kName = "C:\\BBS\\records.dat";

// Record n: 300 bytes of the letter 'A' + n % 26 after the index in two bytes.
std::string record(int n) {
  // The letters repeat after 26 records, so the index bytes tell such records apart: 0 and 26 are
  // both filled with 'A' but start with 0 and 26.
  std::string r(kSize, static_cast<char>('A' + n % 26));
  r[0] = static_cast<char>(n & 0xFF);
  r[1] = static_cast<char>(n >> 8);
  return r;
}

// The upper bound is excluded: records(2, 5) is records 2, 3 and 4, 900 bytes.
std::string records(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += record(i);
  return s;
}

std::string zeros(int n) { return std::string(n * kSize, '\0'); }

// A record file that logs the events it receives into a log that outlives it.
class Recorder final : public RecordFile {
 public:
  explicit Recorder(std::vector<int16_t>* log) : log(log) { setName("C:\\BBS", "records.dat"); }

  // The File:: prefix is needed because RecordFile's one-argument read and write hide the base
  // versions. A short transfer counts as failure, which is how a read past the end is noticed: the
  // seek there succeeds, the read does not.
  bool readCurrent() override { return File::read(data, kSize) == kSize; }
  bool writeCurrent() override { return File::write(data, kSize) == kSize; }
  int16_t recordSize() override { return kSize; }
  void notify(int16_t event) override { log->push_back(event); }

  void hold(int n) { std::memcpy(data, record(n).data(), kSize); }
  std::string held() const { return std::string(reinterpret_cast<const char*>(data), kSize); }

  std::vector<int16_t>* log;
  // Uninitialised until hold or a read fills it, so a test calls hold before it writes. Padding
  // leaves it alone, as RecordFile::write clears a scratch record of its own.
  uint8_t data[kSize];
};

// A record file with only the base operations.
class Plain final : public RecordFile {};

const int16_t O = eventOpen, C = eventClose, R = eventRead, W = eventWrite, S = eventSeek;

class RecordFileTest : public testing::Test {
 protected:
  FakeSystem fs;
  // Outlives the recorders declared in a test body, whose log pointer therefore stays valid
  // through their destruction.
  std::vector<int16_t> events;
};

// On POSIX the name keeps the spelling it was given; DOS proper-cases it.
TEST_F(RecordFileTest, TheFullNameIsDirectoryBackslashNameProperCasedOnDos) {
  // The first two rows differ only in the directory's trailing backslash and must give the same
  // path. A trailing forward slash does not count as one, so the third row gets both.
  struct Case {
    const char* directory;
    const char* name;
    const char* posix;
    const char* dos;
  } cases[] = {
      {"C:\\BBS\\", "MsgAreas.Ts", "C:\\BBS\\MsgAreas.Ts", "C:\\Bbs\\Msgareas.Ts"},
      {"C:\\BBS", "MsgAreas.Ts", "C:\\BBS\\MsgAreas.Ts", "C:\\Bbs\\Msgareas.Ts"},
      {"/home/bbs/", "MSGAREAS.TS", "/home/bbs/\\MSGAREAS.TS", "/Home/Bbs/\\Msgareas.Ts"},
      {"d:\\ts 2\\", "x", "d:\\ts 2\\x", "D:\\Ts 2\\X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.posix);
    Plain f;
    EXPECT_EQ(0, f.getFileName().length());
    f.setName(c.directory, c.name);
    EXPECT_STREQ(onPosix ? c.posix : c.dos, f.getFileName());
  }
}

TEST_F(RecordFileTest, OpenUsesTheFullNameAndReportsFailure) {
  Recorder f(&events);
  EXPECT_FALSE(f.open(fileRead, 4096));
  EXPECT_EQ(dosFileNotFound, f.error());
  EXPECT_STREQ(kName, f.getFileName());
  fs.put(kName, records(0, 2));
  EXPECT_TRUE(f.open(fileRead, 4096));
  EXPECT_EQ(2, f.count());
  // The failed open is logged too, because the event goes out before File's open is tried. No
  // close event appears between the two, as the first attempt left nothing open, and counting
  // sends none.
  EXPECT_EQ((std::vector<int16_t>{O, O}), events);
}

// The operations, their events, their results and the file they leave.
TEST_F(RecordFileTest, OperationsSendTheirEventsAndLeaveTheFile) {
  struct Case {
    const char* name;
    std::string before;  // null-free bytes of the file before; opened 0x44 when empty
    std::function<bool(Recorder&)> act;
    std::vector<int16_t> events;
    bool result;
    std::string after;
  } cases[] = {
      {"write(3) on an empty file pads three zero records", "",
       [](Recorder& f) {
         // Count is 0, so after the write event come a seek to record 0, one write event for each
         // of records 0 to 2, and the seek to record 3.
         f.hold(3);
         return f.write(3);
       },
       {W, S, W, W, W, S}, true, zeros(3) + record(3)},
      {"write(count()) appends", records(0, 2),
       [](Recorder& f) {
         f.hold(2);
         return f.write(2);
       },
       {W, S}, true, records(0, 3)},
      {"write(1) on five records overwrites one", records(0, 5),
       [](Recorder& f) {
         f.hold(9);
         return f.write(1);
       },
       {W, S}, true, record(0) + record(9) + records(2, 5)},
      {"write(2) on 650 bytes overwrites the partial record", records(0, 2) + std::string(50, 'z'),
       [](Recorder& f) {
         // 650 / 300 gives 2 whole records, so index 2 needs no padding. The write starts at byte
         // 600, covers the 50 stray bytes and ends the file at 900.
         f.hold(2);
         return f.write(2);
       },
       {W, S}, true, records(0, 3)},
      {"padding starts over a trailing partial record", records(0, 2) + std::string(50, 'z'),
       [](Recorder& f) {
         f.hold(4);
         return f.write(4);
       },
       {W, S, W, W, S}, true, records(0, 2) + zeros(2) + record(4)},
      {"write(-1) goes to the current position", records(0, 3),
       [](Recorder& f) {
         // Reading record 0 leaves the position at byte 300, so the two writes land on records 1
         // and 2 without a seek event.
         f.read(0);
         f.hold(7);
         return f.write(-1) && f.write(-1);
       },
       {R, S, W, W}, true, record(0) + record(7) + record(7)},
      {"read(0) then read(-1) reads record 1", records(0, 3),
       [](Recorder& f) {
         bool ok = f.read(0) && f.held() == record(0) && f.read(-1);
         return ok && f.held() == record(1);
       },
       {R, S, R}, true, records(0, 3)},
      {"read beyond the last record", records(0, 2),
       [](Recorder& f) { return f.read(2); }, {R, S}, false, records(0, 2)},
      {"read(-2) is no record", records(0, 2),
       [](Recorder& f) { return f.read(-2); }, {R}, false, records(0, 2)},
      {"write(-2) is no record", records(0, 2),
       [](Recorder& f) {
         f.hold(5);
         return f.write(-2);
       },
       {W}, false, records(0, 2)},
      {"write(-32768) is no record", "",
       [](Recorder& f) {
         f.hold(5);
         return f.write(-32768);
       },
       {W}, false, ""},
      {"open on an open file closes it first", records(0, 1),
       [](Recorder& f) { return f.open(fileRead, 4096); }, {C, O}, true, records(0, 1)},
      {"close", records(0, 1),
       [](Recorder& f) {
         f.close();
         return !f.isOpen();
       },
       {C}, true, records(0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem local;
    local.put(kName, c.before);
    std::vector<int16_t> log;
    {
      Recorder f(&log);
      ASSERT_TRUE(f.open(c.before.empty() ? fileCreate | fileDenyNone : fileReadWrite, 4096));
      // Drops the event of the opening above, so the expected lists hold only what the action
      // causes.
      log.clear();
      FakeSystem::Calls calls = local.calls;
      EXPECT_EQ(c.result, c.act(f));
      EXPECT_EQ(c.events, log);
      // Picks out the rows with an index below -1. The row for close also has a single event, but
      // its result is true.
      if (c.events.size() == 1 && !c.result) {
        // No record: not even a look at the file.
        EXPECT_EQ(calls.seek, local.calls.seek);
        EXPECT_EQ(calls.read, local.calls.read);
        EXPECT_EQ(calls.write, local.calls.write);
      }
    }
    // Destruction closes the file, writes what was pending and sends nothing.
    EXPECT_EQ(c.events, log);
    EXPECT_EQ(0u, local.openHandles());
    EXPECT_EQ(c.after, local.text(kName));
  }
}

TEST_F(RecordFileTest, CountsWholeRecordsUpTo32767) {
  struct Case {
    size_t bytes;
    int16_t count;
  } cases[] = {{0, 0},
               {299, 0},
               {300, 1},
               {650, 2},
               {32767u * 300, 32767},
               {32767u * 300 + 299, 32767},
               {32768u * 300, 32767},
               {70000u * 300 + 5, 32767}};
  // The limit matters from 32768 records on, a number that does not fit a signed 16-bit result.
  // The position must still be 0 afterwards, so counting may not move it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    FakeSystem local;
    local.files[kName].assign(c.bytes, 0);
    Recorder f(&events);
    ASSERT_TRUE(f.open(fileRead, 4096));
    EXPECT_EQ(c.count, f.count());
    EXPECT_EQ(0, f.tell());
  }
  Recorder closed(&events);
  EXPECT_EQ(0, closed.count());
}

TEST_F(RecordFileTest, AFileBeyondTheCountIsWrittenAtItsIndexWithoutPadding) {
  fs.files[kName].assign(32768u * 300, 0);
  Recorder f(&events);
  ASSERT_TRUE(f.open(fileReadWrite, 4096));
  f.hold(1);
  // Count reports 32767 although 32768 records exist. That is not less than the index, so no
  // padding starts, and the write replaces the last record at byte 9830100.
  EXPECT_TRUE(f.write(32767));
  f.close();
  EXPECT_EQ(32768u * 300, fs.files[kName].size());
  EXPECT_EQ(record(1), fs.text(kName).substr(32767u * 300));
}

TEST_F(RecordFileTest, ABaseRecordFileHasNoRecords) {
  fs.put(kName, records(0, 3));
  Plain f;
  f.setName("C:\\BBS", "records.dat");
  ASSERT_TRUE(f.open(fileRead, 4096));
  EXPECT_EQ(0, f.count());
  // With a record size of 0 the seek goes to byte 0; the false result comes from the base
  // readCurrent.
  EXPECT_FALSE(f.read(0));
  EXPECT_FALSE(f.write(-1));
  EXPECT_EQ(0, f.recordSize());
  uint8_t untouched[4] = {1, 2, 3, 4};
  f.clearBuffer(untouched);
  EXPECT_EQ(1, untouched[0]);
}

TEST_F(RecordFileTest, ASeekAfterAFailedReadLandsOnItsRecord) {
  fs.put(kName, records(0, 5));
  Recorder f(&events);
  // A buffer of one record, so that every record is a read of its own.
  ASSERT_TRUE(f.open(fileRead, kSize));
  ASSERT_TRUE(f.read(0));
  // Byte 300 is where record 1 starts, so the read of record 0 succeeds and the next one fails.
  fs.readErrorAt = kSize;
  EXPECT_FALSE(f.read(1));
  EXPECT_EQ(dosReadFault, f.error());
  fs.readErrorAt = -1;
  // The failed read leaves no valid current position, so this seek must be absolute, to byte 600.
  // The read(-1) below then shows that the position moved on correctly to record 3.
  EXPECT_TRUE(f.read(2));
  EXPECT_EQ(record(2), f.held());
  EXPECT_TRUE(f.read(-1));
  EXPECT_EQ(record(3), f.held());
}

TEST_F(RecordFileTest, AFailedPaddingWriteEndsTheWriteAtOnce) {
  struct Case {
    const char* name;
    uint16_t buffer;
    size_t capacity;
    int failWriteAt;
    std::vector<int16_t> events;
    // With room for 450 bytes the first padding record fits and the second stores only 150. No
    // list has a second seek event, since the write ends before it goes to record 20.
    size_t stored;
  } cases[] = {
      {"an unbuffered padding record comes out short", 0, 450, 0, {W, S, W, W}, 450},
      {"an unbuffered padding record fails", 0, SIZE_MAX, 2, {W, S, W, W}, 300},
      // 13 records fill 3900 bytes of the buffer; the 14th flushes them.
      {"the flush of buffered padding comes out short", 4096, 1000, 0,
       {W, S, W, W, W, W, W, W, W, W, W, W, W, W, W, W}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem local;
    local.diskCapacity = c.capacity;
    local.failWriteAt = c.failWriteAt;
    std::vector<int16_t> log;
    Recorder f(&log);
    ASSERT_TRUE(f.open(fileCreate | fileDenyNone, c.buffer));
    log.clear();
    f.hold(20);
    EXPECT_FALSE(f.write(20));
    EXPECT_NE(0, f.error());
    EXPECT_EQ(c.events, log);
    EXPECT_EQ(c.stored, local.files[kName].size());
    // Only zeros may be stored: the held record 20 must not follow failed padding.
    EXPECT_EQ(std::string(c.stored, '\0'), local.text(kName));
  }
}

TEST_F(RecordFileTest, AWriteWhoseCountCannotBeTakenPadsNothing) {
  fs.diskCapacity = 100;
  Recorder f(&events);
  ASSERT_TRUE(f.open(fileCreate | fileDenyNone, 4096));
  f.hold(0);
  ASSERT_TRUE(f.write(0));  // waits in the buffer
  events.clear();
  // One pending record does not reach index 5, so write has to count. It must stop at the
  // resulting error, before the seek, or zeroed padding would start at record 0 over the 100 bytes
  // already stored.
  f.hold(5);
  // Counting flushes the pending record, which the disk takes short.
  EXPECT_FALSE(f.write(5));
  EXPECT_EQ(dosDiskFull, f.error());
  EXPECT_EQ((std::vector<int16_t>{W}), events);
  EXPECT_EQ(record(0).substr(0, 100), fs.text(kName));
}

}  // namespace
