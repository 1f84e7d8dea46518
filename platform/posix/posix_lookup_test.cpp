// The real System looking DOS names up on real files: either separator, any
// letter case, names that are too long.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_lookup.h"
#include "platform/posix/posix_test_fixture.h"
#include "platform/system.h"

namespace posix_test {
namespace {

// Files that each hold their own stored path, so that the content read shows
// which file was opened.
Tree holdingTheirPaths(const std::vector<const char*>& entries) {
  Tree tree;
  for (const char* entry : entries) tree[entry] = entry;
  return tree;
}

// Looking names up: every case runs with a path relative to the working
// directory and, unless it depends on the start of the name, with the same
// path below an absolute one. Each file holds its own stored path, so the
// content read shows which file was opened.
TEST_F(PosixSystemTest, OpenLooksNamesUpTheWayDosDoes) {
  static const struct {
    const char* what;
    std::vector<const char*> entries;
    const char* request;
    const char* opens;  // the stored path whose file opens, or null
    uint16_t error;
    bool relativeOnly;
  } cases[] = {
      {"other case", {"MSGAREAS.TS"}, "Msgareas.Ts", "MSGAREAS.TS", 0, false},
      {"exact match wins over earlier ones",
       {"MSGAREAS.TS", "MsgAreas.Ts", "msgareas.ts"},
       "msgareas.ts",
       "msgareas.ts",
       0,
       false},
      {"first in byte order among several",
       {"msgAreas.ts", "MsgAreas.TS", "MSGAREAS.ts"},
       "Msgareas.Ts",
       "MSGAREAS.ts",
       0,
       false},
      {"backslashes and runs of separators",
       {"Bbs/System/MsgAreas.Ts"},
       "bbs\\\\system//\\/msgareas.ts",
       "Bbs/System/MsgAreas.Ts",
       0,
       false},
      {"mixed-case directories along the path",
       {"Bbs/SyStEm/MSGAREAS.TS"},
       "BBS/system/MsgAreas.Ts",
       "Bbs/SyStEm/MSGAREAS.TS",
       0,
       false},
      {"first directory in byte order", {"data/x", "DATA/x"}, "Data\\X", "DATA/x", 0, false},
      {"blanks in names",
       {"My Areas/Area List.txt"},
       "my areas\\AREA LIST.TXT",
       "My Areas/Area List.txt",
       0,
       false},
      {"bytes of any value",
       {"\x01\x1f\x7f\x80\xfe\xff~!$ .x"},
       "\x01\x1f\x7f\x80\xfe\xff~!$ .X",
       "\x01\x1f\x7f\x80\xfe\xff~!$ .x",
       0,
       false},
      {"only ASCII letters have a case", {"\xc4rea.ts"}, "\xe4REA.TS", nullptr, 2, false},
      {"dot and dot-dot", {"sub/File.txt"}, "./SUB/../sub/./file.txt", "sub/File.txt", 0, false},
      {"a colon inside a name", {"ab:c.txt"}, "AB:C.TXT", "ab:c.txt", 0, false},
      {"missing file", {"sub/"}, "sub/none.txt", nullptr, 2, false},
      {"missing directory", {"sub/"}, "none/file.txt", nullptr, 3, false},
      {"missing directory deeper", {"sub/"}, "SUB\\none\\file.txt", nullptr, 3, false},
      {"file used as a directory", {"file.txt"}, "FILE.TXT\\x", nullptr, 3, false},
      {"file behind a trailing separator", {"file.txt"}, "file.txt\\", nullptr, 3, false},
      {"directory", {"Sub/"}, "sub", nullptr, 5, false},
      {"directory behind a trailing separator", {"Sub/"}, "SUB\\\\", nullptr, 5, false},
      {"drive letter and backslash",
       {"C:/BBS/MsgAreas.Ts"},
       "C:\\BBS\\MsgAreas.Ts",
       nullptr,
       3,
       true},
      {"drive letter without separator", {"c:areas.txt"}, "c:areas.txt", nullptr, 3, true},
      {"empty name", {"x"}, "", nullptr, 2, true},
  };
  int number = 0;
  for (const auto& c : cases) {
    std::string dir = "case" + std::to_string(number++);
    plant(dir, holdingTheirPaths(c.entries));
    const Tree before = listing(dir);
    std::vector<std::string> requests = {c.request};
    if (!c.relativeOnly) requests.push_back(at(dir) + "/" + c.request);
    for (const std::string& request : requests) {
      ASSERT_EQ(chdir(at(dir).c_str()), 0);
      dosError = 99;
      int16_t handle = sys_->open(request.c_str(), 0x40);
      if (c.opens != nullptr) {
        EXPECT_GT(handle, 4) << c.what << ": " << request;
        EXPECT_EQ(dosError, 0) << c.what << ": " << request;
        if (handle > 0) {
          EXPECT_EQ(readAll(handle), c.opens) << c.what << ": " << request;
        }
        sys_->close(handle);
      } else {
        EXPECT_EQ(handle, -1) << c.what << ": " << request;
        EXPECT_EQ(dosError, c.error) << c.what << ": " << request;
      }
    }
    EXPECT_EQ(listing(dir), before) << c.what << ": the lookup changed the files";
  }
}

// A text that is read: each name as typed, else in any case, and nothing at
// all where several names differ from one in case alone and none is as
// typed; any other path is looked up as the board's files are.
TEST_F(PosixSystemTest, ATextThatIsReadIsNeverGuessedAmongSeveralNames) {
  constexpr const char* kSeveral = "Several files differ from it only in letter case";
  static const struct {
    const char* what;
    std::vector<const char*> entries;
    const char* request;
    const char* opens;  // the stored path whose file opens, or null
    const char* shown;  // dosShownName of the request
    const char* text;   // the text's name as typed, when not the request
  } cases[] = {
      {"exact", {"Areas.Txt", "areas.txt"}, "areas.txt", "areas.txt", "areas.txt", nullptr},
      {"other case", {"Areas.Txt"}, "areas.txt", "Areas.Txt", "Areas.Txt", nullptr},
      {"several other cases", {"Areas.Txt", "AREAS.TXT"}, "areas.txt", nullptr, "areas.txt",
       nullptr},
      {"exact among several", {"Areas.Txt", "AREAS.TXT", "areas.txt"}, "areas.txt", "areas.txt",
       "areas.txt", nullptr},
      {"a directory along the path in other case", {"Board/areas.txt"}, "board\\areas.txt",
       "Board/areas.txt", "Board/areas.txt", nullptr},
      {"several directories along the path", {"Board/areas.txt", "BOARD/areas.txt"},
       "board/areas.txt", nullptr, "board/areas.txt", nullptr},
      {"another path is no text", {"Areas.Txt", "AREAS.TXT"}, "./areas.txt", "AREAS.TXT",
       "./AREAS.TXT", "areas.txt"},
  };
  int number = 0;
  for (const auto& c : cases) {
    std::string dir = "case" + std::to_string(number++);
    plant(dir, holdingTheirPaths(c.entries));
    ASSERT_EQ(chdir(at(dir).c_str()), 0);
    // The same relative names now lead elsewhere.
    changedBehindTheProgram();
    NamedText text(sys_, c.text != nullptr ? c.text : c.request, dosTextRead);
    dosError = 99;
    int16_t handle = sys_->open(c.request, 0x40);
    if (c.opens != nullptr) {
      EXPECT_EQ(dosError, 0) << c.what;
      if (handle > 0) {
        EXPECT_EQ(readAll(handle), c.opens) << c.what;
      }
      sys_->close(handle);
    } else {
      EXPECT_EQ(handle, -1) << c.what;
      EXPECT_EQ(dosError, dosAccessDenied) << c.what;
      EXPECT_STREQ(sys_->failureReason(), kSeveral) << c.what;
      EXPECT_EQ(sys_->fileLength(c.request), -1) << c.what;
    }
    EXPECT_STREQ(sys_->shownName(c.request), c.shown) << c.what;
  }
}

// The text "-" is standard input where it is read, standard output where it
// is written, and shown as "-"; any other path of that name, and "-" as any
// other file than the text, is a file named so.
TEST_F(PosixSystemTest, TheTextHyphenIsAStandardStream) {
  plant("streams", {{"-", "the file named -"}});
  ASSERT_EQ(chdir(at("streams").c_str()), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  int savedIn = dup(STDIN_FILENO);
  ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
  ASSERT_EQ(write(ends[1], "piped", 5), 5);
  close(ends[1]);
  std::string readFromTheText, readOtherwise, readFromTheName;
  {
    NamedText text(sys_, "-", dosTextRead);
    int16_t handle = sys_->open("-", 0x40);
    EXPECT_GT(handle, 4);
    if (handle > 0) readFromTheText = readAll(handle);
    sys_->close(handle);
    EXPECT_STREQ(sys_->shownName("-"), "-");
    handle = sys_->open("./-", 0x40);
    if (handle > 0) readFromTheName = readAll(handle);
    sys_->close(handle);
  }
  int16_t handle = sys_->open("-", 0x40);
  if (handle > 0) readOtherwise = readAll(handle);
  sys_->close(handle);
  dup2(savedIn, STDIN_FILENO);
  close(savedIn);
  close(ends[0]);
  EXPECT_EQ(readFromTheText, "piped");
  EXPECT_EQ(readFromTheName, "the file named -");
  EXPECT_EQ(readOtherwise, "the file named -");

  // Written, it is the file that standard output writes to.
  struct stat out;
  ASSERT_EQ(fstat(STDOUT_FILENO, &out), 0);
  EXPECT_FALSE(sys_->sameFile("-", "/dev/stdout"));
  NamedText text(sys_, "-", dosTextWritten);
  EXPECT_TRUE(sys_->sameFile("-", "/dev/stdout"));
}

// One name of one directory, links followed and letter case aside, whether a
// file stands under it or not: the export's test for the area file's backup.
TEST_F(PosixSystemTest, SameEntryFollowsLinksAndIgnoresCase) {
  static const struct {
    const char* path;
    bool same;
  } kCases[] = {
      {"board/Msgareas.Bak", true},
      {"BOARD\\MSGAREAS.BAK", true},
      {"board//../board/msgareas.bak", true},
      {"other/board-link/MsgAreas.bak", true},
      {"other/to-backup", true},
      {"other/Msgareas.Bak", false},
      {"other/to-other", false},
      {"board/Msgareas.Bak.txt", false},
      {"board/Msgareas.Ba", false},
      {"missing/Msgareas.Bak", false},
  };
  for (bool backupExists : {false, true}) {
    std::filesystem::remove_all(at("board"));
    std::filesystem::remove_all(at("other"));
    plant("board", {{"MsgAreas.Ts", "areas"}});
    if (backupExists) plant("board", {{"Msgareas.Bak", "old areas"}});
    plant("other", {{"Msgareas.Bak", "a text"}});
    ASSERT_EQ(symlink("../board", at("other/board-link").c_str()), 0);
    ASSERT_EQ(symlink("../board/Msgareas.Bak", at("other/to-backup").c_str()), 0);
    ASSERT_EQ(symlink("Msgareas.Bak", at("other/to-other").c_str()), 0);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    changedBehindTheProgram();
    const std::string backup = at("board/Msgareas.Bak");
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.path) + (backupExists ? ", a backup there" : ", no backup"));
      EXPECT_EQ(sys_->sameEntry(c.path, backup.c_str()), c.same);
      EXPECT_EQ(sys_->sameEntry((root_ + "/" + c.path).c_str(), backup.c_str()), c.same);
      EXPECT_EQ(sys_->sameEntry(backup.c_str(), c.path), c.same);
    }
  }
}

// The lookups take what they saw until the program moves bytes, creates a
// file or puts one in place: what its own steps change, the next lookup
// sees, with nothing changed behind its back in between.
TEST_F(PosixSystemTest, LookupsSeeWhatTheProgramItselfChanged) {
  const std::string text = at("Areas.txt");
  const std::string added = at("Added.txt");
  writeFile(text, "abc");
  EXPECT_EQ(sys_->fileLength(text.c_str()), 3);
  EXPECT_EQ(sys_->fileLength(added.c_str()), -1);
  // Written through a handle of its own: the length grows.
  int16_t handle = sys_->open(text.c_str(), 0x01);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(sys_->seek(handle, 0, 2), 3);
  EXPECT_EQ(sys_->write(handle, "defg", 4), 4);
  sys_->close(handle);
  EXPECT_EQ(sys_->fileLength(text.c_str()), 7);
  // Created where the lookup had found no such name.
  handle = sys_->create(added.c_str());
  ASSERT_GE(handle, 0);
  EXPECT_EQ(sys_->fileLength(added.c_str()), 0);
  EXPECT_TRUE(sys_->sameFile(added.c_str(), added.c_str()));
  sys_->close(handle);
  // Replaced whole: the new file's length, and the backup where none was.
  const std::string backup = at("Areas.bak");
  EXPECT_EQ(sys_->fileLength(backup.c_str()), -1);
  handle = sys_->replaceBegin(text.c_str());
  ASSERT_GE(handle, 0);
  EXPECT_EQ(sys_->write(handle, "xy", 2), 2);
  ASSERT_TRUE(sys_->commit(handle));
  ASSERT_TRUE(sys_->replaceFinish(handle, backup.c_str()));
  EXPECT_EQ(sys_->fileLength(text.c_str()), 2);
  EXPECT_EQ(sys_->fileLength(backup.c_str()), 7);
  EXPECT_EQ(readFile(text), "xy");
}

// A path of separators alone has no final name to look up. Any run of them is the root, and both
// open and create must refuse it as a directory with access denied, not as a name not found.
TEST_F(PosixSystemTest, RootIsADirectory) {
  for (const char* request : {"/", "\\", "//\\"}) {
    EXPECT_EQ(sys_->open(request, 0), -1) << request;
    EXPECT_EQ(dosError, dosAccessDenied) << request;
    EXPECT_EQ(sys_->create(request), -1) << request;
    EXPECT_EQ(dosError, dosAccessDenied) << request;
  }
}

// Creating: the whole directory is compared afterwards, so a file created
// under a second spelling or in the wrong place shows.
TEST_F(PosixSystemTest, CreateUsesTheNameAsGivenWhereNoneExists) {
  static const struct {
    const char* what;
    Tree before;
    const char* request;
    // Lists the parent directories as well: planting Bbs/System/ alone also yields an entry for
    // Bbs/.
    Tree after;  // with "new" written through the handle
    uint16_t error;
  } cases[] = {
      {"new file", {}, "MsgAreas.Ts", {{"MsgAreas.Ts", "new"}}, 0},
      {"in a directory found in another case",
       {{"Bbs/System/", ""}},
       "BBS\\SYSTEM\\MsgAreas.Ts",
       {{"Bbs/", ""}, {"Bbs/System/", ""}, {"Bbs/System/MsgAreas.Ts", "new"}},
       0},
      {"runs of separators",
       {{"Sub/", ""}},
       "sub\\\\//New.txt",
       {{"Sub/", ""}, {"Sub/New.txt", "new"}},
       0},
      {"existing file in another case is cut, not doubled",
       {{"MSGAREAS.TS", "old contents, longer"}},
       "MsgAreas.Ts",
       {{"MSGAREAS.TS", "new"}},
       0},
      {"exact match wins",
       {{"MSGAREAS.TS", "old"}, {"MsgAreas.Ts", "old"}},
       "MsgAreas.Ts",
       {{"MSGAREAS.TS", "old"}, {"MsgAreas.Ts", "new"}},
       0},
      {"blanks and bytes of any value",
       {},
       "Area List \x01\x7f\xfe\xff.txt",
       {{"Area List \x01\x7f\xfe\xff.txt", "new"}},
       0},
      {"missing directory", {}, "none\\x", {}, 3},
      {"file used as a directory", {{"f", "old"}}, "F\\x", {{"f", "old"}}, 3},
      {"directory", {{"Sub/", ""}}, "SUB", {{"Sub/", ""}}, 5},
      {"trailing separator", {}, "new\\", {}, 3},
      {"drive letter", {}, "c:areas.txt", {}, 3},
      {"drive letter and path", {{"C:/BBS/", ""}}, "C:\\BBS\\x", {{"C:/", ""}, {"C:/BBS/", ""}}, 3},
  };
  int number = 0;
  for (const auto& c : cases) {
    std::string dir = "case" + std::to_string(number++);
    plant(dir, c.before);
    ASSERT_EQ(chdir(at(dir).c_str()), 0);
    dosError = 99;
    int16_t handle = sys_->create(c.request);
    if (c.error == 0) {
      EXPECT_GT(handle, 4) << c.what;
      EXPECT_EQ(dosError, 0) << c.what;
      // Shorter than what the existing file held, so a create that failed to cut it would leave
      // "new contents, longer" behind.
      EXPECT_EQ(sys_->write(handle, "new", 3), 3) << c.what;
      sys_->close(handle);
    } else {
      EXPECT_EQ(handle, -1) << c.what;
      EXPECT_EQ(dosError, c.error) << c.what;
    }
    // Compared after failures too: a refused create must leave neither an empty file nor a changed
    // one.
    EXPECT_EQ(listing(dir), c.after) << c.what;
  }
}

// A symbolic link is followed when its owner is the running user or root, or
// when the directory holding it can be written by its owner alone.
TEST(LinkRule, OwnerOrAClosedDirectory) {
  constexpr uid_t kUser = 1000, kRoot = 0, kAnother = 1001;
  static const struct {
    mode_t directory;
    bool self, root, another;
  } kCases[] = {
      {0755, true, true, true},    {0700, true, true, true},     {0555, true, true, true},
      {0775, true, true, false},   {02775, true, true, false},   {0757, true, true, false},
      {01777, true, true, false},  {0777, true, true, false},    {01770, true, true, false},
  };
  for (const auto& c : kCases) {
    mode_t mode = S_IFDIR | c.directory;
    EXPECT_EQ(posix::mayFollowLink(kUser, kUser, mode), c.self) << std::oct << c.directory;
    EXPECT_EQ(posix::mayFollowLink(kRoot, kUser, mode), c.root) << std::oct << c.directory;
    EXPECT_EQ(posix::mayFollowLink(kAnother, kUser, mode), c.another) << std::oct << c.directory;
  }
}

// The rule on real links, for a run as a user the rule tells apart from root
// (nobody; the links lchown'd to it, to root and to another user): a link as
// the file's own name, a link as a directory along the path, and a link that
// a trusted link's target leads through. Where the rule refuses, opening the
// file (the text the import reads, the area file the export reads) and
// beginning its replacement (the text the export writes, the area file the
// import writes) fail alike, with the reason; where it lets the link be
// followed, both reach the file it leads to.
TEST_F(PosixSystemTest, LinksOfAnotherUserAreNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root makes links of other users";
  constexpr uid_t kSelf = kNobody;
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  plant("real", {{"areas", "real bytes"}});
  ASSERT_EQ(chown(at("real").c_str(), kSelf, kSelf), 0);
  ASSERT_EQ(chown(at("real/areas").c_str(), kSelf, kSelf), 0);
  auto link = [&](const std::string& target, const std::string& name, uid_t owner) {
    ASSERT_EQ(symlink(target.c_str(), at(name).c_str()), 0) << name;
    ASSERT_EQ(lchown(at(name).c_str(), owner, owner), 0) << name;
  };
  // Each case: the path opened, and whether the rule lets it through.
  std::vector<std::pair<std::string, bool>> paths;
  for (mode_t mode : kLinkDirectoryModes) {
    for (const LinkOwner& owner : kLinkOwners) {
      const std::string dir = linkCaseDirectory(mode, owner);
      plant(dir, {});
      ASSERT_EQ(chmod(at(dir).c_str(), mode), 0);
      link(at("real/areas"), dir + "/MsgAreas.Ts", owner.uid);
      link("../real", dir + "/board", owner.uid);
      bool followed = owner.uid != kAnotherUser || (mode & 022) == 0;
      paths.push_back({dir + "/msgareas.ts", followed});
      paths.push_back({dir + "\\BOARD\\areas", followed});
    }
  }
  // A link of the user's own whose target leads through another user's.
  plant("own", {});
  ASSERT_EQ(chown(at("own").c_str(), kSelf, kSelf), 0);
  link("../m0775-another/board/areas", "own/through", kSelf);
  link("../m0755-another/board/areas", "own/closed", kSelf);
  paths.push_back({"own/through", false});
  paths.push_back({"own/closed", true});
  const std::string base = root_;
  ChildResult child = inChild([&](int report) {
    if (setgid(kSelf) != 0 || !becomeUser(kSelf)) return kSkipped;
    for (const auto& [path, followed] : paths) {
      std::string full = base + "/" + path;
      int16_t handle = dosOpen(full.c_str(), 0);
      std::string line = path + ": read " +
                         (handle > 4 ? readAll(handle) : std::to_string(dosError) + " " +
                                                             dosFailureReason());
      if (handle > 4) dosClose(handle);
      handle = dosReplaceBegin(full.c_str());
      line += ", replace " + (handle > 4 ? std::string("begun")
                                         : std::to_string(dosError) + " " + dosFailureReason());
      if (handle > 4) dosReplaceAbandon(handle);
      reportLine(report, line);
    }
    return 0;
  });
  ASSERT_NE(child.status, kSkipped) << "cannot drop root";
  EXPECT_EQ(child.status, 0);
  std::string expected;
  for (const auto& [path, followed] : paths) {
    expected += path + (followed ? ": read real bytes, replace begun\n"
                                 : ": read 5 A link of another user, replace 5 A link of "
                                   "another user\n");
  }
  EXPECT_EQ(child.report, expected);
  EXPECT_EQ(listing("real"), (Tree{{"areas", "real bytes"}}));
}

// Two limits are tried apart: NAME_MAX for one name and PATH_MAX for the whole path. Going over
// either must end in a DOS code, while a request that is long only through its separators still
// opens its file.
TEST_F(PosixSystemTest, LongNamesGiveCodesNotCrashes) {
  plant("", {{"d/", ""}, {"sub/File", "found"}});
  // NAME_MAX leaves out the closing zero, so a name of just this length can be created and one
  // byte more cannot.
  std::string longest(NAME_MAX, 'a');
  std::string tooLong(NAME_MAX + 1, 'a');
  // Each name in this path is short and exists; only the sum is too long. With a PATH_MAX of 4096
  // the loop stops at 4098 bytes, and the x makes it 4099.
  std::string deep = "d/";
  while (deep.size() <= PATH_MAX) deep += "./";
  deep += "x";
  // Three times PATH_MAX in separators, yet the path found is sub/File, 8 bytes: the limit applies
  // to the path built, not to the text given.
  std::string runs = "sub" + std::string(3 * PATH_MAX, '\\') + "FILE";
  ASSERT_EQ(chdir(root_.c_str()), 0);

  int16_t handle = sys_->create(longest.c_str());
  EXPECT_GT(handle, 4);
  sys_->close(handle);
  // Capitals find the file just created in small letters, so matching without regard to case works
  // up to the last byte of the longest name.
  handle = sys_->open(std::string(NAME_MAX, 'A').c_str(), 0);
  EXPECT_GT(handle, 4);
  sys_->close(handle);

  // The last of these has the overlong name as a directory on the way; it must give the general
  // failure as well, not path not found.
  for (const std::string& name : {tooLong, deep, "d/" + tooLong + "/x"}) {
    EXPECT_EQ(sys_->open(name.c_str(), 0), -1) << name.size();
    EXPECT_EQ(dosError, dosGeneralFailure) << name.size();
    EXPECT_EQ(sys_->create(name.c_str()), -1) << name.size();
    EXPECT_EQ(dosError, dosGeneralFailure) << name.size();
  }
  // Too long and missing at once, so more than one code would be right; the test asks only that
  // the open fails with some code.
  std::string missing = std::string(2 * PATH_MAX, 'm') + "/x";
  EXPECT_EQ(sys_->open(missing.c_str(), 0), -1);
  EXPECT_NE(dosError, 0);

  handle = sys_->open(runs.c_str(), 0);
  ASSERT_GT(handle, 4);
  EXPECT_EQ(readAll(handle), "found");
  sys_->close(handle);
}

}  // namespace
}  // namespace posix_test
