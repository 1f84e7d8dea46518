// The program's entry and its three commands.
#pragma once

#include "lib/buffered_file.h"
#include "lib/dynamic_string.h"

// The area file's name in the system directory.
extern const char* const areaFileName;
// The name under which the import keeps the area file's previous contents,
// beside it.
extern const char* const backupFileName;

// The directory of MsgAreas.Ts, ending in a backslash (proper-cased on DOS).
extern FilePath systemDir;
// The import's exchange text; closed at program exit if still open.
extern File textFile;

// The whole run: banner, arguments, command. Returns the exit status.
int programEntry(int argc, char** argv);

// The three banner lines joined by line feeds.
String makeBanner(const char* title, const char* version, const char* description,
                  const char* year, const char* holder, const char* release);
// The directory of the area file: TESSARIN, TS or RA, else the program's own.
FilePath findSystemDir(const char* programPath);
// The value of the first of TESSARIN, TS and RA that is set and not empty; null
// when none is, and the area file is looked for beside the program.
const char* systemDirValue();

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
// Writes head, the name as reportFile shows it and "... " to standard output:
// the progress message that a command's check mark ends.
void showProgress(const char* head, const char* fileName);

// Puts back the bytes of the named file that a stopped run was copying over
// it, saying so on standard error.
void putBackStopped(const char* name);

// EXPORT: every defined area of MsgAreas.Ts into the named text file.
bool exportAreas(const char* fileName);
// IMPORT: MsgAreas.Ts anew from the named text file.
bool importAreas(const char* fileName);
// CHECK: reads the text as IMPORT does and says what it would change in
// MsgAreas.Ts, changing nothing.
bool checkAreas(const char* fileName);
