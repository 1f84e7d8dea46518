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

}  // namespace

CommandWords readCommandOptions(int argc, char** argv, CommandOption* options, int count,
                                const char* name) {
  free(words);
  free(said);
  said = nullptr;
  // A program started with no words at all has none to read.
  if (argc < 1) argc = 1;
  // getopt_long names the program by the first word and moves the operands
  // to the end: it is given a copy.
  words = static_cast<char**>(malloc(sizeof(char*) * (static_cast<size_t>(argc) + 1)));
  option* longs = static_cast<option*>(malloc(sizeof(option) * (static_cast<size_t>(count) + 1)));
  char* letters = static_cast<char*>(malloc(2 * static_cast<size_t>(count) + 1));
  if (words == nullptr || longs == nullptr || letters == nullptr) outOfMemory();
  if (argv != nullptr) memcpy(words, argv, sizeof(char*) * static_cast<size_t>(argc));
  words[0] = const_cast<char*>(name);
  words[argc] = nullptr;
  makeTables(options, count, longs, letters);
  for (int i = 0; i < count; ++i) {
    options[i].given = false;
    options[i].value = nullptr;
  }

  // Its line about a wrong option is caught on its way to standard error, so
  // that it reaches the user through the console, as every message does.
  size_t saidLength = 0;
  FILE* caught = open_memstream(&said, &saidLength);
  if (caught == nullptr) outOfMemory();
  FILE* shown = stderr;
  stderr = caught;
  CommandWords result = {0, nullptr, -1, nullptr};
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
      result.decidedBy = index;
      break;
    }
  }
  stderr = shown;
  fclose(caught);
  free(longs);
  free(letters);
  if (wrong) result.wrong = said != nullptr ? said : "";
  // The program's word goes before the words that getopt_long put last.
  words[optind - 1] = argv != nullptr ? argv[0] : nullptr;
  result.argv = words + optind - 1;
  result.argc = argc - optind + 1;
  return result;
}
