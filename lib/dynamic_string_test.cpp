/*
 * Exercises String and FilePath through their public operations and compares the results with
 * expected texts, lengths and buffer capacities. Most tests run a table of inputs, or a short
 * sequence on one String, and read the text back through a helper that makes a std::string of it.
 * Two more helpers check the bookkeeping: one takes the longest text a String has held, the other
 * is for a String whose present text is its longest. The last test applies random operations to
 * one String and to a std::string model side by side, and compares the two after each step. The
 * tests share no state, so they can run in any order.
 */
#include "lib/dynamic_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace {

// The conversion stops at the first NUL, so a wrong stored length does not show in the result;
// expectHeld compares that separately.
std::string text(const String& s) { return std::string(static_cast<const char*>(s)); }

// Checks the invariant every operation keeps: a NUL ends the text, the length
// is the count before it, and the buffer is exactly capacityFor(longest), the
// longest text the String has held since it was made: buffers grow to what a
// text needs and never shrink.
void expectHeld(const String& s, size_t longest, const std::string& where) {
  // The ASSERT lines leave only this helper, not the test that called it. A caller that must stop
  // on a failure wraps the call in ASSERT_NO_FATAL_FAILURE, as the random test does.
  int16_t n = s.length();
  ASSERT_GE(n, 0) << where;
  ASSERT_LE(n, String::maxLength) << where;
  // Both ways to go wrong are caught here: a NUL within the counted characters makes strlen
  // smaller, a size left too low makes it larger.
  EXPECT_EQ(std::strlen(s), static_cast<size_t>(n)) << where;
  ASSERT_LE(static_cast<size_t>(n), longest) << where;
  // longest is narrowed to 16 bits, so a caller passes a length already held to maxLength, not
  // that of an oversized source text.
  EXPECT_EQ(s.bufferCapacity(), static_cast<uint16_t>(String::capacityFor(static_cast<int16_t>(longest))))
      << where;
}

// The same for a String that never held a longer text than its own, such as
// a new one: its buffer is exactly capacityFor(length).
void expectFitted(const String& s, const std::string& where) {
  // A negative length becomes 0 here instead of a huge size_t, and expectHeld then reports it by
  // its own first check.
  expectHeld(s, static_cast<size_t>(s.length() < 0 ? 0 : s.length()), where);
}

class StringTest : public testing::Test {};

// The rows sit on both sides of each step: 16 gives 31 / 16 * 16 + 1 = 17, and 17 gives 32 / 16 *
// 16 + 1 = 33. At 32752 the sum n + 15 is exactly 32767, the largest signed 16-bit value.
TEST_F(StringTest, CapacityForTable) {
  static const struct {
    int16_t n;
    int16_t capacity;
  } cases[] = {
      {0, 1},         {1, 17},        {15, 17},       {16, 17},       {17, 33},
      {32, 33},       {33, 49},       {79, 81},       {80, 81},       {81, 97},
      {32736, 32737}, {32737, 32753}, {32751, 32753}, {32752, 32753},
      // Outside the model: held to 0 and maxLength, never an overflow.
      {-1, 1},        {-32768, 1},    {32753, 32753}, {32767, 32753},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String::capacityFor(c.n), c.capacity) << "n=" << c.n;
  }
}

TEST_F(StringTest, FitGrowsInStepsAndNeverShrinks) {
  String s;
  EXPECT_EQ(s.bufferCapacity(), 1);
  for (int n = 1; n <= 40; ++n) {
    s << 'x';
    ASSERT_EQ(s.length(), n);
    // One byte of each buffer is for the NUL, so a capacity of 17 holds 16 characters and the 17th
    // is the first to need 33.
    uint16_t want = n <= 16 ? 17 : n <= 32 ? 33 : 49;
    EXPECT_EQ(s.bufferCapacity(), want) << "growing, length " << n;
  }
  for (int n = 39; n >= 0; --n) {
    // With 0 as argument removeLast drops whatever character is last, so each pass shortens the
    // text by one.
    s.removeLast(0);
    ASSERT_EQ(s.length(), n);
    EXPECT_EQ(s.bufferCapacity(), 49) << "shorter, length " << n;
    // A copy has the buffer of its own text, as every new String.
    uint16_t want = n == 0 ? 1 : n <= 16 ? 17 : n <= 32 ? 33 : 49;
    EXPECT_EQ(String(s).bufferCapacity(), want) << "copy, length " << n;
  }
  // Growing again within the buffer keeps it.
  for (int n = 1; n <= 48; ++n) s << 'y';
  // 48 characters and the NUL fill the 49 bytes exactly; the next character makes capacityFor(49)
  // = 64 / 16 * 16 + 1 = 65.
  EXPECT_EQ(s.bufferCapacity(), 49);
  s << 'y';
  EXPECT_EQ(s.bufferCapacity(), 65);
  EXPECT_EQ(text(s), std::string(49, 'y'));
}

TEST_F(StringTest, SixteenToSeventeenAndBack) {
  String s("0123456789abcdef");
  EXPECT_EQ(s.bufferCapacity(), 17);
  s << 'g';
  EXPECT_EQ(s.bufferCapacity(), 33);
  s.removeLast(0);
  EXPECT_EQ(s.bufferCapacity(), 33);
  EXPECT_EQ(text(s), "0123456789abcdef");
  EXPECT_EQ(String(s).bufferCapacity(), 17);
}

TEST_F(StringTest, Construction) {
  String empty;
  EXPECT_EQ(text(empty), "");
  EXPECT_EQ(empty.bufferCapacity(), 1);

  String plain("msgareas.ts");
  EXPECT_EQ(text(plain), "msgareas.ts");
  EXPECT_EQ(plain.bufferCapacity(), 17);

  String nothing(static_cast<const char*>(nullptr));
  EXPECT_EQ(text(nothing), "");
  EXPECT_EQ(nothing.bufferCapacity(), 1);

  // 79 characters need (79 + 15) / 16 = 5 steps of 16, and one byte for the NUL: 81.
  String rule('\xC4', 79);
  EXPECT_EQ(text(rule), std::string(79, '\xC4'));
  EXPECT_EQ(rule.bufferCapacity(), 81);
  EXPECT_EQ(text(String('x', 0)), "");
  EXPECT_EQ(String('x', 0).bufferCapacity(), 1);
  EXPECT_EQ(text(String('x', 1)), "x");
  // A negative count is turned to 0 by room before any size is worked out from it, so it never
  // reaches memFill as a huge unsigned number.
  EXPECT_EQ(text(String('x', -5)), "");
  EXPECT_EQ(String('x', -32768).bufferCapacity(), 1);
  // Copies of the NUL are the empty text.
  EXPECT_EQ(text(String('\0', 10)), "");
  EXPECT_EQ(String('\0', 10).bufferCapacity(), 1);
}

TEST_F(StringTest, CopyTakesCapacityOfItsLengthNotTheOthers) {
  // cutToDirectory does not re-fit, so the source keeps a larger buffer.
  FilePath path("C:\\BBS\\SOMEDIR\\PROGRAM.EXE");
  // The cut takes the text from 26 characters to 15. The source keeps the 33 bytes it was made
  // with, while a copy is sized from the 15 and gets 17.
  path.cutToDirectory();
  ASSERT_EQ(text(path), "C:\\BBS\\SOMEDIR\\");
  ASSERT_EQ(path.bufferCapacity(), 33);
  String copy(path);
  EXPECT_EQ(text(copy), "C:\\BBS\\SOMEDIR\\");
  EXPECT_EQ(copy.bufferCapacity(), 17);
  FilePath pathCopy(path);
  EXPECT_EQ(pathCopy.bufferCapacity(), 17);
}

TEST_F(StringTest, CopiesAreDeep) {
  // Each String releases its buffer in its destructor, so two of them sharing one would release it
  // twice. Changing both after the copy shows that neither change reaches the other.
  String a("alpha");
  String b(a);
  b << "beta";
  a.properCase();
  EXPECT_EQ(text(a), "Alpha");
  EXPECT_EQ(text(b), "alphabeta");
  EXPECT_NE(static_cast<const char*>(a), static_cast<const char*>(b));
}

TEST_F(StringTest, Assignment) {
  String s("a text of some thirty-five letters.");
  ASSERT_EQ(s.bufferCapacity(), 49);
  s = "short";
  EXPECT_EQ(text(s), "short");
  EXPECT_EQ(s.bufferCapacity(), 49);
  // These 28 characters fit the 49 bytes left from the first text, so the assignment copies into
  // the buffer without a resize.
  s = String("from a String object, longer");
  EXPECT_EQ(text(s), "from a String object, longer");
  EXPECT_EQ(s.bufferCapacity(), 49);
  s = "";
  EXPECT_EQ(text(s), "");
  EXPECT_EQ(s.bufferCapacity(), 49);
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(text(s), "");
  // A longer text grows the buffer to its own size.
  String grown("short");
  grown = "a text of some thirty-five letters.";
  EXPECT_EQ(text(grown), "a text of some thirty-five letters.");
  EXPECT_EQ(grown.bufferCapacity(), 49);
  // The temporary std::string lives until the end of the whole statement, so its c_str() is still
  // valid while the String is built from it.
  grown = String(std::string(50, 'z').c_str());
  EXPECT_EQ(text(grown), std::string(50, 'z'));
  EXPECT_EQ(grown.bufferCapacity(), 65);

  // Assignment operators of a base class are hidden by those of the derived one, so FilePath has
  // its own two that pass the text on. Both are used here, the plain string and the String.
  FilePath p;
  p = "C:\\BBS";
  EXPECT_EQ(text(p), "C:\\BBS");
  p = String("D:\\");
  EXPECT_EQ(text(p), "D:\\");
}

TEST_F(StringTest, SelfAssignment) {
  String s("the same text, thirty-three long");
  String& alias = s;
  // The same object on both sides takes the early return. Without it the buffer would be copied
  // onto itself with memCopy, which, unlike memMove, is not meant for overlapping blocks.
  s = alias;
  EXPECT_EQ(text(s), "the same text, thirty-three long");
  expectFitted(s, "s = s");
  // Here the operator sees only a pointer, not the String it came from. It finds that the pointer
  // lies in its own buffer and takes the memMove path.
  s = static_cast<const char*>(s);
  EXPECT_EQ(text(s), "the same text, thirty-three long");
  expectFitted(s, "s = its own view");
  // The tail of the own text: moved to the front, in the same buffer.
  s = static_cast<const char*>(s) + 20;
  EXPECT_EQ(text(s), "y-three long");
  // The text had 32 characters, and the 12 behind position 20 are left. The buffer stays at
  // capacityFor(32) = 33, though 17 would do for the new text.
  expectHeld(s, 32, "s = its own tail");
}

TEST_F(StringTest, AppendChains) {
  String s;
  // Each operator returns the String itself, so the parts land in order. The empty string and the
  // NUL add nothing: a stored NUL would count in the length while hiding the \"!\" behind it.
  s << "TsAreaPort" << ' ' << String("v1") << "" << '\0' << "!";
  EXPECT_EQ(text(s), "TsAreaPort v1!");
  expectFitted(s, "chain");
  s << static_cast<const char*>(nullptr);
  EXPECT_EQ(text(s), "TsAreaPort v1!");
}

TEST_F(StringTest, AppendingTheNulChangesNothing) {
  String s("0123456789abcdef");
  // The 16 characters fill the buffer, so counting the NUL as a 17th would show at once as a
  // capacity of 33.
  s << '\0';
  EXPECT_EQ(text(s), "0123456789abcdef");
  EXPECT_EQ(s.bufferCapacity(), 17);
  String empty;
  empty << '\0';
  EXPECT_EQ(empty.bufferCapacity(), 1);
}

TEST_F(StringTest, SelfAppend) {
  String s("0123456789");
  // Growing from 17 to 33 bytes may move the buffer, which would leave the source pointer on
  // released memory. append therefore keeps the offset into the buffer and forms the pointer again
  // after fit.
  s << s;
  EXPECT_EQ(text(s), "01234567890123456789");
  expectFitted(s, "s << s");
  // The source begins at offset 15 of 20 characters, so the five characters 56789 are added and
  // the length becomes 25, still within 33 bytes.
  s << static_cast<const char*>(s) + 15;
  EXPECT_EQ(text(s), "0123456789012345678956789");
  expectFitted(s, "s << own tail");
  // Doubling crosses many steps, so the buffer moves; the source must not.
  String d("ab");
  // Two characters doubled ten times make 2 * 1024 = 2048. The loop below reads every one, since a
  // source lost in a move could spoil the middle and leave the length right.
  for (int i = 0; i < 10; ++i) d << d;
  EXPECT_EQ(d.length(), 2048);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(d[i], i % 2 == 0 ? 'a' : 'b') << i;
  expectFitted(d, "doubled");
}

TEST_F(StringTest, Concatenation) {
  String a("Msg");
  String b("Areas.Ts");
  String ab = a + b;
  EXPECT_EQ(text(ab), "MsgAreas.Ts");
  EXPECT_EQ(text(a + ".Bak"), "Msg.Bak");
  EXPECT_EQ(text("C:\\" + b), "C:\\Areas.Ts");
  EXPECT_EQ(text(a), "Msg");
  EXPECT_EQ(text(b), "Areas.Ts");
  EXPECT_EQ(text(a + a), "MsgMsg");
  // 16 and 1 characters are joined in a buffer sized once for 17, hence 33.
  String wide = String('x', 16) + "y";
  EXPECT_EQ(wide.bufferCapacity(), 33);
  EXPECT_EQ((String() + "").bufferCapacity(), 1);
  EXPECT_EQ(text(a + static_cast<const char*>(nullptr)), "Msg");
  EXPECT_EQ(text(static_cast<const char*>(nullptr) + a), "Msg");
}

TEST_F(StringTest, Equality) {
  // Pairs such as EXPORTS and EXPORT stand in both orders because the comparison walks along its
  // own text: one order ends with characters left over in mine, the other with characters left
  // over in the argument.
  static const struct {
    const char* mine;
    const char* other;
    int16_t equal;
  } cases[] = {
      {"export", "EXPORT", 1},  {"EXPORTS", "EXPORT", 0}, {"EXPORT", "EXPORTS", 0},
      {"Import", "iMPORT", 1},  {"", "", 1},              {"", "X", 0},
      {"X", "", 0},             {"yes", "YES", 1},        {"yes", "YE", 0},
      // Only ASCII letters fold: these pairs differ by 0x20 but are no letters.
      {"[", "{", 0},            {"@", "`", 0},            {"\x84", "\x8E", 0},
      {"\xE4", "\xC4", 0},      {"\xC4", "\xC4", 1},      {"a1-", "A1-", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String(c.mine) == c.other, c.equal) << '"' << c.mine << "\" == \"" << c.other << '"';
  }
  // A null argument is compared as the empty text, so it equals an empty String and no other.
  EXPECT_EQ(String("") == nullptr, 1);
  EXPECT_EQ(String("a") == nullptr, 0);
}

TEST_F(StringTest, LengthAndEnds) {
  String s("Tessarin");
  EXPECT_EQ(s.length(), 8);
  EXPECT_EQ(s.firstChar(), 'T');
  EXPECT_EQ(s.lastChar(), 'n');
  String empty;
  EXPECT_EQ(empty.length(), 0);
  // firstChar of an empty text reads the terminating NUL. lastChar has to test the length first,
  // or it would read the byte before the buffer.
  EXPECT_EQ(empty.firstChar(), 0);
  EXPECT_EQ(empty.lastChar(), 0);
  String one("\xFE");
  EXPECT_EQ(one.firstChar(), '\xFE');
  EXPECT_EQ(one.lastChar(), '\xFE');
}

TEST_F(StringTest, Find) {
  // Any flag but 0 asks for an exact match, hence the row with 7. For aab in aaab the match begun
  // at 0 fails at its third character and the search must go on from 1, not from behind the part
  // already matched.
  static const struct {
    const char* in;
    const char* what;
    uint8_t caseSensitive;
    int16_t position;
  } cases[] = {
      {"Description = Area", "=", 0, 12},
      {"Description = Area", "", 0, 0},
      {"", "", 0, 0},
      {"", "", 1, 0},
      {"", "a", 0, -1},
      {"abc", "abcd", 0, -1},
      {"abc", "abc", 1, 0},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ123456", "c", 0, 2},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ123456", "c", 1, -1},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ123456", "6", 0, 31},
      {"NETMAIL AREA", "mail", 0, 3},
      {"NETMAIL AREA", "mail", 7, -1},
      {"NETMAIL AREA", "MAIL", 1, 3},
      {"aaab", "aab", 1, 1},
      {"abcabc", "cab", 0, 2},
      {"tail", "il", 1, 2},
      {"tail", "ail ", 1, -1},
      {"[x]", "{X}", 0, -1},
      {"\xC4\xC4\xFE", "\xFE", 1, 2},
      {"\x84", "\x8E", 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String(c.in).find(c.what, c.caseSensitive), c.position)
        << '"' << c.in << "\" find \"" << c.what << "\" flag " << int(c.caseSensitive);
  }
  EXPECT_EQ(String("abc").find(nullptr, 0), 0);
  // 40000 does not fit in a signed 16-bit length. find compares it with the size before narrowing
  // it; a value narrowed first would be negative and pass as short enough.
  std::string longer(40000, 'a');
  EXPECT_EQ(String("aaa").find(longer.c_str(), 0), -1);
}

// One character searched for at every place of texts up to three words long,
// with a second one behind it and bytes that differ from it by one bit around
// it; the letters as well as the other characters, in both modes.
TEST_F(StringTest, FindOneCharacterAtEveryPlace) {
  for (char wanted : {':', 'q', 'Q', '\xBA', '\x01'}) {
    // Flipping the top bit gives a neighbour that a sloppy byte or word comparison could take for
    // the wanted one: ':' is 0x3A and its neighbour 0xBA, which is itself one of the wanted
    // characters.
    char near = static_cast<char>(wanted ^ 0x80);
    for (int length = 0; length <= 24; ++length) {
      for (int place = 0; place <= length; ++place) {
        // This local hides the helper of the same name within the loop. A filler of 0 would end
        // the text early, so a dot replaces it.
        std::string text(static_cast<size_t>(length), near == 0 ? '.' : near);
        if (place < length) text[static_cast<size_t>(place)] = wanted;
        // The second occurrence makes sure that the first is reported: with place 2 in a text of
        // 8, positions 2 and 5 match and the answer is 2.
        if (place + 3 < length) text[static_cast<size_t>(place + 3)] = wanted;
        const char what[2] = {wanted, 0};
        // place equal to length puts the character nowhere, which covers the search that finds
        // nothing.
        int16_t want = place < length ? static_cast<int16_t>(place) : -1;
        EXPECT_EQ(want, String(text.c_str()).find(what, 1)) << int(wanted) << " " << length << " " << place;
        bool letter = (wanted >= 'a' && wanted <= 'z') || (wanted >= 'A' && wanted <= 'Z');
        // For a character that is no letter, find uses the plain memory search even when it folds
        // case, so both modes must give the same position.
        if (!letter) {
          EXPECT_EQ(want, String(text.c_str()).find(what, 0)) << int(wanted) << " " << length << " " << place;
        }
      }
    }
  }
}

TEST_F(StringTest, Substring) {
  // The end is start + count, taken before a negative start is raised to 0: -2 and 5 give the end
  // 3 and so 012, not five characters. With 32767 for both the sum is 65534, which is why
  // substring adds in 32 bits.
  static const struct {
    const char* in;
    int16_t start, count;
    const char* part;
  } cases[] = {
      {"0123456789", 0, 0, "0123456789"},
      {"0123456789", 10, 0, ""},
      {"0123456789", 2, 3, "234"},
      {"0123456789", 0, 4, "0123"},
      {"0123456789", 4, 0, "456789"},
      {"0123456789", 7, 10, "789"},
      {"0123456789", 9, 1, "9"},
      {"0123456789", 3, -1, ""},
      {"0123456789", 3, -32768, ""},
      {"0123456789", 11, 0, ""},
      {"0123456789", 11, 2, ""},
      {"0123456789", 32767, 32767, ""},
      {"0123456789", 32767, 0, ""},
      {"0123456789", 0, 32767, "0123456789"},
      {"0123456789", 5, 32767, "56789"},
      // A start before the text: only the positions the text has.
      {"0123456789", -2, 5, "012"},
      {"0123456789", -2, 0, "0123456789"},
      {"0123456789", -32768, 32767, ""},
      {"0123456789", -32768, 0, "0123456789"},
      {"0123456789", -1, 1, ""},
      {"", 0, 0, ""},
      {"", 0, 5, ""},
      {"", 3, 0, ""},
  };
  for (const auto& c : cases) {
    String part = String(c.in).substring(c.start, c.count);
    EXPECT_EQ(text(part), c.part) << '"' << c.in << "\" (" << c.start << ", " << c.count << ")";
    expectFitted(part, "substring");
  }
}

TEST_F(StringTest, Trims) {
  // Only the blank, tab and newline are trimmed; a carriage return, 0x0B, 0x0C and 0xFF stay.
  // Literals like \"\\x0C\" \"a\" are split because a is a hexadecimal digit and would otherwise
  // become part of the escape.
  static const struct {
    const char* in;
    const char* left;
    const char* right;
    const char* both;
  } cases[] = {
      {"  a b  ", "a b  ", "  a b", "a b"},
      {"\t\n key = value \n\t", "key = value \n\t", "\t\n key = value", "key = value"},
      {" \t\n \t", "", "", ""},
      {"", "", "", ""},
      {"x", "x", "x", "x"},
      {"line\r", "line\r", "line\r", "line\r"},
      {"\rline \r", "\rline \r", "\rline \r", "\rline \r"},
      {"\x0B\x0C" "a", "\x0B\x0C" "a", "\x0B\x0C" "a", "\x0B\x0C" "a"},
      {" \xFF ", "\xFF ", " \xFF", "\xFF"},
  };
  for (const auto& c : cases) {
    String l(c.in), r(c.in), b(c.in);
    l.trimLeft();
    r.trimRight();
    b.trim();
    EXPECT_EQ(text(l), c.left) << "trimLeft of \"" << c.in << '"';
    EXPECT_EQ(text(r), c.right) << "trimRight of \"" << c.in << '"';
    EXPECT_EQ(text(b), c.both) << "trim of \"" << c.in << '"';
    // Trimming keeps the buffer, so the longest text is still the input: the length before the
    // trim decides the capacity, not the one after it.
    expectHeld(l, std::strlen(c.in), "trimLeft");
    expectHeld(r, std::strlen(c.in), "trimRight");
    expectHeld(b, std::strlen(c.in), "trim");
  }
}

TEST_F(StringTest, TrimKeepsTheBufferACopyTakesItsOwn) {
  // 20 + 4 + 20 = 44 characters take 49 bytes, of which the trimmed word needs only 5.
  String s = String(' ', 20) + "word" + String('\t', 20);
  ASSERT_EQ(s.bufferCapacity(), 49);
  s.trim();
  EXPECT_EQ(text(s), "word");
  EXPECT_EQ(s.bufferCapacity(), 49);
  String copy(s);
  EXPECT_EQ(text(copy), "word");
  EXPECT_EQ(copy.bufferCapacity(), 17);
}

TEST_F(StringTest, RemoveLast) {
  // At most one character goes, even when the one before it is the same: aa becomes a.
  static const struct {
    const char* in;
    char ch;
    const char* out;
  } cases[] = {
      {"", 0, ""},        {"", '\n', ""},          {"abc", 0, "ab"},
      {"abc", 'c', "ab"}, {"abc", 'b', "abc"},     {"key\t", '\n', "key\t"},
      {"key\n", '\n', "key"}, {"x", 0, ""},        {"a\xFE", '\xFE', "a"},
      {"aa", 'a', "a"},
  };
  for (const auto& c : cases) {
    String s(c.in);
    s.removeLast(c.ch);
    EXPECT_EQ(text(s), c.out) << '"' << c.in << "\" removeLast " << int(c.ch);
    expectHeld(s, std::strlen(c.in), "removeLast");
  }
}

TEST_F(StringTest, ProperCase) {
  // A letter is lowered only when the character just before it is a letter. A digit, an
  // apostrophe, a dot or a path separator therefore starts a new word: 2nd becomes 2Nd.
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"msgcfg.asc", "Msgcfg.Asc"},
      {"C:\\BBS\\AREAS", "C:\\Bbs\\Areas"},
      {"2nd", "2Nd"},
      {"O'NEIL", "O'Neil"},
      {"", ""},
      {"a", "A"},
      {"hello world", "Hello World"},
      {"/home/sysop/msgareas.ts", "/Home/Sysop/Msgareas.Ts"},
      // Bytes from 0x80 up are no letters: untouched, and what follows them
      // begins a word.
      {"\x84\x8E\xE4", "\x84\x8E\xE4"},
      {"caf\x82s", "Caf\x82S"},
      {"\xC4word", "\xC4Word"},
      {"[x]{y}@z`", "[X]{Y}@Z`"},
  };
  for (const auto& c : cases) {
    String s(c.in);
    uint16_t before = s.bufferCapacity();
    s.properCase();
    EXPECT_EQ(text(s), c.out) << '"' << c.in << '"';
    EXPECT_EQ(s.bufferCapacity(), before);
  }
}

TEST_F(StringTest, Align) {
  // When the blanks cannot be split evenly, centring puts the odd one at the right: abc in 10
  // leaves 7, of which 3 go before and 4 behind. A mode that is none of the three still trims but
  // does not pad.
  static const struct {
    const char* in;
    int16_t mode, width;
    const char* out;
  } cases[] = {
      {"abc", alignCenter, 10, "   abc    "},
      {"abc", alignLeft, 10, "abc       "},
      {"abc", alignRight, 10, "       abc"},
      {"abc", alignCenter, 9, "   abc   "},
      {"abc", alignCenter, 4, "abc "},
      {"abc", alignCenter, 0, "abc"},
      {"abc", alignCenter, 3, "abc"},
      {"abc", alignCenter, 2, "abc"},
      {"abc", alignRight, -5, "abc"},
      {"abc", 3, 10, "abc"},
      {"abc", -1, 10, "abc"},
      {"  abc\t", 3, 10, "abc"},
      {" \n abc ", alignRight, 0, "abc"},
      // Visible width is measured after the trim.
      {"  abc  ", alignLeft, 10, "abc       "},
      {"  abc  ", alignCenter, 7, "  abc  "},
      {"", alignCenter, 4, "    "},
      {"   ", alignLeft, 2, "  "},
      // Two zero-width codes: 10 characters, 8 visible.
      {"\x01" "abcdefgh\x17", alignLeft, 10, "\x01" "abcdefgh\x17  "},
      {"\x01" "abcdefgh\x17", alignCenter, 8, "\x01" "abcdefgh\x17"},
      {"\x07\x11" "ab", alignRight, 4, "  \x07\x11" "ab"},
      // 0x08, 0x10 and 0x18 take room.
      {"\x08\x10\x18", alignLeft, 4, "\x08\x10\x18 "},
  };
  for (const auto& c : cases) {
    String s(c.in);
    s.align(c.mode, c.width);
    EXPECT_EQ(text(s), c.out) << '"' << c.in << "\" mode " << c.mode << " width " << c.width;
    // The padded text is built in a String of its own and then assigned, so s has held just two
    // texts, the input and the result, and the longer one sets its buffer.
    expectHeld(s, std::max(std::strlen(c.in), std::strlen(c.out)), "align");
  }
}

TEST_F(StringTest, AlignCentresTheBanner) {
  String line;
  line << "TsAreaPort" << ' ' << "1.0";
  line.align(alignCenter, 79);
  EXPECT_EQ(line.length(), 79);
  // 14 visible characters in 79 leave 65 blanks: 32 before and 33 behind.
  EXPECT_EQ(text(line), std::string(32, ' ') + "TsAreaPort 1.0" + std::string(33, ' '));
}

TEST_F(StringTest, FilePathConstruction) {
  EXPECT_EQ(text(FilePath()), "");
  // A null second part is skipped and does not end the list, so the third is still appended.
  EXPECT_EQ(text(FilePath("A", nullptr, "B")), "AB");
  EXPECT_EQ(text(FilePath("A")), "A");
  EXPECT_EQ(text(FilePath("C:\\BBS\\", "MsgAreas.Ts")), "C:\\BBS\\MsgAreas.Ts");
  EXPECT_EQ(text(FilePath("a", "b", "c")), "abc");
  EXPECT_EQ(text(FilePath(nullptr, nullptr, nullptr)), "");
  // The base constructor makes a buffer of 17 for the first part, and appending the second grows
  // it to 33, the size a String of all 20 characters would get.
  expectFitted(FilePath("0123456789", "0123456789"), "FilePath");
}

TEST_F(StringTest, AppendBackslash) {
  // Only a backslash counts as already there, so a path ending in a slash gets one as well. An
  // empty path becomes a lone backslash, which names the root rather than the current directory.
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\BBS", "C:\\BBS\\"},
      {"C:\\BBS\\", "C:\\BBS\\"},
      {"/home/bbs/", "/home/bbs/\\"},
      {"", "\\"},
      {"\\", "\\"},
  };
  for (const auto& c : cases) {
    FilePath p(c.in);
    p.appendBackslash();
    EXPECT_EQ(text(p), c.out) << '"' << c.in << '"';
    expectFitted(p, "appendBackslash");
  }
}

TEST_F(StringTest, CutToDirectory) {
  // The search runs from the end and stops at the first separator of either kind, so in mixed
  // paths the last one wins. A name without a separator stays whole and is not emptied.
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\BBS\\PROG.EXE", "C:\\BBS\\"},
      {"A:/X", "A:/"},
      {"PROG.EXE", "PROG.EXE"},
      {"", ""},
      {"\\", "\\"},
      {"/usr/local/bin/tsareap", "/usr/local/bin/"},
      {"a/b\\c", "a/b\\"},
      {"a\\b/c", "a\\b/"},
      {"dir\\", "dir\\"},
  };
  for (const auto& c : cases) {
    FilePath p(c.in);
    uint16_t before = p.bufferCapacity();
    p.cutToDirectory();
    EXPECT_EQ(text(p), c.out) << '"' << c.in << '"';
    EXPECT_EQ(p.bufferCapacity(), before) << "no re-fit";
  }
}

TEST_F(StringTest, HoldsAtMostMaxLengthCharacters) {
  const int16_t max = String::maxLength;
  String s('a', max - 1);
  s << 'b';
  EXPECT_EQ(s.length(), max);
  EXPECT_EQ(s.bufferCapacity(), 32753);
  // With the text full, each of the three append operators drops its argument without a sign to
  // the caller; only the length tells.
  s << 'c' << "more" << String("even more");
  EXPECT_EQ(s.length(), max);
  EXPECT_EQ(s.lastChar(), 'b');
  s << s;
  EXPECT_EQ(s.length(), max);
  EXPECT_EQ(s.lastChar(), 'b');
  expectFitted(s, "full");

  // A partly fitting append is cut at the limit.
  String t('a', max - 2);
  // Two places are left, so x and y go in and z is dropped.
  t << "xyz";
  EXPECT_EQ(t.length(), max);
  EXPECT_EQ(text(t.substring(max - 3, 0)), "axy");

  // 70000 exceeds even an unsigned 16-bit number and would wrap to 4464, so the length has to be
  // clamped before it is narrowed.
  std::string huge(70000, 'h');
  String h(huge.c_str());
  EXPECT_EQ(h.length(), max);
  expectFitted(h, "from a huge plain string");
  h = huge.c_str();
  EXPECT_EQ(h.length(), max);
  String e;
  e << huge.c_str();
  EXPECT_EQ(e.length(), max);
  EXPECT_EQ(String(huge.c_str()).find("h", 1), 0);

  EXPECT_EQ(String('x', 32767).length(), max);
  EXPECT_EQ(String('x', max + 1).length(), max);
  EXPECT_EQ((s + s).length(), max);
  EXPECT_EQ((s + "tail").length(), max);
  // The left operand is taken first and the right one gets what room is left: 4 characters of head
  // and the first 32748 of s.
  EXPECT_EQ(("head" + s).length(), max);
  EXPECT_EQ(text(("head" + s).substring(0, 5)), "heada");
  EXPECT_EQ((String(huge.c_str()) + huge.c_str()).length(), max);
  EXPECT_EQ((huge.c_str() + String("x")).length(), max);

  String wide("abc");
  // The blanks wanted before the text, 32767 - 3 = 32764, already exceed the limit, so they are
  // cut to 32752 and abc finds no room behind them. Aligned left, the text comes first and only
  // blanks are lost.
  wide.align(alignRight, 32767);
  EXPECT_EQ(wide.length(), max);
  EXPECT_EQ(text(wide.substring(max - 3, 0)), "   ");
  wide = "abc";
  wide.align(alignLeft, 32767);
  EXPECT_EQ(wide.length(), max);
  EXPECT_EQ(text(wide.substring(0, 4)), "abc ");
  wide = "\x01\x02\x03";
  // The three codes are not visible, so the fill is the whole width: 16383 blanks, 3 codes and
  // 16384 blanks make 32770 characters, which the appends cut to 32752.
  wide.align(alignCenter, 32767);
  EXPECT_EQ(wide.length(), max);

  FilePath full(huge.c_str(), huge.c_str(), huge.c_str());
  EXPECT_EQ(full.length(), max);
  // A full path cannot take the separator, so after this call the text need not end in a
  // backslash.
  full.appendBackslash();
  EXPECT_EQ(full.length(), max);
  EXPECT_EQ(full.lastChar(), 'h');
  full.cutToDirectory();
  EXPECT_EQ(full.length(), max);
}

// Every byte from 1 to 255 in every operation, checked against a plain model.
TEST_F(StringTest, RandomOperationsMatchAModel) {
  // The fixed seed gives the same sequence of numbers in each run, so a failure can be repeated
  // and its step number looked up.
  std::mt19937 random(20260101);
  // Zero is left out because the words are passed on as plain strings: a NUL would end them early
  // in s but not in the model.
  auto byte = [&]() { return static_cast<char>(1 + random() % 255); };
  auto word = [&](size_t most) {
    std::string w(random() % (most + 1), ' ');
    // About half of the characters are blanks or control characters, so that trims have work to
    // do. The carriage return is among them although trimming leaves it alone.
    for (char& c : w) {
      int pick = random() % 4;
      c = pick == 0 ? ' ' : pick == 1 ? "\t\n\r"[random() % 3] : byte();
    }
    return w;
  };
  auto cut = [](std::string m) {
    if (m.size() > static_cast<size_t>(String::maxLength)) m.resize(String::maxLength);
    return m;
  };
  auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t'; };
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };

  String s;
  std::string model;
  // The longest text s has held: its buffer's size, which never shrinks.
  size_t longest = 0;
  for (int step = 0; step < 20000; ++step) {
    int op = random() % 12;
    // Twelve appends of up to 3000 characters can add 36000, more than maxLength, so operation 11
    // is able to fill the text in one step.
    std::string w = word(op == 11 ? 3000 : 40);
    switch (op) {
      case 0:
        s << w.c_str();
        model = cut(model + w);
        break;
      case 1: {
        char c = byte();
        s << c;
        model = cut(model + c);
        break;
      }
      case 2:
        s = w.c_str();
        model = w;
        break;
      case 3: {
        // The generator returns unsigned numbers, so the cast has to come before the subtraction;
        // otherwise 5 - 20 would wrap instead of giving -15.
        int16_t start = static_cast<int16_t>(static_cast<int>(random() % 120) - 20);
        int16_t count = static_cast<int16_t>(static_cast<int>(random() % 120) - 20);
        String part = s.substring(start, count);
        long size = static_cast<long>(model.size());
        long first = start < 0 ? 0 : start;
        long end = count == 0 ? size : start + count;
        if (end > size) end = size;
        std::string want = end > first ? model.substr(first, end - first) : "";
        ASSERT_EQ(text(part), want) << "step " << step << " substring " << start << ',' << count;
        // Taking over the part also shortens s again, which keeps it from staying near the limit
        // after the doublings and long appends.
        s = part;
        model = want;
        break;
      }
      case 4: {
        s.trim();
        size_t a = 0, b = model.size();
        while (a < b && blank(model[a])) ++a;
        while (b > a && blank(model[b - 1])) --b;
        model = model.substr(a, b - a);
        break;
      }
      case 5: {
        char c = random() % 2 ? 0 : byte();
        s.removeLast(c);
        if (!model.empty() && (c == 0 || model.back() == c)) model.pop_back();
        break;
      }
      case 6: {
        // Half of the needles for a longer model are cut from the model itself, since random ones
        // would seldom be found. The size test keeps the modulus above zero, and a start of at
        // most size - 4 leaves room for the three characters a needle may have.
        std::string needle = model.size() > 4 && random() % 2
                                 ? model.substr(random() % (model.size() - 3), random() % 4)
                                 : word(3);
        uint8_t sensitive = random() % 2;
        long want = -1;
        // Written as a sum, the bound cannot wrap when the needle is longer than the model. An
        // empty needle matches at 0 even in an empty model, as in find.
        for (size_t i = 0; want < 0 && i + needle.size() <= model.size(); ++i) {
          size_t k = 0;
          while (k < needle.size() &&
                 (sensitive ? model[i + k] == needle[k]
                            : fold(model[i + k]) == fold(needle[k])))
            ++k;
          if (k == needle.size()) want = static_cast<long>(i);
        }
        ASSERT_EQ(s.find(needle.c_str(), sensitive), want) << "step " << step;
        break;
      }
      case 7: {
        std::string other = random() % 2 ? model : word(5);
        bool equal = other.size() == model.size();
        for (size_t i = 0; equal && i < other.size(); ++i) equal = fold(other[i]) == fold(model[i]);
        ASSERT_EQ(s == other.c_str(), equal ? 1 : 0) << "step " << step;
        break;
      }
      case 8:
        s << s;
        model = cut(model + model);
        break;
      case 9: {
        String joined = s + w.c_str();
        ASSERT_EQ(text(joined), cut(model + w)) << "step " << step;
        expectFitted(joined, "joined");
        break;
      }
      case 10:
        s.trimLeft();
        while (!model.empty() && blank(model.front())) model.erase(0, 1);
        s.trimRight();
        while (!model.empty() && blank(model.back())) model.pop_back();
        break;
      case 11:
        // Long appends reach the limit now and then.
        for (int i = 0; i < 12; ++i) {
          s << w.c_str();
          model = cut(model + w);
        }
        break;
    }
    // The loop stops at the first difference: once s and the model disagree, later steps would
    // only report the same fault again.
    ASSERT_EQ(text(s), model) << "step " << step << " op " << op;
    // This has to come before expectHeld, which would otherwise compare a buffer grown in this
    // step with the older maximum. Within one operation the text does not grow and then shrink, so
    // its length at the end is enough.
    longest = std::max(longest, model.size());
    ASSERT_NO_FATAL_FAILURE(expectHeld(s, longest, "step " + std::to_string(step)));
    // A String made anew from the text, whose buffer is its own size, holds
    // the same text and compares the same.
    String fresh(s);
    ASSERT_EQ(text(fresh), model) << "step " << step;
    ASSERT_NO_FATAL_FAILURE(expectFitted(fresh, "copy at step " + std::to_string(step)));
  }
}

}  // namespace
