// The run time of the DOS program, which has no C library: start-up from the
// PSP (argument vector, environment, heap, static constructors), the normal
// end (static destructors, console, INT 21h 4Ch), and what the compiler
// expects of a freestanding C++ program.
//
// Start-up splits the command tail (at most 127 bytes, ending at the first CR)
// on blanks and tabs; argument 0 is the program's full path from the
// environment block. main's return value becomes the exit status.
#pragma once

#include <stdint.h>

// The environment block as DOS handed it, copied into the program's segment:
// NAME=VALUE texts, each ending in a NUL, the last one followed by a second
// NUL. A program started without an environment sees an empty block.
const char* dosEnvironment();

// The program's full path as DOS wrote it behind the environment, or an empty
// text when DOS gave none (DOS before 3.0, or no environment at all).
const char* dosProgramPath();

// Closes every file that is being replaced and removes its temporary file
// (dos_system.cpp): the end of the program leaves the old files as they were.
void dosAbandonReplacements();

// Ctrl-C and Ctrl-Break: from start-up on, a break that DOS sees during one
// of the program's DOS calls ends the program as exitProgram(kBreakStatus)
// does: what the console holds is written out, every temporary file of a
// replacement is removed, and the old files stay as they were. DOS puts the
// parent's handler back when the program ends.
const int kBreakStatus = 130;

// Between dosHoldBreak and dosReleaseBreak a break waits: steps that must
// not be cut in two (making a temporary file and noting it) finish first,
// and the break then ends the program in dosReleaseBreak. Once dosDropBreak
// (dos_replace.h) has been called, a break, waiting or new, is dropped until
// the program ends, and dosReleaseBreak leaves it so.
void dosHoldBreak();
void dosReleaseBreak();
