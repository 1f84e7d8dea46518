// formatText of the DOS run time, built for the host: every conversion the
// program uses is compared with the host's vsnprintf, and the cut at the
// buffer's end with vsnprintf's contract.
#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/platform.h"

namespace {

// Writes straight into the caller's buffer, so a test can check bytes that formatText must leave
// alone; dosFormat hides its own buffer.
int formatTo(char* dest, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = formatText(dest, size, format, args);
  va_end(args);
  return length;
}

// Joins the returned length and the text as "length:text", so one comparison covers both. The size
// must not exceed the 128 bytes of the buffer.
std::string dosFormat(size_t size, const char* format, ...) {
  char buffer[128];
  // With this fill, a terminator put too late shows up as # characters in the result.
  memset(buffer, '#', sizeof buffer);
  va_list args;
  va_start(args, format);
  int length = formatText(buffer, size, format, args);
  va_end(args);
  // A size of 0 writes no terminator, so strlen must not run then.
  return std::to_string(length) + ":" + std::string(buffer, size > 0 ? strlen(buffer) : 0);
}

std::string hostFormat(size_t size, const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(buffer, size, format, args);
  va_end(args);
  return std::to_string(length) + ":" + std::string(buffer, size > 0 ? strlen(buffer) : 0);
}

TEST(DosFormat, IntegersMatchTheHost) {
  static const struct {
    const char* format;
    // An int serves %u and %x too: -1 comes out as 4294967295 and ffffffff.
    int value;
  } cases[] = {
      {"%d", 0},  {"%d", -1},    {"%d", 2147483647}, {"%d", -2147483647 - 1},
      {"%u", 0},  {"%u", 65535}, {"%u", -1},         {"%x", 0xBEEF},
      {"%x", -1}, {"%x", 0},     {"<%u>", 7},        {"%u%%", 99},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dosFormat(128, c.format, c.value), hostFormat(128, c.format, c.value))
        << c.format << " " << c.value;
  }
}

TEST(DosFormat, LongsAreTheir32Bits) {
  EXPECT_EQ(dosFormat(128, "%lu %ld %lx", 4294967295ul, -5l, 0x12345678ul),
            hostFormat(128, "%lu %ld %lx", 4294967295ul, -5l, 0x12345678ul));
  // The expected text is spelled out because a host with 64-bit longs would print 4294967303; only
  // the low 32 bits, 7, count here.
  EXPECT_EQ(dosFormat(128, "%lu", 4294967296ul + 7), "1:7");
}

TEST(DosFormat, CharactersTextsAndPercentMatchTheHost) {
  EXPECT_EQ(dosFormat(128, "%c%c", 'o', 'k'), hostFormat(128, "%c%c", 'o', 'k'));
  EXPECT_EQ(dosFormat(128, "%c\b", '/'), hostFormat(128, "%c\b", '/'));
  EXPECT_EQ(dosFormat(128, "[%s] %s", "text", ""), hostFormat(128, "[%s] %s", "text", ""));
  EXPECT_EQ(dosFormat(128, "a%%b"), hostFormat(128, "a%%b"));
  // A null %s is undefined for vsnprintf, hence the literal.
  EXPECT_EQ(dosFormat(128, "%s", static_cast<const char*>(nullptr)), "6:(null)");
}

TEST(DosFormat, CutsAtTheBufferAndCountsTheWholeText) {
  // The whole text has 12 characters, so even size 12 loses the f to the terminator; size 6 keeps
  // just "12345".
  for (size_t size : {0, 1, 2, 5, 6, 7, 12}) {
    EXPECT_EQ(dosFormat(size, "%u-%s", 12345u, "abcdef"),
              hostFormat(size, "%u-%s", 12345u, "abcdef"))
        << size;
  }
  char untouched[4] = {'x', 'y', 'z', 'w'};
  EXPECT_EQ(formatTo(untouched, 0, "%u", 7u), 1);
  EXPECT_EQ(std::string(untouched, 4), "xyzw");
}

TEST(DosFormat, WhatTheProgramDoesNotUseStandsAsWritten) {
  // No arguments are passed, so an unknown conversion must be copied without fetching one.
  EXPECT_EQ(dosFormat(128, "%q %5u %-s %X|"), "14:%q %5u %-s %X|");
  EXPECT_EQ(dosFormat(128, "end%"), "4:end%");
}

}  // namespace
