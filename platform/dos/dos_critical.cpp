// The program's answer to a critical error (dos_critical.h).
#include "platform/dos/dos_critical.h"

namespace {

// AH on entry of INT 24h: the call may be failed.
const uint8_t kFailAllowed = 0x08;
// DOS 3.10, as dosCriticalInit takes it: the first to know the answer Fail.
const uint16_t kDos310 = 3 << 8 | 10;

bool failKnown = false;

}  // namespace

int16_t dosCriticalFailed = -1;

void dosCriticalInit(uint16_t version) {
  failKnown = version >= kDos310;
  dosCriticalFailed = -1;
}

uint8_t dosCriticalAnswer(uint8_t kind, uint8_t code) {
  if (!failKnown || (kind & kFailAllowed) == 0) return kCriticalPassOn;
  dosCriticalFailed = code;
  return kCriticalFail;
}
