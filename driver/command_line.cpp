// The command line: the mode word and the options.
#include "driver/command_line.h"

#include "driver/area_list.h"
#include "driver/commands.h"
#include "driver/entry.h"
#include "lib/dynamic_string.h"
#include "lib/progress.h"
#include "platform/platform.h"

namespace {

// The program's name as the system's own programs spell it in their lines.
const char* const programName = "tsareap";

// The options, in the order in which they are checked against the mode word.
enum OptionId : int {
  optionAreas,
  optionMerge,
  optionVerbose,
  optionQuiet,
  optionHelp,
  optionVersion,
  optionCount
};

const uint8_t anyMode = modeExport | modeImport | modeCheck;
// The modes each option goes with, by OptionId.
const uint8_t optionModes[optionCount] = {modeExport, modeImport | modeCheck, modeCheck,
                                          anyMode,    anyMode,               anyMode};

const char* const helpText =
    "Usage: tsareap [OPTION]... EXPORT|IMPORT|CHECK FILE\n"
    "Export the message areas of a Tessarin board to a text, and import them.\n"
    "\n"
    "  EXPORT FILE         write the areas of MsgAreas.Ts into the text FILE\n"
    "  IMPORT FILE         make MsgAreas.Ts anew from FILE (old one in MsgAreas.Bak)\n"
    "  CHECK FILE          say what IMPORT FILE would change, changing nothing\n"
    "  -a, --areas=LIST    EXPORT: only the areas listed, as in 1-10,15,100-\n"
    "  -m, --merge         IMPORT, CHECK: change only the areas the text names\n"
    "  -v, --verbose       CHECK: show the old and new lines of each changed area\n"
    "  -q, --quiet         no banner, progress or check mark; messages as ever\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "A FILE of - is standard input for IMPORT and CHECK, standard output for EXPORT.\n"
    "MsgAreas.Ts is looked for in the directory that TESSARIN names, else TS, else\n"
    "RA; with none of them set, beside the program.\n"
    "\n"
    "Exit status:\n"
    "  0      done, everything taken exactly as written\n"
    "  1      not done, nothing changed\n"
    "  2      done, with messages about what was not taken as written\n"
    "  128+n  stopped by signal n, nothing changed\n"
    "\n"
    "See tsareap(1) for the text format.\n";

void showVersion() {
  String text;
  text << programName << " (" << programTitle << ") " << programVersion << "\n"
       << copyrightLine(TSAREAP_BANNER_YEAR, TSAREAP_BANNER_HOLDER) << "\n"
       << programRelease << " release.\n";
  consoleText(consoleOut, text);
}

// Ends a run whose command line is wrong: the line that says why, in
// pieces (a word of the command line is written whole, however long), and
// where to read how it should be.
int refuse(const char* first, const char* second = "", const char* third = "",
           const char* fourth = "") {
  const char* const pieces[] = {first, second, third, fourth};
  for (const char* piece : pieces) consoleText(consoleErr, piece);
  consoleText(consoleErr, "Try '");
  consoleText(consoleErr, programName);
  consoleText(consoleErr, " --help' for more information.\n");
  return int(RunStatus::notDone);
}

// The options that the mode word leaves no room for, and the area list:
// -1 when all is well, else refuse's status.
int checkOptions(const CommandOption* options, const char* modeWord) {
  RunMode mode = modeOf(modeWord);
  for (int id = optionAreas; id <= optionVerbose; ++id) {
    if (options[id].given && (optionModes[id] & mode) == 0) {
      String prefix;
      prefix << programName << ": --" << options[id].name;
      return refuse(prefix, " does not go with ", modeWord, "\n");
    }
  }
  const char* areas = options[optionAreas].value;
  if (areas != nullptr && !isAreaList(areas)) {
    String prefix;
    prefix << programName << ": invalid area list '";
    return refuse(prefix, areas, "'\n");
  }
  return -1;
}

}  // namespace

RunMode modeOf(const char* word) {
  String mode(word);
  if (mode == "EXPORT") return modeExport;
  if (mode == "IMPORT") return modeImport;
  if (mode == "CHECK") return modeCheck;
  return modeNone;
}

int readCommandLine(int* argc, char*** argv) {
  CommandOption options[optionCount] = {
      {"areas", 'a', true, false, false, nullptr},   {"merge", 'm', false, false, false, nullptr},
      {"verbose", 'v', false, false, false, nullptr}, {"quiet", 'q', false, false, false, nullptr},
      {"help", 'h', false, true, false, nullptr},    {"version", 'V', false, true, false, nullptr},
  };
  CommandWords words = readCommandOptions(*argc, *argv, options, optionCount, programName);
  *argc = words.argc;
  *argv = words.argv;
  if (words.wrong != nullptr) return refuse(words.wrong);
  if (words.decidedBy == optionHelp) {
    consoleText(consoleOut, helpText);
    return int(RunStatus::done);
  }
  if (words.decidedBy == optionVersion) {
    showVersion();
    return int(RunStatus::done);
  }
  runOptions.quiet = options[optionQuiet].given;
  runOptions.merge = options[optionMerge].given;
  runOptions.verbose = options[optionVerbose].given;
  runOptions.areas = options[optionAreas].value;
  spinShown = !runOptions.quiet;
  if (words.argc != 3 || modeOf(words.argv[1]) == modeNone) return -1;
  return checkOptions(options, words.argv[1]);
}
