// The console spinner that shows a long run going on.
#pragma once

#include <stdint.h>

// Calls of spinProgress left until the one that reads the clock; spinReading
// does the reading and sets the count anew. Kept apart, so that the calls
// in between cost a count alone where the loops call them, once a line.
extern int16_t spinCallsLeft;
void spinReading();

// Whether the spinner is shown at all: not in a quiet run (POSIX). Set
// before the first call.
extern bool spinShown;

// Advances the spinner at most once every two BIOS ticks: the next of the
// characters bar, slash, hyphen and backslash, then a backspace, shown at once.
// The first call only starts the clock; after it the clock is read on every
// 64th call, and only such a call can advance the spinner. When standard
// output is no terminal the steps are counted the same but nothing is shown.
inline void spinProgress() {
  if (--spinCallsLeft <= 0) spinReading();
}
