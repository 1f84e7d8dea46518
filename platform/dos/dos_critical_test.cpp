// The answers of the program's INT 24h handler: every kind of critical
// error, with the call allowed to fail or not, on DOS versions before and
// after Fail came.
#include "platform/dos/dos_critical.h"

#include "gtest/gtest.h"

namespace {

// AH on entry of INT 24h, as DOS sets it for a disk error during a write:
// bit 0 a write, bits 1-2 the area (3: the data), bit 3 Fail allowed, bit 4
// Retry allowed, bit 5 Ignore allowed, bit 7 not a disk error.
const uint8_t kWriteData = 0x01 | 3 << 1;
const uint8_t kFail = 0x08;
const uint8_t kRetry = 0x10;
const uint8_t kIgnore = 0x20;
const uint8_t kNotDisk = 0x80;

const uint16_t kDos300 = 3 << 8 | 0;
const uint16_t kDos310 = 3 << 8 | 10;
const uint16_t kDos622 = 6 << 8 | 22;
const uint16_t kDos21 = 2 << 8 | 10;

TEST(DosCritical, FailsWhereDosAllowsItAndPassesOnElsewhere) {
  struct Case {
    const char* name;
    uint16_t version;
    uint8_t kind;
    uint8_t code;
    uint8_t answer;
  } cases[] = {
      {"a write-protected disk", kDos622, kWriteData | kFail | kRetry, 0, kCriticalFail},
      {"a drive not ready", kDos622, kFail | kRetry | kIgnore, 2, kCriticalFail},
      {"a sector not found while reading", kDos622, 3 << 1 | kFail | kRetry, 8, kCriticalFail},
      {"a general failure", kDos622, kWriteData | kFail | kRetry | kIgnore, 0x0C, kCriticalFail},
      {"a printer out of paper", kDos622, kNotDisk | kFail | kRetry, 9, kCriticalFail},
      {"the first DOS that knows Fail", kDos310, kWriteData | kFail | kRetry, 0, kCriticalFail},
      {"a call that may not fail", kDos622, kWriteData | kRetry | kIgnore, 0, kCriticalPassOn},
      {"a call that may only be retried", kDos622, kRetry, 2, kCriticalPassOn},
      {"a bad FAT in memory, no answer allowed", kDos622, kNotDisk, 0x0C, kCriticalPassOn},
      {"DOS 3.00, whose bit 3 means nothing", kDos300, kWriteData | kFail | kRetry, 0,
       kCriticalPassOn},
      {"DOS 2", kDos21, kWriteData | kFail, 2, kCriticalPassOn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dosCriticalInit(c.version);
    EXPECT_EQ(c.answer, dosCriticalAnswer(c.kind, c.code));
    EXPECT_EQ(c.answer == kCriticalFail ? c.code : -1, dosCriticalError());
  }
}

// The code kept is that of the last call failed; one passed on leaves it.
TEST(DosCritical, KeepsTheCodeOfTheLastFailedCall) {
  dosCriticalInit(kDos622);
  EXPECT_EQ(-1, dosCriticalError());
  dosCriticalAnswer(kWriteData | kFail, kCriticalNotReady);
  EXPECT_EQ(kCriticalNotReady, dosCriticalError());
  dosCriticalAnswer(kWriteData | kFail, kCriticalWriteProtected);
  EXPECT_EQ(kCriticalWriteProtected, dosCriticalError());
  EXPECT_EQ(kCriticalPassOn, dosCriticalAnswer(kWriteData | kRetry, kCriticalNotReady));
  EXPECT_EQ(kCriticalWriteProtected, dosCriticalError());
}

}  // namespace
