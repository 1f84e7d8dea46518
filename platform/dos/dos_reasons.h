// Why a DOS call failed, in the words of the line under the message that
// reports it (dosFailureReason, platform/platform.h).
#pragma once

#include <stdint.h>

#include "platform/dos/dos_critical.h"

// DOS's error for a call that INT 24h failed (DOS 3.10 on), and its own code
// for the critical error of code 0, those of the other codes after it.
const uint16_t kDosFailedByCriticalHandler = 83;
const uint16_t kDosFirstCriticalCode = 19;

// The code a failure with DOS error code code is told by: code itself, or,
// for a call that the program's INT 24h handler failed, DOS's own code for
// that critical error (19 + its code: 19 a write-protected disk, 21 a drive
// not ready), so that the reason names what went wrong. Asked as the call
// fails, while the critical error is the latest.
inline uint16_t dosFailureCode(uint16_t code) {
  int16_t critical = dosCriticalError();
  if (code == kDosFailedByCriticalHandler && critical >= 0) {
    return static_cast<uint16_t>(kDosFirstCriticalCode + critical);
  }
  return code;
}

// The words for a failure told by code: 2 "No such file", 3 "No such
// directory", 4 "Too many open files", 5 "Access denied", 19 "The disk is
// write-protected", 21 "The drive is not ready", 39 (a write that came out
// short) "The disk is full", any other "DOS error " and the code in decimal;
// 0 (no failure yet) an empty text. The text stays intact until the next
// call.
const char* dosReasonText(uint16_t code);
