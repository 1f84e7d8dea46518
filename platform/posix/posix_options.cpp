// The command line's options on POSIX: read by the C library's getopt_long,
// as the system's own programs read theirs, its lines about wrong options
// included.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

namespace {

// What the latest reading keeps for its caller: the words, reordered as
// getopt_long leaves them (the other words at the end, the program's before
// them), and its line about a wrong option. Released by the next reading.
char** words = nullptr;
char* said = nullptr;

// getopt_long's tables for options[0, count): a long option each, and the
// letters in one text, a colon after those that take a value. Into longs
// (count + 1 entries) and letters (2 * count + 1 bytes).
void makeTables(const CommandOption* options, int count, option* longs, char* letters) {
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    const CommandOption& o = options[i];
    longs[i] = {o.name, o.takesValue ? required_argument : no_argument, nullptr, o.letter};
    letters[at++] = o.letter;
    if (o.takesValue) letters[at++] = ':';
  }
  longs[count] = {nullptr, 0, nullptr, 0};
  letters[at] = '\0';
}

int indexOf(const CommandOption* options, int count, int letter) {
  for (int i = 0; i < count; ++i)
    if (options[i].letter == letter) return i;
  return -1;
}

// True when some word after the program's looks like an option to
// getopt_long: a dash followed by more ("-" alone is a file name).
bool anyOptionWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-' && argv[i][1] != '\0') return true;
  return false;
}

// Runs getopt_long over words[0, argc) with the tables of options[0,
// count), setting their given and value, until the words end, a deciding option comes
// (its index into *decidedBy) or a wrong one does: true for a wrong one,
// whose line getopt_long wrote to standard error, here caught in said.
bool runGetopt(int argc, CommandOption* options, int count, int* decidedBy) {
  option* longs = static_cast<option*>(malloc(sizeof(option) * (static_cast<size_t>(count) + 1)));
  char* letters = static_cast<char*>(malloc(2 * static_cast<size_t>(count) + 1));
  if (longs == nullptr || letters == nullptr) outOfMemory();
  makeTables(options, count, longs, letters);
  // Its line about a wrong option is caught on its way to standard error, so
  // that it reaches the user through the console, as every message does.
  size_t saidLength = 0;
  FILE* caught = open_memstream(&said, &saidLength);
  if (caught == nullptr) outOfMemory();
  FILE* shown = stderr;
  stderr = caught;
  bool wrong = false;
  // 0 starts a reading anew, as if none had come before.
  optind = 0;
  opterr = 1;
  for (;;) {
    int letter = getopt_long(argc, words, letters, longs, nullptr);
    if (letter == -1) break;
    int index = indexOf(options, count, letter);
    if (index < 0) {
      wrong = true;
      break;
    }
    options[index].given = true;
    if (options[index].takesValue) options[index].value = optarg;
    if (options[index].decides) {
      *decidedBy = index;
      break;
    }
  }
  stderr = shown;
  fclose(caught);
  free(longs);
  free(letters);
  return wrong;
}

}  // namespace

CommandWords readCommandOptions(int argc, char** argv, CommandOption* options, int count,
                                const char* name) {
  free(words);
  free(said);
  words = nullptr;
  said = nullptr;
  for (int i = 0; i < count; ++i) {
    options[i].given = false;
    options[i].value = nullptr;
  }
  // Most runs name no option: their words are read as they stand, with no
  // memory taken for getopt_long's tables and its stream of messages.
  if (argv == nullptr || !anyOptionWord(argc, argv))
    return {argc < 1 ? 1 : argc, argv, -1, nullptr};
  // getopt_long names the program by the first word and moves the operands
  // to the end: it is given a copy.
  words = static_cast<char**>(malloc(sizeof(char*) * (static_cast<size_t>(argc) + 1)));
  if (words == nullptr) outOfMemory();
  memcpy(words, argv, sizeof(char*) * static_cast<size_t>(argc));
  words[0] = const_cast<char*>(name);
  words[argc] = nullptr;
  CommandWords result = {0, nullptr, -1, nullptr};
  if (runGetopt(argc, options, count, &result.decidedBy)) {
    result.wrong = said != nullptr ? said : "";
  }
  // The program's word goes before the words that getopt_long put last.
  words[optind - 1] = argv[0];
  result.argv = words + optind - 1;
  result.argc = argc - optind + 1;
  return result;
}
