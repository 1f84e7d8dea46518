// Why a file failed on POSIX: the words for each cause, and the reason each
// real primitive leaves when it fails, made to fail for real.
#include "platform/posix/posix_reasons.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_test_fixture.h"
#include "platform/system.h"

namespace posix_test {
namespace {

// The causes no test can bring about on any machine (a read-only file
// system, a failing disk, a quota), beside those it can: the words come from
// the error, except where the DOS code says more.
TEST(PosixReasons, WordsForEachCause) {
  static const struct {
    uint16_t code;
    int error;
    const char* reason;
  } cases[] = {
      {dosFileNotFound, ENOENT, "No such file"},
      {dosPathNotFound, ENOENT, "No such directory"},
      {dosPathNotFound, ENOTDIR, "No such directory"},
      {dosPathNotFound, 0, "No such directory"},
      {dosFileNotFound, 0, "No such file"},
      // The program's own refusals, which their messages explain.
      {dosAccessDenied, 0, ""},
      {dosAccessDenied, EACCES, "Permission denied"},
      {dosAccessDenied, EISDIR, "It is a directory"},
      {dosDiskFull, ENOSPC, "The disk is full"},
      {dosAccessDenied, EROFS, "Read-only file system"},
      {dosTooManyFiles, EMFILE, "Too many open files"},
      {dosTooManyFiles, ENFILE, "Too many open files"},
      {dosWriteFault, EFBIG, "File too large"},
      {dosReadFault, EIO, "Input/output error"},
      {dosWriteFault, EIO, "Input/output error"},
      {dosLockViolation, EWOULDBLOCK, "Held by another run"},
      {dosAccessDenied, posix::kSeveralInOtherCase,
       "Several files differ from it only in letter case"},
      // Any other error in the C library's words.
      {dosAccessDenied, EPERM, "Operation not permitted"},
      {dosDiskFull, EDQUOT, "Disk quota exceeded"},
      {dosGeneralFailure, ENAMETOOLONG, "File name too long"},
      {dosGeneralFailure, ELOOP, "Too many levels of symbolic links"},
      {dosBadHandle, EBADF, "Bad file descriptor"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.reason, posix::reasonFor(c.code, c.error))
        << "code " << c.code << ", error " << c.error;
  }
}

// The text is the program's own copy: it stays as it was until the next
// failure sets another.
TEST(PosixReasons, TheReasonIsKeptUntilTheNext) {
  posix::setFailureReason(dosGeneralFailure, EXDEV);
  const char* kept = posix::failureReason();
  EXPECT_STREQ("Invalid cross-device link", kept);
  EXPECT_STREQ("Operation not permitted", posix::reasonFor(dosAccessDenied, EPERM));
  EXPECT_STREQ("Invalid cross-device link", kept);
  posix::setFailureReason(dosFileNotFound, ENOENT);
  EXPECT_STREQ("No such file", posix::failureReason());
  EXPECT_STREQ("No such file", dosFailureReason());
}

// Where the test runs as root, a child that is to meet the permissions
// becomes nobody. False when it cannot.
bool asUnprivileged() { return geteuid() != 0 || (setgid(65534) == 0 && becomeUser(65534)); }

// What each primitive says when it fails for each cause, through the real
// System on real files. Each case runs in a child of its own (so that limits
// and identities it takes stay there), which reports the reason after the
// failure. A case answers whether the primitive failed (or wrote short), or
// kSkipped when the child cannot bring the cause about.
TEST_F(PosixSystemTest, EachFailedPrimitiveSaysWhy) {
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  plant("", {{"present", "abc"},
             {"folder/inside", "x"},
             {"held", "areas"},
             {"board/MsgAreas.Ts", "old"},
             {"closed", "secret"},
             {"readonly/file", "x"}});
  ASSERT_EQ(symlink("nowhere/file", at("dangling").c_str()), 0);
  ASSERT_EQ(chmod(at("closed").c_str(), 0), 0);
  ASSERT_EQ(chmod(at("readonly").c_str(), 0555), 0);
  // Another run holds "held" while it puts a new file in its place.
  int other = ::open(at("held").c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);

  const std::string base = root_ + "/";
  System* sys = sys_;
  auto opens = [sys, base](const char* name, uint8_t mode) {
    return [=] { return sys->open((base + name).c_str(), mode) < 0; };
  };
  auto creates = [sys, base](const char* name) {
    return [=] { return sys->create((base + name).c_str()) < 0; };
  };
  auto begins = [sys, base](const char* name) {
    return [=] { return sys->replaceBegin((base + name).c_str()) < 0; };
  };
  // A replacement begun, written and then put in place after change() has
  // altered the directory under it.
  auto finishes = [sys, base](const char* name, const char* backup, std::function<void()> change) {
    return [=] {
      int16_t handle = sys->replaceBegin((base + name).c_str());
      if (handle < 0 || sys->write(handle, "new", 3) != 3) return false;
      change();
      return !sys->replaceFinish(handle, backup != nullptr ? (base + backup).c_str() : nullptr);
    };
  };
  static const char kBytes[100] = {};
  const struct Case {
    const char* what;
    std::function<int()> fail;
    const char* reason;
  } cases[] = {
      {"a missing file", opens("absent", 0), "No such file"},
      {"a missing file, to write", opens("absent", 2), "No such file"},
      {"a missing directory", opens("nowhere/absent", 0), "No such directory"},
      {"a missing directory, to create", creates("nowhere/new"), "No such directory"},
      {"a missing directory, to replace", begins("nowhere/new"), "No such directory"},
      {"a file on the way", opens("present/inside", 0), "No such directory"},
      {"a link into a missing directory, to create", creates("dangling"), "No such directory"},
      {"a link into a missing directory, to replace", begins("dangling"), "No such directory"},
      {"a drive letter", opens("C:\\MSGAREAS.TS", 0), "No such directory"},
      {"a directory, to read", opens("folder", 0), "It is a directory"},
      {"a directory, to write", opens("folder", 1), "It is a directory"},
      {"a directory, to create", creates("folder"), "It is a directory"},
      {"a directory, to replace", begins("folder"), "It is a directory"},
      {"the lock of another run", opens("held", dosOpenHeld), "Held by another run"},
      {"a file closed to the user",
       [=] { return asUnprivileged() ? opens("closed", 0)() : kSkipped; }, "Permission denied"},
      {"a directory closed to new files",
       [=] { return asUnprivileged() ? creates("readonly/new")() : kSkipped; },
       "Permission denied"},
      {"a new file to replace where none can be made",
       [=] { return asUnprivileged() ? begins("readonly/new")() : kSkipped; }, "Permission denied"},
      {"a full disk",
       [sys] {
         int16_t handle = sys->open("/dev/full", 1);
         if (handle < 0) return kSkipped;
         return sys->write(handle, kBytes, sizeof kBytes) == 0 ? 1 : 0;
       },
       "The disk is full"},
      {"too many open files",
       [=] {
         rlimit limit = {16, 16};
         if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return kSkipped;
         while (::open("/dev/null", O_RDONLY) >= 0) {
         }
         return opens("present", 0)() ? 1 : 0;
       },
       "Too many open files"},
      // A limit so low that no descriptor is left above the standard ones
      // and the handles DOS keeps for itself.
      {"an open-file limit below the first handle",
       [=] {
         rlimit limit = {4, 4};
         if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return kSkipped;
         return opens("present", 0)() ? 1 : 0;
       },
       "Too many open files"},
      {"a file larger than the user may write",
       [=] {
         signal(SIGXFSZ, SIG_IGN);
         rlimit limit = {10, 10};
         if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return kSkipped;
         int16_t handle = sys->create((base + "large").c_str());
         return handle >= 0 && sys->write(handle, kBytes, sizeof kBytes) < 0 ? 1 : 0;
       },
       "File too large"},
      // The putting in place fails, and the temporary file goes after it.
      {"a directory where the new file was to go",
       finishes("fresh", nullptr,
                [base] { std::filesystem::create_directories(base + "fresh/full"); }),
       "It is a directory"},
      {"a backup in a missing directory",
       finishes("board/MsgAreas.Ts", "nowhere/Msgareas.Bak", [] {}), "No such directory"},
      {"a backup under the name of a directory", finishes("board/MsgAreas.Ts", "folder", [] {}),
       "It is a directory"},
  };
  for (const Case& c : cases) {
    ChildResult child = inChild([&](int report) {
      // A reason no case gives, so that none passes on what came before.
      posix::setFailureReason(dosGeneralFailure, EXDEV);
      int failed = c.fail();
      if (failed == kSkipped) return kSkipped;
      reportLine(report, std::string(failed ? "failed: " : "went through: ") + dosFailureReason());
      return 0;
    });
    if (child.status == kSkipped) {
      std::cout << "[ SKIPPED  ] " << c.what << ": the cause cannot be made here\n";
      continue;
    }
    EXPECT_EQ(0, child.status) << c.what;
    EXPECT_EQ(std::string("failed: ") + c.reason + "\n", child.report) << c.what;
  }
  ::close(other);
  // Nothing was made or left: no temporary file beside the area file or in
  // the directory that was to take the new file.
  ASSERT_EQ(chmod(at("readonly").c_str(), 0755), 0);
  ASSERT_EQ(chmod(at("closed").c_str(), 0644), 0);
  EXPECT_EQ(listing(""), (Tree{{"present", "abc"},
                               {"folder/", ""},
                               {"folder/inside", "x"},
                               {"held", "areas"},
                               {"board/", ""},
                               {"board/MsgAreas.Ts", "old"},
                               {"closed", "secret"},
                               {"readonly/", ""},
                               {"readonly/file", "x"},
                               {"large", std::string(10, '\0')},
                               {"fresh/", ""},
                               {"fresh/full/", ""},
                               {"dangling", "<missing>"}}));
}

// What goes right after a failure, and what fails on the way inside a
// primitive that goes right, leave the reason of the failure as it was: the
// message that reports the failure may come after both.
TEST_F(PosixSystemTest, TheReasonOutlivesWhatGoesRight) {
  plant("board", {{"MsgAreas.Ts", "old"}, {"Msgareas.Bak/", ""}});
  ASSERT_EQ(link(at("board/MsgAreas.Ts").c_str(), at("board/Linked.Ts").c_str()), 0);
  ASSERT_LT(sys_->open(at("absent").c_str(), 0), 0);
  ASSERT_STREQ("No such file", dosFailureReason());

  int16_t handle = sys_->open(at("board/MsgAreas.Ts").c_str(), dosOpenHeld);
  ASSERT_GT(handle, 4);
  char bytes[8];
  EXPECT_EQ(3, sys_->read(handle, bytes, sizeof bytes));
  EXPECT_EQ(0, sys_->seek(handle, 0, 0));
  sys_->close(handle);
  EXPECT_FALSE(sys_->sameFile(at("nowhere/a").c_str(), at("nowhere/b").c_str()));
  sys_->shownName(at("nowhere/a").c_str());
  // A file with a second link is copied over in place; the backup, a
  // directory, cannot be made, and the replacement goes on without it.
  handle = sys_->replaceBegin(at("board/MsgAreas.Ts").c_str());
  ASSERT_GT(handle, 4);
  EXPECT_EQ(3, sys_->write(handle, "new", 3));
  EXPECT_TRUE(sys_->commit(handle));
  EXPECT_TRUE(sys_->replaceFinish(handle, at("board/Msgareas.Bak").c_str()));
  EXPECT_TRUE(sys_->replaceNoBackup());
  // An abandoned replacement, and a close of no open handle.
  handle = sys_->replaceBegin(at("board/Other.Ts").c_str());
  ASSERT_GT(handle, 4);
  sys_->replaceAbandon(handle);
  sys_->close(1234);
  EXPECT_STREQ("No such file", dosFailureReason());
  EXPECT_EQ(listing("board"),
            (Tree{{"MsgAreas.Ts", "new"}, {"Linked.Ts", "new"}, {"Msgareas.Bak/", ""}}));
}

}  // namespace
}  // namespace posix_test
