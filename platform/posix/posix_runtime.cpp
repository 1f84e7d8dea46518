// The run-time services of the POSIX platform: heap, formatted text and the
// buffer size of transfers. How the program ends is in posix_signals.cpp.
#include <stdio.h>
#include <stdlib.h>

#include <new>

#include "platform/platform.h"

void* memAllocate(size_t size) { return malloc(size); }

void* memResize(void* block, size_t size) { return realloc(block, size); }

void memRelease(void* block) { free(block); }

void* memAllocateZeroed(size_t size) { return calloc(1, size); }

int formatText(char* dest, size_t size, const char* format, va_list args) {
  return vsnprintf(dest, size, format, args);
}

// 64 KiB a transfer: the largest area file and its text are moved in a few
// hundred calls, and the two buffers stay a small part of the program's memory.
uint32_t preferredBufferSize() { return 65536; }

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
