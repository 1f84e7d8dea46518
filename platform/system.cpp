// The free DOS primitives, the clocks, the console, the environment and the
// program's own path, forwarded to the installed System.
#include "platform/platform.h"
#include "platform/system.h"

uint16_t dosError = 0;

System* installSystem(System* system) {
  System* previous = installedSystem;
  installedSystem = system != nullptr ? system : realSystem();
  return previous;
}

int16_t dosOpen(const char* path, uint8_t mode) { return installedSystem->open(path, mode); }
int16_t dosCreate(const char* path) { return installedSystem->create(path); }
void dosClose(int16_t handle) { installedSystem->close(handle); }
int32_t dosRead(int16_t handle, void* dest, uint32_t count) {
  return installedSystem->read(handle, dest, count);
}
int32_t dosWrite(int16_t handle, const void* src, uint32_t count) {
  return installedSystem->write(handle, src, count);
}
int32_t dosSeek(int16_t handle, int32_t offset, uint8_t whence) {
  return installedSystem->seek(handle, offset, whence);
}
int16_t dosReplaceBegin(const char* path) { return installedSystem->replaceBegin(path); }
bool dosCommit(int16_t handle) { return installedSystem->commit(handle); }
bool dosReplaceFinish(int16_t handle, const char* backup) {
  return installedSystem->replaceFinish(handle, backup);
}
void dosReplaceAbandon(int16_t handle) { installedSystem->replaceAbandon(handle); }
bool dosReplaceNoBackup() { return installedSystem->replaceNoBackup(); }
bool dosPutBackSaved(const char* path) { return installedSystem->putBackSaved(path); }
void dosIdle() { installedSystem->idle(); }
bool dosRefusalMayClear(uint16_t code) { return installedSystem->refusalMayClear(code); }
bool dosSameFile(const char* first, const char* second) {
  return installedSystem->sameFile(first, second);
}
bool dosSameEntry(const char* first, const char* second) {
  return installedSystem->sameEntry(first, second);
}
const char* dosShownName(const char* path) { return installedSystem->shownName(path); }
uint32_t biosTicks() { return installedSystem->ticks(); }
int32_t calendarSeconds() { return installedSystem->seconds(); }
void consoleWrite(int stream, const void* bytes, size_t count) {
  installedSystem->consoleWrite(stream, bytes, count);
}
void consoleFlush() { installedSystem->consoleFlush(); }
bool consoleOutIsTerminal() { return installedSystem->outputIsTerminal(); }
const char* environmentValue(const char* name) { return installedSystem->environmentValue(name); }
const char* programPath(const char* argv0) { return installedSystem->programPath(argv0); }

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
