// The run-time services of the POSIX platform: heap, formatted text, exit, the
// environment and the program's own path.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>

#include "platform/platform.h"

// The program's own word for a heap that has run dry; it does not return.
[[noreturn]] void outOfMemory();

void* memAllocate(size_t size) { return malloc(size); }

void* memResize(void* block, size_t size) { return realloc(block, size); }

void memRelease(void* block) { free(block); }

int formatText(char* dest, size_t size, const char* format, va_list args) {
  return vsnprintf(dest, size, format, args);
}

void exitNow(int status) { _exit(status); }

void exitProgram(int status) {
  consoleFlush();
  // Not exit(): the caller may be deep inside a command whose objects still
  // use the globals that exit() would destroy under it.
  _exit(status);
}

const char* environmentValue(const char* name) { return getenv(name); }

const char* programPath(const char* argv0) {
  // PATH_MAX is what the system itself resolves; a link text that fills the
  // whole buffer may have been cut, and a cut path is no path.
  static char path[PATH_MAX + 1];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length > 0 && static_cast<size_t>(length) < sizeof path) {
    path[length] = '\0';
    return path;
  }
  return argv0 != nullptr ? argv0 : "";
}

// Objects come from the same heap as everything else, and running out of it
// ends the program in order rather than with an exception nobody catches.
void* operator new(size_t size) {
  void* block = malloc(size != 0 ? size : 1);
  if (block == nullptr) outOfMemory();
  return block;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, size_t) noexcept { free(block); }
void operator delete[](void* block, size_t) noexcept { free(block); }
// The forms that answer null are asked for by libraries linked into the
// program's tests; they come from the same heap, so that every block is
// released where it was taken.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return malloc(size != 0 ? size : 1);
}
void operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }
