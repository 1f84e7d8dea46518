// The program's answer to a critical error (INT 24h): a drive not ready, a
// write-protected disk, a sector that cannot be read. DOS's own handler asks
// the user "Abort, Retry, Ignore", and Abort ends the program on the spot,
// with its temporary file left behind. Where DOS lets the handler fail the
// call instead (from DOS 3.10 on, when the call allows it), the program does
// so: the call comes back with an error and the program's own error path
// runs, leaving the old files as they were. Where it may not, the handler
// the program found at start-up (the parent's) answers, as without this one.
#pragma once

#include <stdint.h>

// The answers to DOS: fail the call; or none, the call passed on to the
// handler that was there before.
const uint8_t kCriticalFail = 3;
const uint8_t kCriticalPassOn = 0xFF;

// The error codes of a critical error (the low byte of DI) that the program
// can name.
const uint8_t kCriticalWriteProtected = 0;
const uint8_t kCriticalNotReady = 2;

// Start-up: the DOS version, major in the high byte, minor in the low.
void dosCriticalInit(uint16_t version);

// The answer to a critical error of the kind (AH on entry of INT 24h: bit 3
// set when the call may fail) and the code; a failed one's code is kept.
// Called by the INT 24h handler (int21.S) on DOS's own stack: it takes the
// address of no local, and calls no DOS function.
extern "C" uint8_t dosCriticalAnswer(uint8_t kind, uint8_t code);

// The code of the last critical error that failed a call, or -1 when none
// did: read as a call fails, to tell why (dos_reasons.h).
extern int16_t dosCriticalFailed;
inline int16_t dosCriticalError() { return dosCriticalFailed; }
