/*
 * Checks the conversions between flag letters, flag numbers, the 32-bit value and its four bytes
 * in memory. The first tests pin the letter table and the reading of a single character, on which
 * the later ones build. Tables of fixed texts and bit patterns then check reading and writing, and
 * a second reading made with set and flagOfLetter is held against fromLetters. The last tests
 * cover numbers out of range, replacement of old flags, and the way from bits to text and back.
 * Each test makes its own flag sets, so their order does not matter.
 */
#include "lib/flag_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/line_strings.h"

namespace {

// Copies the characters, so the result outlives a temporary String such as the one toText returns.
std::string text(const String& s) { return std::string(static_cast<const char*>(s)); }

// The four bytes of a flag set as they are stored in the area file.
std::string stored(const FlagSet& flags) {
  unsigned char bytes[4];
  // Takes the bytes in memory order, so the expected texts below hold for a little-endian machine,
  // where flag 1 lands in the last byte.
  std::memcpy(bytes, &flags, sizeof bytes);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X", bytes[0], bytes[1], bytes[2], bytes[3]);
  return hex;
}

class FlagSetTest : public testing::Test {};

// Number and letter must be inverse to each other: flag 27 gives character 26, '1', and '1' gives
// 27 again.
TEST_F(FlagSetTest, LettersAreTheDesigns) {
  EXPECT_STREQ(flagLetters, "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456");
  for (int16_t n = 1; n <= 32; ++n) {
    EXPECT_EQ(FlagSet::letterOfFlag(n), flagLetters[n - 1]) << n;
    EXPECT_EQ(FlagSet::flagOfLetter(flagLetters[n - 1]), n) << n;
  }
}

TEST_F(FlagSetTest, FlagOfLetter) {
  static const struct {
    char c;
    int16_t flag;
  } cases[] = {
      {'A', 1},  {'a', 1},  {'B', 2},   {'z', 26}, {'Z', 26}, {'1', 27}, {'6', 32},
      {'0', 0},  {'7', 0},  {'9', 0},   {'-', 0},  {' ', 0},  {'@', 0},  {'[', 0},
      {'`', 0},  {'{', 0},  {'\t', 0},  {'\x80', 0}, {'\xC1', 0}, {'\xE1', 0},
      {'\xFF', 0},
      // The NUL is the empty text, which find would place at 0: no flag.
      {'\0', 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FlagSet::flagOfLetter(c.c), c.flag) << "character " << int(c.c);
  }
  // The cast makes bytes from 128 up negative where char is signed; they must still name no flag.
  for (int c = 0; c < 256; ++c) {
    int16_t flag = FlagSet::flagOfLetter(static_cast<char>(c));
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '1' && c <= '6');
    EXPECT_EQ(flag != 0, letter) << "character " << c;
  }
}

// Flags are joined by OR, so order and repeats do not matter and strays add nothing. "AC" gives
// 0x80000000 for flag 1 and 0x20000000 for flag 3, together 0xA0000000; "Y Z" gives 0x80 and 0x40,
// together 0xC0.
TEST_F(FlagSetTest, FlagTextTable) {
  static const struct {
    const char* in;
    const char* text;
    uint32_t bits;
  } cases[] = {
      {"", "--------------------------------", 0},
      {"A", "A-------------------------------", 0x80000000u},
      {"6", "-------------------------------6", 0x00000001u},
      {"AC", "A-C-----------------------------", 0xA0000000u},
      {"A-C", "A-C-----------------------------", 0xA0000000u},
      {"CA", "A-C-----------------------------", 0xA0000000u},
      {"ca", "A-C-----------------------------", 0xA0000000u},
      {"AAAA", "A-------------------------------", 0x80000000u},
      {"Y Z", "------------------------YZ------", 0x000000C0u},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ123456", "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456", 0xFFFFFFFFu},
      {"abcdefghijklmnopqrstuvwxyz123456", "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456", 0xFFFFFFFFu},
      {"654321zyxwvutsrqponmlkjihgfedcba", "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456", 0xFFFFFFFFu},
      {"H", "-------H------------------------", 0x01000000u},
      {"I", "--------I-----------------------", 0x00800000u},
      {"Q", "----------------Q---------------", 0x00008000u},
      {"X", "-----------------------X--------", 0x00000100u},
      {"--------------------------------", "--------------------------------", 0},
      {"0789 -.,;:!\t\r\n[]{}@`\x80\xC1\xFF", "--------------------------------", 0},
      {"a0b7c\xE1" "d", "ABCD----------------------------", 0xF0000000u},
  };
  for (const auto& c : cases) {
    FlagSet flags;
    EXPECT_EQ(flags.fromText(c.in), c.bits) << '"' << c.in << '"';
    EXPECT_EQ(flags.bits, c.bits) << '"' << c.in << '"';
    EXPECT_EQ(text(flags.toText()), c.text) << '"' << c.in << '"';
    // The letters alone, into a caller's memory, and nothing beyond them.
    char letters[34];
    // One guard character stands on either side of the 32 letters, so a write before or behind
    // them, a NUL included, shows in the comparison.
    memset(letters, '#', sizeof letters);
    flags.toLetters(letters + 1);
    EXPECT_EQ(std::string("#") + c.text + "#", std::string(letters, sizeof letters))
        << '"' << c.in << '"';
    EXPECT_EQ(FlagSet(c.in).bits, c.bits) << '"' << c.in << '"';
  }
}

// fromLetters against the plain reading, a letter at a time up to the first
// NUL and onlyFlagLetters: every byte alone, beside letters, after a hyphen
// and before a NUL that ends the value.
TEST_F(FlagSetTest, FromLettersAsThePlainReadingGives) {
  // The last two values give their length because a NUL lies inside them; without it the string
  // would end there.
  std::vector<std::string> values = {"", "-", "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456",
                                     "abcdefghijklmnopqrstuvwxyz-", "ab--", "A B", "6543217",
                                     std::string("AB\0C", 4), std::string("A\0?", 3)};
  for (int byte = 1; byte < 256; ++byte) {
    std::string c(1, static_cast<char>(byte));
    values.push_back(c);
    values.push_back("A" + c + "z");
    values.push_back("-" + c);
    values.push_back("B" + std::string(1, '\0') + c);
  }
  for (const std::string& value : values) {
    // Going through c_str cuts the value at its first NUL: "AB" remains of the four characters A,
    // B, NUL, C, while fromLetters below gets all four.
    std::string shown = value.c_str();
    FlagSet plain;
    // flagOfLetter gives 0 for a stray or a hyphen, and set ignores 0.
    for (char c : shown) plain.set(FlagSet::flagOfLetter(c));
    FlagSet read;
    // Starts from bits already set, so that flags merely added to the old ones would be noticed.
    read.bits = 0x12345678u;
    bool letters = read.fromLetters(value.data(), value.size());
    EXPECT_EQ(plain.bits, read.bits) << shown;
    // A stray behind the NUL does not count: A, NUL, '?' still gives true.
    EXPECT_EQ(onlyFlagLetters(shown.c_str()), letters) << shown;
  }
}

TEST_F(FlagSetTest, ByteLayout) {
  static const struct {
    int16_t flag;
    const char* bytes;
  } cases[] = {
      {1, "00 00 00 80"}, {8, "00 00 00 01"},  {9, "00 00 80 00"}, {16, "00 00 01 00"},
      {17, "00 80 00 00"}, {24, "00 01 00 00"}, {25, "80 00 00 00"}, {32, "01 00 00 00"},
  };
  // Flag 9, for example, is bit 23, the top bit of the third byte: 00 00 80 00.
  for (const auto& c : cases) {
    FlagSet flags;
    flags.set(c.flag);
    EXPECT_EQ(stored(flags), c.bytes) << "flag " << c.flag;
    EXPECT_EQ(flags.bits, uint32_t(1) << (32 - c.flag)) << "flag " << c.flag;
  }
  FlagSet first;
  first.set(1);
  EXPECT_EQ(first.bits, 0x80000000u);
  FlagSet last;
  last.set(32);
  EXPECT_EQ(last.bits, 1u);
  // Byte 0 holds flags 32 down to 25, letters 6 5 4 3 2 1 Z Y, lowest bit first.
  EXPECT_EQ(stored(FlagSet("654321ZY")), "FF 00 00 00");
  EXPECT_EQ(stored(FlagSet("XWVUTSRQ")), "00 FF 00 00");
  EXPECT_EQ(stored(FlagSet("PONMLKJI")), "00 00 FF 00");
  EXPECT_EQ(stored(FlagSet("HGFEDCBA")), "00 00 00 FF");
}

TEST_F(FlagSetTest, IsSetSetAndClear) {
  FlagSet flags;
  // bitOfFlag would shift by a negative count for 0 and by 32 for 33, both undefined, so set and
  // isSet must turn such numbers away first.
  for (int16_t n : {-32768, -1, 0, 33, 100, 32767}) {
    flags.set(n);
    EXPECT_EQ(flags.bits, 0u) << "set(" << n << ")";
    EXPECT_FALSE(flags.isSet(n)) << n;
  }
  flags.bits = 0xFFFFFFFFu;
  EXPECT_FALSE(flags.isSet(0));
  EXPECT_FALSE(flags.isSet(33));
  EXPECT_FALSE(flags.isSet(-1));
  for (int16_t n = 1; n <= 32; ++n) EXPECT_TRUE(flags.isSet(n)) << n;
  flags.clear();
  EXPECT_EQ(flags.bits, 0u);
  for (int16_t n = 1; n <= 32; ++n) {
    flags.set(n);
    EXPECT_TRUE(flags.isSet(n)) << n;
    // Flags are set in rising order, so the next one is still clear; for 32 this asks for 33,
    // which is out of range.
    EXPECT_FALSE(flags.isSet(static_cast<int16_t>(n + 1))) << n;
  }
  EXPECT_EQ(flags.bits, 0xFFFFFFFFu);
  EXPECT_EQ(FlagSet::letterOfFlag(0), 0);
  EXPECT_EQ(FlagSet::letterOfFlag(33), 0);
}

TEST_F(FlagSetTest, FromTextReplacesTheFlags) {
  FlagSet flags("ABC");
  // Only Z, flag 26 and so bit 6, may remain; A, B and C are gone.
  EXPECT_EQ(flags.fromText("z"), 0x00000040u);
  EXPECT_EQ(flags.fromText(nullptr), 0u);
  EXPECT_EQ(FlagSet(nullptr).bits, 0u);
  flags.bits = 0x12345678u;
  EXPECT_EQ(flags.fromText(""), 0u);
}

TEST_F(FlagSetTest, RoundTrip) {
  uint32_t seed = 1;
  for (int i = 0; i < 2000; ++i) {
    // A fixed start and unsigned arithmetic that wraps give the same values on each run.
    seed = seed * 1103515245u + 12345u;
    FlagSet flags;
    // The first 32 rounds take each single bit in turn, the others mixed patterns.
    flags.bits = i < 32 ? uint32_t(1) << i : seed ^ (seed << 13);
    String t = flags.toText();
    // Stops the test on a wrong length, before the loop indexes characters 0 to 31.
    ASSERT_EQ(t.length(), 32);
    for (int16_t n = 1; n <= 32; ++n) {
      ASSERT_EQ(t[n - 1], flags.isSet(n) ? flagLetters[n - 1] : '-') << "bits " << flags.bits;
    }
    FlagSet back;
    EXPECT_EQ(back.fromText(t), flags.bits);
  }
}

}  // namespace
