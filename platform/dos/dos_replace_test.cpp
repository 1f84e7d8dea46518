// Putting a new file in place on DOS, over a fake of the DOS services that
// keeps its files in a table, writes down every call in order, and refuses a
// delete or a rename with access denied for as long as a test says (a board
// holding the file). The fake's clock moves one tick each time the processor
// is given away, so a wait that spun would never see it move. It notes how
// many deletes and renames came before the break was dropped.
#include "platform/dos/dos_replace.h"

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

const uint32_t kForever = UINT32_MAX;
// 10 seconds of BIOS ticks.
const uint32_t kTenSeconds = 182;

struct Refusal {
  std::string name;    // the file deleted or renamed
  uint32_t untilTick;  // refused while the clock stands below this
  bool renamesOnly;
};

class FakeDos {
 public:
  std::map<std::string, std::string> files;
  std::map<std::string, int16_t> attributeOf;  // 0 unless named; 0x10 a directory
  std::vector<std::string> calls;
  std::vector<Refusal> refusals;
  // A code every rename of the name answers with (a rename across drives).
  std::map<std::string, uint16_t> renameFailures;
  uint32_t tick = 0;
  uint32_t tickReads = 0;
  uint32_t idles = 0;
  // Where the clock stands at midnight: it goes back to 0 from there.
  uint32_t midnight = kForever;
  int movesMade = 0;
  int movesBeforeDrop = -1;  // -1: the break was never dropped
  bool breakWaiting = false;  // a break came before the first move

  bool refused(const std::string& name, bool renaming) const {
    for (const Refusal& r : refusals) {
      if (r.name == name && tick < r.untilTick && (renaming || !r.renamesOnly)) return true;
    }
    return false;
  }

  uint16_t remove(const std::string& path) {
    calls.push_back("remove " + path);
    ++movesMade;
    if (!files.count(path)) return 2;
    if (refused(path, false)) return 5;
    files.erase(path);
    return 0;
  }

  uint16_t rename(const std::string& from, const std::string& to) {
    calls.push_back("rename " + from + " " + to);
    ++movesMade;
    if (!files.count(from) && !attributeOf.count(from)) return 2;
    if (renameFailures.count(from)) return renameFailures[from];
    if (refused(from, true)) return 5;
    if (files.count(to) || attributeOf.count(to)) return 5;
    files[to] = files[from];
    files.erase(from);
    return 0;
  }

  int16_t attributes(const std::string& path) {
    calls.push_back("attributes " + path);
    if (attributeOf.count(path)) return attributeOf[path];
    return files.count(path) ? 0x20 : -1;
  }

  bool dropBreak() {
    if (breakWaiting) return false;
    if (movesBeforeDrop < 0) movesBeforeDrop = movesMade;
    return true;
  }

  void giveAway() {
    ++idles;
    ++tick;
    if (tick == midnight) tick = 0;
  }
};

FakeDos* fake = nullptr;

// The renames and deletes of the calls, without the attribute checks.
std::vector<std::string> moves(const FakeDos& dos) {
  std::vector<std::string> out;
  for (const std::string& c : dos.calls) {
    if (c.rfind("attributes ", 0) != 0) out.push_back(c);
  }
  return out;
}

// How many times in a row the call was made, from its first.
int repeats(const FakeDos& dos, const std::string& call) {
  int count = 0;
  for (const std::string& c : dos.calls) count += c == call;
  return count;
}

using Files = std::map<std::string, std::string>;

const char kTemp[] = "C:\\BBS\\HGFEDCBA";
const char kArea[] = "C:\\BBS\\MSGAREAS.TS";
const char kBackup[] = "C:\\BBS\\Msgareas.Bak";

uint16_t finish(FakeDos& dos, const char* backup) {
  fake = &dos;
  char spare[kDosNameMax];
  uint16_t code = dosFinishReplacement(kTemp, kArea, backup, spare);
  fake = nullptr;
  return code;
}

TEST(DosReplace, TheRenamesOfEveryStartingPoint) {
  struct Case {
    const char* name;
    Files before;
    bool keepBackup;
    std::vector<std::string> moves;
    Files after;
  } cases[] = {
      {"no old file: the new one takes the name",
       {{kTemp, "new"}},
       true,
       {"rename C:\\BBS\\HGFEDCBA C:\\BBS\\MSGAREAS.TS"},
       {{kArea, "new"}}},
      {"an old file and no backup yet",
       {{kTemp, "new"}, {kArea, "old"}},
       true,
       {"rename C:\\BBS\\MSGAREAS.TS C:\\BBS\\Msgareas.Bak",
        "rename C:\\BBS\\HGFEDCBA C:\\BBS\\MSGAREAS.TS"},
       {{kArea, "new"}, {kBackup, "old"}}},
      {"an older backup is moved aside and let go at the end",
       {{kTemp, "new"}, {kArea, "old"}, {kBackup, "older"}},
       true,
       {"rename C:\\BBS\\Msgareas.Bak C:\\BBS\\HGFEDCB$",
        "rename C:\\BBS\\MSGAREAS.TS C:\\BBS\\Msgareas.Bak",
        "rename C:\\BBS\\HGFEDCBA C:\\BBS\\MSGAREAS.TS", "remove C:\\BBS\\HGFEDCB$"},
       {{kArea, "new"}, {kBackup, "old"}}},
      {"no backup kept: the old file goes aside, then away",
       {{kTemp, "new"}, {kArea, "old"}, {kBackup, "older"}},
       false,
       {"rename C:\\BBS\\MSGAREAS.TS C:\\BBS\\HGFEDCB$",
        "rename C:\\BBS\\HGFEDCBA C:\\BBS\\MSGAREAS.TS", "remove C:\\BBS\\HGFEDCB$"},
       {{kArea, "new"}, {kBackup, "older"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDos dos;
    dos.files = c.before;
    EXPECT_EQ(0, finish(dos, c.keepBackup ? kBackup : nullptr));
    EXPECT_EQ(c.moves, moves(dos));
    EXPECT_EQ(c.after, dos.files);
    EXPECT_EQ(0u, dos.idles);
    // A break from the first rename on would cut the steps in two.
    EXPECT_EQ(0, dos.movesBeforeDrop);
  }
}

// A board holds the old area file for three seconds: the rename is tried
// again, one to two ticks apart, until it goes through.
TEST(DosReplace, AccessDeniedThatClearsIsWaitedFor) {
  FakeDos dos;
  dos.files = {{kTemp, "new"}, {kArea, "old"}, {kBackup, "older"}};
  dos.refusals = {{kArea, 55, false}};
  EXPECT_EQ(0, finish(dos, kBackup));
  EXPECT_EQ((Files{{kArea, "new"}, {kBackup, "old"}}), dos.files);
  // Tries at ticks 0, 2, 4, ... 54 are refused; the one at 56 goes through.
  EXPECT_EQ(29, repeats(dos, "rename C:\\BBS\\MSGAREAS.TS C:\\BBS\\Msgareas.Bak"));
  EXPECT_EQ(56u, dos.tick);
  EXPECT_EQ(56u, dos.idles);
  std::vector<std::string> tail(dos.calls.end() - 3, dos.calls.end());
  EXPECT_EQ((std::vector<std::string>{"rename C:\\BBS\\MSGAREAS.TS C:\\BBS\\Msgareas.Bak",
                                      "rename C:\\BBS\\HGFEDCBA C:\\BBS\\MSGAREAS.TS",
                                      "remove C:\\BBS\\HGFEDCB$"}),
            tail);
}

// A refusal that never clears: after 10 seconds the finish gives up, puts
// back what it moved and removes the new file; the old ones are as they were.
TEST(DosReplace, AccessDeniedForTenSecondsGivesUpWithTheOldFilesAsTheyWere) {
  struct Case {
    const char* name;
    const char* held;
    bool keepBackup;
    std::vector<std::string> undo;  // the moves after the refused ones
  } cases[] = {
      {"the old file held, with a backup", kArea, true,
       {"rename C:\\BBS\\HGFEDCB$ C:\\BBS\\Msgareas.Bak", "remove C:\\BBS\\HGFEDCBA"}},
      {"the older backup held", kBackup, true, {"remove C:\\BBS\\HGFEDCBA"}},
      {"the new file held", kTemp, true,
       {"rename C:\\BBS\\Msgareas.Bak C:\\BBS\\MSGAREAS.TS",
        "rename C:\\BBS\\HGFEDCB$ C:\\BBS\\Msgareas.Bak", "remove C:\\BBS\\HGFEDCBA"}},
      {"the old file held, without a backup", kArea, false, {"remove C:\\BBS\\HGFEDCBA"}},
      {"the new file held, without a backup", kTemp, false,
       {"rename C:\\BBS\\HGFEDCB$ C:\\BBS\\MSGAREAS.TS", "remove C:\\BBS\\HGFEDCBA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDos dos;
    dos.files = {{kTemp, "new"}, {kArea, "old"}, {kBackup, "older"}};
    // The new file may be removed, though not renamed.
    dos.refusals = {{c.held, kForever, c.held == kTemp}};
    EXPECT_EQ(5, finish(dos, c.keepBackup ? kBackup : nullptr));
    Files expected = {{kArea, "old"}, {kBackup, "older"}};
    EXPECT_EQ(expected, dos.files);
    // Tries at ticks 0, 2, ... 180; the wait after the last reaches 182.
    std::vector<std::string> all = moves(dos);
    std::string refusedCall;
    for (const std::string& m : all) {
      if (repeats(dos, m) > 1) {
        refusedCall = m;
        break;
      }
    }
    EXPECT_EQ(91, repeats(dos, refusedCall)) << refusedCall;
    EXPECT_EQ(kTenSeconds, dos.idles);
    std::vector<std::string> tail(all.end() - c.undo.size(), all.end());
    EXPECT_EQ(c.undo, tail);
    // The undoing is no more to be cut in two than the steps.
    EXPECT_EQ(0, dos.movesBeforeDrop);
  }
}

TEST(DosReplace, AnyOtherFailureUndoesAtOnce) {
  FakeDos dos;
  dos.files = {{kTemp, "new"}, {kArea, "old"}, {kBackup, "older"}};
  dos.renameFailures[kArea] = 17;  // not the same device
  EXPECT_EQ(17, finish(dos, kBackup));
  EXPECT_EQ((Files{{kArea, "old"}, {kBackup, "older"}}), dos.files);
  EXPECT_EQ((std::vector<std::string>{"rename C:\\BBS\\Msgareas.Bak C:\\BBS\\HGFEDCB$",
                                      "rename C:\\BBS\\MSGAREAS.TS C:\\BBS\\Msgareas.Bak",
                                      "rename C:\\BBS\\HGFEDCB$ C:\\BBS\\Msgareas.Bak",
                                      "remove C:\\BBS\\HGFEDCBA"}),
            moves(dos));
  EXPECT_EQ(0u, dos.idles);
  EXPECT_EQ(0, dos.movesBeforeDrop);
}

// A directory or a read-only file under the old file's or the backup's name
// can never be replaced: access denied at once, nothing moved, and a break
// still ends the run, since the files are as they were.
TEST(DosReplace, ADirectoryOrReadOnlyFileIsRefusedAtOnce) {
  struct Case {
    const char* name;
    const char* path;
    int16_t attributes;
  } cases[] = {
      {"a directory named as the backup", kBackup, 0x10},
      {"a read-only backup", kBackup, 0x21},
      {"a read-only area file", kArea, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDos dos;
    dos.files = {{kTemp, "new"}, {kArea, "old"}};
    if (c.attributes != 0x10) dos.files[c.path] = "kept";
    dos.attributeOf[c.path] = c.attributes;
    EXPECT_EQ(5, finish(dos, kBackup));
    EXPECT_EQ((std::vector<std::string>{"remove C:\\BBS\\HGFEDCBA"}), moves(dos));
    EXPECT_EQ(0u, dos.files.count(kTemp));
    EXPECT_EQ(0u, dos.idles);
    EXPECT_EQ(-1, dos.movesBeforeDrop);
  }
}

// A break that came before the first move (while the old files' attributes
// were read) stops the replacement there: nothing moved, the new file gone.
TEST(DosReplace, ABreakThatCameBeforeTheFirstMoveStopsIt) {
  struct Case {
    const char* name;
    Files before;
    bool keepBackup;
  } cases[] = {
      {"no old file", {{kTemp, "new"}}, true},
      {"an old file and an older backup", {{kTemp, "new"}, {kArea, "old"}, {kBackup, "older"}},
       true},
      {"an old file, no backup kept", {{kTemp, "new"}, {kArea, "old"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDos dos;
    dos.files = c.before;
    dos.breakWaiting = true;
    EXPECT_EQ(kDosBreakWaiting, finish(dos, c.keepBackup ? kBackup : nullptr));
    EXPECT_EQ((std::vector<std::string>{"remove C:\\BBS\\HGFEDCBA"}), moves(dos));
    Files expected = c.before;
    expected.erase(kTemp);
    EXPECT_EQ(expected, dos.files);
  }
}

// The tick count goes back to 0 at midnight; the wait counts the step back
// as one tick and goes on to 10 seconds.
TEST(DosReplace, TheWaitGoesOnAcrossMidnight) {
  FakeDos dos;
  dos.files = {{kTemp, "new"}, {kArea, "old"}};
  dos.tick = 0x1800B0 - 100;  // the count of a whole day
  dos.midnight = 0x1800B0;
  dos.refusals = {{kArea, kForever, false}};
  EXPECT_EQ(5, finish(dos, kBackup));
  EXPECT_EQ(91, repeats(dos, "rename C:\\BBS\\MSGAREAS.TS C:\\BBS\\Msgareas.Bak"));
  EXPECT_EQ(kTenSeconds, dos.idles);
  EXPECT_EQ((Files{{kArea, "old"}}), dos.files);
}

TEST(DosReplace, TheSpareNameChangesTheLastCharacter) {
  FakeDos dos;
  dos.files = {{"C:\\X\\ABC$", "new"}, {"C:\\X\\A", "old"}};
  fake = &dos;
  char spare[kDosNameMax];
  EXPECT_EQ(0, dosFinishReplacement("C:\\X\\ABC$", "C:\\X\\A", nullptr, spare));
  fake = nullptr;
  EXPECT_EQ("C:\\X\\ABC!", std::string(spare));
  EXPECT_EQ((Files{{"C:\\X\\A", "new"}}), dos.files);
}

// The directory a unique file is made in, for the deepest paths DOS has: a
// drive, 64 characters of directory (its backslashes with it) and a name of
// 12; and the names that cannot be kept, which are refused (false), never
// cut.
TEST(DosReplace, TheDirectoryOfTheTemporaryFile) {
  // C:\ then 62 characters, then \: 64 characters of directory.
  const std::string deep = "C:\\" + std::string(30, 'D') + "\\" + std::string(31, 'E') + "\\";
  ASSERT_EQ(66u, deep.size());
  const std::string deepest = deep + std::string(127 - 13 - deep.size(), 'F') + "\\";
  const std::string tooDeep = deepest + "G\\";
  const std::string longest(kDosNameMax - 1, 'N');
  struct Case {
    std::string path;
    bool fits;
    std::string temp;
  } cases[] = {
      {"MSGAREAS.TS", true, ".\\"},
      {"C:MSGAREAS.TS", true, "C:.\\"},
      {"C:\\MSGAREAS.TS", true, "C:\\"},
      {"..\\BBS/MSGAREAS.TS", true, "..\\BBS/"},
      {deep + "MSGAREAS.TS", true, deep},
      {deep + "MSGAREAS.BAK", true, deep},
      {deepest + "A", true, deepest},
      {tooDeep + "A", false, ""},
      {longest, true, ".\\"},
      {longest + "N", false, ""},
  };
  for (const Case& c : cases) {
    char temp[kDosNameMax];
    temp[0] = '\0';
    EXPECT_EQ(c.fits, dosTempDirectory(c.path.c_str(), temp)) << c.path;
    EXPECT_EQ(c.temp, std::string(temp)) << c.path;
    if (c.fits) {
      EXPECT_LE(std::string(temp).size() + 13, kDosNameMax) << c.path;
    }
  }
}

}  // namespace

uint16_t dosRemove(const char* path) { return fake->remove(path); }
uint16_t dosRename(const char* from, const char* to) { return fake->rename(from, to); }
int16_t dosAttributes(const char* path) { return fake->attributes(path); }
uint16_t dosTicks() {
  ++fake->tickReads;
  return static_cast<uint16_t>(fake->tick);
}
void dosGiveAway() { fake->giveAway(); }
bool dosDropBreak() { return fake->dropBreak(); }
