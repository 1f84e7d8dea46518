// The run-time services of the POSIX platform: formatted text and the heap.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_test_fixture.h"
#include "platform/system.h"

namespace posix_test {
namespace {

TEST(PosixRuntimeTest, FormatTextCutsAndCounts) {
  char text[6];
  // The fill leaves no zero in the buffer, so the one ending "12345" must come from formatText.
  memset(text, '#', sizeof text);
  // The answer is the uncut length: "123456|ab" has 9 characters, of which 5 and the closing zero
  // fit.
  EXPECT_EQ(formatText(text, sizeof text, "%u|%s", 123456u, "ab"), 9);
  EXPECT_EQ(std::string(text), "12345");
  char wide[64];
  EXPECT_EQ(formatText(wide, sizeof wide, "%d %lu %c %x %s", -5, 4000000000ul, 'Q', 0xbeefu, ""),
            21);
  EXPECT_EQ(std::string(wide), "-5 4000000000 Q beef ");
  // With size 0 nothing is written, so a null destination serves to measure.
  EXPECT_EQ(formatText(nullptr, 0, "%u", 65535u), 5);
}

TEST(PosixRuntimeTest, Heap) {
  char* block = static_cast<char*>(memAllocate(16));
  ASSERT_NE(block, nullptr);
  memCopy(block, "0123456789abcdef", 16);
  // Growing may move the block, so only the returned pointer is used from here on.
  block = static_cast<char*>(memResize(block, 100000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, 16), "0123456789abcdef");
  memRelease(block);
  // Releasing null does nothing, as with free.
  memRelease(nullptr);
}

}  // namespace
}  // namespace posix_test
