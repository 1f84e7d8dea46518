// The spinner, with static state that lives as long as the program.
#include "lib/progress.h"

#include <stdint.h>

#include "platform/platform.h"

namespace {

uint8_t spinStarted = 0;
uint32_t spinLastTick = 0;
int16_t spinPhase = 0;
const char spinChars[4] = {'|', '/', '-', '\\'};
const int16_t spinCallsPerReading = 64;

}  // namespace

bool spinShown = true;

// The first call reads the clock: the count goes below 1 at once.
int16_t spinCallsLeft = 0;

void spinReading() {
  // One reading serves the start and the first difference, so that the first
  // call shows nothing however fast the clock runs.
  // After the first call the clock is read on every 64th only: a reading
  // costs more than a line of the text, and the spinner turns at most 63
  // calls late.
  spinCallsLeft = spinCallsPerReading;
  uint32_t now = biosTicks();
  if (spinStarted == 0) {
    spinStarted = 1;
    spinLastTick = now;
  }
  // Unsigned: the count going back to 0 at midnight gives a large difference
  // and an advance at once.
  uint32_t elapsed = now - spinLastTick;
  if (elapsed <= 1) return;
  spinLastTick = biosTicks();
  spinPhase = static_cast<int16_t>((spinPhase + 1) % 4);
  // Only a screen shows a spinner; a file or a pipe would keep every step.
  if ((onPosix && !spinShown) || !consoleOutIsTerminal()) return;
  consolePrint("%c\b", spinChars[spinPhase]);
  // Standard output is buffered; without this the spinner waits for a line end.
  consoleFlush();
}
