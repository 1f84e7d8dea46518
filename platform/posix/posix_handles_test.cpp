// The real System's handles on real files: DOS handles and error codes,
// transfers, moves and cuts, and the File above them at 2 GiB.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/buffered_file.h"
#include "platform/platform.h"
#include "platform/posix/posix_test_fixture.h"
#include "platform/system.h"

namespace posix_test {
namespace {

namespace fs = std::filesystem;

// Repeats the number that posix_handles.cpp keeps in its unnamed namespace, so the tests hold the
// value a caller sees and do not follow a change there.
constexpr uint16_t kInvalidAccess = 12;
// Kept in 64 bits so that sums such as kLastPosition + 100 do not overflow an int.
constexpr int64_t kLastPosition = INT32_MAX;

TEST_F(PosixSystemTest, CreateGivesAnEmptyFileOpenForBothDirections) {
  // The create below names this file in another case, so it goes through the path lookup to an
  // existing name and O_TRUNC has contents to remove.
  writeFile(at("Areas.txt"), "old contents");
  // The umask belongs to the whole process. It is put back right after the create, before an
  // assertion can leave the test.
  mode_t saved = umask(027);
  int16_t handle = sys_->create(at("areas.TXT").c_str());
  umask(saved);
  ASSERT_GT(handle, 4);
  struct stat info;
  ASSERT_EQ(fstat(handle, &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(sys_->write(handle, "abc", 3), 3);
  // The write left the position at 3; without this move the read would start behind the bytes just
  // stored.
  EXPECT_EQ(sys_->seek(handle, 0, 0), 0);
  EXPECT_EQ(readAll(handle), "abc");
  sys_->close(handle);

  saved = umask(027);
  handle = sys_->create(at("fresh").c_str());
  umask(saved);
  ASSERT_GT(handle, 4);
  ASSERT_EQ(fstat(handle, &info), 0);
  // open asks for 0666 and the umask 027 takes away group write and everything for others: 0666 &
  // ~027 = 0640. The name is new here, because an existing file keeps the permissions it had.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  sys_->close(handle);
}

// Access in bits 0-1, share bits accepted and without effect, bit 7 keeps
// the handle from a child program.
// A file's length by name, found as dosOpen finds it and told as a move to
// its end tells it, without a descriptor opened; a directory refused as an
// open refuses it, a missing name or directory with the codes of an open.
TEST_F(PosixSystemTest, FileLengthByNameAsAnOpenAndAMoveTellIt) {
  writeFile(at("Areas.txt"), "0123456789");
  writeFile(at("empty"), "");
  ASSERT_EQ(mkdir(at("dir").c_str(), 0755), 0);
  struct Case {
    const char* name;
    int32_t length;
    uint16_t error;
  } cases[] = {
      {"Areas.txt", 10, 0}, {"AREAS.TXT", 10, 0}, {"empty", 0, 0},
      {"dir", -1, dosAccessDenied}, {"missing", -1, dosFileNotFound},
      {"missing/Areas.txt", -1, dosPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dosError = 99;
    EXPECT_EQ(sys_->fileLength(at(c.name).c_str()), c.length);
    EXPECT_EQ(dosError, c.error);
    if (c.length < 0) continue;
    int16_t handle = sys_->open(at(c.name).c_str(), 0x40);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(sys_->seek(handle, 0, 2), c.length);
    sys_->close(handle);
  }
}

// A text that CHECK may read again from its start: a regular file, also as
// standard input redirected from one, but no pipe or device.
TEST_F(PosixSystemTest, OnlyARegularFileReadsAgain) {
  writeFile(at("Areas.txt"), "Number : 1\n");
  int16_t file = sys_->open(at("Areas.txt").c_str(), 0x40);
  ASSERT_GE(file, 0);
  EXPECT_TRUE(sys_->readsAgain(file));
  sys_->close(file);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_FALSE(sys_->readsAgain(static_cast<int16_t>(ends[0])));
  close(ends[0]);
  close(ends[1]);
  int16_t device = sys_->open("/dev/null", 0x40);
  ASSERT_GE(device, 0);
  EXPECT_FALSE(sys_->readsAgain(device));
  sys_->close(device);
}

// A handle's length: a regular file's as fstat() tells it, the position
// left where it stood; a pipe has none (the seek's failure, as a move to the
// end would fail).
TEST_F(PosixSystemTest, HandleLengthLeavesThePositionAndFailsForAPipe) {
  writeFile(at("Areas.txt"), "Number : 1\nDescription : x\n");
  int16_t file = sys_->open(at("Areas.txt").c_str(), 0x40);
  ASSERT_GE(file, 0);
  ASSERT_EQ(sys_->seek(file, 7, 0), 7);
  EXPECT_EQ(sys_->handleLength(file), 27);
  EXPECT_EQ(dosError, 0);
  EXPECT_EQ(sys_->seek(file, 0, 1), 7);
  sys_->close(file);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  int16_t reader = static_cast<int16_t>(fcntl(ends[0], F_DUPFD, 5));
  EXPECT_EQ(sys_->handleLength(reader), -1);
  EXPECT_NE(dosError, 0);
  close(reader);
  close(ends[0]);
  close(ends[1]);
}

// Access in bits 0-1, share bits accepted and without effect, bit 7 keeps
// the handle from a child program.
TEST_F(PosixSystemTest, ModeByte) {
  // The low two bits alone choose the direction: 0xF1 is access 1 with share bits and bit 7 set,
  // so it writes and does not read.
  static const struct {
    uint8_t mode;
    bool reads, writes;
  } cases[] = {
      {0x00, true, false}, {0x01, false, true}, {0x02, true, true},  {0x40, true, false},
      {0x41, false, true}, {0x42, true, true},  {0x12, true, true},  {0x22, true, true},
      {0x32, true, true},  {0x72, true, true},  {0x80, true, false}, {0xC2, true, true},
      {0xF1, false, true},
  };
  writeFile(at("data"), "0123456789");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << int(c.mode));
    int16_t handle = sys_->open(at("data").c_str(), c.mode);
    ASSERT_GT(handle, 4);
    // A second open with the same mode: every open behaves as deny-none.
    int16_t second = sys_->open(at("DATA").c_str(), c.mode);
    EXPECT_GT(second, 4);
    sys_->close(second);

    char byte;
    dosError = 0;
    EXPECT_EQ(sys_->read(handle, &byte, 1), c.reads ? 1 : -1);
    // A transfer against the direction fails with EBADF, the same error as a closed descriptor.
    // failedTransfer asks fcntl whether the descriptor is open, and since it is, the answer must
    // be access denied and not a bad handle.
    EXPECT_EQ(dosError, c.reads ? 0 : dosAccessDenied);
    EXPECT_EQ(sys_->write(handle, "x", 1), c.writes ? 1 : -1);
    EXPECT_EQ(dosError, c.writes ? 0 : dosAccessDenied);
    int descriptorFlags = fcntl(handle, F_GETFD);
    EXPECT_EQ((descriptorFlags & FD_CLOEXEC) != 0, (c.mode & 0x80) != 0);
    sys_->close(handle);
  }
  // Access 3 is refused whatever the upper bits say, and before a file is opened, so there is no
  // handle to close here.
  for (uint8_t mode : {0x03, 0x43, 0x83}) {
    dosError = 0;
    EXPECT_EQ(sys_->open(at("data").c_str(), mode), -1) << int(mode);
    EXPECT_EQ(dosError, kInvalidAccess) << int(mode);
  }
  // Each handle started at 0: the write-only ones wrote at 0, those for both
  // directions behind the byte they read.
  EXPECT_EQ(readFile(at("data")), "xx23456789");
}

TEST_F(PosixSystemTest, HandlesStayAboveTheStandardOnes) {
  writeFile(at("data"), "abc");
  std::string path = at("data");
  std::string created = at("created");
  ChildResult child = inChild([&](int reportFd) {
    // The report pipe must survive; keep it above 4 first.
    int report = fcntl(reportFd, F_DUPFD, 10);
    // With 0 to 4 free, the system hands out the lowest number, 0, to the next open. asDosHandle
    // then has to duplicate it to 5 or above and close the low one. This runs in a child because
    // the test program needs its own standard descriptors.
    for (int fd = 0; fd <= 4; ++fd) close(fd);
    int16_t opened = sys_->open(path.c_str(), 0x40);
    int16_t inheritable = sys_->open(path.c_str(), 0x00);
    int16_t fresh = sys_->create(created.c_str());
    reportLine(report, std::to_string(opened > 4) + std::to_string(inheritable > 4) +
                           std::to_string(fresh > 4));
    char got[4] = {};
    // Reading through the handle shows that the duplicate still works after the low descriptor was
    // closed. The count and the text join to "3abc"; the zeroed fourth byte of the buffer ends the
    // text.
    reportLine(report, std::to_string(sys_->read(opened, got, 3)) + got);
    reportLine(report, std::to_string(sys_->write(fresh, "xyz", 3)));
    return 0;
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, "111\n3abc\n3\n");

  int16_t handle = sys_->open(path.c_str(), 0);
  EXPECT_GT(handle, 4);
  sys_->close(handle);
}

TEST_F(PosixSystemTest, HandleBeyondSixteenBitsIsRefused) {
  writeFile(at("data"), "abc");
  std::string path = at("data");
  ChildResult child = inChild([&](int report) {
    rlimit limit = {40000, 40000};
    // Raising the hard limit may need a privilege. Without it the numbers cannot get high enough,
    // and the child reports a skip instead of a failure.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return kSkipped;
    int fd;
    // The system gives the lowest free number, so once 32767 comes back no lower one is free and
    // the next open gets 32768, one more than a handle can hold.
    do {
      fd = ::open("/dev/null", O_RDONLY);
    } while (fd >= 0 && fd < INT16_MAX);
    if (fd != INT16_MAX) return kSkipped;
    dosError = 0;
    int16_t handle = sys_->open(path.c_str(), 0);
    reportLine(report, std::to_string(handle) + " " + std::to_string(dosError));
    handle = sys_->create(path.c_str());
    reportLine(report, std::to_string(handle) + " " + std::to_string(dosError));
    // Nothing was left open by the refusals.
    reportLine(report, std::to_string(::open("/dev/null", O_RDONLY)));
    return 0;
  });
  if (child.status == kSkipped) GTEST_SKIP() << "cannot raise the descriptor limit";
  EXPECT_EQ(child.status, 0);
  // Both refusals give -1 with code 4, too many open files. The last line is 32768 because
  // asDosHandle closed the descriptor it refused, twice; a leak would make it 32769 or 32770.
  EXPECT_EQ(child.report, "-1 4\n-1 4\n32768\n");
}

// Access denied for a user the permissions apply to (root passes them, so the
// cases run as nobody then).
TEST_F(PosixSystemTest, PermissionsGiveAccessDenied) {
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  plant("locked", {{"inside", "x"}});
  plant("readonly", {{"file", "x"}});
  ASSERT_EQ(chmod(at("locked").c_str(), 0700), 0);
  ASSERT_EQ(chmod(at("readonly/file").c_str(), 0444), 0);
  ASSERT_EQ(chmod(at("readonly").c_str(), 0555), 0);
  const std::string base = root_;
  ChildResult child = inChild([&](int report) {
    if (geteuid() == 0 && (setgid(65534) != 0 || !becomeUser(65534))) return kSkipped;
    static const struct {
      const char* path;
      int mode;  // -1 to create
      uint16_t error;
    } cases[] = {
        {"readonly/file", 1, 5},  {"readonly/FILE", 2, 5}, {"readonly/file", -1, 5},
        {"readonly/new", -1, 5},  {"locked/inside", 0, 5}, {"LOCKED/inside", 0, 5},
        {"locked/inside", -1, 5}, {"readonly/file", 0, 0},
    };
    for (const auto& c : cases) {
      std::string path = base + "/" + c.path;
      dosError = 99;
      int16_t handle = c.mode < 0 ? sys_->create(path.c_str()) : sys_->open(path.c_str(), c.mode);
      if ((handle > 4) != (c.error == 0) || dosError != c.error) {
        reportLine(report, std::string(c.path) + " mode " + std::to_string(c.mode) + ": handle " +
                               std::to_string(handle) + ", code " + std::to_string(dosError));
      }
      sys_->close(handle);
    }
    return 0;
  });
  if (child.status == kSkipped) GTEST_SKIP() << "cannot drop root";
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, "");
  ASSERT_EQ(chmod(at("readonly").c_str(), 0755), 0);
}

TEST_F(PosixSystemTest, ErrorWordFollowsEachPrimitive) {
  writeFile(at("data"), "abc");
  int16_t handle = sys_->open(at("data").c_str(), 2);
  ASSERT_GT(handle, 4);
  char byte;
  const int16_t notOpen = 1234;
  // The empty write has a row of its own because it takes another path: cutAtHandlePosition fails
  // in lseek, then in fstat, and the EBADF of fstat must still come out as a bad handle.
  static const struct {
    const char* what;
    std::function<int32_t(System*, int16_t, char*)> call;
  } primitives[] = {
      {"read", [](System* s, int16_t h, char* b) { return s->read(h, b, 1); }},
      {"write", [](System* s, int16_t h, char* b) { return s->write(h, b, 1); }},
      {"empty write", [](System* s, int16_t h, char* b) { return s->write(h, b, 0); }},
      {"seek", [](System* s, int16_t h, char*) { return s->seek(h, 0, 0); }},
  };
  for (const auto& p : primitives) {
    for (int16_t bad : {notOpen, int16_t(-1)}) {
      dosError = 0;
      EXPECT_EQ(p.call(sys_, bad, &byte), -1) << p.what << " " << bad;
      EXPECT_EQ(dosError, dosBadHandle) << p.what << " " << bad;
    }
    // A success has to clear a stale code. The rows share one handle and build on each other: the
    // read moves it to 1, the write to 2, the cut leaves two bytes, and the seek goes back to 0.
    dosError = 99;
    EXPECT_GE(p.call(sys_, handle, &byte), 0) << p.what;
    EXPECT_EQ(dosError, 0) << p.what;
  }
  // Closing reports nothing, so dosError must keep its value for an open handle as well as for one
  // that is not.
  dosError = 77;
  sys_->close(notOpen);
  EXPECT_EQ(dosError, 77);
  sys_->close(handle);
  EXPECT_EQ(dosError, 77);
  // Shows that the close really released the descriptor, as the unchanged error word could not
  // tell.
  EXPECT_EQ(sys_->read(handle, &byte, 1), -1);
  EXPECT_EQ(dosError, dosBadHandle);
}

TEST_F(PosixSystemTest, FullDiskGivesShortCountWithoutError) {
  int16_t handle = sys_->open("/dev/full", 1);
  if (handle < 0) GTEST_SKIP() << "no /dev/full";
  char bytes[100] = {};
  dosError = 99;
  // The device refuses bytes with ENOSPC. writeHandle leaves its loop with nothing stored and
  // answers 0 with a clear error word, so the caller must compare the count to notice the full
  // disk.
  EXPECT_EQ(sys_->write(handle, bytes, sizeof bytes), 0);
  EXPECT_EQ(dosError, 0);
  // A device has no length to set.
  dosError = 99;
  EXPECT_EQ(sys_->write(handle, bytes, 0), 0);
  EXPECT_EQ(dosError, 0);
  sys_->close(handle);
}

TEST_F(PosixSystemTest, ZeroLengthWriteSetsTheLengthToThePosition) {
  int16_t handle = sys_->create(at("data").c_str());
  ASSERT_GT(handle, 4);
  EXPECT_EQ(sys_->write(handle, "0123456789", 10), 10);
  EXPECT_EQ(sys_->seek(handle, 4, 0), 4);
  dosError = 99;
  EXPECT_EQ(sys_->write(handle, "", 0), 0);
  EXPECT_EQ(dosError, 0);
  EXPECT_EQ(readFile(at("data")), "0123");
  // A move by 0 from the current position reads the position: the cut at 4 shortened the file and
  // left the handle at 4, where the next write continues.
  EXPECT_EQ(sys_->seek(handle, 0, 1), 4);
  EXPECT_EQ(sys_->write(handle, "xy", 2), 2);
  // Beyond the end the file grows to the position.
  EXPECT_EQ(sys_->seek(handle, 8, 0), 8);
  EXPECT_EQ(sys_->write(handle, "", 0), 0);
  // The six bytes "0123xy" grow to the position 8 and the gap reads as zeros. The length is given
  // because the text holds zero bytes.
  EXPECT_EQ(readFile(at("data")), std::string("0123xy\0\0", 8));
  sys_->close(handle);

  handle = sys_->open(at("data").c_str(), 0);
  ASSERT_GT(handle, 4);
  EXPECT_EQ(sys_->seek(handle, 2, 0), 2);
  // A read-only handle has a position and a regular file, so the cut gets as far as the access
  // check, which turns the failed ftruncate into access denied.
  EXPECT_EQ(sys_->write(handle, "", 0), -1);
  EXPECT_EQ(dosError, dosAccessDenied);
  EXPECT_EQ(readFile(at("data")), std::string("0123xy\0\0", 8));
  sys_->close(handle);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  dosError = 99;
  // A pipe has no position, so lseek fails and ftruncate is skipped; fstat then shows that it is
  // no regular file, and the cut counts as done.
  EXPECT_EQ(sys_->write(static_cast<int16_t>(ends[1]), "", 0), 0);
  EXPECT_EQ(dosError, 0);
  close(ends[0]);
  close(ends[1]);
}

// From a position of 10 in a file of 100 bytes; a refused seek leaves the
// position where it was.
TEST_F(PosixSystemTest, SeekStaysWithinThirtyTwoBitPositions) {
  // The rows sit on both sides of the limits. From 10, an offset of INT32_MAX - 10 lands exactly
  // on the last position, while INT32_MAX passes it: the system makes that move and seekHandle
  // takes it back. From the end at 100, INT32_MAX - 100 just fits and INT32_MAX - 99 is one too
  // far.
  static const struct {
    int32_t offset;
    uint8_t whence;
    int64_t result;  // -1 for a refusal
  } cases[] = {
      {0, 0, 0},
      {50, 0, 50},
      {1000, 0, 1000},
      {5, 1, 15},
      {-10, 1, 0},
      {-11, 1, -1},
      {0, 2, 100},
      {-100, 2, 0},
      {-101, 2, -1},
      {25, 2, 125},
      {-1, 0, -1},
      {INT32_MIN, 0, -1},
      {INT32_MAX, 0, kLastPosition},
      {INT32_MAX, 1, -1},
      {INT32_MAX - 10, 1, kLastPosition},
      {INT32_MAX - 100, 2, kLastPosition},
      {INT32_MAX - 99, 2, -1},
      {0, 3, -1},
      {0, 255, -1},
  };
  writeFile(at("data"), std::string(100, 'x'));
  int16_t handle = sys_->open(at("data").c_str(), 2);
  ASSERT_GT(handle, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " from " << int(c.whence));
    ASSERT_EQ(sys_->seek(handle, 10, 0), 10);
    dosError = 99;
    EXPECT_EQ(sys_->seek(handle, c.offset, c.whence), c.result);
    EXPECT_EQ(dosError, c.result < 0 ? dosGeneralFailure : 0);
    // Asks the system directly, so a refusal that answers -1 but leaves the handle moved is
    // caught.
    EXPECT_EQ(lseek(handle, 0, SEEK_CUR), c.result < 0 ? 10 : c.result);
  }
  sys_->close(handle);
  // Moves far beyond the end store nothing, so the length stays at 100.
  EXPECT_EQ(fs::file_size(at("data")), 100u);
}

// The system moves a handle anywhere and reads and writes past 2 GiB; the
// File above it keeps every position within 32 bits. On a real sparse file
// beyond the last position: the end is seen at that position, bytes up to it
// are read and the next one is a read fault, bytes that would pass it are
// refused before they reach the disk, and a file that ends exactly there just
// ends.
TEST_F(PosixSystemTest, FilesStopAtTheLastThirtyTwoBitPosition) {
  int fd = ::open(at("big").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  if (ftruncate(fd, kLastPosition + 100) != 0) {
    ::close(fd);
    GTEST_SKIP() << "the file system holds no file above 2 GiB";
  }
  std::string edge = "0123456789ABCDEFGHIJ";
  // The first ten characters fill the places just below the last position and 'A' stands exactly
  // on it. Reads through File may therefore return "0123456789" and nothing of the letters.
  ASSERT_EQ(pwrite(fd, edge.data(), edge.size(), kLastPosition - 10), 20);

  File reading;
  ASSERT_TRUE(reading.open(at("big").c_str(), fileRead, 4096));
  EXPECT_EQ(reading.size(), kLastPosition);
  char got[100] = {};
  ASSERT_EQ(reading.seek(INT32_MAX - 10, 0), kLastPosition - 10);
  EXPECT_EQ(reading.read(got, sizeof got), 10);
  EXPECT_EQ(std::string(got, 10), "0123456789");
  EXPECT_EQ(reading.error(), dosReadFault);
  EXPECT_EQ(reading.read(got, sizeof got), 0);
  EXPECT_EQ(reading.error(), dosReadFault);
  reading.close();

  File writing;
  ASSERT_TRUE(writing.open(at("big").c_str(), fileReadWrite, 4096));
  ASSERT_EQ(writing.seek(INT32_MAX - 4, 0), kLastPosition - 4);
  // Four places are left before the last position, so eight bytes are refused whole and none is
  // stored in part. The next write of four fits exactly, and the single byte after it is one too
  // many.
  EXPECT_EQ(writing.write("abcdefgh", 8), 0);
  EXPECT_EQ(writing.error(), dosWriteFault);
  EXPECT_EQ(writing.write("abcd", 4), 4);
  EXPECT_FALSE(writing.writeByte('e'));
  EXPECT_EQ(writing.error(), dosWriteFault);
  writing.flush();
  EXPECT_EQ(writing.error(), 0);
  EXPECT_EQ(writing.tell(), kLastPosition);
  writing.close();
  ASSERT_EQ(pread(fd, got, 20, kLastPosition - 10), 20);
  // "abcd" replaced "6789" in the last four places; the letters from the last position on are
  // untouched. The raw descriptor is used because it can read past that position.
  EXPECT_EQ(std::string(got, 20), "012345abcdABCDEFGHIJ");

  // Now the file ends at the last position itself. The same short read must then count as a plain
  // end of file with error 0, unlike the read fault of the longer file above.
  ASSERT_EQ(ftruncate(fd, kLastPosition), 0);
  ::close(fd);
  File ending;
  ASSERT_TRUE(ending.open(at("big").c_str(), fileRead, 4096));
  ASSERT_EQ(ending.seek(INT32_MAX - 4, 0), kLastPosition - 4);
  EXPECT_EQ(ending.read(got, sizeof got), 4);
  EXPECT_EQ(std::string(got, 4), "abcd");
  EXPECT_EQ(ending.read(got, sizeof got), 0);
  EXPECT_EQ(ending.error(), 0);
  EXPECT_TRUE(ending.atEnd());
}

// After every step of long random runs of transfers, moves (refused ones too)
// and cuts, over a file opened, a file created, a read-only file and a
// pending replacement, what the System answers and what it moved agree with
// the handle's position and with a model of the file's bytes.
TEST_F(PosixSystemTest, TransfersMovesAndCutsAgreeWithAModelOfTheFile) {
  struct Opened {
    const char* what;
    std::function<int16_t()> open;
    bool writable;
  };
  writeFile(at("existing"), std::string(5000, 'e'));
  // These functions run later, inside the loop, after the existing file has been written anew;
  // opening here would let one kind see the changes of another.
  const std::vector<Opened> kinds = {
      {"open", [&] { return sys_->open(at("existing").c_str(), 2); }, true},
      {"create", [&] { return sys_->create(at("made").c_str()); }, true},
      {"read-only", [&] { return sys_->open(at("existing").c_str(), 0); }, false},
      {"replacement", [&] { return sys_->replaceBegin(at("replaced").c_str()); }, true},
  };
  // A fixed seed makes the steps the same on each run, so a failing step number can be reached
  // again. The state carries on from one kind to the next, which gives them different steps.
  uint32_t seed = 12345;
  auto next = [&](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (const Opened& kind : kinds) {
    SCOPED_TRACE(kind.what);
    writeFile(at("existing"), std::string(5000, 'e'));
    int16_t handle = kind.open();
    ASSERT_GT(handle, 4);
    bool empty = kind.writable && std::string(kind.what) != "open";
    std::string model = empty ? "" : readFile(at("existing"));
    int64_t position = 0;
    char piece[3000];
    for (int step = 0; step < 2000; ++step) {
      SCOPED_TRACE(step);
      // Of the six values, 0 reads and 1 writes; a quarter of the 2s cut, and the rest of them go
      // with 3, 4 and 5 to the moves. Cuts stay rare, about one step in 24, so the file has time
      // to grow between them.
      uint32_t operation = next(6);
      if (operation == 0) {
        uint16_t count = static_cast<uint16_t>(next(sizeof piece));
        int32_t got = sys_->read(handle, piece, count);
        // Negative when an earlier move went beyond the end: position 6000 in 5000 bytes gives
        // -1000, and the read is then expected to return 0.
        int64_t left = static_cast<int64_t>(model.size()) - position;
        int64_t expected = std::min<int64_t>(count, std::max<int64_t>(0, left));
        ASSERT_EQ(got, expected);
        if (got > 0) {
          ASSERT_EQ(std::string(piece, got), model.substr(position, got));
        }
        position += got;
      } else if (operation == 1) {
        // Runs from 1 to 2999. A count of 0 would be a cut, which has its own branch.
        uint16_t count = static_cast<uint16_t>(1 + next(sizeof piece - 1));
        for (uint16_t i = 0; i < count; ++i) piece[i] = static_cast<char>('a' + next(26));
        int32_t written = sys_->write(handle, piece, count);
        if (!kind.writable) {
          ASSERT_EQ(written, -1);
          ASSERT_EQ(dosError, dosAccessDenied);
        } else {
          ASSERT_EQ(written, count);
          // A write beyond the end leaves a gap that reads as zeros, so the model is filled up to
          // the position first.
          if (model.size() < static_cast<size_t>(position)) model.resize(position, '\0');
          // Replaces just the bytes that exist and lets the rest extend the model: with 5000
          // bytes, 2000 written at 4000 replace 1000 and leave 6000.
          model.replace(position, std::min<size_t>(count, model.size() - position), piece, count);
          position += count;
        }
      } else if (operation == 2 && next(4) == 0) {
        int32_t cut = sys_->write(handle, piece, 0);
        if (!kind.writable) {
          ASSERT_EQ(cut, -1);
          ASSERT_EQ(dosError, dosAccessDenied);
        } else {
          ASSERT_EQ(cut, 0);
          model.resize(position, '\0');
        }
      } else {
        uint8_t whence = static_cast<uint8_t>(next(3));
        int32_t offset = static_cast<int32_t>(next(12000)) - 6000;
        // Random offsets would seldom hit a move to where the handle already stands or one by 0,
        // so both are chosen often. An offset of 0 from the end also takes a separate branch in
        // seekHandle.
        if (whence == 0 && next(2) == 0) offset = static_cast<int32_t>(position);
        if (whence != 0 && next(3) == 0) offset = 0;
        int64_t base = whence == 0 ? 0 : whence == 1 ? position : static_cast<int64_t>(model.size());
        int64_t target = base + offset;
        int32_t answer = sys_->seek(handle, offset, whence);
        // A negative target is the one refusal to expect: 2000 steps of less than 6000 bytes stay
        // far below the last 32-bit position.
        if (target < 0) {
          ASSERT_EQ(answer, -1);
          ASSERT_EQ(dosError, dosGeneralFailure);
        } else {
          ASSERT_EQ(answer, target);
          position = target;
        }
      }
      // Checked after refused operations too, which must leave both position and length alone.
      ASSERT_EQ(lseek(handle, 0, SEEK_CUR), position);
      struct stat info;
      ASSERT_EQ(fstat(handle, &info), 0);
      ASSERT_EQ(static_cast<size_t>(info.st_size), model.size());
    }
    ASSERT_EQ(sys_->seek(handle, 0, 1), position);
    if (std::string(kind.what) == "replacement") {
      // A pending replacement is ended by replaceFinish in place of close; the target name must
      // then hold the model's bytes.
      ASSERT_TRUE(sys_->replaceFinish(handle, nullptr));
      EXPECT_EQ(readFile(at("replaced")), model);
    } else {
      sys_->close(handle);
    }
  }
}

// Transfers go on after signals: one pipe, a slow partner thread and a timer
// that keeps interrupting the blocked calls.
std::atomic<int> interruptions{0};
// The handler may run at a moment when the test is using the counter, so the counter is atomic.
void countInterruption(int) { ++interruptions; }

TEST_F(PosixSystemTest, TransfersGoOnAfterInterruptions) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // A small pipe makes a write of up to 65535 bytes block again and again, which gives the timer
  // blocked calls to interrupt.
  fcntl(ends[1], F_SETPIPE_SZ, 4096);
  std::string data;
  // The added i / 251 shifts the pattern as it goes, so it does not simply repeat after 256 bytes
  // and a lost or doubled piece changes the comparison.
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7 + i / 251);

  sigset_t alarm, previousMask;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  // Zeroed flags mean no SA_RESTART: an interrupted call comes back with EINTR or a part count,
  // and readHandle and writeHandle have to carry on by themselves.
  struct sigaction action = {}, previous;
  action.sa_handler = countInterruption;
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  // The partner is born with the alarm blocked, so the calls under test get it.
  pthread_sigmask(SIG_BLOCK, &alarm, &previousMask);
  std::string received;
  std::thread reader([&] {
    char piece[1500];
    ssize_t n;
    // Slow enough that the pipe is full when most writes begin.
    while ((n = read(ends[0], piece, sizeof piece)) > 0) {
      received.append(piece, n);
      usleep(1000);
    }
  });
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  itimerval every = {{0, 200}, {0, 200}};
  setitimer(ITIMER_REAL, &every, nullptr);
  interruptions = 0;

  for (size_t done = 0; done < data.size();) {
    uint16_t count = static_cast<uint16_t>(std::min<size_t>(65535, data.size() - done));
    int32_t written = sys_->write(static_cast<int16_t>(ends[1]), data.data() + done, count);
    if (written != count) {
      // Records the failure without returning: the thread must still be joined, since destroying a
      // running std::thread ends the program.
      ADD_FAILURE() << "write of " << count << " at " << done << " gave " << written;
      break;
    }
    done += count;
  }
  // The reader's loop ends when read returns 0, which needs the write end closed; joining first
  // would wait forever.
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_EQ(received, data);

  // Now the other way round: a slow writer, the reads interrupted.
  EXPECT_EQ(pipe(ends), 0);
  pthread_sigmask(SIG_BLOCK, &alarm, &previousMask);
  std::thread writer([&] {
    // Twenty pieces of 1000 bytes, with a pause before each so that the reads find the pipe empty
    // and block.
    for (size_t done = 0; done < 20000; done += 1000) {
      usleep(200);
      if (write(ends[1], data.data() + done, 1000) != 1000) break;
    }
    close(ends[1]);
  });
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  received.clear();
  char piece[3000];
  int32_t n;
  while ((n = sys_->read(static_cast<int16_t>(ends[0]), piece, sizeof piece)) > 0) {
    received.append(piece, n);
  }
  // Tells the end of the pipe, 0, from a read that gave up with -1 after a signal.
  EXPECT_EQ(n, 0);
  writer.join();
  close(ends[0]);

  itimerval stop = {};
  // The timer stops before the previous handler returns, because an alarm under the default action
  // would end the test program.
  setitimer(ITIMER_REAL, &stop, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(received, data.substr(0, 20000));
  // Without a single signal the comparisons above would pass and prove nothing about interrupted
  // calls.
  EXPECT_GT(interruptions, 0);
}

}  // namespace
}  // namespace posix_test
