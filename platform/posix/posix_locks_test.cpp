// The locks between runs of the program on the real system. Another run is
// played by a descriptor of this process opened on its own: flock locks of
// two opens of one file exclude each other as those of two processes do.
#include "platform/posix/posix_locks.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_test_fixture.h"
#include "platform/system.h"

namespace posix_test {
namespace {

namespace fs = std::filesystem;

// Another run's lock on the file at path, held until it goes.
class OtherRunsLock {
 public:
  OtherRunsLock(const std::string& path, int operation) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(flock(fd, operation | LOCK_NB), 0) << path;
  }
  ~OtherRunsLock() { ::close(fd); }
  OtherRunsLock(const OtherRunsLock&) = delete;
  OtherRunsLock& operator=(const OtherRunsLock&) = delete;

 private:
  int fd;
};

// True when another run could lock the file at path exclusively now.
bool unlocked(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// An open that holds its file is refused while another run puts a file in
// its place, with a refusal that may clear, and goes through beside a reader;
// one that does not hold its file is never held back. Nothing else that an
// open refuses may clear.
TEST_F(PosixSystemTest, AHeldOpenWaitsOnlyForAnotherRunPuttingAFileInPlace) {
  plant("board", {{"MsgAreas.Ts", "areas"}, {"Dir/", ""}});
  const std::string areas = at("board/MsgAreas.Ts");
  const uint8_t held = 0x40 | dosOpenHeld;
  {
    OtherRunsLock other(areas, LOCK_EX);
    EXPECT_EQ(-1, dosOpen(areas.c_str(), held));
    EXPECT_EQ(dosLockViolation, dosError);
    EXPECT_TRUE(dosRefusalMayClear(dosError));
    int16_t plain = dosOpen(areas.c_str(), 0x40);
    EXPECT_GT(plain, 4);
    dosClose(plain);
  }
  {
    OtherRunsLock other(areas, LOCK_SH);
    int16_t handle = dosOpen(areas.c_str(), held);
    EXPECT_GT(handle, 4);
    // While it is open, no other run locks the file for putting a file there.
    EXPECT_FALSE(unlocked(areas));
    dosClose(handle);
  }
  EXPECT_TRUE(unlocked(areas));
  for (const char* name : {"board/Dir", "board/Missing.Ts"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(-1, dosOpen(at(name).c_str(), held));
    EXPECT_FALSE(dosRefusalMayClear(dosError));
  }
  EXPECT_FALSE(dosRefusalMayClear(dosAccessDenied));
}

// A lock taken on a file that another run has meanwhile put a new file in
// the place of moves to the new file.
TEST_F(PosixSystemTest, ALockFollowsTheNameToTheFileNowThere) {
  plant("board", {{"MsgAreas.Ts", "old"}, {"New.Ts", "new"}});
  const std::string areas = at("board/MsgAreas.Ts");
  int fd = ::open(areas.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(rename(at("board/New.Ts").c_str(), areas.c_str()), 0);
  fd = posix::lockAsNamed(fd, areas.c_str(), O_RDONLY | O_CLOEXEC, true);
  ASSERT_GE(fd, 0);
  char got[8] = {};
  EXPECT_EQ(3, ::read(fd, got, sizeof got));
  EXPECT_STREQ("new", got);
  EXPECT_FALSE(unlocked(areas));
  ::close(fd);
}

// A new file under a temporary name is locked from the moment it has its
// name until its replacement ends.
TEST_F(PosixSystemTest, ATemporaryFileIsLockedWhileInUse) {
  plant("board", {{"MsgAreas.Ts", "old"}});
  int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
  ASSERT_GT(handle, 4);
  std::string temp;
  for (const auto& [name, content] : listing("board")) {
    if (name != "MsgAreas.Ts") temp = name;
  }
  ASSERT_FALSE(temp.empty());
  EXPECT_FALSE(unlocked(at("board/" + temp)));
  dosReplaceAbandon(handle);
  EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "old"}}));
}

// Putting a file in place removes what a stopped run left beside the area
// file and beside the backup under the names the program makes, unless a
// run still holds it; names of other forms stay.
TEST_F(PosixSystemTest, PuttingInPlaceRemovesTheLeftoversOfStoppedRuns) {
  const Tree kept = {{"MsgAreas.Ts-ABC123.tmp", "other"},  {"MsgAreas.Ts-abc12.tmp", "other"},
                     {"MsgAreas.Ts-abc1234.tmp", "other"}, {"MsgAreas.Ts-abc123.tmp.x", "other"},
                     {"Areas.Txt-abc123.tmp", "other"},    {"MsgAreas.Ts-inuse0.tmp", "in use"}};
  Tree before = kept;
  before["MsgAreas.Ts"] = "old";
  before["Msgareas.Bak"] = "older";
  before["MsgAreas.Ts-abc123.tmp"] = "left";
  before["MsgAreas.Ts-zz0099.tmp"] = "left";
  before["Msgareas.Bak-q1w2e3.tmp"] = "left";
  plant("board", before);
  // A name of the area file itself, left by a run stopped in the backup's
  // steps, while this run holds the area file locked.
  ASSERT_EQ(link(at("board/MsgAreas.Ts").c_str(), at("board/Msgareas.Bak-link00.tmp").c_str()), 0);
  OtherRunsLock inUse(at("board/MsgAreas.Ts-inuse0.tmp"), LOCK_EX);
  int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
  ASSERT_GT(handle, 4);
  ASSERT_EQ(3, dosWrite(handle, "new", 3));
  ASSERT_TRUE(dosReplaceFinish(handle, at("board/MSGAREAS.BAK").c_str()));
  Tree after = kept;
  after["MsgAreas.Ts"] = "new";
  after["Msgareas.Bak"] = "old";
  EXPECT_EQ(listing("board"), after);
}

// Another run holding the area file all the time the import waits (ten
// seconds) refuses the putting in place with a refusal that may clear;
// every file stays as it was and the temporary file goes, and the reason
// names the lock. A lock let go during the wait lets the file in.
TEST_F(PosixSystemTest, PuttingInPlaceWaitsForAnotherRunsLock) {
  plant("board", {{"MsgAreas.Ts", "old"}, {"Msgareas.Bak", "older"}});
  const Tree before = listing("board");
  const std::string areas = at("board/MsgAreas.Ts");
  const std::string backup = at("board/Msgareas.Bak");
  {
    OtherRunsLock other(areas, LOCK_SH);
    int16_t handle = dosReplaceBegin(areas.c_str());
    ASSERT_GT(handle, 4);
    ASSERT_EQ(3, dosWrite(handle, "new", 3));
    EXPECT_FALSE(dosReplaceFinish(handle, backup.c_str()));
    EXPECT_EQ(dosLockViolation, dosError);
    // The reason is the lock's, whatever removing the temporary file did.
    EXPECT_STREQ("Held by another run", dosFailureReason());
    EXPECT_EQ(listing("board"), before);
  }
  // A reader in another process that lets go a moment after the wait began.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t reader = fork();
  if (reader == 0) {
    int fd = ::open(areas.c_str(), O_RDONLY);
    flock(fd, LOCK_SH);
    char sign = 1;
    ssize_t ignored = ::write(ready[1], &sign, 1);
    (void)ignored;
    usleep(300000);
    _exit(0);
  }
  char sign;
  ASSERT_EQ(1, ::read(ready[0], &sign, 1));
  int16_t handle = dosReplaceBegin(areas.c_str());
  ASSERT_GT(handle, 4);
  ASSERT_EQ(3, dosWrite(handle, "new", 3));
  EXPECT_TRUE(dosReplaceFinish(handle, backup.c_str()));
  int status;
  waitpid(reader, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "new"}, {"Msgareas.Bak", "old"}}));
}

// A replacement built on the area file as a run read it (a merge) goes in
// place only over that file as it was: where another run put its own file
// there, copied its bytes over it or made one meanwhile, the finish is
// refused, the other run's files stay as they are and the temporary file
// goes. A run that only read the file meanwhile, and a name of the file that
// a stopped run left and this finish removes, change nothing that counts.
TEST_F(PosixSystemTest, AReplacementBuiltOnTheFileAsReadFindsItSoOrGoesNowhere) {
  enum Meanwhile { nothing, replaced, copiedOver, made, read, leftName };
  static const struct {
    const char* what;
    bool board;
    Meanwhile meanwhile;
    bool refused;
    Tree after;
  } cases[] = {
      {"nothing meanwhile",
       true,
       nothing,
       false,
       {{"MsgAreas.Ts", "mine"}, {"Msgareas.Bak", "old."}}},
      {"another run's file put in place",
       true,
       replaced,
       true,
       {{"MsgAreas.Ts", "them"}, {"Msgareas.Bak", "old."}}},
      // The same length, the same inode: the times tell.
      {"another run's bytes copied over a hard-linked file",
       true,
       copiedOver,
       true,
       {{"MsgAreas.Ts", "them"}, {"Msgareas.Bak", "old."}, {"Link.Ts", "them"}}},
      {"an area file made where there was none", false, made, true, {{"MsgAreas.Ts", "them"}}},
      {"no area file before or after", false, nothing, false, {{"MsgAreas.Ts", "mine"}}},
      {"another run reading it",
       true,
       read,
       false,
       {{"MsgAreas.Ts", "mine"}, {"Msgareas.Bak", "old."}}},
      {"a name of the file that a stopped run left",
       true,
       leftName,
       false,
       {{"MsgAreas.Ts", "mine"}, {"Msgareas.Bak", "old."}}},
  };
  const std::string areas = at("board/MsgAreas.Ts");
  const std::string backup = at("board/Msgareas.Bak");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(at("board"));
    plant("board", c.board ? Tree{{"MsgAreas.Ts", "old."}} : Tree{});
    if (c.meanwhile == copiedOver) {
      ASSERT_EQ(link(areas.c_str(), at("board/Link.Ts").c_str()), 0);
      // Its last change lies long past, whatever the clock of file times.
      const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, areas.c_str(), past, 0), 0);
    }
    if (c.meanwhile == leftName) {
      ASSERT_EQ(link(areas.c_str(), at("board/MsgAreas.Ts-link00.tmp").c_str()), 0);
    }
    changedBehindTheProgram();
    int16_t held = c.board ? dosOpen(areas.c_str(), dosOpenHeld | 0x40) : int16_t(-1);
    if (c.board) {
      ASSERT_GT(held, 4);
    }
    int16_t handle = dosReplaceBegin(areas.c_str());
    ASSERT_GT(handle, 4);
    dosReplaceOnlyAsRead(handle, held);
    if (held >= 0) dosClose(held);
    ASSERT_EQ(4, dosWrite(handle, "mine", 4));
    if (c.meanwhile == replaced || c.meanwhile == copiedOver || c.meanwhile == made) {
      int16_t theirs = dosReplaceBegin(areas.c_str());
      ASSERT_GT(theirs, 4);
      ASSERT_EQ(4, dosWrite(theirs, "them", 4));
      ASSERT_TRUE(dosReplaceFinish(theirs, backup.c_str()));
    }
    if (c.meanwhile == read) {
      int16_t reader = dosOpen(areas.c_str(), dosOpenHeld | 0x40);
      char bytes[8];
      EXPECT_EQ(4, dosRead(reader, bytes, sizeof bytes));
      dosClose(reader);
    }
    dosError = 99;
    EXPECT_EQ(!c.refused, dosReplaceFinish(handle, backup.c_str()));
    if (c.refused) {
      EXPECT_EQ(dosAccessDenied, dosError);
      EXPECT_STREQ("Changed by another run while this one read it", dosFailureReason());
    } else {
      EXPECT_EQ(0, dosError);
    }
    EXPECT_EQ(listing("board"), c.after);
  }
}

// In a sticky directory a backup of another owner could be neither replaced
// nor given a second name that could be removed again: the putting in place
// is refused before anything is made.
TEST_F(PosixSystemTest, AStickyDirectoryWithABackupOfAnotherOwnerIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  plant("board", {{"MsgAreas.Ts", "old"}, {"Msgareas.Bak", "older"}});
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(at("board").c_str(), 01777), 0);
  ASSERT_EQ(chown(at("board/MsgAreas.Ts").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(at("board/Msgareas.Bak").c_str(), 12345, 12345), 0);
  ASSERT_EQ(chmod(at("board/Msgareas.Bak").c_str(), 0666), 0);
  const Tree before = listing("board");
  ChildResult child = inChild([&](int report) {
    if (setgid(65534) != 0 || !becomeUser(65534)) return kSkipped;
    int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
    if (handle < 5) return 2;
    if (dosWrite(handle, "new", 3) != 3) return 3;
    bool done = dosReplaceFinish(handle, at("board/Msgareas.Bak").c_str());
    reportLine(report, std::to_string(done) + " " + std::to_string(dosError));
    return 0;
  });
  if (child.status == kSkipped) GTEST_SKIP() << "cannot become nobody";
  ASSERT_EQ(0, child.status);
  EXPECT_EQ("0 5\n", child.report);
  EXPECT_EQ(listing("board"), before);
}

}  // namespace
}  // namespace posix_test
