// The program's entry: banner, usage, the system directory and the command.
#include "driver/entry.h"

#include "driver/command_line.h"
#include "driver/commands.h"
#include "driver/program_files.h"
#include "platform/platform.h"

// The banner's year and holder come from the build (cmake/tsareap_sources.cmake).
#if !defined(TSAREAP_BANNER_YEAR) || !defined(TSAREAP_BANNER_HOLDER)
#error "TSAREAP_BANNER_YEAR and TSAREAP_BANNER_HOLDER are set by the build"
#endif

// One translation unit holds both, so that systemDir goes before textFile at
// exit.
File textFile;
FilePath systemDir;
RunOptions runOptions;

const char* const areaFileName = "MsgAreas.Ts";
// DOS shows the backup's name proper-cased, as it shows every name.
const char* const backupFileName = onPosix ? "MsgAreas.Bak" : "Msgareas.Bak";

namespace {

const char* const usageText =
    "\n"
    "\tUsage:    TSAREAP <mode> <filename>\n"
    "\t\xC4\xC4\xC4\xC4\xC4             IMPORT <filename>: import all area's\n"
    "\t                  EXPORT <filename>: export all area's\n"
    "\t                  CHECK <filename> : check a text, change nothing\n"
    "\n"
    "\tExample:\n"
    "\t\xC4\xC4\xC4\xC4\xC4\xC4\xC4   TSAREAP IMPORT MSGCFG.ASC\n"
    "\t       or TSAREAP EXPORT MSGCFG.ASC\n"
    "\n\a";

}  // namespace

String copyrightLine(const char* year, const char* holder) {
  String line;
  line << "Copyright (c) " << year << " " << holder << ".";
  return line;
}

String makeBanner(const char* title, const char* version, const char* description,
                  const char* year, const char* holder, const char* release) {
  String line1;
  line1 << title << " version " << version << ". " << description << ".";
  line1.align(alignCenter, 79);
  String line2 = copyrightLine(year, holder);
  if (*release != 0) line2 << " " << release << " release!";
  line2.align(alignCenter, 79);
  String banner;
  banner << line1 << "\n" << line2 << "\n" << String('\xC4', 79);
  return banner;
}

const char* systemDirValue() {
  static const char* const variables[] = {"TESSARIN", "TS", "RA"};
  for (const char* name : variables) {
    const char* value = environmentValue(name);
    // An empty value would make the root directory the system directory.
    if (value != nullptr && *value != 0) return value;
  }
  return nullptr;
}

FilePath findSystemDir(const char* programPath) {
  FilePath path(programPath);
  const char* value = systemDirValue();
  if (value != nullptr) {
    path = value;
  } else {
    path.cutToDirectory();
  }
  path.appendBackslash();
  path.properCaseOnDos();
  return path;
}

int programEntry(int argc, char** argv) {
  // From here on the command line without its options (POSIX; the DOS
  // program takes none).
  if (onPosix) {
    int decided = readCommandLine(&argc, &argv);
    if (decided >= 0) return decided;
  }
  // On POSIX an export whose text is standard output leaves it to the text
  // alone.
  if (onPosix && argc == 3 && modeOf(argv[1]) == modeExport) {
    // The text is the file standard output writes to only under its name as
    // typed: in other letter case it is a new file of its own.
    dosNameText(argv[2], dosTextWritten);
    consoleStepAsideFor(argv[2]);
  }
  String banner = makeBanner(programTitle, programVersion, "Import/Export Tessarin's MsgAreas.Ts",
                             TSAREAP_BANNER_YEAR, TSAREAP_BANNER_HOLDER, programRelease);
  if (showsConsole()) {
    consoleText(consoleOut, "\n");
    consoleText(consoleOut, banner);
    consoleText(consoleOut, "\n");
  }
  const int notDone = int(RunStatus::notDone);
  if (argc != 3) {
    consoleText(consoleErr, usageText);
    return notDone;
  }
  // A name a String cannot hold whole would be cut, and the cut name may be
  // that of another file.
  if (textLength(argv[2]) > size_t(String::maxLength)) {
    consoleText(consoleErr, "\xFE Error: file name too long!\n\a");
    return notDone;
  }
  // On POSIX the program's own path is asked of the system only where the
  // system directory is to be beside the program.
  systemDir = findSystemDir(onPosix && systemDirValue() != nullptr ? "" : programPath(argv[0]));
  if (systemDir.length() + textLength(areaFileName) > String::maxLength) {
    consoleText(consoleErr, "\xFE Error: directory name too long!\n\a");
    return notDone;
  }
  FilePath textName(argv[2]);
  textName.properCaseOnDos();
  // The mode words as modeOf reads them, compared here where the DOS program
  // always has: its code stays as small as it was.
  String mode(argv[1]);
  RunStatus status = RunStatus::notDone;
  if (mode == "EXPORT") status = exportAreas(textName);
  else if (mode == "IMPORT") status = importAreas(textName);
  else if (mode == "CHECK") status = checkAreas(textName);
  else consoleText(consoleErr, usageText);
  return int(status);
}
