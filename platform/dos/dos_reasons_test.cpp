// The reasons of the DOS program's failures: the words for each DOS error
// code, and for a call that the program's INT 24h handler failed, those of
// the critical error behind it.
#include "platform/dos/dos_reasons.h"

#include <stdarg.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/dos/dos_critical.h"
#include "platform/platform.h"

// The program's formatText with its arguments lies in platform/system.cpp,
// beside the installed System; here it is the DOS one over them.
int formatText(char* dest, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = formatText(dest, size, format, args);
  va_end(args);
  return length;
}

namespace {

const uint16_t kDos622 = 6 << 8 | 22;
const uint16_t kDos300 = 3 << 8 | 0;
// AH on entry of INT 24h for a write of data that may fail, and one that may
// only be retried.
const uint8_t kWriteMayFail = 0x01 | 3 << 1 | 0x08 | 0x10;
const uint8_t kWriteRetryOnly = 0x01 | 3 << 1 | 0x10;
const int kNoCriticalError = -1;

TEST(DosReasons, WordsForEachFailure) {
  static const struct {
    const char* what;
    uint16_t version;
    uint8_t kind;
    int critical;   // the critical error the call met, or kNoCriticalError
    uint16_t code;  // the DOS error code the call returned
    const char* reason;
  } cases[] = {
      {"no failure yet", kDos622, 0, kNoCriticalError, 0, ""},
      {"a missing file", kDos622, 0, kNoCriticalError, 2, "No such file"},
      {"a missing directory", kDos622, 0, kNoCriticalError, 3, "No such directory"},
      {"no handle left", kDos622, 0, kNoCriticalError, 4, "Too many open files"},
      {"access denied", kDos622, 0, kNoCriticalError, 5, "Access denied"},
      {"a short write", kDos622, 0, kNoCriticalError, dosDiskFull, "The disk is full"},
      {"a bad handle", kDos622, 0, kNoCriticalError, 6, "DOS error 6"},
      {"a sharing violation", kDos622, 0, kNoCriticalError, 32, "DOS error 32"},
      {"the largest code", kDos622, 0, kNoCriticalError, 65535, "DOS error 65535"},
      {"a write-protected disk", kDos622, kWriteMayFail, kCriticalWriteProtected, 83,
       "The disk is write-protected"},
      {"a drive not ready", kDos622, kWriteMayFail, kCriticalNotReady, 83,
       "The drive is not ready"},
      // DOS's own code for any other critical error: 19 + its code.
      {"a sector not found", kDos622, kWriteMayFail, 8, 83, "DOS error 27"},
      {"a general failure", kDos622, kWriteMayFail, 0x0C, 83, "DOS error 31"},
      // The critical error failed another call: this one failed for its own
      // cause.
      {"access denied after a critical error", kDos622, kWriteMayFail, kCriticalNotReady, 5,
       "Access denied"},
      // Without a failed critical error, code 83 is told as it is.
      {"a critical error passed on", kDos622, kWriteRetryOnly, kCriticalNotReady, 83,
       "DOS error 83"},
      {"DOS 3.00, which knows no Fail", kDos300, kWriteMayFail, kCriticalWriteProtected, 83,
       "DOS error 83"},
      {"no critical error at all", kDos622, 0, kNoCriticalError, 83, "DOS error 83"},
  };
  for (const auto& c : cases) {
    dosCriticalInit(c.version);
    if (c.critical != kNoCriticalError) {
      dosCriticalAnswer(c.kind, static_cast<uint8_t>(c.critical));
    }
    EXPECT_EQ(std::string(c.reason), dosReasonText(dosFailureCode(c.code))) << c.what;
  }
}

// A numbered text stays as it is while texts of the list are asked for.
TEST(DosReasons, ANumberedTextStaysUntilTheNext) {
  const char* numbered = dosReasonText(1234);
  EXPECT_STREQ("No such file", dosReasonText(2));
  EXPECT_STREQ("DOS error 1234", numbered);
  EXPECT_STREQ("DOS error 7", dosReasonText(7));
}

}  // namespace
