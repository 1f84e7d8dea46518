// The program's answer to a critical error (dos_critical.h).
#include "platform/dos/dos_critical.h"

namespace {

// AH on entry of INT 24h: the call may be failed.
const uint8_t kFailAllowed = 0x08;
// DOS 3.10, as dosCriticalInit takes it: the first to know the answer Fail.
const uint16_t kDos310 = 3 << 8 | 10;

bool failKnown = false;
int16_t lastFailed = -1;

}  // namespace

void dosCriticalInit(uint16_t version) {
  failKnown = version >= kDos310;
  lastFailed = -1;
}

uint8_t dosCriticalAnswer(uint8_t kind, uint8_t code) {
  if (!failKnown || (kind & kFailAllowed) == 0) return kCriticalPassOn;
  lastFailed = code;
  return kCriticalFail;
}

int16_t dosCriticalError() { return lastFailed; }
