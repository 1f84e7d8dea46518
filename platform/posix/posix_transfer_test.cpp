// The write and copy loops of the POSIX System: parts taken, a signal in the
// midst, a reader gone, and copies from and to positions.
#include "platform/posix/posix_transfer.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "platform/posix/posix_test_fixture.h"

namespace posix_test {
namespace {

std::string contentsOf(int fd) {
  std::string bytes;
  char piece[4096];
  ssize_t got;
  for (off_t at = 0; (got = pread(fd, piece, sizeof piece, at)) > 0; at += got) {
    bytes.append(piece, static_cast<size_t>(got));
  }
  return bytes;
}

class TransferTest : public PosixSystemTest {
 protected:
  int openNew(const char* name) {
    int fd = ::open(at(name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << name;
    return fd;
  }
};

// At the descriptor's position or at one given, the bytes land where asked
// and the position moves only in the first case.
TEST_F(TransferTest, WriteAllAtItsPositionOrAtOneGiven) {
  int fd = openNew("file");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(posix::writeAll(fd, "abcdef", 6), 6u);
  EXPECT_EQ(posix::writeAll(fd, "XY", 2, 1), 2u);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 6);
  EXPECT_EQ(posix::writeAll(fd, "", 0), 0u);
  EXPECT_EQ(contentsOf(fd), "aXYdef");
  ::close(fd);
}

// A pipe that takes the bytes in parts, with a signal breaking in, still gets
// all of them; a write to a reader that is gone stops there and names EPIPE.
TEST_F(TransferTest, WriteAllGoesOnAfterPartsAndSignalsAndNamesWhyItStopped) {
  ChildResult result = inChild([](int report) {
    struct sigaction quiet = {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    sigaction(SIGALRM, &quiet, nullptr);
    int ends[2];
    if (pipe(ends) != 0) return 1;
    pid_t reader = fork();
    if (reader == 0) {
      ::close(ends[1]);
      char piece[1000];
      size_t total = 0;
      ssize_t got;
      while ((got = read(ends[0], piece, sizeof piece)) > 0) {
        total += static_cast<size_t>(got);
        usleep(200);
      }
      _exit(total == 1 << 20 ? 0 : 1);
    }
    ::close(ends[0]);
    itimerval every = {{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every, nullptr);
    std::string bytes(1 << 20, 'x');
    size_t done = posix::writeAll(ends[1], bytes.data(), bytes.size());
    itimerval never = {};
    setitimer(ITIMER_REAL, &never, nullptr);
    ::close(ends[1]);
    int status = 0;
    waitpid(reader, &status, 0);
    reportLine(report, "pipe " + std::to_string(done) + " " +
                           (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "read" : "lost"));
    // Gone: nobody reads the pipe.
    signal(SIGPIPE, SIG_IGN);
    if (pipe(ends) != 0) return 1;
    ::close(ends[0]);
    errno = 0;
    done = posix::writeAll(ends[1], "abc", 3);
    reportLine(report, "gone " + std::to_string(done) + (errno == EPIPE ? " EPIPE" : " other"));
    return 0;
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.report, "pipe 1048576 read\ngone 0 EPIPE\n");
}

// A copy from a position of one file over another, which is cut at its end:
// the target holds those bytes alone, both descriptors at the copy's end.
TEST_F(TransferTest, CopyOverTakesTheRestOfOneFileAndCutsTheOther) {
  int from = openNew("from");
  int to = openNew("to");
  ASSERT_GE(from, 0);
  ASSERT_GE(to, 0);
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(posix::writeAll(from, big.data(), big.size(), 0), big.size());
  ASSERT_EQ(posix::writeAll(to, std::string(300000, '-').data(), 300000, 0), 300000u);
  struct Case {
    off_t fromAt;
    std::string expected;
  } cases[] = {{0, big}, {123, big.substr(123)}, {static_cast<off_t>(big.size()), ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fromAt);
    EXPECT_TRUE(posix::copyOver(from, c.fromAt, to));
    EXPECT_EQ(contentsOf(to), c.expected);
    EXPECT_EQ(lseek(from, 0, SEEK_CUR), static_cast<off_t>(big.size()));
    EXPECT_EQ(lseek(to, 0, SEEK_CUR), static_cast<off_t>(c.expected.size()));
  }
  EXPECT_EQ(posix::copyBytes(from, 0, to, 5), static_cast<int64_t>(big.size()));
  EXPECT_EQ(contentsOf(to).substr(5), big);
  // A copy to a descriptor open for reading alone fails with the write's error.
  int readOnly = ::open(at("to").c_str(), O_RDONLY | O_CLOEXEC);
  errno = 0;
  EXPECT_FALSE(posix::copyOver(from, 0, readOnly));
  EXPECT_EQ(errno, EBADF);
  ::close(readOnly);
  ::close(from);
  ::close(to);
}

}  // namespace
}  // namespace posix_test
