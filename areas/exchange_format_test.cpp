/*
 * Pins down the exchange text's fixed parts (keyword table, labels, header, separator) and the
 * cutting of a line into key and value. The String functions lineKey and lineValue, and
 * findKeyword on a whole text, are first checked against written-out results. They then serve as
 * the measure for splitLine and for findKeyword with a length, over thousands of generated lines
 * and keys. lineKey trims the String it is given, so the order of calls on one String matters in
 * these tests.
 */
#include "areas/exchange_format.h"

#include "tests/support/line_strings.h"
#include "lib/flag_set.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The whole table: keywords in block order, where each field lies in the
// record, how it is stored and the range of its value.
TEST(AreaFields, TheWholeTable) {
  // Written out in numbers instead of taken from area_fields.def, so a change there fails until it
  // is made here too. The fields adjoin: Description starts at 2 and is 31 wide, so Attribute
  // starts at 33. Rows follow the order of the text, not of the record: BaseType at 35 comes
  // before Kind at 34. A text's max is its width less one, for the zero.
  static const struct {
    const char* text;
    uint16_t offset;
    uint8_t width;
    AreaFieldKind kind;
    uint16_t min, max;
  } expected[] = {
      {"Number", 0, 2, fieldWord, 1, 32767},
      {"Description", 2, 31, fieldText, 0, 30},
      {"Attribute", 33, 1, fieldByte, 0, 3},
      {"BaseType", 35, 1, fieldByte, 0, 3},
      {"Kind", 34, 1, fieldByte, 0, 3},
      {"Path", 36, 80, fieldText, 0, 79},
      {"Alias", 116, 1, fieldByte, 0, 2},
      {"ReadLevel", 117, 2, fieldWord, 0, 65535},
      {"ReadFlags", 119, 4, fieldFlags, 0, 0},
      {"WriteLevel", 123, 2, fieldWord, 0, 65535},
      {"WriteFlags", 125, 4, fieldFlags, 0, 0},
      {"SysopLevel", 129, 2, fieldWord, 0, 65535},
      {"SysopFlags", 131, 4, fieldFlags, 0, 0},
      {"OriginLine", 135, 62, fieldText, 0, 61},
      {"Aka", 197, 2, fieldWord, 0, 65535},
      {"KillReceived", 199, 2, fieldWord, 0, 65535},
      {"KillAll", 201, 2, fieldWord, 0, 65535},
      {"MaxMsg", 203, 2, fieldWord, 0, 65535},
      {"SysopName", 205, 36, fieldText, 0, 35},
      {"ReplyBoard", 241, 2, fieldWord, 0, 65535},
      {"EchoTag", 243, 21, fieldText, 0, 20},
      {"QWKTag", 264, 13, fieldText, 0, 12},
      {"Group1", 277, 1, fieldByte, 0, 255},
      {"Group2", 278, 1, fieldByte, 0, 255},
      {"Group3", 279, 1, fieldByte, 0, 255},
      {"Group4", 280, 1, fieldByte, 0, 255},
      {"AllGroups", 281, 1, fieldYesNo, 0, 0},
  };
  // Stops the test on a mismatch, since the loop below indexes expected by every keyword id and
  // would run past a shorter table.
  ASSERT_EQ(sizeof expected / sizeof expected[0], size_t(areaKeywordCount));
  for (int16_t id = 0; id < areaKeywordCount; ++id) {
    const AreaField& field = areaFields[id];
    EXPECT_STREQ(expected[id].text, field.text);
    EXPECT_EQ(expected[id].offset, field.offset) << field.text;
    EXPECT_EQ(expected[id].width, field.width) << field.text;
    EXPECT_EQ(expected[id].kind, field.kind) << field.text;
    EXPECT_EQ(expected[id].min, field.min) << field.text;
    EXPECT_EQ(expected[id].max, field.max) << field.text;
  }
}

// The import fuzz target's dictionary opens, after its comment, with the
// table's keywords in the table's order, up to its next comment.
TEST(AreaFields, TheFuzzDictionaryNamesEveryKeyword) {
  std::ifstream dict(TSAREAP_SOURCE_DIR "/fuzz/import.dict");
  ASSERT_TRUE(dict.good());
  std::vector<std::string> keywords;
  std::string line;
  // Skips the opening comment with an empty body. It ends with the first line that is no comment
  // already in line, which is why the next loop stores before it reads.
  while (std::getline(dict, line) && line.compare(0, 1, "#") == 0) {
  }
  // An empty line does not end the keywords but is stored as one, so a blank line among them fails
  // the comparison.
  do {
    keywords.push_back(line);
  } while (std::getline(dict, line) && line.compare(0, 1, "#") != 0);
  std::vector<std::string> expected;
  // The dictionary holds each keyword in double quotes.
  for (const AreaField& field : areaFields) expected.push_back('"' + std::string(field.text) + '"');
  EXPECT_EQ(expected, keywords);
}

// Two blanks, 12 characters and " : " make 17. KillReceived fills the 12 by itself and gets no
// padding, while Number gets six blanks; a keyword longer than 12 would break the column.
TEST(KeywordLabel, SeventeenCharactersEach) {
  EXPECT_EQ("  Number       : ", std::string(keywordLabel(idNumber)));
  EXPECT_EQ("  KillReceived : ", std::string(keywordLabel(idKillReceived)));
  for (int16_t id = 0; id < areaKeywordCount; ++id)
    EXPECT_EQ(17, keywordLabel(id).length()) << areaFields[id].text;
}

TEST(AreaHeader, TwentyOneLinesDigitsInColumnFifteen) {
  std::string header(areaHeader);
  int lines = 0;
  size_t start = 0;
  // Each round steps past the CR LF it found, so start ends up behind the last one. That it then
  // equals the header's size shows that no text follows the last line end.
  for (size_t end; (end = header.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = header.substr(start, end - start);
    ++lines;
    size_t digit = line.find_first_of("0123");
    if (lines > 1 && digit != std::string::npos) {
      // Index 14, counted from zero, is column 15. Only the first digit from 0 to 3 in a line is
      // looked at, and lines without one are passed over.
      EXPECT_EQ(14u, digit) << line;
    }
  }
  EXPECT_EQ(21, lines);
  EXPECT_EQ(start, header.size());
  // No CR or LF but those of the line ends.
  EXPECT_EQ(21, std::count(header.begin(), header.end(), '\r'));
  EXPECT_EQ(21, std::count(header.begin(), header.end(), '\n'));
  // Two characters, 77 dashes and the CR LF make the 81 of areaSeparatorLength.
  EXPECT_EQ("; " + std::string(77, '-') + "\r\n", std::string(areaSeparator));
  EXPECT_EQ(areaSeparatorLength, std::string(areaSeparator).size());
  EXPECT_EQ(0u, header.find(areaSeparator));
}

TEST(LineSplitting, KeysValuesAndLookup) {
  // Only the first colon cuts, so the time in the OriginLine value keeps its own. A line that
  // begins with a colon is its own key, yet has a value. CR is no blank to the trimming: it stays
  // in "Kind\r", which then names no keyword.
  static const struct {
    const char* line;
    const char* key;
    const char* value;
    int16_t id;
  } cases[] = {
      {"number : 5", "number", "5", idNumber},
      {"NUMBER:5", "NUMBER", "5", idNumber},
      {"  Path         : C:\\MSGS\\", "Path", "C:\\MSGS\\", idPath},
      {"Path:C:\\MSGS\\", "Path", "C:\\MSGS\\", idPath},
      {"OriginLine : at 12:30: noon", "OriginLine", "at 12:30: noon", idOriginLine},
      {"Description :", "Description", "", idDescription},
      {"Description", "Description", "", idDescription},
      {"\tQwkTag\t:\tTAG\t\n", "QwkTag", "TAG", idQWKTag},
      {":5", ":5", "5", -1},
      {"Frobnicate", "Frobnicate", "", -1},
      {"Number 5", "Number 5", "", -1},
      {"AllGroupsX : 1", "AllGroupsX", "1", -1},
      {"Kind\r : 1", "Kind\r", "1", -1},
  };
  for (const auto& c : cases) {
    String line(c.line);
    // lineKey trims line in place, so lineValue below gets a trimmed line here; the next test
    // gives it untrimmed ones.
    std::string key(lineKey(line));
    EXPECT_EQ(c.key, key) << c.line;
    EXPECT_EQ(c.value, std::string(lineValue(line))) << c.line;
    EXPECT_EQ(c.id, findKeyword(key.c_str())) << c.line;
  }
}

// lineValue on lines as they come, blanks at either end included, and the
// value's buffer, which is kept from call to call: it holds the value and
// never shrinks.
TEST(LineSplitting, UntrimmedLinesAndResultBuffers) {
  static const struct {
    const char* line;
    const char* value;
  } cases[] = {
      {"Path : C:\\MSGS\\ \t\n", "C:\\MSGS\\"},
      {"Path :   \t\n", ""},
      {"Path :", ""},
      {"Path:x", "x"},
      {"Path : a b : c  ", "a b : c"},
      {" : \tspaced value of more than sixteen characters\n", "spaced value of more than sixteen characters"},
      {"no colon at all ", ""},
      {"Kind : 1\r", "1\r"},
  };
  // The buffer's capacity after the previous case. The long value comes before shorter ones, which
  // would show a buffer that shrinks.
  uint16_t held = 0;
  for (const auto& c : cases) {
    String line(c.line);
    // A reference, since the checks ask about the capacity of the kept buffer itself, which a copy
    // need not share.
    const String& value = lineValue(line);
    EXPECT_EQ(c.value, std::string(value)) << c.line;
    EXPECT_LE(String::capacityFor(value.length()), value.bufferCapacity()) << c.line;
    EXPECT_GE(value.bufferCapacity(), held) << c.line;
    held = value.bufferCapacity();
    // A String of its own, as lineKey changes the one it is given.
    String keyed(c.line);
    std::string key(lineKey(keyed));
    String same(key.c_str());
    // Trimming the key once more must change nothing: no blank may be left at either end.
    same.trim();
    EXPECT_EQ(std::string(same), key) << c.line;
  }
  String line("  Description\t  : x");
  const char* key = lineKey(line);
  EXPECT_STREQ("Description", key);
  String longKey("Description of more than sixteen   : x");
  EXPECT_STREQ("Description of more than sixteen", lineKey(longKey));
  // Lengths on both sides of 64 and one far above it. The first and last letters differ from the
  // rest, so a key that loses a character at either end is noticed.
  for (size_t length : {62, 63, 64, 65, 200}) {
    std::string name = "K" + std::string(length - 2, 'k') + "y";
    String keyed((name + " \t : value").c_str());
    EXPECT_EQ(name, std::string(lineKey(keyed))) << length;
  }
}

// Every keyword in either case, among the others with its first letter; keys
// that begin with no letter, or end early or late, name none.
TEST(FindKeyword, EveryKeywordInEitherCaseAndNearMisses) {
  for (int16_t id = 0; id < areaKeywordCount; ++id) {
    std::string name = areaFields[id].text;
    std::string lower, upper;
    for (char c : name) {
      lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    EXPECT_EQ(id, findKeyword(name.c_str())) << name;
    EXPECT_EQ(id, findKeyword(lower.c_str())) << name;
    EXPECT_EQ(id, findKeyword(upper.c_str())) << name;
    // With one letter more or less, or a blank in front, the key must not match: findKeyword
    // neither accepts a prefix nor trims.
    EXPECT_EQ(-1, findKeyword((name + "s").c_str())) << name;
    EXPECT_EQ(-1, findKeyword(name.substr(0, name.size() - 1).c_str())) << name;
    EXPECT_EQ(-1, findKeyword((" " + name).c_str())) << name;
  }
  // The characters @, [, ` and { are the direct neighbours of the two ranges of letters, and 0xC1
  // and 0xE1 are A and a with the top bit set. Careless case folding would take some of them for
  // letters.
  for (const char* key : {"", "1", "@Number", "[", "`", "{", "\xC1ka", "\xE1ka", "Z", "z"}) {
    EXPECT_EQ(-1, findKeyword(key)) << key;
  }
}

// splitLine against the String path it stands in for: trim, skip empty and
// comment lines, lineKey, lineValue and findKeyword, on lines made of every
// mix of tricky pieces and on lines of a String's whole length.
TEST(LineSplitting, SplitLineCutsAsLineKeyAndLineValue) {
  std::vector<std::string> lines = {"", " ", "\t\n \t", ";", " ; Number : 1", "\t;x:y",
                                    ":", "::", " : ", "a:", ":a", "\x1A:\x1A", "\r", "\r:\r",
                                    "Number\r:1", "Kind : 1\r", ";Number : 1",
                                    // Runs of spaces broken by a tab or an LF, as the
                                    // trims pass spaces apart from the other blanks.
                                    "  Number       : 1\n", "   \t  Kind  \t   :  \n  \t 2  \t \n",
                                    "   ", "  \t  ", "    ;  Kind : 1", "  \t  :    \t  "};
  // Every mix of 4 fronts, 13 keys, 9 colons, 5 values and 5 ends, 11700 lines. In "Group\x11" the
  // last byte is the digit 1 without its 0x20 bit, so folding that ignores this bit outside the
  // letters would find Group1.
  for (const char* front : {"", " ", "\t \n", "    \t   "}) {
    for (const char* key : {"Number", "gRoUp1", "Group\x11", "Group1x", "ALLGROUPS", "Sysop",
                            "SysopName", "Sysop Name", "x", ";", "\xC1ka", "{", "`llgroups"}) {
      for (const char* colon :
           {"", " ", ":", " : ", "\t:\t", "::", ": :", "       :   ", "   \t   :   \t  "}) {
        for (const char* value : {"", "5", " a:b ", "\r", "\t;c"}) {
          for (const char* back : {"", "\n", " \t\n", "\r\n", "    \t  \n"}) {
            lines.push_back(std::string(front) + key + colon + value + back);
          }
        }
      }
    }
  }
  // Each of the six lines below comes to exactly this length: "Description : " has 14 characters
  // and is followed by max - 14 more. The last two make the search for a first character cross the
  // whole line.
  const size_t max = String::maxLength;
  lines.push_back(std::string(max, 'k'));
  lines.push_back("Description : " + std::string(max - 14, 'd'));
  lines.push_back(std::string(max - 3, 'k') + " : ");
  lines.push_back("  " + std::string(max - 5, 'k') + "\t:\n");
  lines.push_back(std::string(max - 1, ' ') + ";");
  lines.push_back(std::string(max, '\t'));
  for (const std::string& text : lines) {
    SCOPED_TRACE(testing::Message() << "line of " << text.size() << ": " << text.substr(0, 40));
    String line(text.c_str());
    // Only the String is trimmed; splitLine gets the raw characters and has to do its own
    // trimming.
    line.trim();
    bool wanted = line.length() != 0 && line.firstChar() != ';';
    std::vector<char> chars(text.begin(), text.end());
    // The NUL that splitLine requires behind the characters, where its walk over blanks stops on a
    // line of blanks alone.
    chars.push_back(0);
    LineParts parts;
    // Ends the test on a disagreement, because parts is filled only when splitLine returns true
    // and is read below.
    ASSERT_EQ(wanted, splitLine(chars.data(), int16_t(text.size()), parts));
    if (!wanted) {
      // Compared by size, the NUL at the end included, so a NUL written into a refused line would
      // show.
      EXPECT_EQ(text + '\0', std::string(chars.data(), chars.size())) << "left as it was";
      continue;
    }
    std::string key(lineKey(line));
    EXPECT_EQ(key, std::string(parts.key));
    EXPECT_EQ(int16_t(key.size()), parts.keyLength);
    EXPECT_EQ(std::string(lineValue(line)), std::string(parts.value));
    EXPECT_EQ(int16_t(lineValue(line).length()), parts.valueLength);
    EXPECT_EQ(findKeyword(key.c_str()), findKeyword(parts.key, parts.keyLength));
  }
}

// findKeyword by length against findKeyword of the text, on keys that differ
// from keywords in one byte, case, digits and controls included.
TEST(FindKeyword, ByLengthFindsWhatTheTextFinds) {
  for (int16_t id = 0; id < areaKeywordCount; ++id) {
    std::string name = areaFields[id].text;
    for (size_t at = 0; at < name.size(); ++at) {
      for (int byte : {0x01, 0x11, 0x20, 0x31, 0x40, 0x5B, 0x60, 0x7B, 0xC1, 0xE1}) {
        std::string key = name;
        // Flips the case of a letter, and turns the digit 1, 0x31, into the control 0x11.
        key[at] = static_cast<char>(key[at] ^ 0x20);
        EXPECT_EQ(findKeyword(key.c_str()), findKeyword(key.c_str(), int16_t(key.size()))) << key;
        // Overwrites the flipped byte, so the key again differs from the keyword at this one place
        // at most. The result is compared, not expected to be -1, since some keys do name a
        // keyword: Group2 with 0x31 at its end is Group1.
        key[at] = static_cast<char>(byte);
        EXPECT_EQ(findKeyword(key.c_str()), findKeyword(key.c_str(), int16_t(key.size()))) << key;
      }
    }
    // The length alone bounds the key: "Numbers" with length 6 is Number, although no NUL follows
    // the r.
    EXPECT_EQ(id, findKeyword((name + "s").c_str(), int16_t(name.size()))) << name;
  }
}

TEST(LineSplitting, LineIsTrimmedInPlace) {
  String line(" \t Number : 1 \n");
  // Called for its effect on line alone; the tests above that pass the same String on to lineValue
  // rely on it.
  lineKey(line);
  EXPECT_EQ("Number : 1", std::string(line));
}

}  // namespace
