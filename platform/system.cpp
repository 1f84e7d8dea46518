// The free DOS primitives, the clocks and the console, forwarded to the
// installed System.
#include "platform/platform.h"
#include "platform/system.h"

uint16_t dosError = 0;

namespace {
System* current = nullptr;

System* sys() {
  if (current == nullptr) current = realSystem();
  return current;
}
}  // namespace

System* installSystem(System* system) {
  System* previous = sys();
  current = system != nullptr ? system : realSystem();
  return previous;
}

int16_t dosOpen(const char* path, uint8_t mode) { return sys()->open(path, mode); }
int16_t dosCreate(const char* path) { return sys()->create(path); }
void dosClose(int16_t handle) { sys()->close(handle); }
int32_t dosRead(int16_t handle, void* dest, uint16_t count) {
  return sys()->read(handle, dest, count);
}
int32_t dosWrite(int16_t handle, const void* src, uint16_t count) {
  return sys()->write(handle, src, count);
}
int32_t dosSeek(int16_t handle, int32_t offset, uint8_t whence) {
  return sys()->seek(handle, offset, whence);
}
bool dosSameFile(const char* first, const char* second) {
  return sys()->sameFile(first, second);
}
uint32_t biosTicks() { return sys()->ticks(); }
int32_t calendarSeconds() { return sys()->seconds(); }
void consoleWrite(int stream, const void* bytes, size_t count) {
  sys()->consoleWrite(stream, bytes, count);
}
void consoleFlush() { sys()->consoleFlush(); }

int consolePrint(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  int length = formatText(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return length;
  size_t shown = static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length)
                                                           : sizeof text - 1;
  consoleWrite(consoleOut, text, shown);
  return length;
}

int formatText(char* dest, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = formatText(dest, size, format, args);
  va_end(args);
  return length;
}
