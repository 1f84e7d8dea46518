// The end of a run that ran out of memory, the same on every platform. Apart
// from platform/system.cpp: the test programs of the DOS build link the DOS
// side without the program and end in a way of their own.
#include "platform/platform.h"

void outOfMemory() {
  consoleText(consoleErr, "\xFE Error: out of memory!\n\a");
  exitProgram(1);
}
