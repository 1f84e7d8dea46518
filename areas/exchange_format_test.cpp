#include "areas/exchange_format.h"

#include "areas/line_strings.h"
#include "lib/flag_set.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The whole table: keywords in block order, where each field lies in the
// record, how it is stored and the range of its value.
TEST(AreaFields, TheWholeTable) {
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
  while (std::getline(dict, line) && line.compare(0, 1, "#") == 0) {
  }
  do {
    keywords.push_back(line);
  } while (std::getline(dict, line) && line.compare(0, 1, "#") != 0);
  std::vector<std::string> expected;
  for (const AreaField& field : areaFields) expected.push_back('"' + std::string(field.text) + '"');
  EXPECT_EQ(expected, keywords);
}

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
  for (size_t end; (end = header.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = header.substr(start, end - start);
    ++lines;
    size_t digit = line.find_first_of("0123");
    if (lines > 1 && digit != std::string::npos) {
      EXPECT_EQ(14u, digit) << line;
    }
  }
  EXPECT_EQ(21, lines);
  EXPECT_EQ(start, header.size());
  EXPECT_EQ("; " + std::string(77, '-') + "\n", std::string(areaSeparator));
  EXPECT_EQ(0u, header.find(areaSeparator));
}

TEST(LineSplitting, KeysValuesAndLookup) {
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
  uint16_t held = 0;
  for (const auto& c : cases) {
    String line(c.line);
    const String& value = lineValue(line);
    EXPECT_EQ(c.value, std::string(value)) << c.line;
    EXPECT_LE(String::capacityFor(value.length()), value.bufferCapacity()) << c.line;
    EXPECT_GE(value.bufferCapacity(), held) << c.line;
    held = value.bufferCapacity();
    String keyed(c.line);
    std::string key(lineKey(keyed));
    String same(key.c_str());
    same.trim();
    EXPECT_EQ(std::string(same), key) << c.line;
  }
  String line("  Description\t  : x");
  const char* key = lineKey(line);
  EXPECT_STREQ("Description", key);
  String longKey("Description of more than sixteen   : x");
  EXPECT_STREQ("Description of more than sixteen", lineKey(longKey));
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
    EXPECT_EQ(-1, findKeyword((name + "s").c_str())) << name;
    EXPECT_EQ(-1, findKeyword(name.substr(0, name.size() - 1).c_str())) << name;
    EXPECT_EQ(-1, findKeyword((" " + name).c_str())) << name;
  }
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
                                    "Number\r:1", "Kind : 1\r", ";Number : 1"};
  for (const char* front : {"", " ", "\t \n"}) {
    for (const char* key : {"Number", "gRoUp1", "Group\x11", "Group1x", "ALLGROUPS", "Sysop",
                            "SysopName", "Sysop Name", "x", ";", "\xC1ka", "{", "`llgroups"}) {
      for (const char* colon : {"", " ", ":", " : ", "\t:\t", "::", ": :"}) {
        for (const char* value : {"", "5", " a:b ", "\r", "\t;c"}) {
          for (const char* back : {"", "\n", " \t\n", "\r\n"}) {
            lines.push_back(std::string(front) + key + colon + value + back);
          }
        }
      }
    }
  }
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
    line.trim();
    bool wanted = line.length() != 0 && line.firstChar() != ';';
    std::vector<char> chars(text.begin(), text.end());
    chars.push_back(0);
    LineParts parts;
    ASSERT_EQ(wanted, splitLine(chars.data(), int16_t(text.size()), parts));
    if (!wanted) {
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
        key[at] = static_cast<char>(key[at] ^ 0x20);
        EXPECT_EQ(findKeyword(key.c_str()), findKeyword(key.c_str(), int16_t(key.size()))) << key;
        key[at] = static_cast<char>(byte);
        EXPECT_EQ(findKeyword(key.c_str()), findKeyword(key.c_str(), int16_t(key.size()))) << key;
      }
    }
    EXPECT_EQ(id, findKeyword((name + "s").c_str(), int16_t(name.size()))) << name;
  }
}

TEST(LineSplitting, LineIsTrimmedInPlace) {
  String line(" \t Number : 1 \n");
  lineKey(line);
  EXPECT_EQ("Number : 1", std::string(line));
}

TEST(ValueNumber, SixteenBitsOfASigned32BitNumber) {
  static const struct {
    const char* text;
    uint16_t number;
  } cases[] = {
      {"5", 5},           {"65535", 65535},     {"65536", 0},     {"65537", 1},
      {"-1", 65535},      {"+42", 42},          {"12abc", 12},    {"abc", 0},
      {"", 0},            {"  7", 7},           {"\t\v\f\r9", 9}, {"- 5", 0},
      {"--5", 0},         {"4294967297", 1},    {"99999999999", 59391},
      {"-65536", 0},      {"2147483648", 0},    {"00012", 12},
      {"123456789012345678901234567890", 2770},
  };
  for (const auto& c : cases) EXPECT_EQ(c.number, valueNumber(c.text)) << c.text;
}

// The number as written: its sign and its digits modulo 2^32, never cut to
// 16 bits or to a signed 32-bit value.
TEST(WrittenNumber, SignAndDigitsModulo32Bits) {
  static const struct {
    const char* text;
    uint32_t digits;
    bool negative;
  } cases[] = {
      {"5", 5, false},       {"+5", 5, false},       {"-1", 1, true},
      {"65537", 65537, false}, {"4294967295", 4294967295u, false},
      {"-4294967295", 4294967295u, true}, {"4294967297", 1, false},
      {"", 0, false},        {"-", 0, true},         {"x12", 0, false},
      {" \t12abc", 12, false},
  };
  for (const auto& c : cases) {
    WrittenNumber number = writtenNumber(c.text);
    EXPECT_EQ(c.digits, number.digits) << c.text;
    EXPECT_EQ(c.negative, number.negative) << c.text;
  }
}

TEST(PlainNumber, DigitsAloneWithinTheRangeReadExactly) {
  static const struct {
    const char* text;
    uint16_t min, max;
    bool plain;
  } cases[] = {
      {"0", 0, 3, true},          {"3", 0, 3, true},           {"4", 0, 3, false},
      {"0003", 0, 3, true},       {"65535", 0, 65535, true},   {"65536", 0, 65535, false},
      {"4294967296", 0, 65535, false}, {"000000000000000000001", 0, 3, true},
      {"99999999999999999999", 0, 65535, false}, {"", 0, 3, false},
      {"+1", 0, 3, false},        {"-0", 0, 3, false},         {"1 ", 0, 3, false},
      {"1a", 0, 3, false},        {"0", 1, 3, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.plain, plainNumber(c.text, c.min, c.max)) << c.text;
}

TEST(OnlyFlagLetters, TheThirtyTwoLettersInEitherCaseAndHyphens) {
  EXPECT_TRUE(onlyFlagLetters(""));
  EXPECT_TRUE(onlyFlagLetters("ABCDEFGHIJKLMNOPQRSTUVWXYZ123456"));
  EXPECT_TRUE(onlyFlagLetters("abcdefghijklmnopqrstuvwxyz-"));
  for (const char* text : {"0", "7", "A B", "A\tB", "\xC1", "_", "A,B"})
    EXPECT_FALSE(onlyFlagLetters(text)) << text;
}

// valueFlags against the two passes it stands in for: FlagSet's fromText and
// onlyFlagLetters, on every byte alone, beside letters and after a hyphen.
TEST(ValueFlags, WhatFromTextAndOnlyFlagLettersGive) {
  std::vector<std::string> values = {"", "-", "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456",
                                     "abcdefghijklmnopqrstuvwxyz-", "ab--", "A B", "6543217"};
  for (int byte = 1; byte < 256; ++byte) {
    std::string c(1, static_cast<char>(byte));
    values.push_back(c);
    values.push_back("A" + c + "z");
    values.push_back("-" + c);
  }
  for (const std::string& value : values) {
    FlagSet plain;
    plain.fromText(value.c_str());
    bool only = false;
    EXPECT_EQ(plain.bits, valueFlags(value.c_str(), only)) << value;
    EXPECT_EQ(onlyFlagLetters(value.c_str()), only) << value;
  }
}

// fieldNumber against valueNumber and plainNumber, which it reads in one.
TEST(FieldNumber, WhatValueNumberAndPlainNumberGive) {
  for (const char* value : {"", "0", "3", "4", "00003", "255", "256", "65535", "65536", "65537",
                            "4294967295", "4294967296", "99999999999999999999", "-1", "+1",
                            " 1", "1 ", "\t7", "12abc", "abc", "1:2", "-", "+", "3\r"}) {
    for (uint16_t max : {2, 3, 255, 65535}) {
      uint16_t number = 0xABCD;
      EXPECT_EQ(plainNumber(value, 0, max), fieldNumber(value, 0, max, number)) << value;
      EXPECT_EQ(valueNumber(value), number) << value;
    }
    uint16_t number;
    EXPECT_EQ(plainNumber(value, 1, 32767), fieldNumber(value, 1, 32767, number)) << value;
  }
}

TEST(StoreText, CutsToTheFieldLessOne) {
  char field[6];
  memset(field, 'x', sizeof field);
  EXPECT_TRUE(storeText(field, sizeof field, "abcde", 5));
  EXPECT_EQ(0, memcmp(field, "abcde\0", 6));
  EXPECT_FALSE(storeText(field, sizeof field, "abcdefgh", 8));
  EXPECT_EQ(0, memcmp(field, "abcde\0", 6));
  EXPECT_TRUE(storeText(field, sizeof field, "", 0));
  EXPECT_EQ(0, field[0]);
}

TEST(FieldLength, StopsAtTheZeroByteOrTheFieldsEnd) {
  EXPECT_EQ(3u, fieldLength("abc\0def", 7));
  EXPECT_EQ(4u, fieldLength("abcdefg", 4));
  EXPECT_EQ(0u, fieldLength("", 1));
  // The zero byte at every place of fields of every width up to three words,
  // high bytes around it, and never a byte read beyond the field.
  for (size_t width = 1; width <= 24; ++width) {
    for (size_t place = 0; place <= width; ++place) {
      std::vector<char> field(width);
      for (size_t i = 0; i < width; ++i) field[i] = static_cast<char>(i % 2 ? 0x80 : 0x01);
      if (place < width) field[place] = 0;
      EXPECT_EQ(place, fieldLength(field.data(), width)) << width << " " << place;
    }
  }
}

}  // namespace
