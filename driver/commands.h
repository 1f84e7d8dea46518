// The program's three commands. Each says on standard error what went wrong
// and what it did not take as written, and returns what its run came to.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// What a run came to; each value is the program's exit status, the same on
// DOS (ERRORLEVEL) as on POSIX. A batch file's IF ERRORLEVEL 1 catches both
// runs that were not done and runs done with messages.
enum class RunStatus {
  // The job was done, everything taken exactly as written.
  done = 0,
  // The job was not done and nothing was changed: the usage text, a refusal,
  // a file that could not be opened, read, written or replaced.
  notDone = 1,
  // The job was done (the area file replaced, or found equal to the old one;
  // the text written), and messages name what was not taken as written.
  doneWithMessages = 2,
};

// What the options of the command line ask of a run (POSIX; the DOS build
// takes none, and every field keeps its default there).
struct RunOptions {
  // No banner, progress, spinner or check mark; messages, notes and CHECK's
  // summary as ever.
  bool quiet = false;
  // IMPORT and CHECK: each block changes only the area it names.
  bool merge = false;
  // CHECK: the old and the new keyword lines under each changed area.
  bool verbose = false;
  // EXPORT: the areas to export as the user listed them ("1-10,15"), or null
  // for every area.
  const char* areas = nullptr;
};

// The options of this run, set by the entry before a command starts.
extern RunOptions runOptions;

// Whether the console shows the program's own words: the banner, the
// progress message, the spinner and the check mark. Not in a quiet run.
inline bool showsConsole() { return !onPosix || !runOptions.quiet; }

// The most bytes that the import's notes of the lines of the area numbers
// take: no more than the heap gives, and less in the tests of a text whose
// notes the heap cannot hold (DOS), where a number given again is found by
// reading the text again.
extern uint32_t importNotesMostHeld;

// EXPORT: every defined area of MsgAreas.Ts into the named text file.
RunStatus exportAreas(const char* fileName);
// IMPORT: MsgAreas.Ts anew from the named text file.
RunStatus importAreas(const char* fileName);
// CHECK: reads the text as IMPORT does and says what it would change in
// MsgAreas.Ts, changing nothing; its status is the one IMPORT would come to,
// and it fails where IMPORT refuses to make an area file beside the program.
RunStatus checkAreas(const char* fileName);
