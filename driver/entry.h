// The program's entry: banner, arguments, the system directory, the command.
#pragma once

#include "lib/dynamic_string.h"

// The whole run: banner, arguments, command. Returns the exit status, the
// value of a RunStatus (driver/commands.h).
int programEntry(int argc, char** argv);

// The three banner lines joined by line feeds.
String makeBanner(const char* title, const char* version, const char* description,
                  const char* year, const char* holder, const char* release);
// The directory of the area file: TESSARIN, TS or RA, else the program's own.
FilePath findSystemDir(const char* programPath);
