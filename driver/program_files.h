// The files the whole program shares: the area file's and its backup's
// names, the directory they stand in and the import's text.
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

// The value of the first of TESSARIN, TS and RA that is set and not empty; null
// when none is, and the area file is looked for beside the program.
const char* systemDirValue();
