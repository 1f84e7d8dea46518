// The program's three commands. Each reports what went wrong on standard
// error and returns false then.
#pragma once

// EXPORT: every defined area of MsgAreas.Ts into the named text file.
bool exportAreas(const char* fileName);
// IMPORT: MsgAreas.Ts anew from the named text file.
bool importAreas(const char* fileName);
// CHECK: reads the text as IMPORT does and says what it would change in
// MsgAreas.Ts, changing nothing.
bool checkAreas(const char* fileName);
