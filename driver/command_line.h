// The command line: the mode word, and on POSIX the options, read wherever
// they stand (--quiet, --areas=LIST, --merge, --verbose, --help, --version)
// and checked against the mode word. The DOS program takes no options.
#pragma once

#include <stdint.h>

// The mode words, as bits, so that an option can say which it goes with.
enum RunMode : uint8_t { modeNone = 0, modeExport = 1, modeImport = 2, modeCheck = 4 };

// The mode a mode word names, in any letter case; modeNone for any other word.
RunMode modeOf(const char* word);

// Reads the options of the command line into runOptions (driver/commands.h)
// and leaves *argc and *argv the command line without them, the program's
// word first, as main is given one. Returns -1 where the run goes on;
// otherwise the run ends with that status, having said why: 0 after --help
// or --version, 1 after a wrong option, an option that does not go with the
// mode word or an area list that is no list (each a line on standard error,
// then one that points to --help, and nothing else). Those two are checked
// only where the mode word and a name are left, so that any other command
// line gets the usage text. DOS: no options; the command line stays as it is.
int readCommandLine(int* argc, char*** argv);
