/*
 * Holds the writing and storing of field values to tables of expected bytes, texts and results.
 * The cases name a field by its id, and areaFields gives the kind, width and range that the calls
 * go by. Writing goes through written, which also guards the buffer and the carried flag; storing
 * goes through ExpectStores or straight to storeValue. One test joins the two and demands the same
 * bytes back, and the last ones take number reading, flag letters and field length by themselves.
 */
#include "areas/field_text.h"

#include "tests/support/line_strings.h"
#include "lib/flag_set.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The field's bytes as the record holds them.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

std::string textField(int16_t id, const std::string& text) {
  std::string field = text;
  // The zeros behind the text bring it to the full width, through which writeValue may search for
  // the zero byte. A text longer than the field would be cut here.
  field.resize(areaFields[id].width, '\0');
  return field;
}

std::string written(int16_t id, const std::string& stored, bool& carried) {
  // One byte more than the longest text, filled with '#': if a write runs over, the last byte
  // changes and the check below sees it.
  std::vector<char> text(longestValueText(areaFields[id].kind, areaFields[id].width) + 1, '#');
  // Whatever carried held before, the write says what it is.
  bool fromTrue = true;
  size_t length = writeValue(areaFields[id], reinterpret_cast<const uint8_t*>(stored.data()),
                             text.data(), fromTrue);
  // The second write starts from the other value of carried, so a kind that left the flag unset
  // would give two different answers.
  carried = false;
  EXPECT_EQ(length, writeValue(areaFields[id], reinterpret_cast<const uint8_t*>(stored.data()),
                               text.data(), carried));
  EXPECT_EQ(fromTrue, carried);
  EXPECT_EQ('#', text.back()) << "written beyond the longest value";
  return std::string(text.data(), length);
}

// Every kind's value written as text: numbers in digits alone, flags as 32
// letters, yes-no as YES or NO, texts to their zero byte or their end with
// each line feed as CR LF, and whether the text carries the value back.
TEST(WriteValue, EachKind) {
  const std::string hyphens(32, '-');
  std::string lineFeeds;
  for (int i = 0; i < 13; ++i) lineFeeds += "\r\n";
  // Words stand low byte first: 0x0F, 0x27 is 15 + 39 * 256 = 9999, and the next value, 10000, is
  // the first of five digits. Flags stand the same way with A as the top bit, so 0x01, 0, 0, 0x80
  // sets A and 6. The QWKTag of 13 letters fills its field, so the width ends it and not a zero
  // byte.
  const struct {
    int16_t id;
    std::string stored;
    std::string text;
    bool carried;
  } cases[] = {
      {idReadLevel, bytes({0, 0}), "0", true},
      {idReadLevel, bytes({0x0F, 0x27}), "9999", true},
      {idReadLevel, bytes({0x10, 0x27}), "10000", true},
      {idReadLevel, bytes({0xFF, 0xFF}), "65535", true},
      {idNumber, bytes({0xFF, 0x7F}), "32767", true},
      {idAttribute, bytes({0}), "0", true},
      {idGroup1, bytes({9}), "9", true},
      {idGroup1, bytes({10}), "10", true},
      {idGroup1, bytes({99}), "99", true},
      {idGroup1, bytes({100}), "100", true},
      {idGroup1, bytes({255}), "255", true},
      {idDescription, textField(idDescription, ""), "", true},
      {idDescription, textField(idDescription, "Retro\0hidden"), "Retro", true},
      {idQWKTag, "ABCDEFGHIJKLM", "ABCDEFGHIJKLM", true},
      {idPath, textField(idPath, "C:\\MSGS\\ \t\x7F\xFF"), "C:\\MSGS\\ \t\x7F\xFF", true},
      {idDescription, textField(idDescription, "Line\nbreak"), "Line\r\nbreak", false},
      {idDescription, textField(idDescription, "a\r\nb"), "a\r\r\nb", false},
      {idPath, textField(idPath, "C:\\\r"), "C:\\\r", false},
      {idEchoTag, textField(idEchoTag, "END\x1A"), "END\x1A", false},
      // Line feeds alone and no zero byte: the longest text of the field.
      {idQWKTag, std::string(13, '\n'), lineFeeds, false},
      {idReadFlags, bytes({0, 0, 0, 0}), hyphens, true},
      {idReadFlags, bytes({0xFF, 0xFF, 0xFF, 0xFF}), "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456", true},
      {idSysopFlags, bytes({0x01, 0, 0, 0x80}), "A" + std::string(30, '-') + "6", true},
      {idWriteFlags, bytes({0, 0, 0, 0x40}), "-B" + std::string(30, '-'), true},
      {idAllGroups, bytes({1}), "YES", true},
      {idAllGroups, bytes({0}), "NO", true},
      {idAllGroups, bytes({2}), "NO", true},
      {idAllGroups, bytes({255}), "NO", true},
  };
  EXPECT_EQ(longestValueText(fieldText, 13), lineFeeds.size());
  for (const auto& c : cases) {
    bool carried;
    // written sets carried, so it must run before the next line reads it.
    EXPECT_EQ(c.text, written(c.id, c.stored, carried)) << areaFields[c.id].text << " " << c.text;
    EXPECT_EQ(c.carried, carried) << areaFields[c.id].text << " " << c.text;
  }
}

struct StoreCase {
  int16_t id;
  std::string value;
  std::string stored;  // the field's bytes after, which are 'x' before
  ValueStored result;
};

void ExpectStores(const StoreCase& c) {
  const AreaField& field = areaFields[c.id];
  // The 'x' filling shows which bytes the store touched: whatever lies behind a text's zero byte
  // must still be 'x'.
  std::string stored(field.width, 'x');
  ValueStored result = storeValue(field, c.value.c_str(), c.value.size(),
                                  reinterpret_cast<uint8_t*>(&stored[0]));
  EXPECT_EQ(c.stored, stored) << field.text << " " << c.value;
  EXPECT_EQ(c.result, result) << field.text << " " << c.value;
}

// Every kind's value text stored: what lands in the field's bytes, and what
// was not kept as written.
TEST(StoreValue, EachKind) {
  // Longer than any tail needed below: in the 31-byte Description, Retro and its zero byte take 6
  // and leave 25.
  const std::string x(40, 'x');
  // Bytes are stored even where the result is not storedAsWritten. 123456 is 0x1E240, whose low 16
  // bits 0xE240 stand as 0x40, 0xE2; 259 is 0x103 and leaves 3 in a byte. Flags go by letter and
  // not by place: 56-A? sets 0x02 and 0x01 in the first byte and 0x80 in the last. Thirty
  // characters fit Description beside the zero byte, and 31 are cut.
  const StoreCase cases[] = {
      {idReadLevel, "65535", bytes({0xFF, 0xFF}), storedAsWritten},
      {idReadLevel, "00012", bytes({12, 0}), storedAsWritten},
      {idReadLevel, "0", bytes({0, 0}), storedAsWritten},
      {idReadLevel, "65536", bytes({0, 0}), storedNoNumber},
      {idReadLevel, "65537", bytes({1, 0}), storedNoNumber},
      {idReadLevel, "-1", bytes({0xFF, 0xFF}), storedNoNumber},
      {idReadLevel, "+42", bytes({42, 0}), storedNoNumber},
      {idReadLevel, "12abc", bytes({12, 0}), storedNoNumber},
      {idReadLevel, "", bytes({0, 0}), storedNoNumber},
      {idReadLevel, "3\r", bytes({3, 0}), storedNoNumber},
      // Beyond five digits, and digits that a NUL ends.
      {idReadLevel, "000012", bytes({12, 0}), storedAsWritten},
      {idReadLevel, "123456", bytes({0x40, 0xE2}), storedNoNumber},
      {idReadLevel, std::string("12\0" "3", 4), bytes({12, 0}), storedAsWritten},
      {idReadLevel, std::string("\0" "3", 2), bytes({0, 0}), storedNoNumber},
      {idNumber, "0", bytes({0, 0}), storedNoNumber},
      {idNumber, "32768", bytes({0, 0x80}), storedNoNumber},
      {idAttribute, "3", bytes({3}), storedAsWritten},
      {idAttribute, "0003", bytes({3}), storedAsWritten},
      {idAttribute, "4", bytes({4}), storedNoNumber},
      {idAttribute, "259", bytes({3}), storedNoNumber},
      {idGroup4, "255", bytes({255}), storedAsWritten},
      {idGroup4, "256", bytes({0}), storedNoNumber},
      {idDescription, "", std::string(1, '\0') + x.substr(0, 30), storedAsWritten},
      {idDescription, "Retro", "Retro" + std::string(1, '\0') + x.substr(0, 25), storedAsWritten},
      {idDescription, std::string(30, 'd'), std::string(30, 'd') + '\0', storedAsWritten},
      {idDescription, std::string(31, 'd'), std::string(30, 'd') + '\0', storedCut},
      {idQWKTag, std::string(200, 'q'), std::string(12, 'q') + '\0', storedCut},
      {idReadFlags, "", bytes({0, 0, 0, 0}), storedAsWritten},
      {idReadFlags, "A-6", bytes({0x01, 0, 0, 0x80}), storedAsWritten},
      {idReadFlags, "-b", bytes({0, 0, 0, 0x40}), storedAsWritten},
      {idReadFlags, "abcdefghijklmnopqrstuvwxyz123456", bytes({0xFF, 0xFF, 0xFF, 0xFF}),
       storedAsWritten},
      {idReadFlags, "A B", bytes({0, 0, 0, 0xC0}), storedStrayCharacters},
      {idReadFlags, "7", bytes({0, 0, 0, 0}), storedStrayCharacters},
      {idReadFlags, "A\x80", bytes({0, 0, 0, 0x80}), storedStrayCharacters},
      {idReadFlags, "56-A?", bytes({0x03, 0, 0, 0x80}), storedStrayCharacters},
      // A NUL ends the value, whatever follows it.
      {idReadFlags, std::string("AB\0" "C?", 5), bytes({0, 0, 0, 0xC0}), storedAsWritten},
      {idReadFlags, std::string("\0" "A", 2), bytes({0, 0, 0, 0}), storedAsWritten},
      {idAllGroups, "YES", bytes({1}), storedAsWritten},
      {idAllGroups, "yEs", bytes({1}), storedAsWritten},
      {idAllGroups, "NO", bytes({0}), storedAsWritten},
      {idAllGroups, "no", bytes({0}), storedAsWritten},
      {idAllGroups, "Y", bytes({0}), storedNeitherYesNorNo},
      {idAllGroups, "YESS", bytes({0}), storedNeitherYesNorNo},
      {idAllGroups, "1", bytes({0}), storedNeitherYesNorNo},
      {idAllGroups, "", bytes({0}), storedNeitherYesNorNo},
  };
  for (const StoreCase& c : cases) ExpectStores(c);
}

// What the export writes of a value, the import stores as it was, for values
// at either end of every field's range.
TEST(FieldText, WhatIsWrittenIsStoredBack) {
  for (int16_t id = 0; id < areaKeywordCount; ++id) {
    const AreaField& field = areaFields[id];
    std::vector<std::string> values;
    switch (field.kind) {
      case fieldWord:
        values = {bytes({field.min & 0xFF, field.min >> 8}), bytes({field.max & 0xFF, field.max >> 8})};
        break;
      case fieldByte: values = {bytes({field.min}), bytes({field.max})}; break;
      case fieldText:
        // For a text, max is used as a count of characters and must leave room for the zero byte,
        // or the store would answer storedCut. The semicolon, colon and tab reach storeValue
        // directly, with no cutting of lines between, so they must all come back.
        values = {textField(id, ""), textField(id, std::string(field.max, '~')),
                  textField(id, "; a: b\t")};
        break;
      case fieldFlags: values = {bytes({0, 0, 0, 0}), bytes({0x5A, 0xA5, 0x0F, 0xF0})}; break;
      // Only 0 and 1 can come back: any other byte is written as NO and stored as 0.
      case fieldYesNo: values = {bytes({0}), bytes({1})}; break;
    }
    for (const std::string& value : values) {
      bool carried;
      std::string text = written(id, value, carried);
      EXPECT_TRUE(carried) << field.text;
      // Must begin as zeros: storeText leaves the bytes behind its zero byte alone, and the
      // comparison below takes in the zeros that textField filled up with.
      std::string stored(field.width, '\0');
      EXPECT_EQ(storedAsWritten, storeValue(field, text.c_str(), text.size(),
                                            reinterpret_cast<uint8_t*>(&stored[0])))
          << field.text << " " << text;
      EXPECT_EQ(value, stored) << field.text << " " << text;
    }
  }
}

// A number field against the plain reading: the low 16 bits of the number
// with its sign (the last case's digits wrap at 2^32), and the exact check
// that plainNumber makes.
TEST(StoreValue, NumbersAsThePlainReadingGives) {
  // number is what lands in a word field. 65536 divides 2^32, so the wrap does not alter the low
  // 16 bits: 99999999999 leaves 1215752191, and that leaves 59391. Blanks are passed over before
  // the sign only, so "- 5" reads no digit and gives 0.
  static const struct {
    const char* text;
    uint16_t number;
  } cases[] = {
      {"5", 5},           {"65535", 65535},     {"65536", 0},     {"65537", 1},
      {"-1", 65535},      {"+42", 42},          {"12abc", 12},    {"abc", 0},
      {"", 0},            {"  7", 7},           {"\t\v\f\r9", 9}, {"- 5", 0},
      {"--5", 0},         {"4294967297", 1},    {"99999999999", 59391},
      {"-65536", 0},      {"2147483648", 0},    {"00012", 12},    {"0", 0},
      {"3", 3},           {"4", 4},             {"00003", 3},     {"255", 255},
      {"256", 256},       {"4294967295", 65535}, {"-", 0},        {"+", 0},
      {" 1", 1},          {"1 ", 1},            {"1:2", 1},       {"3\r", 3},
      {"123456789012345678901234567890", 2770},
  };
  for (const auto& c : cases) {
    // Both kinds of number field and several ranges, so that one text can pass in one field and
    // fail in another: 256 suits ReadLevel and not Group1, 0 suits ReadLevel and not Number.
    for (int16_t id : {idAlias, idAttribute, idGroup1, idNumber, idReadLevel}) {
      const AreaField& field = areaFields[id];
      // Two bytes for byte fields too: 0xCD must survive beside them, and must be replaced in a
      // word.
      uint8_t stored[2] = {0xAB, 0xCD};
      ValueStored result = storeValue(field, c.text, strlen(c.text), stored);
      EXPECT_EQ(plainNumber(c.text, field.min, field.max) ? storedAsWritten : storedNoNumber,
                result)
          << c.text << " " << field.text;
      EXPECT_EQ(uint8_t(c.number), stored[0]) << c.text << " " << field.text;
      EXPECT_EQ(field.kind == fieldWord ? uint8_t(c.number >> 8) : 0xCD, stored[1])
          << c.text << " " << field.text;
    }
  }
}

// A flag field stores what FlagSet::fromLetters reads (tested beside it) and
// says whether every character was a flag letter or '-'.
TEST(StoreValue, FlagsAsFromLettersReadThem) {
  // A is the top bit and 6 the lowest: A and C give 0x80000000 + 0x20000000, and a with 6 gives
  // 0x80000001, the question mark adding nothing.
  static const struct {
    const char* value;
    uint32_t bits;
    ValueStored result;
  } cases[] = {
      {"A-C", 0xA0000000u, storedAsWritten},
      {"a?6", 0x80000001u, storedStrayCharacters},
      {"", 0, storedAsWritten},
  };
  for (const auto& c : cases) {
    FlagSet stored;
    // Bits set beforehand show that the store replaces the flags: the empty value must leave 0.
    stored.bits = 0x12345678u;
    EXPECT_EQ(c.result, storeValue(areaFields[idReadFlags], c.value, strlen(c.value),
                                   reinterpret_cast<uint8_t*>(&stored)))
        << c.value;
    EXPECT_EQ(c.bits, stored.bits) << c.value;
  }
}

TEST(PlainNumber, DigitsAloneWithinTheRangeReadExactly) {
  // Leading zeros do not count against a number, however many; a sign does, even in -0. 4294967296
  // would pass as 0 if it were judged after wrapping at 2^32, and 99999999999999999999 does not
  // fit even 64 bits. The last case fails on min alone.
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
  // 0 and 7 stand just outside the digits 1 to 6, and 0xC1 is the letter A with its top bit set,
  // which a check masking that bit would let through.
  for (const char* text : {"0", "7", "A B", "A\tB", "\xC1", "_", "A,B"})
    EXPECT_FALSE(onlyFlagLetters(text)) << text;
}

// The number as written: its sign and its digits modulo 2^32, never cut to
// 16 bits or to a signed 32-bit value.
TEST(WrittenNumber, SignAndDigitsModulo32Bits) {
  // A minus alone still sets negative, with digits 0, and x12 stops before its first digit.
  // -4294967295 keeps its digits unsigned; 0 less 4294967295 is 1 modulo 2^32, so 1 is stored.
  static const struct {
    const char* text;
    uint32_t digits;
    bool negative;
    uint16_t stored;
  } cases[] = {
      {"5", 5, false, 5},
      {"+5", 5, false, 5},
      {"-1", 1, true, 65535},
      {"65537", 65537, false, 1},
      {"4294967295", 4294967295u, false, 65535},
      {"-4294967295", 4294967295u, true, 1},
      {"4294967297", 1, false, 1},
      {"", 0, false, 0},
      {"-", 0, true, 0},
      {"x12", 0, false, 0},
      {" \t12abc", 12, false, 12},
  };
  for (const auto& c : cases) {
    WrittenNumber number = writtenNumber(c.text);
    EXPECT_EQ(c.digits, number.digits) << c.text;
    EXPECT_EQ(c.negative, number.negative) << c.text;
    EXPECT_EQ(c.stored, storedNumber(number)) << c.text;
  }
}

// Decimal digits alone, at least one, and the same with at most a minus
// before them, as an area number is written.
TEST(WrittenNumber, DigitsAloneAndAfterAMinus) {
  // Whatever has digitsAlone has digitsAfterMinus too; only a minus directly before the digits
  // parts them. The reading passes over a leading blank or a plus, but neither flag allows them,
  // so " 5" and "+5" fail both.
  static const struct {
    const char* text;
    bool digitsAlone;
    bool digitsAfterMinus;
  } cases[] = {
      {"5", true, true},          {"00012", true, true},  {"-5", false, true},
      {"-0", false, true},        {"", false, false},     {"-", false, false},
      {"3x", false, false},       {"+5", false, false},   {"7.5", false, false},
      {"1e3", false, false},      {"0x10", false, false}, {"--5", false, false},
      {"- 5", false, false},      {" 5", false, false},   {"5 ", false, false},
      {"-+5", false, false},
  };
  for (const auto& c : cases) {
    WrittenNumber number = writtenNumber(c.text);
    EXPECT_EQ(c.digitsAlone, number.digitsAlone) << c.text;
    EXPECT_EQ(c.digitsAfterMinus, number.digitsAfterMinus) << c.text;
  }
}

TEST(FieldLength, StopsAtTheZeroByteOrTheFieldsEnd) {
  EXPECT_EQ(3u, fieldLength("abc\0def", 7));
  EXPECT_EQ(4u, fieldLength("abcdefg", 4));
  EXPECT_EQ(0u, fieldLength("", 1));
  // The zero byte at every place of fields of every width up to three words,
  // high bytes around it, and never a byte read beyond the field.
  for (size_t width = 1; width <= 24; ++width) {
    // place equal to width stands for a field without a zero byte, and the expected length is then
    // the width itself.
    for (size_t place = 0; place <= width; ++place) {
      // The vector holds exactly width bytes, so a read past the field is a read past its
      // elements.
      std::vector<char> field(width);
      // 0x01 and 0x80 differ from 0 by one bit each, and a search that compares several bytes at
      // once must not take them for it.
      for (size_t i = 0; i < width; ++i) field[i] = static_cast<char>(i % 2 ? 0x80 : 0x01);
      if (place < width) field[place] = 0;
      EXPECT_EQ(place, fieldLength(field.data(), width)) << width << " " << place;
    }
  }
}

}  // namespace
