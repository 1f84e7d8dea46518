// What the commands say about their files: on standard error what went
// wrong, on standard output their progress.
#pragma once

#include <stdint.h>

#include "lib/dynamic_string.h"
#include "platform/platform.h"

// Writes text to standard error.
void showError(const char* text);
// Writes head, name and tail to standard error: the commands' file messages.
// The name is shown as the system found it (dosShownName).
void reportFile(const char* head, const char* name, const char* tail);
// reportFile for a file that a failed system service could not open, read,
// write or replace, followed by the line that says why (dosFailureReason),
// where the system gave a reason.
void reportFailure(const char* head, const char* name, const char* tail);
// reportFailure for the area file; code is the DOS error of the failure. Where
// the file or its directory was not found and no variable names the
// directory, a line more says where it was looked for.
void reportAreaFailure(const char* head, const char* name, const char* tail, uint16_t code);
// Refuses the area file (backup false) or its backup as the named text, to
// be read or written: "can't open" it, and which of the two it is.
void reportBoardFile(const char* name, bool writing, bool backup);
// The backup's full name, beside the area file.
FilePath backupName();
// True when name is the backup's name in the board's directory, in any
// letter case.
bool namesBackup(const char* name);
// Writes head, the name as reportFile shows it and "... " to standard output:
// the progress message that a command's check mark ends. Nothing in a quiet
// run.
void showProgress(const char* head, const char* fileName);

// Writes the check mark that ends a command's progress message (with what
// follows it on its line) to standard output; nothing in a quiet run.
void showCheckMark(const char* mark);

// Puts back the bytes of the named file that a stopped run was copying over
// it, saying so on standard error. False, said why as the design's "can't
// open" for the file (writing: for writing, else for reading), where such
// bytes stand that this run cannot put back: the file is then neither read
// nor written. DOS never leaves such bytes (dosPutBackSaved), and its
// program asks for none.
bool putBackStoppedOnPosix(const char* name, bool writing);
inline bool putBackStopped(const char* name, bool writing) {
  return !onPosix || putBackStoppedOnPosix(name, writing);
}
