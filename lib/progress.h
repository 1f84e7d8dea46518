// The console spinner and the rotating pool of number texts.
#pragma once

// Advances the spinner at most once every two BIOS ticks: the next of the
// characters bar, slash, hyphen and backslash, then a backspace, shown at once.
// The first call only starts the clock; after it the clock is read on every
// 64th call, and only such a call can advance the spinner. When standard
// output is no terminal the steps are counted the same but nothing is shown.
void spinProgress();

// printf-style text placed in a 1024-byte pool that restarts from 0 once 512
// bytes are used. The text stays intact until the pool comes round to it; the
// caller neither owns nor frees it. A text that would reach the end of the pool
// ends the program with status 1.
const char* numText(const char* format, ...);
