#include "driver/entry.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  int status = programEntry(argc, argv);
  // On POSIX the console writes out what it holds as the program exits, its
  // last line feed with it.
  if (!onPosix) consoleFlush();
  return status;
}
