// formatText of the DOS run time, built for the host: every conversion the
// program uses is compared with the host's vsnprintf, and the cut at the
// buffer's end with vsnprintf's contract.
#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/platform.h"

namespace {

int formatTo(char* dest, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = formatText(dest, size, format, args);
  va_end(args);
  return length;
}

std::string dosFormat(size_t size, const char* format, ...) {
  char buffer[128];
  memset(buffer, '#', sizeof buffer);
  va_list args;
  va_start(args, format);
  int length = formatText(buffer, size, format, args);
  va_end(args);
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
    int value;
  } cases[] = {
      {"%d", 0},        {"%d", -1},        {"%d", 2147483647}, {"%d", -2147483647 - 1},
      {"%u", 65535},    {"%u", -1},        {"%x", 0xBEEF},     {"%X", 0xBEEF},
      {"%x", -1},       {"%5u", 42},       {"%-5u|", 42},      {"%05d", 42},
      {"%05d", -42},    {"%-05d|", -42},   {"%2u", 12345},     {"%hu", 70000},
      {"%hd", 40000},   {"%hx", 0x12345},  {"[%i]", -7},       {"%08X", 0x1F},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dosFormat(128, c.format, c.value), hostFormat(128, c.format, c.value))
        << c.format << " " << c.value;
  }
}

TEST(DosFormat, LongsAreTheir32Bits) {
  EXPECT_EQ(dosFormat(128, "%lu %ld %lx", 4294967295ul, -5l, 0x12345678ul),
            "22:4294967295 -5 12345678");
}

TEST(DosFormat, CharactersTextsAndPercentMatchTheHost) {
  static const char* formats[] = {"%c%c", "%3c|%-3c|", "%s", "%8s|", "%-8s|", "%%", "a%%b"};
  for (const char* f : formats) {
    if (f[1] == 'c' || f[2] == 'c') {
      EXPECT_EQ(dosFormat(128, f, 'o', 'k'), hostFormat(128, f, 'o', 'k')) << f;
    } else {
      EXPECT_EQ(dosFormat(128, f, "text"), hostFormat(128, f, "text")) << f;
    }
  }
  EXPECT_EQ(dosFormat(128, "%c\b", '/'), hostFormat(128, "%c\b", '/'));
  EXPECT_EQ(dosFormat(128, "%s", static_cast<const char*>(nullptr)), "6:(null)");
}

TEST(DosFormat, CutsAtTheBufferAndCountsTheWholeText) {
  for (size_t size : {0, 1, 2, 5, 6, 7, 12}) {
    EXPECT_EQ(dosFormat(size, "%u-%s", 12345u, "abcdef"), hostFormat(size, "%u-%s", 12345u, "abcdef"))
        << size;
  }
  char untouched[4] = {'x', 'y', 'z', 'w'};
  EXPECT_EQ(formatTo(untouched, 0, "%u", 7u), 1);
  EXPECT_EQ(std::string(untouched, 4), "xyzw");
}

TEST(DosFormat, UnknownConversionsStandAsWritten) {
  EXPECT_EQ(dosFormat(128, "%q and %5z|"), "11:%q and %5z|");
  EXPECT_EQ(dosFormat(128, "end%"), "4:end%");
}

}  // namespace
