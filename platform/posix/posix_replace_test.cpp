// The real System replacing files whole: temporary files, backups, links,
// permissions and owners, and streams written in place.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_test_fixture.h"
#include "platform/system.h"

namespace posix_test {
namespace {

namespace fs = std::filesystem;

// Writes the bytes through a replacement handle and checks each write.
void writeThrough(System* sys, int16_t handle, const std::string& bytes) {
  EXPECT_EQ(sys->write(handle, bytes.data(), static_cast<uint16_t>(bytes.size())),
            static_cast<int32_t>(bytes.size()));
}

mode_t modeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

ino_t inodeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The names below dir that are neither in tree nor directories: temporary
// files left behind.
std::vector<std::string> strangers(const Tree& now, const Tree& expected) {
  std::vector<std::string> left;
  for (const auto& [name, content] : now) {
    if (expected.count(name) == 0) left.push_back(name);
  }
  return left;
}

// Until the end, the old file and its backup stay as they were and the new
// bytes are elsewhere; at the end the new bytes are in place, the old ones
// kept as the backup (found in any letter case), nothing else left.
TEST_F(PosixSystemTest, ReplacementPutsTheNewFileInPlaceOnlyAtTheEnd) {
  static const struct {
    const char* what;
    Tree before;
    const char* request;
    const char* backup;  // null: none asked for
    Tree after;
  } cases[] = {
      {"the area file and a new backup",
       {{"MsgAreas.Ts", "old records"}},
       "msgareas.ts",
       "Msgareas.Bak",
       {{"MsgAreas.Ts", "new"}, {"Msgareas.Bak", "old records"}}},
      {"an older backup replaced under its own spelling",
       {{"MsgAreas.Ts", "old records"}, {"MSGAREAS.BAK", "older"}},
       "MsgAreas.Ts",
       "Msgareas.Bak",
       {{"MsgAreas.Ts", "new"}, {"MSGAREAS.BAK", "old records"}}},
      {"no backup asked for",
       {{"Areas.Txt", "old text"}, {"Msgareas.Bak", "kept"}},
       "AREAS.TXT",
       nullptr,
       {{"Areas.Txt", "new"}, {"Msgareas.Bak", "kept"}}},
      {"a new file gets the name as given and no backup",
       {{"Other", "x"}},
       "Msgareas.Ts",
       "Msgareas.Bak",
       {{"Msgareas.Ts", "new"}, {"Other", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(at("board"));
    plant("board", c.before);
    std::string request = at("board") + "/" + c.request;
    dosError = 99;
    int16_t handle = dosReplaceBegin(request.c_str());
    ASSERT_GT(handle, 4);
    EXPECT_EQ(dosError, 0);
    writeThrough(sys_, handle, "new!");
    // The handle is an ordinary file for reading, positioning and cutting.
    EXPECT_EQ(sys_->seek(handle, 3, 0), 3);
    EXPECT_EQ(sys_->write(handle, "", 0), 0);
    EXPECT_EQ(sys_->seek(handle, 0, 0), 0);
    EXPECT_EQ(readAll(handle), "new");
    Tree during = listing("board");
    std::vector<std::string> temps = strangers(during, c.before);
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_EQ(during[temps[0]], "new");
    during.erase(temps[0]);
    EXPECT_EQ(during, c.before);
    EXPECT_TRUE(dosCommit(handle));
    std::string backup = c.backup != nullptr ? at("board") + "/" + c.backup : std::string();
    dosError = 99;
    EXPECT_TRUE(dosReplaceFinish(handle, c.backup != nullptr ? backup.c_str() : nullptr));
    EXPECT_EQ(dosError, 0);
    EXPECT_EQ(listing("board"), c.after);
    // The handle is gone.
    char byte;
    EXPECT_EQ(sys_->read(handle, &byte, 1), -1);
  }
}

// Abandoned, by name or by closing the handle, or ended by the program's
// exit: the old files stay as they were and the temporary file is gone.
// A text that is written keeps its final name as typed wherever no file has
// exactly that name; its directories are found in any case, and a device
// under another spelling is still what it is written into.
TEST_F(PosixSystemTest, ATextThatIsWrittenKeepsTheNameAsTyped) {
  static const struct {
    const char* what;
    Tree before;
    const char* request;
    Tree after;         // with "new" written and put in place
    const char* shown;  // dosShownName of the request, before and after
  } cases[] = {
      {"beside a file in other case",
       {{"Areas.Txt", "old"}},
       "areas.txt",
       {{"Areas.Txt", "old"}, {"areas.txt", "new"}},
       "areas.txt"},
      {"exact replaced, other cases left",
       {{"Areas.Txt", "old"}, {"areas.txt", "old"}},
       "areas.txt",
       {{"Areas.Txt", "old"}, {"areas.txt", "new"}},
       "areas.txt"},
      {"beside several in other case",
       {{"Areas.Txt", "old"}, {"AREAS.TXT", "old"}},
       "areas.txt",
       {{"AREAS.TXT", "old"}, {"Areas.Txt", "old"}, {"areas.txt", "new"}},
       "areas.txt"},
      {"a directory along the path in other case",
       {{"Board/Areas.Txt", "old"}},
       "BOARD\\areas.txt",
       {{"Board/", ""}, {"Board/Areas.Txt", "old"}, {"Board/areas.txt", "new"}},
       "Board/areas.txt"},
      {"beside a directory in other case",
       {{"Areas.Txt/", ""}},
       "areas.txt",
       {{"Areas.Txt/", ""}, {"areas.txt", "new"}},
       "areas.txt"},
  };
  int number = 0;
  for (const auto& c : cases) {
    std::string dir = "case" + std::to_string(number++);
    plant(dir, c.before);
    ASSERT_EQ(chdir(at(dir).c_str()), 0);
    NamedText text(sys_, c.request, dosTextWritten);
    EXPECT_STREQ(sys_->shownName(c.request), c.shown) << c.what;
    int16_t handle = sys_->replaceBegin(c.request);
    ASSERT_GT(handle, 4) << c.what;
    EXPECT_EQ(sys_->write(handle, "new", 3), 3) << c.what;
    EXPECT_TRUE(sys_->replaceFinish(handle, nullptr)) << c.what;
    EXPECT_EQ(listing(dir), c.after) << c.what;
    EXPECT_STREQ(sys_->shownName(c.request), c.shown) << c.what;
  }
  // Any other path is looked up as the board's files are: in any case.
  plant("board", {{"Areas.Txt", "old"}});
  ASSERT_EQ(chdir(at("board").c_str()), 0);
  NamedText text(sys_, "areas.txt", dosTextWritten);
  int16_t handle = sys_->replaceBegin("./areas.txt");
  ASSERT_GT(handle, 4);
  EXPECT_EQ(sys_->write(handle, "new", 3), 3);
  EXPECT_TRUE(sys_->replaceFinish(handle, nullptr));
  EXPECT_EQ(listing("board"), (Tree{{"Areas.Txt", "new"}}));
  // A device in other case is the device: nothing is made beside it.
  NamedText device(sys_, "/dev/NULL", dosTextWritten);
  EXPECT_STREQ(sys_->shownName("/dev/NULL"), "/dev/null");
  handle = sys_->replaceBegin("/dev/NULL");
  ASSERT_GT(handle, 4);
  EXPECT_EQ(sys_->write(handle, "new", 3), 3);
  EXPECT_TRUE(sys_->replaceFinish(handle, nullptr));
  EXPECT_NE(access("/dev/NULL", F_OK), 0);
}

TEST_F(PosixSystemTest, AbandonedReplacementLeavesTheOldFile) {
  const Tree before = {{"MsgAreas.Ts", "old"}, {"Msgareas.Bak", "older"}};
  for (int way = 0; way < 4; ++way) {
    SCOPED_TRACE(way);
    fs::remove_all(at("board"));
    plant("board", before);
    if (way >= 2) {
      ChildResult child = inChild([&](int) {
        int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
        if (handle < 0) return 1;
        dosWrite(handle, "partial", 7);
        if (way == 2) exitNow(3);
        exitProgram(4);
      });
      EXPECT_EQ(child.status, way == 2 ? 3 : 4);
    } else {
      int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
      ASSERT_GT(handle, 4);
      writeThrough(sys_, handle, "partial");
      if (way == 0) dosReplaceAbandon(handle);
      if (way == 1) dosClose(handle);
      // Finishing it afterwards finds no replacement.
      EXPECT_FALSE(dosReplaceFinish(handle, nullptr));
      EXPECT_EQ(dosError, dosBadHandle);
    }
    EXPECT_EQ(listing("board"), before);
  }
}

// The new file has the permission bits of the one it replaces; a file made
// anew those dosCreate gives.
TEST_F(PosixSystemTest, ReplacementKeepsThePermissionBits) {
  plant("board", {{"MsgAreas.Ts", "old"}});
  ASSERT_EQ(chmod(at("board/MsgAreas.Ts").c_str(), 0640), 0);
  mode_t saved = umask(027);
  int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
  int16_t fresh = dosReplaceBegin(at("board/Areas.Txt").c_str());
  umask(saved);
  ASSERT_GT(handle, 4);
  ASSERT_GT(fresh, 4);
  writeThrough(sys_, handle, "new");
  EXPECT_TRUE(dosReplaceFinish(handle, nullptr));
  EXPECT_TRUE(dosReplaceFinish(fresh, nullptr));
  EXPECT_EQ(modeOf(at("board/MsgAreas.Ts")) & 07777, 0640u);
  EXPECT_EQ(modeOf(at("board/Areas.Txt")) & 07777, 0640u);
  EXPECT_EQ(readFile(at("board/MsgAreas.Ts")), "new");
}

// A symbolic link stays a link: the file it points to is replaced beside
// itself, the backup made beside the link. A file of several names is
// rewritten in place, so that every name sees the new bytes.
TEST_F(PosixSystemTest, LinksStayLinks) {
  plant("real", {{"areas.dat", "old"}});
  plant("board", {});
  ASSERT_EQ(symlink("../real/areas.dat", at("board/MsgAreas.Ts").c_str()), 0);
  ASSERT_EQ(symlink("../real/missing.dat", at("board/Areas.Txt").c_str()), 0);
  int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
  ASSERT_GT(handle, 4);
  writeThrough(sys_, handle, "new");
  // The temporary file lies beside the file itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(at("real")), fs::directory_iterator()), 2);
  EXPECT_TRUE(dosReplaceFinish(handle, at("board/Msgareas.Bak").c_str()));
  EXPECT_TRUE(S_ISLNK(modeOf(at("board/MsgAreas.Ts"))));
  EXPECT_EQ(listing("real"), (Tree{{"areas.dat", "new"}}));
  EXPECT_TRUE(S_ISREG(modeOf(at("board/Msgareas.Bak"))));
  EXPECT_EQ(readFile(at("board/Msgareas.Bak")), "old");
  // A link to nothing makes the file it names.
  handle = dosReplaceBegin(at("board/areas.txt").c_str());
  ASSERT_GT(handle, 4);
  writeThrough(sys_, handle, "text");
  EXPECT_TRUE(dosReplaceFinish(handle, nullptr));
  EXPECT_TRUE(S_ISLNK(modeOf(at("board/Areas.Txt"))));
  EXPECT_EQ(readFile(at("real/missing.dat")), "text");

  plant("hard", {{"MsgAreas.Ts", "old bytes"}});
  ASSERT_EQ(link(at("hard/MsgAreas.Ts").c_str(), at("hard/Second").c_str()), 0);
  ino_t inode = inodeOf(at("hard/MsgAreas.Ts"));
  handle = dosReplaceBegin(at("hard/MsgAreas.Ts").c_str());
  ASSERT_GT(handle, 4);
  writeThrough(sys_, handle, "new");
  EXPECT_EQ(readFile(at("hard/Second")), "old bytes");
  EXPECT_TRUE(dosReplaceFinish(handle, at("hard/Msgareas.Bak").c_str()));
  EXPECT_EQ(listing("hard"),
            (Tree{{"MsgAreas.Ts", "new"}, {"Second", "new"}, {"Msgareas.Bak", "old bytes"}}));
  EXPECT_EQ(inodeOf(at("hard/MsgAreas.Ts")), inode);
  EXPECT_NE(inodeOf(at("hard/Msgareas.Bak")), inode);
  // Without a backup too.
  handle = dosReplaceBegin(at("hard/Second").c_str());
  ASSERT_GT(handle, 4);
  writeThrough(sys_, handle, "newer and longer");
  EXPECT_TRUE(dosReplaceFinish(handle, nullptr));
  EXPECT_EQ(listing("hard"), (Tree{{"MsgAreas.Ts", "newer and longer"},
                                   {"Second", "newer and longer"},
                                   {"Msgareas.Bak", "old bytes"}}));
}

// An area file that is a link to the backup's name would lose the old
// contents with the rename: refused, with both names as they were. A backup
// name that is a link to the area file is the backup's own name: the link
// goes, the backup takes its place, and the area file gets the new bytes.
TEST_F(PosixSystemTest, ABackupThatIsTheFileItselfIsRefused) {
  plant("board", {{"Msgareas.Bak", "old"}});
  ASSERT_EQ(symlink("Msgareas.Bak", at("board/MsgAreas.Ts").c_str()), 0);
  int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
  ASSERT_GT(handle, 4);
  writeThrough(sys_, handle, "new");
  dosError = 0;
  EXPECT_FALSE(dosReplaceFinish(handle, at("board/Msgareas.Bak").c_str()));
  EXPECT_EQ(dosError, dosAccessDenied);
  EXPECT_EQ(readFile(at("board/Msgareas.Bak")), "old");
  EXPECT_TRUE(S_ISLNK(modeOf(at("board/MsgAreas.Ts"))));
  EXPECT_EQ(std::distance(fs::directory_iterator(at("board")), fs::directory_iterator()), 2);
  fs::remove_all(at("board"));

  plant("board", {{"MsgAreas.Ts", "old"}});
  ASSERT_EQ(symlink("MsgAreas.Ts", at("board/Msgareas.Bak").c_str()), 0);
  handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
  ASSERT_GT(handle, 4);
  writeThrough(sys_, handle, "new");
  EXPECT_TRUE(dosReplaceFinish(handle, at("board/Msgareas.Bak").c_str()));
  EXPECT_FALSE(dosReplaceNoBackup());
  EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "new"}, {"Msgareas.Bak", "old"}}));
  EXPECT_TRUE(S_ISREG(modeOf(at("board/Msgareas.Bak"))));
}

// A symbolic link under the backup's name is never written through, whoever
// made it: the new backup takes the link's place where the link may be
// replaced, and elsewhere (a sticky directory and a link this user may not
// remove; a directory this user may not write in) no backup is made and the
// link stays. The file it leads to is untouched either way. Run as nobody,
// in board directories of root's of each mode, group nobody's.
TEST_F(PosixSystemTest, ALinkUnderTheBackupsNameIsReplacedNeverWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "only root makes links of other users";
  constexpr uid_t kSelf = kNobody;
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  plant("victim", {{"keys", "precious"}});
  ASSERT_EQ(chown(at("victim").c_str(), kSelf, kSelf), 0);
  ASSERT_EQ(chown(at("victim/keys").c_str(), kSelf, kSelf), 0);
  plant("tmp", {});
  ASSERT_EQ(chmod(at("tmp").c_str(), 01777), 0);
  struct Case {
    std::string board;
    bool replaced;
  };
  std::vector<Case> cases;
  for (mode_t mode : kLinkDirectoryModes) {
    for (const LinkOwner& owner : kLinkOwners) {
      const std::string dir = linkCaseDirectory(mode, owner);
      plant(dir, {{"MsgAreas.Ts", "old"}});
      ASSERT_EQ(chown(at(dir).c_str(), 0, kSelf), 0);
      ASSERT_EQ(chmod(at(dir).c_str(), mode), 0);
      ASSERT_EQ(chown(at(dir + "/MsgAreas.Ts").c_str(), kSelf, kSelf), 0);
      std::string backup = at(dir + "/MsgAreas.Bak");
      ASSERT_EQ(symlink(at("victim/keys").c_str(), backup.c_str()), 0);
      ASSERT_EQ(lchown(backup.c_str(), owner.uid, owner.uid), 0);
      bool writable = (mode & 020) != 0;
      bool removable = (mode & 01000) == 0 || owner.uid == kSelf;
      cases.push_back({dir, writable && removable});
    }
  }
  const std::string base = root_;
  ChildResult child = inChild([&](int report) {
    if (setgid(kSelf) != 0 || !becomeUser(kSelf)) return kSkipped;
    setenv("TMPDIR", (base + "/tmp").c_str(), 1);
    for (const Case& c : cases) {
      std::string board = base + "/" + c.board;
      int16_t handle = dosReplaceBegin((board + "/MsgAreas.Ts").c_str());
      if (handle > 4) dosWrite(handle, "new", 3);
      bool finished = handle > 4 && dosReplaceFinish(handle, (board + "/MSGAREAS.BAK").c_str());
      reportLine(report, c.board + (finished ? " finished" : " failed") +
                             (dosReplaceNoBackup() ? ", no backup" : ""));
    }
    return 0;
  });
  ASSERT_NE(child.status, kSkipped) << "cannot drop root";
  EXPECT_EQ(child.status, 0);
  std::string expected;
  for (const Case& c : cases) {
    expected += c.board + " finished" + (c.replaced ? "" : ", no backup") + "\n";
  }
  EXPECT_EQ(child.report, expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    EXPECT_EQ(readFile(at(c.board + "/MsgAreas.Ts")), "new");
    EXPECT_EQ(readFile(at(c.board + "/MsgAreas.Bak")), c.replaced ? "old" : "precious");
    EXPECT_EQ(S_ISLNK(modeOf(at(c.board + "/MsgAreas.Bak"))), !c.replaced);
    EXPECT_EQ(std::distance(fs::directory_iterator(at(c.board)), fs::directory_iterator()), 2);
  }
  EXPECT_EQ(listing("victim"), (Tree{{"keys", "precious"}}));
}

// Where the area file's directory takes no new file and the user's own
// directory under /var/tmp that would take the journal of the copy over it
// is not safe (here no directory at all), the reason names that directory,
// whatever $TMPDIR says.
TEST_F(PosixSystemTest, AnUnsafeDirectoryOfTheUsersOwnIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root runs as a user of its choice";
  // A user of no account, so that no other run has its own directory yet.
  constexpr uid_t kUser = 64999;
  const std::string varTmp = "/var/tmp/tsareap-" + std::to_string(kUser);
  struct stat info;
  if (lstat(varTmp.c_str(), &info) == 0) GTEST_SKIP() << varTmp << " is there already";
  writeFile(varTmp, "no directory");
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  plant("closed", {{"MsgAreas.Ts", "old"}});
  ASSERT_EQ(chmod(at("closed/MsgAreas.Ts").c_str(), 0666), 0);
  ASSERT_EQ(chmod(at("closed").c_str(), 0555), 0);
  plant("tmp", {});
  ASSERT_EQ(chmod(at("tmp").c_str(), 01777), 0);
  plant("tmp/tsareap-" + std::to_string(kUser), {});
  const std::string open = at("tmp/tsareap-" + std::to_string(kUser));
  ASSERT_EQ(chown(open.c_str(), kUser, kUser), 0);
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  plant("sound", {});
  ASSERT_EQ(chmod(at("sound").c_str(), 01777), 0);
  const std::string base = root_;
  // The journal of the copy over the file goes under /var/tmp whatever
  // $TMPDIR says: its directory there is named, with $TMPDIR open to
  // others, sound, or not set. Then, with /var/tmp sound, an unsafe $TMPDIR
  // is named where /var/tmp would take the new file.
  ChildResult child = inChild([&](int report) {
    if (setgid(kUser) != 0 || !becomeUser(kUser)) return kSkipped;
    auto begin = [&] {
      int16_t handle = dosReplaceBegin((base + "/closed/MsgAreas.Ts").c_str());
      reportLine(report, std::to_string(handle < 0 ? -dosError : handle) + " " +
                             (handle < 0 ? dosFailureReason() : ""));
    };
    setenv("TMPDIR", (base + "/tmp").c_str(), 1);
    begin();
    setenv("TMPDIR", (base + "/sound").c_str(), 1);
    begin();
    unsetenv("TMPDIR");
    begin();
    return 0;
  });
  unlink(varTmp.c_str());
  ASSERT_NE(child.status, kSkipped) << "cannot drop root";
  EXPECT_EQ(child.status, 0);
  const std::string named = "-5 " + varTmp + " is not safe to use\n";
  EXPECT_EQ(child.report, named + named + named);
  ASSERT_EQ(chmod(at("closed").c_str(), 0755), 0);
  EXPECT_EQ(listing("closed"), (Tree{{"MsgAreas.Ts", "old"}}));
  EXPECT_EQ(listing("sound"), Tree{});
}

// A backup that cannot be made, or a file that cannot be put in place, leaves
// the old file and the old backup as they were and no temporary file.
TEST_F(PosixSystemTest, FailedFinishChangesNothing) {
  plant("board", {{"MsgAreas.Ts", "old"}, {"Msgareas.Bak/", ""}, {"Msgareas.Bak/inside", "x"}});
  const Tree before = listing("board");
  int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
  ASSERT_GT(handle, 4);
  writeThrough(sys_, handle, "new");
  dosError = 0;
  EXPECT_FALSE(dosReplaceFinish(handle, at("board/MSGAREAS.BAK").c_str()));
  EXPECT_EQ(dosError, dosAccessDenied);
  EXPECT_EQ(listing("board"), before);

  // The name became a directory while the new file was being written.
  plant("moved", {{"Msgareas.Bak", "older"}});
  handle = dosReplaceBegin(at("moved/Areas.Txt").c_str());
  ASSERT_GT(handle, 4);
  writeThrough(sys_, handle, "new");
  plant("moved", {{"Areas.Txt/", ""}});
  EXPECT_FALSE(dosReplaceFinish(handle, at("moved/Msgareas.Bak").c_str()));
  EXPECT_EQ(dosError, dosAccessDenied);
  EXPECT_EQ(listing("moved"), (Tree{{"Areas.Txt/", ""}, {"Msgareas.Bak", "older"}}));
}

// What is no regular file takes the bytes as they come: no temporary file,
// never positioned, a zero-length write doing nothing, and standard output
// written out before the first bytes.
TEST_F(PosixSystemTest, StreamsAreWrittenInPlaceAndInSequence) {
  plant("board", {});
  ASSERT_EQ(mkfifo(at("board/pipe").c_str(), 0644), 0);
  ASSERT_EQ(symlink("pipe", at("board/Areas.Txt").c_str()), 0);
  // Names only: reading the FIFO would take the bytes under test.
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(at("board"))) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> before = {"Areas.Txt", "pipe"};
  ASSERT_EQ(names(), before);
  // The reading end, opened first; the bytes wait in the FIFO until read.
  int readEnd = ::open(at("board/pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(readEnd, 0);
  int16_t handle = dosReplaceBegin(at("board/AREAS.TXT").c_str());
  ASSERT_GT(handle, 4);
  EXPECT_EQ(names(), before);
  static const struct {
    int32_t offset;
    uint8_t whence;
    int32_t answer;
  } seeks[] = {{0, 1, 5}, {5, 0, 5}, {0, 0, -1}, {6, 0, -1}, {1, 1, -1}, {0, 2, 5}, {-1, 2, -1}};
  writeThrough(sys_, handle, "first");
  for (const auto& seek : seeks) {
    dosError = 99;
    EXPECT_EQ(dosSeek(handle, seek.offset, seek.whence), seek.answer)
        << seek.offset << " " << int(seek.whence);
    EXPECT_EQ(dosError, seek.answer < 0 ? dosGeneralFailure : 0);
  }
  EXPECT_EQ(dosWrite(handle, "", 0), 0);
  writeThrough(sys_, handle, " second");
  EXPECT_EQ(dosSeek(handle, 0, 1), 12);
  EXPECT_TRUE(dosCommit(handle));
  EXPECT_TRUE(dosReplaceFinish(handle, at("board/Msgareas.Bak").c_str()));
  char piece[100];
  ssize_t n = ::read(readEnd, piece, sizeof piece);
  ::close(readEnd);
  EXPECT_EQ(std::string(piece, n > 0 ? n : 0), "first second");
  EXPECT_EQ(names(), before);

  // Standard output as a pipe, named by /dev/stdout: the console's bytes
  // first, then the file's.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], STDOUT_FILENO);
    ::close(ends[0]);
    consoleText(consoleOut, "Exporting ... ");
    int16_t out = dosReplaceBegin("/dev/stdout");
    if (out < 0) _exit(1);
    if (dosWrite(out, "the text\n", 9) != 9) _exit(2);
    if (!dosCommit(out) || !dosReplaceFinish(out, nullptr)) _exit(3);
    consoleText(consoleOut, "done\n");
    exitProgram(0);
  }
  ::close(ends[1]);
  std::string out;
  while ((n = ::read(ends[0], piece, sizeof piece)) > 0) out.append(piece, n);
  ::close(ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(out, "Exporting ... the text\ndone\n");
}

// Who may write what, seen as a user the permissions apply to (root passes
// them, so the cases run as nobody then): a file that may not be written is
// not replaced behind its back; in a directory where no file can be made the
// new file is made whole in the user's own directory and only then copied
// over the old one, which stays as it was until the finish, with no backup
// possible unless a backup that may be written exists, which gets the old
// bytes copied over it; a file of another owner gets the new bytes copied
// over it, so that its owner stays, and its backup.
TEST_F(PosixSystemTest, ReplacementRespectsWhoMayWriteWhat) {
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  plant("readonly", {{"MsgAreas.Ts", "old"}});
  ASSERT_EQ(chmod(at("readonly/MsgAreas.Ts").c_str(), 0444), 0);
  ASSERT_EQ(chmod(at("readonly").c_str(), 0777), 0);
  plant("closed", {{"MsgAreas.Ts", "old bytes"}});
  ASSERT_EQ(chmod(at("closed/MsgAreas.Ts").c_str(), 0666), 0);
  ASSERT_EQ(chmod(at("closed").c_str(), 0555), 0);
  plant("closed-backup", {{"MsgAreas.Ts", "old bytes"}, {"Msgareas.Bak", "older backup"}});
  ASSERT_EQ(chmod(at("closed-backup/MsgAreas.Ts").c_str(), 0666), 0);
  ASSERT_EQ(chmod(at("closed-backup/Msgareas.Bak").c_str(), 0666), 0);
  ASSERT_EQ(chmod(at("closed-backup").c_str(), 0555), 0);
  plant("shared", {{"MsgAreas.Ts", "old bytes"}});
  ASSERT_EQ(chmod(at("shared/MsgAreas.Ts").c_str(), 0666), 0);
  ASSERT_EQ(chmod(at("shared").c_str(), 0777), 0);
  plant("tmp", {});
  ASSERT_EQ(chmod(at("tmp").c_str(), 01777), 0);
  const std::string base = root_;
  ChildResult child = inChild([&](int report) {
    if (geteuid() == 0 && (setgid(65534) != 0 || !becomeUser(65534))) return kSkipped;
    setenv("TMPDIR", (base + "/tmp").c_str(), 1);
    auto say = [&](const std::string& what, int64_t value) {
      reportLine(report, what + " " + std::to_string(value));
    };
    int16_t handle = dosReplaceBegin((base + "/readonly/msgareas.ts").c_str());
    say("read-only file", handle < 0 ? -dosError : handle);
    handle = dosReplaceBegin((base + "/closed/Areas.Txt").c_str());
    say("new file in closed directory", handle < 0 ? -dosError : handle);
    handle = dosReplaceBegin((base + "/closed/MsgAreas.Ts").c_str());
    say("closed directory", handle > 4);
    dosWrite(handle, "new", 3);
    say("old bytes until the finish", fs::file_size(base + "/closed/MsgAreas.Ts"));
    say("finished", dosReplaceFinish(handle, (base + "/closed/Msgareas.Bak").c_str()));
    say("no backup", dosReplaceNoBackup());
    handle = dosReplaceBegin((base + "/closed-backup/MsgAreas.Ts").c_str());
    dosWrite(handle, "new", 3);
    say("finished", dosReplaceFinish(handle, (base + "/closed-backup/Msgareas.Bak").c_str()));
    say("no backup", dosReplaceNoBackup());
    handle = dosReplaceBegin((base + "/shared/MsgAreas.Ts").c_str());
    say("other owner", handle > 4);
    dosWrite(handle, "new", 3);
    say("finished", dosReplaceFinish(handle, (base + "/shared/Msgareas.Bak").c_str()));
    say("no backup", dosReplaceNoBackup());
    return 0;
  });
  if (child.status == kSkipped) GTEST_SKIP() << "cannot drop root";
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report,
            "read-only file -5\nnew file in closed directory -5\nclosed directory 1\n"
            "old bytes until the finish 9\nfinished 1\nno backup 1\nfinished 1\nno backup 0\n"
            "other owner 1\nfinished 1\nno backup 0\n");
  ASSERT_EQ(chmod(at("closed").c_str(), 0755), 0);
  EXPECT_EQ(listing("readonly"), (Tree{{"MsgAreas.Ts", "old"}}));
  EXPECT_EQ(listing("closed"), (Tree{{"MsgAreas.Ts", "new"}}));
  ASSERT_EQ(chmod(at("closed-backup").c_str(), 0755), 0);
  EXPECT_EQ(listing("closed-backup"),
            (Tree{{"MsgAreas.Ts", "new"}, {"Msgareas.Bak", "old bytes"}}));
  EXPECT_EQ(listing("shared"), (Tree{{"MsgAreas.Ts", "new"}, {"Msgareas.Bak", "old bytes"}}));
  ASSERT_EQ(chmod(at("tmp").c_str(), 0777), 0);
  std::string own = "tsareap-" + std::to_string(geteuid() == 0 ? 65534 : geteuid());
  EXPECT_EQ(listing("tmp"), (Tree{{own + "/", ""}}));
  EXPECT_EQ(modeOf(at("tmp/" + own)) & 07777, 0700u);
  struct stat info;
  ASSERT_EQ(stat(at("shared/MsgAreas.Ts").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, getuid());
  EXPECT_EQ(modeOf(at("shared/MsgAreas.Ts")) & 07777, 0666u);
}

// As root the owner and group of the old file go to the new one.
TEST_F(PosixSystemTest, ReplacementKeepsTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  plant("board", {{"MsgAreas.Ts", "old"}});
  ASSERT_EQ(chown(at("board/MsgAreas.Ts").c_str(), 65534, 65534), 0);
  ino_t inode = inodeOf(at("board/MsgAreas.Ts"));
  int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
  ASSERT_GT(handle, 4);
  writeThrough(sys_, handle, "new");
  EXPECT_TRUE(dosReplaceFinish(handle, nullptr));
  struct stat info;
  ASSERT_EQ(stat(at("board/MsgAreas.Ts").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_NE(info.st_ino, inode);
  EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "new"}}));
}

}  // namespace
}  // namespace posix_test
