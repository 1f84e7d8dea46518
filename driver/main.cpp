#include "driver/entry.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  int status = programEntry(argc, argv);
  consoleFlush();
  return status;
}
