// Putting a new file in the place of an old one with the DOS file services,
// which cannot rename onto an existing name: the old file is moved aside (to
// the backup name, or to a spare name when no backup is kept), the new one
// takes its name, and only then is what was moved aside let go. A step that
// fails undoes the ones before it, so the old file and the old backup stay as
// they were. A board that holds a file under SHARE makes DOS refuse a delete
// or a rename with access denied for as long as it holds it: such a step is
// tried again, for 10 seconds, as an open is.
//
// The DOS services it calls are the few functions below: dos_system.cpp
// makes them of INT 21h and the BIOS, and the host's tests of a fake.
#pragma once

#include <stdint.h>

// The room for a full name the platform keeps, with its NUL: the 128 bytes
// in which DOS itself works on a path (INT 21h 60h). A DOS path has a drive,
// at most 64 characters of directory and 12 of name, so every path DOS can
// reach fits, with the 13 bytes a unique name (INT 21h 5Ah) adds to its
// directory.
const uint16_t kDosNameMax = 128;

// What dosFinishReplacement returns when a waiting break stopped it before
// its first step.
const uint16_t kDosBreakWaiting = 0xFFFF;

// The DOS attribute bits the replacement looks at.
const uint16_t kDosReadOnly = 0x01;
const uint16_t kDosDirectory = 0x10;

// A name the replacement may not take away, nor put a file under: a
// directory, or a file that may not be written (attributes as dosAttributes
// gives them, -1 for none).
inline bool dosUntouchable(int16_t attributes) {
  return attributes >= 0 && (attributes & (kDosReadOnly | kDosDirectory)) != 0;
}

// INT 21h 41h: 0, or the DOS error code.
uint16_t dosRemove(const char* path);
// INT 21h 56h: 0, or the DOS error code. Never replaces an existing file.
uint16_t dosRename(const char* from, const char* to);
// INT 21h 4300h: the attributes of the file or directory, or -1 when the
// name stands for nothing.
int16_t dosAttributes(const char* path);
// The low word of the BIOS tick count.
uint16_t dosTicks();
// Gives the processor away while the program waits.
void dosGiveAway();
// From here to the end of the run a Ctrl-C or Ctrl-Break is dropped: once a
// file has begun to move, the run ends as it would have, with its status.
// false, and nothing changed, when a break that came earlier is waiting: the
// files have not moved yet, and that break is to end the run.
bool dosDropBreak();

// Writes to temp the directory that INT 21h 5Ah is given to make a unique
// file beside path: path up to its last separator ('\', '/' or ':'), ".\"
// added when that leaves no directory or only a drive. false when path, or
// that directory with the 13 bytes 5Ah appends to it, does not fit in
// kDosNameMax bytes; temp is then left as it was.
bool dosTempDirectory(const char* path, char* temp);

// Puts the closed file temp in the place of target. When backup is not null
// and target exists, target's contents end under the name backup (an older
// backup replaced). Returns 0, or the DOS error code of the step that failed;
// then target and backup are as they were. temp is removed in either case.
// spare is room for a name as long as temp's. The break is dropped
// (dosDropBreak) before the first delete or rename, so that a break cannot
// end the run between the steps, nor report files as they were that no
// longer are; a break already waiting then stops the replacement there
// (kDosBreakWaiting), temp removed, to end the run with nothing moved.
uint16_t dosFinishReplacement(const char* temp, const char* target, const char* backup,
                              char* spare);
