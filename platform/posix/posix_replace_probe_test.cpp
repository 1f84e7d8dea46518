// The probe of a replacement against the replacement itself: for each board,
// what the probe foresees of the begin and of the finish is what they then
// do, to the code and the reason, and the probe changes nothing.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_journal.h"
#include "platform/posix/posix_test_fixture.h"

namespace posix_test {
namespace {

class ReplaceProbeTest : public PosixSystemTest {
 public:
  using PosixSystemTest::at;
  using PosixSystemTest::listing;
  using PosixSystemTest::plant;
};

// One step's answer as a line: "ok", or the code and the reason.
std::string answer(bool ok) {
  if (ok) return "ok";
  return std::to_string(dosError) + " '" + dosFailureReason() + "'";
}

// What the probe foresees of replacing path (its old contents kept as
// backup), then what the replacement does, each as "begin ...; finish ...";
// the finish only where the begin went. The listing of dir is the same
// before and after the probes.
std::pair<std::string, std::string> foreseenAndDone(ReplaceProbeTest& test, const std::string& dir,
                                                    const std::string& path,
                                                    const std::string& backup) {
  Tree before = test.listing(dir);
  std::string foreseen = "begin " + answer(dosReplaceProbe(path.c_str(), nullptr, false));
  bool begins = dosReplaceProbe(path.c_str(), nullptr, false);
  if (begins) {
    foreseen += "; finish " + answer(dosReplaceProbe(path.c_str(), backup.c_str(), true));
  }
  EXPECT_EQ(before, test.listing(dir)) << "the probe changed " << dir;
  int16_t handle = dosReplaceBegin(path.c_str());
  std::string done = "begin " + answer(handle >= 0);
  if (handle >= 0) {
    dosWrite(handle, "new", 3);
    done += "; finish " + answer(dosReplaceFinish(handle, backup.c_str()));
  }
  return {foreseen, done};
}

// As the user the tests run as: the answers the lookup, a directory under
// either name and a backup that is the file itself give.
TEST_F(ReplaceProbeTest, ForeseesWhatTheReplacementDoes) {
  static const struct {
    const char* what;
    Tree board;
    const char* link;  // a symbolic link "name=target" planted too, or null
    const char* path;
    const char* expected;
  } cases[] = {
      {"a plain board", {{"MsgAreas.Ts", "old"}}, nullptr, "msgareas.ts",
       "begin ok; finish ok"},
      {"no area file yet", {{"other", "x"}}, nullptr, "MsgAreas.Ts", "begin ok; finish ok"},
      {"the area file a directory", {{"MsgAreas.Ts/", ""}}, nullptr, "MsgAreas.Ts",
       "begin 5 'It is a directory'"},
      {"a directory missing", {{"other", "x"}}, nullptr, "missing/MsgAreas.Ts",
       "begin 3 'No such directory'"},
      {"the backup a directory", {{"MsgAreas.Ts", "old"}, {"MSGAREAS.BAK/", ""}}, nullptr,
       "MsgAreas.Ts", "begin ok; finish 5 'It is a directory'"},
      {"the backup the area file itself", {{"Msgareas.Bak", "old"}}, "MsgAreas.Ts=Msgareas.Bak",
       "MsgAreas.Ts", "begin ok; finish 5 ''"},
      {"a link under the backup's name", {{"MsgAreas.Ts", "old"}, {"elsewhere", "kept"}},
       "Msgareas.Bak=elsewhere", "MsgAreas.Ts", "begin ok; finish ok"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = "board" + std::to_string(++n);
    plant(dir, c.board);
    if (c.link != nullptr) {
      std::string link = c.link;
      size_t equals = link.find('=');
      ASSERT_EQ(symlink(link.substr(equals + 1).c_str(),
                        at(dir + "/" + link.substr(0, equals)).c_str()),
                0);
    }
    auto [foreseen, done] =
        foreseenAndDone(*this, dir, at(dir + "/" + c.path), at(dir + "/Msgareas.Bak"));
    EXPECT_EQ(c.expected, foreseen);
    EXPECT_EQ(done, foreseen);
  }
}

// As nobody: a file that may not be written, a directory that takes no new
// file (with and without an area file to copy over), a backup that may not be
// replaced, and one of another owner where the area file is copied over, so
// that no backup is no failure.
TEST_F(ReplaceProbeTest, ForeseesWhatTheReplacementDoesForWhoMayWriteWhat) {
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  static const struct {
    const char* what;
    Tree board;
    int boardMode, areasMode, backupMode;  // 0: none there
    bool nobodys;                          // the files are nobody's own
    const char* expected;
  } cases[] = {
      {"a read-only area file", {{"MsgAreas.Ts", "old"}}, 0777, 0444, 0, true,
       "begin 5 'Permission denied'"},
      {"a closed directory, no area file", {{"other", "x"}}, 0555, 0, 0, false,
       "begin 5 'Permission denied'"},
      {"a closed directory over a writable area file", {{"MsgAreas.Ts", "old"}}, 0555, 0666, 0,
       false, "begin ok; finish ok"},
      {"a read-only backup", {{"MsgAreas.Ts", "old"}, {"Msgareas.Bak", "older"}}, 0777, 0666,
       0444, true, "begin ok; finish 5 'Permission denied'"},
      {"a read-only backup of an area file copied over",
       {{"MsgAreas.Ts", "old"}, {"Msgareas.Bak", "older"}}, 0777, 0666, 0444, false,
       "begin ok; finish ok"},
  };
  plant("tmp", {});
  ASSERT_EQ(chmod(at("tmp").c_str(), 01777), 0);
  int n = 0;
  for (const auto& c : cases) {
    std::string dir = "board" + std::to_string(++n);
    plant(dir, c.board);
    for (const char* name : {"MsgAreas.Ts", "Msgareas.Bak"}) {
      int mode = std::string(name) == "MsgAreas.Ts" ? c.areasMode : c.backupMode;
      if (mode == 0) continue;
      ASSERT_EQ(chmod(at(dir + "/" + name).c_str(), mode), 0);
      if (c.nobodys && geteuid() == 0) {
        ASSERT_EQ(chown(at(dir + "/" + name).c_str(), 65534, 65534), 0);
      }
    }
    ASSERT_EQ(chmod(at(dir).c_str(), c.boardMode), 0);
  }
  const std::string base = root_;
  ChildResult child = inChild([&](int report) {
    if (geteuid() == 0 && (setgid(65534) != 0 || !becomeUser(65534))) return kSkipped;
    setenv("TMPDIR", (base + "/tmp").c_str(), 1);
    for (int i = 1; i <= n; ++i) {
      std::string dir = "board" + std::to_string(i);
      auto [foreseen, done] = foreseenAndDone(*this, dir, base + "/" + dir + "/MsgAreas.Ts",
                                              base + "/" + dir + "/Msgareas.Bak");
      reportLine(report, foreseen + " | " + done);
    }
    return testing::Test::HasFailure() ? 1 : 0;
  });
  if (child.status == kSkipped) GTEST_SKIP() << "cannot drop root";
  EXPECT_EQ(child.status, 0);
  std::string expected;
  for (const auto& c : cases) expected += std::string(c.expected) + " | " + c.expected + "\n";
  EXPECT_EQ(expected, child.report);
  for (int i = 1; i <= n; ++i) chmod(at("board" + std::to_string(i)).c_str(), 0755);
  chmod(at("tmp").c_str(), 0777);
}

// As nobody, an area file to copy over in a directory that takes no new
// file, where the old bytes would be saved under a journal base that lives
// in memory: the probe refuses the begin as the replacement does, with the
// same reason.
TEST_F(ReplaceProbeTest, ForeseesTheRefusalOfAJournalBaseInMemory) {
  const char* const memory = "/dev/shm";
  struct statfs where;
  if (statfs(memory, &where) != 0 || where.f_type != TMPFS_MAGIC) {
    GTEST_SKIP() << memory << " is no tmpfs here";
  }
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  plant("tmp", {});
  ASSERT_EQ(chmod(at("tmp").c_str(), 01777), 0);
  plant("board", {{"MsgAreas.Ts", "old"}});
  ASSERT_EQ(chmod(at("board/MsgAreas.Ts").c_str(), 0666), 0);
  ASSERT_EQ(chmod(at("board").c_str(), 0555), 0);
  const std::string base = root_;
  ChildResult child = inChild([&](int report) {
    if (geteuid() == 0 && (setgid(65534) != 0 || !becomeUser(65534))) return kSkipped;
    setenv("TMPDIR", (base + "/tmp").c_str(), 1);
    posix::journalBase = memory;
    auto [foreseen, done] = foreseenAndDone(*this, "board", base + "/board/MsgAreas.Ts",
                                            base + "/board/Msgareas.Bak");
    reportLine(report, foreseen + " | " + done);
    return testing::Test::HasFailure() ? 1 : 0;
  });
  chmod(at("board").c_str(), 0755);
  chmod(at("tmp").c_str(), 0777);
  if (child.status == kSkipped) GTEST_SKIP() << "cannot drop root";
  EXPECT_EQ(child.status, 0);
  const std::string refused =
      "begin 5 '/dev/shm lives in memory, where saved bytes would not outlive a power cut'";
  EXPECT_EQ(refused + " | " + refused + "\n", child.report);
  EXPECT_EQ("old", readFile(at("board/MsgAreas.Ts")));
}

}  // namespace
}  // namespace posix_test
