/*
 * Runs whole texts through one Cp437Text each and compares what is left of every line, bytes and
 * note together, with what is expected. The reading is decided once per text, so the order of a
 * case's lines is part of what it tests: the same line can come out differently after another
 * first high line. takeLines carries that state from line to line and starts afresh on each call.
 * utf8Sequence and cp437Byte, on which takeLine builds, are also called directly at the edges of
 * their ranges.
 */
#include "areas/cp437_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What takeLine says of a line, in short.
const LineNote no = lineAsRead, lacks = lineLacksCharacters, notUtf8 = lineNotUtf8,
               asCp437 = lineUtf8AsCp437;

// A line as the import takes it, and what was said of it.
struct Taken {
  // The line's bytes after the call, cut at the length that takeLine gave back: code page 437
  // bytes where it converted, the input's own bytes where it did not.
  std::string text;
  LineNote note;
  bool operator==(const Taken& other) const {
    return text == other.text && note == other.note;
  }
};

// Used by gtest when a comparison fails. It has to stand in Taken's namespace to be found there;
// bytes outside printable ASCII are written in hex, as a terminal could not show code page 437
// bytes.
std::ostream& operator<<(std::ostream& out, const Taken& taken) {
  out << '"';
  // Unsigned, since a plain char may be signed: 0x82 would then be negative and c >> 4 would index
  // before the start of hex. As it is, 0x82 gives hex[8] and hex[2], written \x82.
  for (unsigned char c : taken.text) {
    if (c >= 0x20 && c < 0x7F) {
      out << c;
    } else {
      static const char hex[] = "0123456789ABCDEF";
      out << "\\x" << hex[c >> 4] << hex[c & 15];
    }
  }
  // Indexed by the note's value, so the order must follow LineNote, and a note added there needs
  // its text here.
  static const char* const notes[] = {"", " lacks", " not UTF-8", " UTF-8 as code page 437"};
  return out << '"' << notes[taken.note];
}

// Each line through one Cp437Text, in order; the NUL after each must move
// with its end.
std::vector<Taken> takeLines(const std::vector<std::string>& lines, bool marked = false) {
  Cp437Text text;
  // The mark has to be told before the first line is taken, or the first high line would decide
  // the reading by itself.
  if (marked) text.markedUtf8();
  std::vector<Taken> out;
  for (const std::string& line : lines) {
    // The # behind the NUL is no zero, so for a line that keeps its length, a returned length one
    // too large fails the check for the NUL below.
    std::string buffer = line + '\0' + "#";
    int16_t length = int16_t(line.size());
    // takeLine writes into the buffer and may shorten the length: five bytes of "Caf\xC3\xA9"
    // become the four of "Caf\x82".
    LineNote note = text.takeLine(&buffer[0], &length);
    EXPECT_EQ('\0', buffer[size_t(length)]) << line;
    out.push_back({buffer.substr(0, size_t(length)), note});
  }
  return out;
}

std::string highBytes() {
  std::string bytes;
  // The counter is an int because an 8-bit one would wrap from 0xFF to 0 and never end the loop.
  for (int b = 0x80; b <= 0xFF; ++b) bytes += char(b);
  return bytes;
}

// The 128 characters of code page 437 from 0x80 up, in byte order, as UTF-8
// (from Python's cp437 codec; the last is U+00A0, the no-break space).
const char kHighAsUtf8[] =
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█"
    "▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

// The line is not marked, so its own well-formed sequences decide for UTF-8. The note stays
// lineAsRead because the converted bytes start with 0x80, which begins no sequence, so they don't
// pass for text made UTF-8 twice.
TEST(Cp437Text, EveryHighCharacterWrittenAsUtf8BecomesItsByte) {
  std::string line = std::string("  Description  : ") + kHighAsUtf8 + "\n";
  EXPECT_EQ((std::vector<Taken>{{"  Description  : " + highBytes() + "\n", no}}),
            takeLines({line}));
  // Byte by byte against the table, and back.
  for (int i = 0; i < 128; ++i) EXPECT_EQ(0x80 + i, cp437Byte(cp437UpperHalf[i])) << i;
}

TEST(Cp437Text, LinesOfTexts) {
  const std::string e = "\xC3\xA9";  // é
  struct Case {
    const char* name;
    bool marked;
    std::vector<std::string> lines;
    // One entry for each of lines, in the same order.
    std::vector<Taken> taken;
  };
  // Each three-byte character becomes one byte, 0xC3 and 0xA9, and these two form a well-formed
  // sequence again. That is what the second check in takeLine finds, hence the note
  // lineUtf8AsCp437.
  const std::string twice = "\xE2\x94\x9C\xE2\x8C\x90";  // "├⌐", é made UTF-8 twice
  const std::vector<Case> cases = {
      {"ASCII alone is left as it is",
       false,
       {"; comment\n", "Description : Main\n", ""},
       {{"; comment\n", no}, {"Description : Main\n", no}, {"", no}}},
      {"the first high line decides UTF-8, lines before it unchanged",
       false,
       {"Number : 1\n", "Description : Caf" + e + " f\xC3\xBCr\n", "Path : \xE2\x94\x80\n"},
       {{"Number : 1\n", no}, {"Description : Caf\x82 f\x81r\n", no}, {"Path : \xC4\n", no}}},
      {"a first high line that is no UTF-8 makes code page 437, a UTF-8 line after it is said",
       false,
       {"Description : Caf\x82\n", "Path : " + e + "\n"},
       {{"Description : Caf\x82\n", no}, {"Path : " + e + "\n", asCp437}}},
      {"one high byte no UTF-8 on the first high line is enough",
       false,
       {"A : " + e + " \x82\n", "B : " + e + "\n", "C : " + e + "\x82\n"},
       {{"A : " + e + " \x82\n", no}, {"B : " + e + "\n", asCp437}, {"C : " + e + "\x82\n", no}}},
      {"a comment line decides too",
       false,
       {"; " + e + "\n", "D : \x82\n"},
       {{"; \x82\n", no}, {"D : \x82\n", notUtf8}}},
      {"characters code page 437 lacks: euro, curly quote, emoji, control glyphs",
       false,
       {"D : \xE2\x82\xAC 5\n", "D : \xE2\x80\x9Cq\xE2\x80\x9D\n", "D : \xF0\x9F\x98\x80!\n",
        "D : \xE2\x98\xBA\xE2\x8C\x82\n"},
       {{"D : ? 5\n", lacks}, {"D : ?q?\n", lacks}, {"D : ?!\n", lacks}, {"D : ??\n", lacks}}},
      {"after the first UTF-8 line, a line of code page 437 bytes is read as it is",
       false,
       {"D : " + e + "\n", "D : Caf\x82 \x81\xC4\n", "D : \xE2\x82\n", "D : " + e + "\n"},
       {{"D : \x82\n", no}, {"D : Caf\x82 \x81\xC4\n", notUtf8}, {"D : \xE2\x82\n", notUtf8},
        {"D : \x82\n", no}}},
      {"one byte that is no UTF-8 beside well-formed characters, lacked ones among them",
       true,
       {"D : " + e + " \xE2\x82\xAC \x82\n"},
       {{"D : " + e + " \xE2\x82\xAC \x82\n", notUtf8}}},
      {"overlong forms, surrogates and code points past U+10FFFF are no UTF-8",
       true,
       {"\xC0\xAF\xC1\xBF\n", "\xE0\x80\xAF\n", "\xED\xA0\x80\n", "\xF0\x8F\xBF\xBF\n",
        "\xF4\x90\x80\x80\n", "\xF5\x80\x80\x80\n", "\xF4\x8F\xBF\xBF\n"},
       {{"\xC0\xAF\xC1\xBF\n", notUtf8}, {"\xE0\x80\xAF\n", notUtf8}, {"\xED\xA0\x80\n", notUtf8},
        {"\xF0\x8F\xBF\xBF\n", notUtf8}, {"\xF4\x90\x80\x80\n", notUtf8},
        {"\xF5\x80\x80\x80\n", notUtf8}, {"?\n", lacks}}},
      {"an overlong form on the first high line makes code page 437",
       false,
       {"D : \xC0\xAF " + e + "\n"},
       {{"D : \xC0\xAF " + e + "\n", no}}},
      {"a byte-order mark makes UTF-8 from the first line",
       true,
       {"D : \x82" + e + "\n", "D : " + e + "\n"},
       {{"D : \x82" + e + "\n", notUtf8}, {"D : \x82\n", no}}},
      {"a sequence cut by the line's end",
       true,
       {"D : \xC3"},
       {{"D : \xC3", notUtf8}}},
      {"no-break space and the highest two-byte character",
       true,
       {"\xC2\xA0\xC2\xB0\xDF\xBF\n"},
       {{"\xFF\xF8?\n", lacks}}},
      {"a text made UTF-8 twice: its code page 437 bytes are UTF-8, stored so",
       false,
       {"D : Caf" + twice + "\n", "D : " + twice + " " + twice + "\n"},
       {{"D : Caf" + e + "\n", asCp437}, {"D : " + e + " " + e + "\n", asCp437}}},
      {"made UTF-8 twice beside a character read once, or one code page 437 lacks",
       false,
       {"D : " + twice + " " + e + "\n", "D : " + twice + " \xE2\x82\xAC\n"},
       {{"D : " + e + " \x82\n", no}, {"D : " + e + " ?\n", lacks}}},
      {"UTF-8 typed into a code page 437 text before its first high byte makes it UTF-8",
       false,
       {"D : F\xC3\xBCr\n", "D : Caf\x82\n"},
       {{"D : F\x81r\n", no}, {"D : Caf\x82\n", notUtf8}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.taken, takeLines(c.lines, c.marked)) << c.name;
}

// A high byte is found wherever it stands in a line of any length, words of
// the line at a time or byte by byte.
TEST(Cp437Text, HighByteAtEveryPlace) {
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      std::string line(length, 'a');
      std::string taken = line;
      // One letter gives way to two bytes, so the line grows by one; after conversion the single
      // byte 0x82 stands at the same place and the length is the old one again.
      line.replace(at, 1, "\xC3\xA9");
      taken[at] = '\x82';
      EXPECT_EQ((std::vector<Taken>{{taken, no}}), takeLines({line})) << length << " " << at;
    }
    std::string ascii(length, 'a');
    // Marked as UTF-8, a line of ASCII must still come back unchanged and without a note.
    EXPECT_EQ((std::vector<Taken>{{ascii, no}}), takeLines({ascii}, true)) << length;
  }
}

TEST(Cp437Text, Utf8SequenceBounds) {
  struct Case {
    std::string bytes;
    uint8_t length;
    uint32_t code;
  };
  // The accepted sequences are the lowest and highest code point of each length and the neighbours
  // of the surrogates. Many of the refused ones lie just outside: E0 9F BF works out as 0x1F << 6
  // | 0x3F = 0x7FF, which is below the 0x800 that three bytes must reach.
  const std::vector<Case> cases = {
      {"\xC2\x80", 2, 0x80},          {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},     {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},    {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000}, {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"A", 0, 0},                    {"\x80", 0, 0},
      {"\xC1\xBF", 0, 0},             {"\xC2\x7F", 0, 0},
      {"\xC2\xC0", 0, 0},             {"\xE0\x9F\xBF", 0, 0},
      {"\xED\xA0\x80", 0, 0},         {"\xE1\x80\x7F", 0, 0},
      {"\xF0\x8F\xBF\xBF", 0, 0},     {"\xF4\x90\x80\x80", 0, 0},
      {"\xF5\x80\x80\x80", 0, 0},     {"\xFF", 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t code = 0;
    uint8_t length = utf8Sequence(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                  uint16_t(c.bytes.size()), &code);
    EXPECT_EQ(c.length, length) << c.bytes;
    // utf8Sequence writes the code only when it succeeds, so there is nothing to compare after a
    // refusal.
    if (length != 0) {
      EXPECT_EQ(c.code, code) << c.bytes;
    }
    // One byte short is never a sequence.
    if (c.bytes.size() > 1) {
      // Sequences of one byte are left out since utf8Sequence reads the first byte before it looks
      // at the count, which must therefore be at least 1.
      EXPECT_EQ(0, utf8Sequence(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                uint16_t(c.bytes.size() - 1), &code))
          << c.bytes;
    }
  }
}

}  // namespace
