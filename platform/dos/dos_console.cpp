// The console streams over DOS handles 1 and 2.
#include "platform/dos/dos_console.h"

#include <stdint.h>

#include "platform/dos/dos_int21.h"

namespace {

const uint16_t kOutHandle = 1;
const uint16_t kErrHandle = 2;

// Large enough that a whole screen line costs one DOS call; small enough to
// leave the 64 KiB segment to the heap.
char outBuffer[256];
uint16_t outCount = 0;

void writeHandle(uint16_t handle, const char* bytes, uint16_t count) {
  if (count == 0) return;
  DosRegs r = {dosAx(kDosWrite), handle, count, nearOffset(bytes), 0, 0};
  intDos(r);
}

// Translates LF to CR LF into buffer, which is written out through handle
// whenever it cannot take another pair.
void translate(uint16_t handle, char* buffer, uint16_t capacity, uint16_t& count,
               const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (count + 2 > capacity) {
      writeHandle(handle, buffer, count);
      count = 0;
    }
    if (bytes[i] == '\n') buffer[count++] = '\r';
    buffer[count++] = static_cast<char>(bytes[i]);
  }
}

}  // namespace

void dosConsoleWrite(int stream, const void* bytes, size_t count) {
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  if (stream != 2) {
    translate(kOutHandle, outBuffer, sizeof outBuffer, outCount, data, count);
    return;
  }
  dosConsoleFlush();
  char chunk[128];
  uint16_t chunkCount = 0;
  translate(kErrHandle, chunk, sizeof chunk, chunkCount, data, count);
  writeHandle(kErrHandle, chunk, chunkCount);
}

void dosConsoleFlush() {
  writeHandle(kOutHandle, outBuffer, outCount);
  outCount = 0;
}
