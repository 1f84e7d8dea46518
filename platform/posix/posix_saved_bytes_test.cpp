// Saved bytes: what a later run puts back after a run stopped in the midst of
// a copy over a file, what it leaves alone, and the user's own directory.
#include "platform/posix/posix_saved_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_test_fixture.h"

namespace posix_test {
namespace {

class SavedBytesTest : public PosixSystemTest {
 protected:
  void SetUp() override {
    PosixSystemTest::SetUp();
    const char* before = getenv("TMPDIR");
    hadTmpdir_ = before != nullptr;
    if (hadTmpdir_) oldTmpdir_ = before;
    plant("tmp", {});
    setenv("TMPDIR", at("tmp").c_str(), 1);
    own_ = "tsareap-" + std::to_string(geteuid());
  }
  void TearDown() override {
    if (hadTmpdir_) {
      setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    PosixSystemTest::TearDown();
  }

  // Saves the bytes of the file at relative as a run does before its copy,
  // and leaves them as a run killed then would: open, locked until closed.
  bool save(const std::string& relative, bool inUserDirectory, posix::SavedBytes* saved) {
    posix::PathText target;
    target.assign(at(relative).c_str());
    int from = open(target.text(), O_RDONLY);
    struct stat info;
    bool done = from >= 0 && fstat(from, &info) == 0 &&
                posix::saveBytes(from, info, target, inUserDirectory, saved);
    if (from >= 0) close(from);
    return done;
  }

  bool putBack(const std::string& relative) {
    posix::PathText path;
    path.assign(at(relative).c_str());
    return posix::putBackLeftBytes(path);
  }

  bool hadTmpdir_ = false;
  std::string oldTmpdir_;
  std::string own_;
};

void overwrite(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// A run killed inside its copy: the file half new; the next run puts the old
// bytes back over the same file (its other links see them too) and removes
// them, beside the file or in the user's own directory; a run after that
// finds nothing.
TEST_F(SavedBytesTest, BytesOfAStoppedRunArePutBackOnce) {
  for (bool inUserDirectory : {false, true}) {
    SCOPED_TRACE(inUserDirectory);
    plant("board", {{"MsgAreas.Ts", "old bytes of the area file"}});
    ASSERT_EQ(link(at("board/MsgAreas.Ts").c_str(), at("board/Second.Ts").c_str()), 0);
    posix::SavedBytes saved;
    ASSERT_TRUE(save("board/MsgAreas.Ts", inUserDirectory, &saved));
    overwrite(at("board/MsgAreas.Ts"), "NEW BYTES");
    close(saved.fd);  // the kill
    Tree left = listing("board");
    EXPECT_EQ(left.size(), inUserDirectory ? 2u : 3u);
    EXPECT_TRUE(putBack("board/MsgAreas.Ts"));
    EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "old bytes of the area file"},
                                      {"Second.Ts", "old bytes of the area file"}}));
    EXPECT_EQ(listing("tmp"), inUserDirectory ? (Tree{{own_ + "/", ""}}) : Tree{});
    EXPECT_FALSE(putBack("board/MsgAreas.Ts"));
    std::filesystem::remove_all(at("board"));
  }
}

// Saved bytes that are no leftover of a stopped run for this file stay
// where they are and the file as it is: a run still copying holds them
// locked; a file put under the name since is another file. Saved bytes that
// were never whole (the run was stopped before it touched the file) go.
TEST_F(SavedBytesTest, OnlyLeftoversForTheFileArePutBack) {
  plant("board", {{"MsgAreas.Ts", "old"}});
  posix::SavedBytes living;
  ASSERT_TRUE(save("board/MsgAreas.Ts", false, &living));
  overwrite(at("board/MsgAreas.Ts"), "NEW");
  EXPECT_FALSE(putBack("board/MsgAreas.Ts"));
  EXPECT_EQ(readFile(at("board/MsgAreas.Ts")), "NEW");
  posix::dropSaved(&living);
  EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "NEW"}}));

  posix::SavedBytes replaced;
  ASSERT_TRUE(save("board/MsgAreas.Ts", false, &replaced));
  close(replaced.fd);
  ASSERT_EQ(rename(at("board/MsgAreas.Ts").c_str(), at("board/Other").c_str()), 0);
  plant("board", {{"MsgAreas.Ts", "another file"}});
  EXPECT_FALSE(putBack("board/MsgAreas.Ts"));
  EXPECT_EQ(readFile(at("board/MsgAreas.Ts")), "another file");
  EXPECT_EQ(listing("board").size(), 3u);
  std::filesystem::remove_all(at("board"));

  plant("board", {{"MsgAreas.Ts", "old"}});
  posix::SavedBytes unfinished;
  ASSERT_TRUE(save("board/MsgAreas.Ts", false, &unfinished));
  char never = 0;
  int marked = open(unfinished.name.text(), O_WRONLY);
  ASSERT_EQ(pwrite(marked, &never, 1, 8), 1);
  close(marked);
  close(unfinished.fd);
  EXPECT_FALSE(putBack("board/MsgAreas.Ts"));
  EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "old"}}));
}

// The user's own directory is made closed to others, and used only as a
// directory of the user's own that others cannot enter: a link or an open
// directory under the name sends the program to /var/tmp, or nowhere.
TEST_F(SavedBytesTest, UserDirectoryIsClosedToOthers) {
  posix::PathText dir;
  ASSERT_TRUE(posix::userDirectory(true, &dir));
  std::string name = at("tmp/" + own_);
  EXPECT_EQ(std::string(dir.text()), name);
  struct stat info;
  ASSERT_EQ(lstat(dir.text(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(chmod(name.c_str(), 0755), 0);
  posix::PathText other;
  bool found = posix::userDirectory(false, &other);
  EXPECT_TRUE(!found || std::string(other.text()).rfind("/var/tmp/", 0) == 0) << other.text();
  ASSERT_EQ(rmdir(name.c_str()), 0);
  plant("elsewhere", {});
  ASSERT_EQ(chmod(at("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(symlink(at("elsewhere").c_str(), name.c_str()), 0);
  found = posix::userDirectory(false, &other);
  EXPECT_TRUE(!found || std::string(other.text()).rfind("/var/tmp/", 0) == 0) << other.text();
}

// Each step of a copy over a hard-linked file that can fail, made to fail by
// a file-size limit set once the new file is whole (old and new bytes of
// different lengths), or by a directory under the backup's name: saving the
// old bytes fails, and the copy fails, with the file, its other link and the
// backup as they were and nothing left; a backup that cannot be made lets
// the copy go on, and says so. A failure's reason is that of the step that
// failed, whatever was put back after it.
TEST_F(SavedBytesTest, EachFailingStepOfACopy) {
  static const struct {
    const char* what;
    size_t oldSize, newSize, limit;
    bool backupIsADirectory;
    const char* report;  // the finish, dosError, no backup; after a failure, its reason
  } cases[] = {
      {"the old bytes cannot be saved", 5000, 100, 3000, false, "0 29 0 File too large\n"},
      {"the copy fails", 100, 5000, 3000, false, "0 29 0 File too large\n"},
      {"no backup can be made", 100, 200, 0, true, "1 0 1\n"},
      {"every step goes through", 100, 200, 0, false, "1 0 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string oldBytes(c.oldSize, 'o'), newBytes(c.newSize, 'n');
    plant("board", {{"MsgAreas.Ts", oldBytes}});
    if (c.backupIsADirectory) {
      plant("board/Msgareas.Bak", {});
    } else {
      plant("board", {{"Msgareas.Bak", "older bytes"}});
    }
    ASSERT_EQ(link(at("board/MsgAreas.Ts").c_str(), at("board/Linked.Ts").c_str()), 0);
    const std::string base = root_;
    ChildResult child = inChild([&](int report) {
      int16_t handle = dosReplaceBegin((base + "/board/MsgAreas.Ts").c_str());
      int32_t size = static_cast<int32_t>(newBytes.size());
      if (handle < 0 || dosWrite(handle, newBytes.data(), newBytes.size()) != size ||
          !dosCommit(handle)) {
        return 2;
      }
      if (c.limit != 0) {
        struct rlimit limit = {c.limit, c.limit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      bool done = dosReplaceFinish(handle, (base + "/board/Msgareas.Bak").c_str());
      reportLine(report, std::to_string(done) + " " + std::to_string(dosError) + " " +
                             std::to_string(dosReplaceNoBackup()) +
                             (done ? "" : std::string(" ") + dosFailureReason()));
      return 0;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.report, c.report);
    bool done = child.report[0] == '1';
    Tree expected = {{"MsgAreas.Ts", done ? newBytes : oldBytes},
                     {"Linked.Ts", done ? newBytes : oldBytes}};
    if (c.backupIsADirectory) {
      expected["Msgareas.Bak/"] = "";
    } else {
      expected["Msgareas.Bak"] = done ? oldBytes : "older bytes";
    }
    EXPECT_EQ(listing("board"), expected);
    std::filesystem::remove_all(at("board"));
  }
}

// Putting a file in place removes what stopped runs left under its name in
// the user's own directory, where a new file is made when the file's
// directory takes none: unlocked temporary files of the program's naming.
// A temporary file that a run still holds, names of other forms, and saved
// bytes stay, the saved bytes of another board's area file of the same name
// among them, which the next run of that board still puts back.
TEST_F(SavedBytesTest, PuttingInPlaceRemovesLeftoversInTheUserDirectory) {
  posix::PathText dir;
  ASSERT_TRUE(posix::userDirectory(true, &dir));
  plant("other", {{"MsgAreas.Ts", "the other board's old bytes"}});
  posix::SavedBytes otherBoard;
  ASSERT_TRUE(save("other/MsgAreas.Ts", true, &otherBoard));
  overwrite(at("other/MsgAreas.Ts"), "THE OTHER BOARD'S NEW");
  close(otherBoard.fd);  // a kill in the other board's copy
  const std::string savedName = otherBoard.name.name();
  const Tree kept = {{"MsgAreas.Ts-inuse0.tmp", "in use"},
                     {"MsgAreas.Ts-abc123.tmp.x", "other"},
                     {"MsgAreas.Ts-abc123.sav", "other"},
                     {"Areas.Txt-abc123.tmp", "other"}};
  Tree before = kept;
  before["MsgAreas.Ts-abc123.tmp"] = "left";
  before["MsgAreas.Ts-zz0099.tmp"] = "left";
  plant("tmp/" + own_, before);
  int inUse = open(at("tmp/" + own_ + "/MsgAreas.Ts-inuse0.tmp").c_str(), O_RDONLY);
  ASSERT_EQ(flock(inUse, LOCK_EX | LOCK_NB), 0);
  plant("board", {{"MsgAreas.Ts", "old"}});
  int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
  ASSERT_GT(handle, 4);
  ASSERT_EQ(3, dosWrite(handle, "new", 3));
  ASSERT_TRUE(dosReplaceFinish(handle, at("board/Msgareas.Bak").c_str()));
  close(inUse);
  EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "new"}, {"Msgareas.Bak", "old"}}));
  Tree left = listing("tmp/" + own_);
  ASSERT_EQ(left.count(savedName), 1u);
  left.erase(savedName);
  EXPECT_EQ(left, kept);
  EXPECT_TRUE(putBack("other/MsgAreas.Ts"));
  EXPECT_EQ(readFile(at("other/MsgAreas.Ts")), "the other board's old bytes");
  EXPECT_EQ(listing("tmp/" + own_).count(savedName), 0u);
}

// Two runs copying over one file (here one with a second link) take turns
// on its lock: the second waits for the first, whose saved bytes stand
// under the name the second's would take, and then goes through.
TEST_F(SavedBytesTest, ACopyOverWaitsForAnotherRunsCopy) {
  plant("board", {{"MsgAreas.Ts", "first"}, {"Msgareas.Bak", "older"}});
  const std::string areas = at("board/MsgAreas.Ts");
  ASSERT_EQ(link(areas.c_str(), at("board/Linked.Ts").c_str()), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t other = fork();
  if (other == 0) {
    // The other run, in the midst of its copy: the file locked, its old
    // bytes saved, until it lets go.
    int fd = open(areas.c_str(), O_RDONLY);
    posix::SavedBytes saved;
    bool held = fd >= 0 && flock(fd, LOCK_EX) == 0 && save("board/MsgAreas.Ts", false, &saved);
    char sign = held ? 1 : 0;
    ssize_t ignored = write(ready[1], &sign, 1);
    (void)ignored;
    usleep(300000);
    posix::dropSaved(&saved);
    _exit(0);
  }
  char sign = 0;
  ASSERT_EQ(1, read(ready[0], &sign, 1));
  ASSERT_EQ(1, sign);
  int16_t handle = dosReplaceBegin(areas.c_str());
  ASSERT_GT(handle, 4);
  ASSERT_EQ(6, dosWrite(handle, "second", 6));
  EXPECT_TRUE(dosReplaceFinish(handle, at("board/Msgareas.Bak").c_str())) << dosError;
  int status;
  waitpid(other, &status, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(listing("board"),
            (Tree{{"MsgAreas.Ts", "second"}, {"Linked.Ts", "second"}, {"Msgareas.Bak", "first"}}));
}

// Saved bytes go back under the lock of a run putting a file in place: a run
// that holds it (here, one reading or replacing the file) is waited for, and
// the file is written only once it lets go.
TEST_F(SavedBytesTest, BytesArePutBackUnderTheReplacingLock) {
  plant("board", {{"MsgAreas.Ts", "old bytes of the area file"}});
  const std::string areas = at("board/MsgAreas.Ts");
  posix::SavedBytes saved;
  ASSERT_TRUE(save("board/MsgAreas.Ts", false, &saved));
  overwrite(areas, "NEW BYTES");
  close(saved.fd);  // the kill
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t other = fork();
  if (other == 0) {
    // Another run holding the area file: it must find it unchanged while
    // it holds the lock.
    int fd = open(areas.c_str(), O_RDONLY);
    char sign = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
    ssize_t ignored = write(ready[1], &sign, 1);
    (void)ignored;
    usleep(300000);
    char seen[9] = {};
    ssize_t got = pread(fd, seen, sizeof seen, 0);
    _exit(got == 9 && std::string(seen, 9) == "NEW BYTES" ? 0 : 1);
  }
  char sign = 0;
  ASSERT_EQ(1, read(ready[0], &sign, 1));
  ASSERT_EQ(1, sign);
  EXPECT_TRUE(putBack("board/MsgAreas.Ts"));
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "written while locked";
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "old bytes of the area file"}}));
}

}  // namespace
}  // namespace posix_test
