// The program's entry: banner, arguments, the system directory, the command.
#pragma once

#include "lib/dynamic_string.h"

// The whole run: banner, arguments, command. Returns the exit status, the
// value of a RunStatus (driver/commands.h).
int programEntry(int argc, char** argv);

// The program's name, version and release, as the banner and --version
// show them.
constexpr const char* programTitle = "TsAreaPort";
constexpr const char* programVersion = "1.02";
constexpr const char* programRelease = "FreeWare";

// "Copyright (c) " + year + " " + holder + ".": the banner's second line
// and --version's.
String copyrightLine(const char* year, const char* holder);
// The three banner lines joined by line feeds.
String makeBanner(const char* title, const char* version, const char* description,
                  const char* year, const char* holder, const char* release);
// The directory of the area file: TESSARIN, TS or RA, else the program's own.
FilePath findSystemDir(const char* programPath);
