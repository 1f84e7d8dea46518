// The import's reports about values it cannot store as written, run in-process
// on the test fake: whole standard error, the status, and the stored value.
#include <string>

#include <gtest/gtest.h>

#include "areas/exchange_format.h"
#include "driver/commands.h"
#include "driver/program_files.h"
#include "tests/support/fake_system.h"

namespace {

// The whole of a run of IMPORT or CHECK of text on the fake's board, whose
// area file holds old (none where it is empty).
struct ImportRun {
  RunStatus result = RunStatus::notDone;
  std::string out, err, areaFile;
};

ImportRun wholeRun(RunStatus (*command)(const char*), const std::string& text,
                   const std::string& old) {
  FakeSystem system;
  system.outTerminal = false;
  system.put("Areas.Txt", text);
  if (!old.empty()) system.put("Bbs\\MsgAreas.Ts", old);
  systemDir = "Bbs";
  systemDir.appendBackslash();
  system.environment["TESSARIN"] = "Bbs";
  ImportRun run;
  run.result = command("Areas.Txt");
  textFile.close();
  EXPECT_EQ(0u, system.openHandles());
  run.out = system.out;
  run.err = system.err;
  run.areaFile = system.text("Bbs\\MsgAreas.Ts");
  return run;
}

ImportRun importText(const std::string& text) { return wholeRun(importAreas, text, ""); }

// The value that a field of the first record holds, little-endian.
uint32_t stored(const std::string& areaFile, int16_t id) {
  const AreaField& field = areaFields[id];
  size_t width = field.kind == fieldWord ? 2 : field.kind == fieldFlags ? 4 : 1;
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;)
    value = value << 8 | uint8_t(areaFile.at(field.offset + i));
  return value;
}

const char* const kNoArea = "\xFE Error: no area to import in Areas.Txt!\n\a";
const char* const kCutOnLine2 =
    "\xFE Error: the byte 0x1A on line 2 ends Areas.Txt before its end!\n\a";
const char* const kCutOnLine3 =
    "\xFE Error: the byte 0x1A on line 3 ends Areas.Txt before its end!\n\a";

TEST(ImportReports, ValuesAreaNumbersAndTexts) {
  static const struct {
    const char* text;
    const char* err;
    int16_t id;  // the field of area 1 to look at, or -1
    uint32_t value;
  } cases[] = {
      // Numbers out of their range, or not digits alone; stored as read.
      {"Number : 1\nReadLevel : 70000\n",
       "Value of \"ReadLevel\" on line 2 is not a number from 0 to 65535\n\a", idReadLevel,
       4464},
      {"Number : 1\nWriteLevel : -5\n",
       "Value of \"WriteLevel\" on line 2 is not a number from 0 to 65535\n\a", idWriteLevel, 65531},
      {"Number : 1\nSysopLevel : abc\n",
       "Value of \"SysopLevel\" on line 2 is not a number from 0 to 65535\n\a", idSysopLevel, 0},
      {"Number : 1\nMaxMsg : 12abc\n",
       "Value of \"MaxMsg\" on line 2 is not a number from 0 to 65535\n\a", idMaxMsg, 12},
      {"Number : 1\nReplyBoard : +7\n",
       "Value of \"ReplyBoard\" on line 2 is not a number from 0 to 65535\n\a", idReplyBoard, 7},
      {"Number : 1\nAka :\n", "Value of \"Aka\" on line 2 is not a number from 0 to 65535\n\a",
       idAka, 0},
      {"Number : 1\nReadLevel : 1 2\n",
       "Value of \"ReadLevel\" on line 2 is not a number from 0 to 65535\n\a", idReadLevel,
       1},
      {"Number : 1\nMaxMsg : 4294967296\n",
       "Value of \"MaxMsg\" on line 2 is not a number from 0 to 65535\n\a", idMaxMsg, 0},
      {"Number : 1\nKind : 4\n", "Value of \"Kind\" on line 2 is not a number from 0 to 3\n\a",
       idKind, 4},
      {"Number : 1\nAttribute : -0\n",
       "Value of \"Attribute\" on line 2 is not a number from 0 to 3\n\a", idAttribute, 0},
      {"Number : 1\nBaseType : 4294967299\n",
       "Value of \"BaseType\" on line 2 is not a number from 0 to 3\n\a", idBaseType, 3},
      {"Number : 1\nAlias : 3\n", "Value of \"Alias\" on line 2 is not a number from 0 to 2\n\a",
       idAlias, 3},
      {"Number : 1\ngroup1 : 256\n",
       "Value of \"Group1\" on line 2 is not a number from 0 to 255\n\a", idGroup1, 0},
      // In range, leading zeros and all.
      {"Number : 1\nGroup2 : 255\n", "", idGroup2, 255},
      {"Number : 1\nKillAll : 000065535\n", "", idKillAll, 65535},
      {"Number : 1\nKillReceived : 00000000000000000000000000001\n", "", idKillReceived, 1},
      {"Number : 1\nAlias : 0\n", "", idAlias, 0},
      // YES and NO in any case, and nothing else.
      {"Number : 1\nAllGroups : maybe\n",
       "Value of \"AllGroups\" on line 2 is neither YES nor NO\n\a", idAllGroups, 0},
      {"Number : 1\nALLGROUPS :\n", "Value of \"AllGroups\" on line 2 is neither YES nor NO\n\a",
       idAllGroups, 0},
      {"Number : 1\nAllGroups : yEs\n", "", idAllGroups, 1},
      {"Number : 1\nAllGroups : nO\n", "", idAllGroups, 0},
      // Flags: the 32 letters in either case and '-'.
      {"Number : 1\nReadFlags : aZ16--\n", "", idReadFlags, 0x80000061u},
      {"Number : 1\nReadFlags : A7\n",
       "Value of \"ReadFlags\" on line 2 holds characters that are no flags\n\a", idReadFlags, 0x80000000u},
      {"Number : 1\nWriteFlags : A B\n",
       "Value of \"WriteFlags\" on line 2 holds characters that are no flags\n\a", idWriteFlags, 0xC0000000u},
      {"Number : 1\nSysopFlags : 0\n",
       "Value of \"SysopFlags\" on line 2 holds characters that are no flags\n\a", idSysopFlags, 0},
      {"Number : 1\nSysopFlags :\n", "", idSysopFlags, 0},
      // Lines before the first Number, whatever its value; that message first.
      {"Group1 : x\nNumber : 1\n",
       "Value of \"Group1\" on line 1 comes before the first Number line\n\a"
       "Value of \"Group1\" on line 1 is not a number from 0 to 255\n\a",
       idGroup1, 0},
      {"; a comment\nDescription : x\nNumber : 0\nPath : y\nNumber : 1\n",
       "Value of \"Description\" on line 2 comes before the first Number line\n\a"
       "Area number 0 on line 3 is out of range\n\a",
       -1, 0},
      // Area numbers as written, and numbers given again.
      {"Number : 2\nNumber : 2\nNumber : 1\nNumber : 2\n",
       "Area number 2 on line 2 was given before on line 1\n\a"
       "Area number 2 on line 4 was given before on line 2\n\a",
       -1, 0},
      {"Number : 1\nNumber : 65537\nNumber : -1\nNumber : 01\n",
       "Area number 65537 on line 2 is out of range\n\a"
       "Area number -1 on line 3 is out of range\n\a"
       "Area number 1 on line 4 was given before on line 1\n\a",
       idNumber, 1},
      {"Number : 4294967297\nNumber : -4294967295\nNumber : 4294967295\nNumber : -0\n",
       "Area number -4294967295 on line 2 is out of range\n\a"
       "Area number 4294967295 on line 3 is out of range\n\a"
       "Area number 0 on line 4 is out of range\n\a",
       idNumber, 1},
      // A Number that is not digits alone, with at most a minus before them,
      // names no area, whatever its first digits make: its block is not
      // written, and a block whose value stores 0 goes on into the next.
      {"Number : 1\nMaxMsg : 5\nNumber : +1\nMaxMsg : 6\nNumber : 1e3\nMaxMsg : 7\n"
       "Number : 1x\nNumber : 1.5\nNumber : 0x1\nNumber : x\nNumber : --1\nNumber : - 1\n"
       "Number : -\nNumber :\nMaxMsg : 8\n",
       "Value of \"Number\" on line 3 is not a number from 1 to 32767\n\a"
       "Value of \"Number\" on line 5 is not a number from 1 to 32767\n\a"
       "Value of \"Number\" on line 7 is not a number from 1 to 32767\n\a"
       "Value of \"Number\" on line 8 is not a number from 1 to 32767\n\a"
       "Value of \"Number\" on line 9 is not a number from 1 to 32767\n\a"
       "Value of \"Number\" on line 10 is not a number from 1 to 32767\n\a"
       "Value of \"Number\" on line 11 is not a number from 1 to 32767\n\a"
       "Value of \"Number\" on line 12 is not a number from 1 to 32767\n\a"
       "Value of \"Number\" on line 13 is not a number from 1 to 32767\n\a"
       "Value of \"Number\" on line 14 is not a number from 1 to 32767\n\a",
       idMaxMsg, 5},
      {"Number :\nMaxMsg : 8\nNumber : x1\nNumber : 1\n",
       "Value of \"Number\" on line 1 is not a number from 1 to 32767\n\a"
       "Value of \"Number\" on line 3 is not a number from 1 to 32767\n\a",
       idMaxMsg, 8},
      // Texts that name no area to write.
      {"", kNoArea, -1, 0},
      {"; comments\n;\n", kNoArea, -1, 0},
      {"; header\rNumber : 1\rDescription : x\r", kNoArea, -1, 0},
      {"Number : 0\nNumber : 32768\n",
       "Area number 0 on line 1 is out of range\n\a"
       "Area number 32768 on line 2 is out of range\n\a"
       "\xFE Error: no area to import in Areas.Txt!\n\a",
       -1, 0},
      {"Frobnicate\n",
       "Can't do anything with \"Frobnicate\" on line 1\n\a"
       "\xFE Error: no area to import in Areas.Txt!\n\a",
       -1, 0},
      // A byte-order mark at the start of the text, and nowhere else.
      {"\xEF\xBB\xBFNumber : 1\nMaxMsg : 5\n", "", idMaxMsg, 5},
      // A 0x1A ends the text: silently where only what DOS editors leave
      // after it follows, else with the line it stands on, and the area
      // file is not replaced.
      {"Number : 1\nMaxMsg : 5\n\x1A\r\n \t\x1A\x1A", "", idMaxMsg, 5},
      {"Number : 1\nMaxMsg : 5\x1A" "6\n", kCutOnLine2, -1, 0},
      {"Number : 1\nMaxMsg : 5\n\x1ANumber : 2\n", kCutOnLine3, -1, 0},
      {"Number : 1\nMaxMsg : 5\n\x1A\n\nx", kCutOnLine3, -1, 0},
      {"Number : 1\nFrobnicate\x1A:\n",
       "Can't do anything with \"Frobnicate\" on line 2\n\a"
       "\xFE Error: the byte 0x1A on line 2 ends Areas.Txt before its end!\n\a",
       -1, 0},
      {"Number : 0\x1A.", "Area number 0 on line 1 is out of range\n\a"
       "\xFE Error: the byte 0x1A on line 1 ends Areas.Txt before its end!\n\a", -1, 0},
      // Elsewhere it is the character U+FEFF of a UTF-8 text, which code
      // page 437 lacks.
      {"Number : 1\n\xEF\xBB\xBFMaxMsg : 5\n",
       "Line 2 holds characters that code page 437 lacks\n\a"
       "Can't do anything with \"?MaxMsg\" on line 2\n\a",
       idMaxMsg, 0},
      // A UTF-8 text: what code page 437 lacks is said at its line, first,
      // and not on a comment; the run is done with messages.
      {"Number : 1\n; \xE2\x82\xAC\nMaxMsg : 5 \xE2\x82\xAC\n",
       "Line 3 holds characters that code page 437 lacks\n\a"
       "Value of \"MaxMsg\" on line 3 is not a number from 0 to 65535\n\a",
       idMaxMsg, 5},
      // A line of a UTF-8 text that is no UTF-8 is read as code page 437,
      // said once before its other messages; not on a comment.
      {"Number : 1\nD : \xC3\xA9\n; \x82\nMaxMsg : 5\x82\nMaxMsg : 6 \xE2\x82\xAC\x82\n",
       "Can't do anything with \"D\" on line 2\n\a"
       "Line 4 is not UTF-8 and is read as code page 437\n\a"
       "Value of \"MaxMsg\" on line 4 is not a number from 0 to 65535\n\a"
       "Line 5 is not UTF-8 and is read as code page 437\n\a"
       "Value of \"MaxMsg\" on line 5 is not a number from 0 to 65535\n\a",
       idMaxMsg, 6},
      // Nor on a comment after blanks, nor on the blanks after a byte-order
      // mark.
      {"Number : 1\n \t; \xE2\x82\xAC\nMaxMsg : 5\n", "", idMaxMsg, 5},
      {"\xEF\xBB\xBF \t\nNumber : 1\nMaxMsg : 5\n", "", idMaxMsg, 5},
      // In a code page 437 text those are three bytes of the key, UTF-8 read
      // as code page 437.
      {"Number : 1\nD : \x82\n\xEF\xBB\xBFMaxMsg : 5\n",
       "Can't do anything with \"D\" on line 2\n\a"
       "Line 3 holds UTF-8 read as code page 437\n\a"
       "Can't do anything with \"\xEF\xBB\xBFMaxMsg\" on line 3\n\a",
       idMaxMsg, 0},
  };
  for (const auto& c : cases) {
    ImportRun run = importText(c.text);
    EXPECT_EQ(c.err, run.err) << c.text;
    // A refusal, whatever messages came before it, leaves the import not
    // done and makes no area file; messages alone leave it done, the area
    // file written, with messages.
    bool refused = std::string(c.err).find("\xFE Error") != std::string::npos;
    RunStatus expected = *c.err == 0 ? RunStatus::done
                         : refused   ? RunStatus::notDone
                                     : RunStatus::doneWithMessages;
    EXPECT_EQ(int(expected), int(run.result)) << c.text;
    if (refused) {
      EXPECT_EQ("", run.areaFile) << c.text;
    } else {
      EXPECT_LE(300u, run.areaFile.size()) << c.text;
    }
    if (c.id >= 0) {
      ASSERT_GE(run.areaFile.size(), 300u) << c.text;
      EXPECT_EQ(c.value, stored(run.areaFile, c.id)) << c.text;
    }
  }
}

// A NUL byte before the text's end shows a file that is no text: the lines
// before its line are read with their messages, that line and the rest are
// not, and no area file is made. After a 0x1A that ends the text it is what
// DOS editors leave; where a 0x1A cuts the text short, the first of the two
// bytes decides.
TEST(ImportReports, NulShowsAFileThatIsNoText) {
  const std::string kNul(1, '\0');
  const std::string kNoTextOnLine = "\xFE Error: the byte 0x00 on line ";
  static const struct {
    std::string text;
    std::string err;
  } cases[] = {
      {kNul + "Number : 1\n", kNoTextOnLine + "1 shows that Areas.Txt is no text!\n\a"},
      {"Number : 1\nFrobnicate\nMax" + kNul + "Msg : 5\nFrobnicate\n",
       "Can't do anything with \"Frobnicate\" on line 2\n\a" + kNoTextOnLine +
           "3 shows that Areas.Txt is no text!\n\a"},
      {"Number : 1\nMaxMsg : 5" + kNul + "\n", kNoTextOnLine + "2 shows that Areas.Txt is no text!\n\a"},
      {"Number : 1\r\nMaxMsg : 5\r\n" + kNul, kNoTextOnLine + "3 shows that Areas.Txt is no text!\n\a"},
      {"Number : 1\nMaxMsg : 5" + kNul + "\x1A\nNumber : 2\n",
       kNoTextOnLine + "2 shows that Areas.Txt is no text!\n\a"},
      {"Number : 1\nMaxMsg : 5\x1A" + kNul + "\nNumber : 2\n", kCutOnLine2},
      {"Number : 1\nMaxMsg : 5\n\x1A" + kNul + kNul + "\r\n\x1A" + kNul, ""},
  };
  for (const auto& c : cases) {
    ImportRun run = importText(c.text);
    EXPECT_EQ(c.err, run.err) << c.text;
    EXPECT_EQ(int(c.err.empty() ? RunStatus::done : RunStatus::notDone), int(run.result)) << c.text;
    EXPECT_EQ(c.err.empty(), !run.areaFile.empty()) << c.text;
  }
}

}  // namespace

// Where the files could not be replaced by new ones beside them: bytes that a
// stopped run left saved are put back first, the area file's before the
// text's, each with its note; where no backup could be made of an old area
// file, the note comes after the check mark and its line feed.
TEST(ImportNotes, PutBackAndNoBackup) {
  static const struct {
    const char* what;
    bool oldAreaFile, savedAreaFile, savedText, backupImpossible;
    const char* outEnd;
    const char* err;
  } cases[] = {
      {"nothing to tell", true, false, false, false, "... \xFB", ""},
      {"both put back", true, true, true, false, "... \xFB",
       "Put back Bbs\\MsgAreas.Ts as it was before a run that was stopped\n"
       "Put back Areas.Txt as it was before a run that was stopped\n"},
      {"no backup", true, false, false, true, "... \xFB\n",
       "No backup of Bbs\\MsgAreas.Ts could be made\n"},
      {"no old file to back up", false, false, false, true, "... \xFB", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem system;
    system.put("Areas.Txt", "Number : 1\nDescription : One\n");
    if (c.oldAreaFile) system.put("Bbs\\MsgAreas.Ts", "old");
    if (c.savedAreaFile) system.savedBytes.insert("Bbs\\MsgAreas.Ts");
    if (c.savedText) system.savedBytes.insert("Areas.Txt");
    system.backupImpossible = c.backupImpossible;
    systemDir = "Bbs";
    systemDir.appendBackslash();
    system.environment["TESSARIN"] = "Bbs";
    EXPECT_EQ(RunStatus::done, importAreas("Areas.Txt"));
    textFile.close();
    EXPECT_EQ(c.err, system.err);
    const std::string end = c.outEnd;
    ASSERT_GE(system.out.size(), end.size());
    EXPECT_EQ(end, system.out.substr(system.out.size() - end.size()));
    EXPECT_EQ(300u, system.text("Bbs\\MsgAreas.Ts").size());
    EXPECT_EQ(c.oldAreaFile && !c.backupImpossible, system.files.count("Bbs\\MsgAreas.Bak") != 0);
  }
}

// Where the heap cannot hold the notes of the numbers' lines (DOS), a number
// given again is still named with the latest line that gave it before: the
// area file being written, or the check's records, tell that a block went to
// it, and the text read again to that line finds the line. Every run comes out
// as where the notes are all held, to the byte: the messages at their lines,
// the area file, the check's summary and the status, and the text reads on
// where the first reading stood, whatever its line ends, a byte-order mark,
// long lines and the messages of the lines read again.
TEST(ImportReports, NumbersGivenAgainWhereTheNotesDoNotFit) {
  const std::string longLine = "Path : " + std::string(70000, 'p') + "\r\n";
  static const char* const texts[] = {
      "Number : 3\r\nDescription : Three\r\nNumber : 1\r\nDescription : One\r\n"
      "Number : 3\r\nDescription : Again\r\nNumber : 1\r\nNumber : 3\r\nDescription : Third\r\n",
      "\xEF\xBB\xBFNumber : 2\nDescription : Two\nNumber : 5\nnumber : 2\nDescription : B\n",
      "; a comment\nFoo : 1\nNumber : 4\nDescription : x\nNumber : 0\nNumber : 4x\n"
      "Number : -4\nNumber : 70000\nNUMBER : 4\nDescription : y\nNumber : 1\nNumber : 4\n",
      "Number : 2\r\nDescription : \xC3\xA9t\xC3\xA9\r\nNumber : 1\r\nNumber : 2\r\n"
      "Description : caf\x82\r\n",
  };
  std::vector<std::string> cases(std::begin(texts), std::end(texts));
  cases.push_back("Number : 2\r\n" + longLine + "Number : 1\r\n" + longLine + "Number : 2\n" +
                  longLine + "Description : Last\r\n\x1A");
  // An area file of two records, the second area 2's.
  const std::string old = std::string(300, '\0') + '\x02' + std::string(299, '\0');
  uint32_t roomy = importNotesMostHeld;
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    for (auto command : {importAreas, checkAreas}) {
      importNotesMostHeld = roomy;
      ImportRun all = wholeRun(command, cases[n], old);
      ASSERT_NE(std::string::npos, all.err.find("was given before on line")) << all.err;
      for (uint32_t most : {0u, 12u}) {
        importNotesMostHeld = most;
        ImportRun few = wholeRun(command, cases[n], old);
        EXPECT_EQ(all.err, few.err) << most;
        EXPECT_EQ(all.out, few.out) << most;
        EXPECT_TRUE(all.areaFile == few.areaFile) << most;
        EXPECT_EQ(all.result, few.result) << most;
      }
    }
  }
  importNotesMostHeld = roomy;
}
