// numText: numbers and other short formatted texts in a rotating pool, for
// messages that are put together piece by piece.
#pragma once

// printf-style text placed in a 1024-byte pool that restarts from 0 once 512
// bytes are used. The text stays intact until the pool comes round to it; the
// caller neither owns nor frees it. A text that would reach the end of the pool
// ends the program with status 1.
const char* numText(const char* format, ...);
