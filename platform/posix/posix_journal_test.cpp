// The journal of a rewrite in place: what a later run puts back after a run
// stopped in its midst, what it leaves alone or removes, where the journal
// lives whatever $TMPDIR says, and who on a group board may use it.
#include "platform/posix/posix_journal.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_test_fixture.h"
#include "tests/support/program_run.h"

namespace posix_test {
namespace {

class JournalTest : public PosixSystemTest {
 protected:
  void SetUp() override {
    PosixSystemTest::SetUp();
    const char* before = getenv("TMPDIR");
    hadTmpdir_ = before != nullptr;
    if (hadTmpdir_) oldTmpdir_ = before;
    plant("tmp", {});
    plant("var", {});
    setenv("TMPDIR", at("tmp").c_str(), 1);
    base_ = at("var");
    posix::journalBase = base_.c_str();
    own_ = "tsareap-" + std::to_string(geteuid());
  }
  void TearDown() override {
    posix::journalBase = "/var/tmp";
    if (hadTmpdir_) {
      setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    PosixSystemTest::TearDown();
  }

  // A run that saved the old bytes of the files at relatives (the first the
  // one the journal is named after) and was killed once the journal was
  // whole: the journal stays, its lock gone.
  bool stoppedRun(std::initializer_list<std::string> relatives, bool away,
                  std::string* name = nullptr) {
    posix::Journal journal;
    bool first = true;
    for (const std::string& relative : relatives) {
      posix::PathText path;
      path.assign(at(relative).c_str());
      struct stat info;
      if (stat(path.text(), &info) != 0) return false;
      if (first && posix::beginJournal(path, info, away, &journal).code != 0) return false;
      first = false;
      if (posix::saveInJournal(&journal, path, info).code != 0) return false;
    }
    if (posix::sealJournal(&journal).code != 0) return false;
    if (name != nullptr) *name = journal.name.text();
    close(journal.fd);
    return true;
  }

  posix::Recovery recover(const std::string& relative) {
    posix::PathText path;
    path.assign(at(relative).c_str());
    return posix::recoverFile(path, nullptr);
  }

  bool hadTmpdir_ = false;
  std::string oldTmpdir_;
  std::string base_;
  std::string own_;
};

void overwrite(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// A run killed inside its copy over the area file, or over its backup too:
// the next run puts every file of the journal back (other links see it too)
// and removes the journal, beside the file or under the journal's base,
// whatever $TMPDIR says then; a run after that finds nothing.
TEST_F(JournalTest, AStoppedRunsFilesArePutBackOnce) {
  for (bool away : {false, true}) {
    SCOPED_TRACE(away);
    plant("board", {{"MsgAreas.Ts", "old bytes of the area file"}, {"MsgAreas.Bak", "older"}});
    ASSERT_EQ(link(at("board/MsgAreas.Ts").c_str(), at("board/Second.Ts").c_str()), 0);
    ASSERT_TRUE(away ? stoppedRun({"board/MsgAreas.Ts", "board/MsgAreas.Bak"}, true)
                     : stoppedRun({"board/MsgAreas.Ts"}, false));
    overwrite(at("board/MsgAreas.Ts"), "NEW BYTES");
    overwrite(at("board/MsgAreas.Bak"), "old bytes of");
    EXPECT_EQ(listing("board").size(), away ? 3u : 4u);
    if (away) unsetenv("TMPDIR");
    EXPECT_EQ(recover("board/MsgAreas.Ts"), posix::Recovery::putBack);
    EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "old bytes of the area file"},
                                      {"Second.Ts", "old bytes of the area file"},
                                      {"MsgAreas.Bak", away ? "older" : "old bytes of"}}));
    EXPECT_EQ(listing("var"), away ? (Tree{{own_ + "/", ""}}) : Tree{});
    EXPECT_EQ(listing("tmp"), Tree{});
    EXPECT_EQ(recover("board/MsgAreas.Ts"), posix::Recovery::nothing);
    setenv("TMPDIR", at("tmp").c_str(), 1);
    std::filesystem::remove_all(at("board"));
  }
}

// Journals that are no leftover of a stopped run for this file stay and the
// file as it is: a run still copying holds its journal locked; a file put
// under the name since is another file. A journal that was never whole (the
// run was stopped before it touched the file) goes, and so does a name of
// the journal's that holds no journal at all.
TEST_F(JournalTest, OnlyAStoppedRunsWholeJournalForTheFileIsPutBack) {
  plant("board", {{"MsgAreas.Ts", "old"}});
  posix::PathText path;
  path.assign(at("board/MsgAreas.Ts").c_str());
  struct stat info;
  ASSERT_EQ(stat(path.text(), &info), 0);
  posix::Journal living;
  ASSERT_EQ(posix::beginJournal(path, info, false, &living).code, 0);
  ASSERT_EQ(posix::saveInJournal(&living, path, info).code, 0);
  ASSERT_EQ(posix::sealJournal(&living).code, 0);
  overwrite(path.text(), "NEW");
  EXPECT_EQ(recover("board/MsgAreas.Ts"), posix::Recovery::nothing);
  EXPECT_EQ(readFile(path.text()), "NEW");
  ASSERT_EQ(posix::endJournal(&living).code, 0);
  EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "NEW"}}));

  ASSERT_TRUE(stoppedRun({"board/MsgAreas.Ts"}, false));
  ASSERT_EQ(rename(path.text(), at("board/Other").c_str()), 0);
  plant("board", {{"MsgAreas.Ts", "another file"}});
  EXPECT_EQ(recover("board/MsgAreas.Ts"), posix::Recovery::nothing);
  EXPECT_EQ(readFile(path.text()), "another file");
  EXPECT_EQ(listing("board").size(), 3u);
  std::filesystem::remove_all(at("board"));

  plant("board", {{"MsgAreas.Ts", "old"}});
  ASSERT_EQ(stat(path.text(), &info), 0);
  posix::Journal unfinished;
  ASSERT_EQ(posix::beginJournal(path, info, false, &unfinished).code, 0);
  ASSERT_EQ(posix::saveInJournal(&unfinished, path, info).code, 0);
  close(unfinished.fd);
  EXPECT_EQ(recover("board/MsgAreas.Ts"), posix::Recovery::nothing);
  EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "old"}}));
}

// A name of the journal's that another run holds, or that holds whatever
// another user planted there, does not block the next run: it takes the next
// slot, and the run after it finds the journal there.
TEST_F(JournalTest, ANamePlantedUnderTheJournalsNameTakesTheNextSlot) {
  plant("board", {{"MsgAreas.Ts", "old"}});
  posix::PathText path;
  path.assign(at("board/MsgAreas.Ts").c_str());
  struct stat info;
  ASSERT_EQ(stat(path.text(), &info), 0);
  posix::Journal first;
  ASSERT_EQ(posix::beginJournal(path, info, false, &first).code, 0);
  const std::string planted = first.name.text();
  posix::dropJournal(&first);
  // Whole to the eye of a run that makes a journal, which leaves it alone.
  writeFile(planted, std::string("TSAREAP\x1A\x01\x01\0\0\0\0\0\0 planted", 24));
  std::string name;
  ASSERT_TRUE(stoppedRun({"board/MsgAreas.Ts"}, false, &name));
  EXPECT_NE(name, planted);
  overwrite(path.text(), "NEW");
  EXPECT_EQ(recover("board/MsgAreas.Ts"), posix::Recovery::putBack);
  EXPECT_EQ(readFile(path.text()), "old");
  // The planted name held no whole journal, and went with the run's search.
  EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "old"}}));
}

// Where the file's directory takes no new file, the journal lives under its
// base, never where that base lives in memory: the rewrite is refused with
// the reason, nothing made.
TEST_F(JournalTest, AJournalIsNeverMadeInMemory) {
  if (geteuid() != 0) GTEST_SKIP() << "only root mounts a file system in memory";
  ASSERT_EQ(mount("none", base_.c_str(), "tmpfs", 0, "size=64k"), 0) << "cannot mount";
  plant("board", {{"MsgAreas.Ts", "old"}});
  struct stat info;
  ASSERT_EQ(stat(at("board/MsgAreas.Ts").c_str(), &info), 0);
  posix::Failure failure = posix::journalPlaceReady(info);
  posix::setFailureReason(failure.code, failure.error);
  std::string reason = dosFailureReason();
  Tree inside = listing("var");
  umount(base_.c_str());
  EXPECT_EQ(failure.code, dosAccessDenied);
  EXPECT_EQ(reason, base_ + " lives in memory, where saved bytes would not outlive a power cut");
  EXPECT_EQ(inside, Tree{});
}

// A group board: two members of one group, and a user outside it who may
// read the area file. Member A's import was killed inside its copy over the
// area file (it belongs to a third member, so it is copied over), beside it
// and, where the directory takes no new file, in the group's directory under
// the base. The outsider's run is refused and changes nothing; member B's run
// puts the file back and removes the journal.
TEST_F(JournalTest, AnyMemberPutsBackAnothersJournal) {
  if (geteuid() != 0) GTEST_SKIP() << "only root runs as users of its choice";
  constexpr gid_t kGroup = 64990;
  constexpr uid_t kOwner = 64991, kMemberA = 64992, kMemberB = 64993, kOutsider = 64994;
  for (bool away : {false, true}) {
    SCOPED_TRACE(away);
    plant("board", {{"MsgAreas.Ts", "old bytes"}});
    const std::string areas = at("board/MsgAreas.Ts");
    ASSERT_EQ(chown(areas.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(chmod(areas.c_str(), 0664), 0);
    ASSERT_EQ(chown(at("board").c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(at("board").c_str(), away ? 0755 : 02775), 0);
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(base_.c_str(), 01777), 0);
    auto as = [&](uid_t user, bool member, const std::function<std::string()>& body) {
      ChildResult child = inChild([&](int report) {
        gid_t groups[1] = {kGroup};
        if (setgroups(member ? 1 : 0, groups) != 0 || setgid(user) != 0 || !becomeUser(user)) {
          return kSkipped;
        }
        reportLine(report, body());
        return 0;
      });
      EXPECT_EQ(child.status, 0);
      return child.report;
    };
    EXPECT_EQ(as(kMemberA, true, [&] {
                bool done = stoppedRun({"board/MsgAreas.Ts"}, away);
                overwrite(areas, "NEW BYTES, HALF");
                return std::string(done ? "stopped" : "failed");
              }),
              "stopped\n");
    auto recovery = [&] {
      posix::Recovery found = recover("board/MsgAreas.Ts");
      if (found != posix::Recovery::refused) return std::to_string(static_cast<int>(found));
      posix::setFailureReason(dosAccessDenied, errno);
      return std::string("refused: ") + dosFailureReason();
    };
    EXPECT_EQ(as(kOutsider, false, recovery),
              "refused: Left half written by a stopped run of another user\n");
    EXPECT_EQ(readFile(areas), "NEW BYTES, HALF");
    EXPECT_EQ(as(kMemberB, true, recovery), "1\n");
    EXPECT_EQ(readFile(areas), "old bytes");
    EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "old bytes"}}));
    Tree left = listing("var");
    EXPECT_EQ(left, away ? (Tree{{"tsareap-g" + std::to_string(kGroup) + "/", ""}}) : Tree{});
    std::filesystem::remove_all(at("board"));
    std::filesystem::remove_all(base_ + "/tsareap-g" + std::to_string(kGroup));
  }
}

// The user's own directory for new files is made closed to others, and used
// only as a directory of the user's own that others cannot enter: a link or
// an open directory under the name sends the program to the journal's base,
// or nowhere.
TEST_F(JournalTest, UserDirectoryIsClosedToOthers) {
  posix::PathText dir;
  ASSERT_TRUE(posix::userDirectory(true, &dir));
  std::string name = at("tmp/" + own_);
  EXPECT_EQ(std::string(dir.text()), name);
  struct stat info;
  ASSERT_EQ(lstat(dir.text(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(chmod(name.c_str(), 0755), 0);
  posix::PathText other;
  EXPECT_TRUE(posix::userDirectory(false, &other) == false || base_ + "/" + own_ == other.text())
      << other.text();
  ASSERT_EQ(rmdir(name.c_str()), 0);
  plant("elsewhere", {});
  ASSERT_EQ(chmod(at("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(symlink(at("elsewhere").c_str(), name.c_str()), 0);
  EXPECT_TRUE(posix::userDirectory(true, &other));
  EXPECT_EQ(base_ + "/" + own_, other.text());
}

// Each step of a copy over a file that can fail, made to fail by a
// file-size limit set once the new file is whole (old and new bytes of
// different lengths), or by a directory under the backup's name: saving the
// old bytes fails, the copy of the backup or of the new bytes fails, with the
// file, its other link and the backup as they were and nothing left; a backup
// that cannot be made lets the copy go on, and says so. A failure's reason is
// that of the step that failed, whatever was put back after it. Both in a
// directory that takes new files (the area file has a second link) and in one
// that takes none (the backup rewritten in place through the journal).
TEST_F(JournalTest, EachFailingStepOfACopyLeavesBothFilesAsTheyWere) {
  static const struct {
    const char* what;
    bool away;
    size_t oldSize, newSize, backupSize, limit;
    bool backupIsADirectory;
    const char* report;  // the finish, dosError, no backup; after a failure, its reason
  } cases[] = {
      {"the old bytes cannot be saved", false, 5000, 100, 10, 3000, false,
       "0 29 0 File too large\n"},
      {"the copy fails", false, 100, 5000, 10, 3000, false, "0 29 0 File too large\n"},
      {"no backup can be made", false, 100, 200, 0, 0, true, "1 0 1\n"},
      {"every step goes through", false, 100, 200, 10, 0, false, "1 0 0\n"},
      {"away: the old bytes cannot be saved", true, 5000, 100, 10, 3000, false,
       "0 29 0 File too large\n"},
      {"away: the copy fails", true, 100, 5000, 10, 3000, false, "0 29 0 File too large\n"},
      {"away: no backup can be made", true, 100, 200, 0, 0, true, "1 0 1\n"},
      {"away: every step goes through", true, 100, 200, 10, 0, false, "1 0 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.away && geteuid() != 0) continue;  // only root runs as another user
    const std::string oldBytes(c.oldSize, 'o'), newBytes(c.newSize, 'n'),
        backupBytes(c.backupSize, 'b');
    plant("board", {{"MsgAreas.Ts", oldBytes}});
    if (c.backupIsADirectory) {
      plant("board/MsgAreas.Bak", {});
    } else {
      plant("board", {{"MsgAreas.Bak", backupBytes}});
    }
    if (!c.away) {
      ASSERT_EQ(link(at("board/MsgAreas.Ts").c_str(), at("board/Linked.Ts").c_str()), 0);
    }
    const std::string base = root_;
    if (c.away) {
      // The run's user may write the files but make none in their directory.
      ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
      ASSERT_EQ(chmod(base_.c_str(), 01777), 0);
      ASSERT_EQ(chmod(at("tmp").c_str(), 01777), 0);
      for (const char* name : {"board/MsgAreas.Ts", "board/MsgAreas.Bak"}) {
        ASSERT_EQ(chown(at(name).c_str(), kNobody, kNobody), 0);
      }
      ASSERT_EQ(chmod(at("board").c_str(), 0755), 0);
    }
    ChildResult child = inChild([&](int report) {
      if (c.away && (setgid(kNobody) != 0 || !becomeUser(kNobody))) return kSkipped;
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
      bool done = dosReplaceFinish(handle, (base + "/board/MsgAreas.Bak").c_str());
      reportLine(report, std::to_string(done) + " " + std::to_string(dosError) + " " +
                             std::to_string(dosReplaceNoBackup()) +
                             (done ? "" : std::string(" ") + dosFailureReason()));
      return 0;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.report, c.report);
    bool done = child.report[0] == '1';
    Tree expected = {{"MsgAreas.Ts", done ? newBytes : oldBytes}};
    if (!c.away) expected["Linked.Ts"] = done ? newBytes : oldBytes;
    if (c.backupIsADirectory) {
      expected["MsgAreas.Bak/"] = "";
    } else {
      expected["MsgAreas.Bak"] = done ? oldBytes : backupBytes;
    }
    EXPECT_EQ(listing("board"), expected);
    Tree journals = listing("var");
    for (const auto& [name, content] : journals) {
      EXPECT_EQ(name.back(), '/') << name << " left behind";
    }
    std::filesystem::remove_all(at("board"));
  }
}

// Putting a file in place removes what stopped runs left under its name in
// the user's own directory, where a new file is made when the file's
// directory takes none: unlocked temporary files of the program's naming.
// A temporary file that a run still holds and names of other forms stay, and
// so does the journal of another board's area file of the same name, which
// the next run of that board still puts back.
TEST_F(JournalTest, PuttingInPlaceRemovesLeftoversInTheUserDirectory) {
  posix::PathText dir;
  ASSERT_TRUE(posix::userDirectory(true, &dir));
  plant("other", {{"MsgAreas.Ts", "the other board's old bytes"}});
  std::string journal;
  ASSERT_TRUE(stoppedRun({"other/MsgAreas.Ts"}, true, &journal));
  overwrite(at("other/MsgAreas.Ts"), "THE OTHER BOARD'S NEW");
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
  EXPECT_EQ(listing("tmp/" + own_), kept);
  EXPECT_EQ(readFile(journal).substr(0, 8), "TSAREAP\x1A");
  EXPECT_EQ(recover("other/MsgAreas.Ts"), posix::Recovery::putBack);
  EXPECT_EQ(readFile(at("other/MsgAreas.Ts")), "the other board's old bytes");
  EXPECT_EQ(readFile(journal), "<missing>");
}

// Two runs copying over one file (here one with a second link) take turns
// on its lock: the second waits for the first, whose journal stands under
// the name the second's would take, and then goes through.
TEST_F(JournalTest, ACopyOverWaitsForAnotherRunsCopy) {
  plant("board", {{"MsgAreas.Ts", "first"}, {"Msgareas.Bak", "older"}});
  const std::string areas = at("board/MsgAreas.Ts");
  ASSERT_EQ(link(areas.c_str(), at("board/Linked.Ts").c_str()), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t other = fork();
  if (other == 0) {
    // The other run, in the midst of its copy: the file locked, its old
    // bytes in a whole journal, until it lets go.
    int fd = open(areas.c_str(), O_RDONLY);
    posix::PathText path;
    path.assign(areas.c_str());
    struct stat info;
    posix::Journal journal;
    bool held = fd >= 0 && flock(fd, LOCK_EX) == 0 && fstat(fd, &info) == 0 &&
                posix::beginJournal(path, info, false, &journal).code == 0 &&
                posix::saveInJournal(&journal, path, info).code == 0 &&
                posix::sealJournal(&journal).code == 0;
    char sign = held ? 1 : 0;
    ssize_t ignored = write(ready[1], &sign, 1);
    (void)ignored;
    usleep(300000);
    _exit(posix::endJournal(&journal).code == 0 ? 0 : 1);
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

// A journal goes back under the lock of a run putting a file in place: a run
// that holds it (here, one reading or replacing the file) is waited for, and
// the file is written only once it lets go.
TEST_F(JournalTest, AJournalIsPutBackUnderTheReplacingLock) {
  plant("board", {{"MsgAreas.Ts", "old bytes of the area file"}});
  const std::string areas = at("board/MsgAreas.Ts");
  ASSERT_TRUE(stoppedRun({"board/MsgAreas.Ts"}, false));
  overwrite(areas, "NEW BYTES");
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
  EXPECT_EQ(recover("board/MsgAreas.Ts"), posix::Recovery::putBack);
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "written while locked";
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "old bytes of the area file"}}));
}

// An import whose new area file equals the old one puts nothing in place, as
// the lock it takes to compare them shows, and still removes what a stopped
// run left beside the area file and the backup: the older backup's
// temporary copy among it.
TEST_F(JournalTest, AnImportThatChangesNothingRemovesLeftovers) {
  plant("board", {{"MsgAreas.Ts", "same"},
                  {"Msgareas.Bak", "older"},
                  {"Msgareas.Bak-abc123.tmp", "older"},
                  {"MsgAreas.Ts-zz0099.tmp", "left"}});
  const ino_t before = [&] {
    struct stat info;
    return stat(at("board/MsgAreas.Ts").c_str(), &info) == 0 ? info.st_ino : 0;
  }();
  int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
  ASSERT_GT(handle, 4);
  ASSERT_EQ(4, dosWrite(handle, "same", 4));
  ASSERT_TRUE(dosReplaceFinish(handle, at("board/Msgareas.Bak").c_str()));
  EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "same"}, {"Msgareas.Bak", "older"}}));
  struct stat after;
  ASSERT_EQ(stat(at("board/MsgAreas.Ts").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before);
}

// A stopped run's whole journal in a slot after free ones (the runs before it
// in the lower slots have ended since) is found and put back; and a run that
// has copied over the file removes every journal for the file that no living
// run holds, so that none can undo it later.
TEST_F(JournalTest, AJournalAfterFreeSlotsIsPutBackAndACopyOverRemovesEveryOne) {
  plant("board", {{"MsgAreas.Ts", "old"}});
  const std::string areas = at("board/MsgAreas.Ts");
  ASSERT_EQ(link(areas.c_str(), at("board/Linked.Ts").c_str()), 0);
  posix::PathText path;
  path.assign(areas.c_str());
  struct stat info;
  ASSERT_EQ(stat(path.text(), &info), 0);
  posix::Journal first, second, stale;
  ASSERT_EQ(posix::beginJournal(path, info, false, &first).code, 0);
  ASSERT_EQ(posix::beginJournal(path, info, false, &second).code, 0);
  ASSERT_EQ(posix::beginJournal(path, info, false, &stale).code, 0);
  ASSERT_EQ(posix::saveInJournal(&stale, path, info).code, 0);
  ASSERT_EQ(posix::sealJournal(&stale).code, 0);
  close(stale.fd);
  posix::dropJournal(&first);
  posix::dropJournal(&second);
  overwrite(path.text(), "NEW");
  EXPECT_EQ(recover("board/MsgAreas.Ts"), posix::Recovery::putBack);
  EXPECT_EQ(readFile(areas), "old");
  // A whole journal that stands when a run replaces the file is gone once
  // that run has copied over it.
  ASSERT_EQ(posix::beginJournal(path, info, false, &stale).code, 0);
  ASSERT_EQ(posix::saveInJournal(&stale, path, info).code, 0);
  ASSERT_EQ(posix::sealJournal(&stale).code, 0);
  close(stale.fd);
  int16_t handle = dosReplaceBegin(areas.c_str());
  ASSERT_GT(handle, 4);
  ASSERT_EQ(5, dosWrite(handle, "newer", 5));
  ASSERT_TRUE(dosReplaceFinish(handle, at("board/Msgareas.Bak").c_str()));
  EXPECT_EQ(listing("board"),
            (Tree{{"MsgAreas.Ts", "newer"}, {"Linked.Ts", "newer"}, {"Msgareas.Bak", "old"}}));
}

// The program as a user runs it. What the board's readers see of a stopped
// member's journal on a group board: a user outside the group, who may read
// the area file but not put it back, is refused before the file is read, for
// reading and for writing alike, and nothing changes; a member's run puts the
// file back first, says so, and then does as a run on the whole file does.
// And an area file that is a FIFO holds no export or check up: refused at
// once. Run as other users where the tests run as root.
class JournalEndToEnd : public JournalTest {
 protected:
  ProgramRun runAs(uid_t user, bool member, std::vector<std::string> args) {
    std::string exe = TSAREAP_EXE;
    if (geteuid() == 0 && user != 0) {
      args.insert(args.begin(),
                  {"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                   member ? "--groups=" + std::to_string(kGroup) : "--clear-groups", exe});
      exe = "/usr/bin/setpriv";
    }
    return runProgram(exe, at("board"), args, {"LANG=C", "TESSARIN=" + at("board")}, at("out"));
  }
  static constexpr gid_t kGroup = 64960;
  const std::string sample_ = std::string(TSAREAP_SOURCE_DIR) + "/tests/cases/export-shipped-sample";
  const std::string banner_ =
      readFile(std::string(TSAREAP_SOURCE_DIR) + "/tests/cases/usage-no-arguments/expect/stdout");
};

TEST_F(JournalEndToEnd, AStoppedMembersFileIsPutBackByMembersAndStopsOthers) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "only root runs as users of its choice, with setpriv";
  }
  constexpr uid_t kOwner = 64961, kMemberA = 64962, kMemberB = 64963, kOutsider = 64964;
  const std::string areaBytes = readFile(sample_ + "/in/MsgAreas.Ts");
  const std::string text = readFile(sample_ + "/expect/files/areas.txt");
  plant("board", {{"MsgAreas.Ts", areaBytes}, {"areas.txt", text}});
  plant("out", {});
  const std::string areas = at("board/MsgAreas.Ts");
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(at("out").c_str(), 01777), 0);
  ASSERT_EQ(chown(at("board").c_str(), 0, kGroup), 0);
  ASSERT_EQ(chmod(at("board").c_str(), 02775), 0);
  ASSERT_EQ(chown(areas.c_str(), kOwner, kGroup), 0);
  ASSERT_EQ(chmod(areas.c_str(), 0664), 0);
  ASSERT_EQ(chmod(at("board/areas.txt").c_str(), 0644), 0);
  // The clean run that every run on the whole file must match.
  const ProgramRun clean = runAs(kMemberB, true, {"CHECK", "areas.txt"});
  ASSERT_EQ(clean.err, "");
  ChildResult killed = inChild([&](int) {
    gid_t groups[1] = {kGroup};
    if (setgroups(1, groups) != 0 || setgid(kMemberA) != 0 || !becomeUser(kMemberA)) return 1;
    if (!stoppedRun({"board/MsgAreas.Ts"}, false)) return 2;
    overwrite(areas, "half written");
    return 0;
  });
  ASSERT_EQ(killed.status, 0);
  const std::string halfWritten = "  Left half written by a stopped run of another user\n";
  static const struct {
    const char* mode;
    const char* text;
    const char* use;
  } refusals[] = {{"EXPORT", "../out/areas.txt", "reading"},
                  {"CHECK", "areas.txt", "reading"},
                  {"IMPORT", "areas.txt", "writing"}};
  for (const auto& r : refusals) {
    ProgramRun run = runAs(kOutsider, false, {r.mode, r.text});
    EXPECT_EQ(run.status, 1) << r.mode;
    EXPECT_EQ(run.out, banner_) << r.mode;
    EXPECT_EQ(run.err, "\xFE Error: can't open " + areas + " for " + r.use + "!\n" + halfWritten)
        << r.mode;
  }
  EXPECT_EQ(readFile(areas), "half written");
  ProgramRun member = runAs(kMemberB, true, {"CHECK", "areas.txt"});
  EXPECT_EQ(member.status, clean.status);
  EXPECT_EQ(member.out, clean.out);
  EXPECT_EQ(member.err, "Put back " + areas + " as it was before a run that was stopped\n");
  EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", areaBytes}, {"areas.txt", text}}));
}

TEST_F(JournalEndToEnd, AnAreaFileThatIsAFifoIsRefusedAtOnce) {
  plant("board", {{"areas.txt", readFile(sample_ + "/expect/files/areas.txt")}});
  plant("out", {});
  ASSERT_EQ(mkfifo(at("board/MsgAreas.Ts").c_str(), 0644), 0);
  for (const char* mode : {"EXPORT", "CHECK"}) {
    ProgramRun run = runAs(0, false, {mode, mode == std::string("EXPORT") ? "new.txt" : "areas.txt"});
    EXPECT_EQ(run.status, 1) << mode;
    EXPECT_EQ(run.out, banner_) << mode;
    EXPECT_EQ(run.err, "\xFE Error: can't open " + at("board/MsgAreas.Ts") +
                           " for reading!\n  It is not a regular file\n")
        << mode;
  }
  EXPECT_FALSE(std::filesystem::exists(at("board/new.txt")));
}

}  // namespace
}  // namespace posix_test
