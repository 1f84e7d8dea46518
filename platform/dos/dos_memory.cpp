// The memory and string functions that the compiler calls on its own (for
// copies of objects, for __builtin_memcpy and the like): there is no C library
// to provide them. The string instructions do the work; the direction flag is
// clear except inside memmove's backward copy.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memcpy(void* dest, const void* src, size_t count) {
  void* d = dest;
  asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(count) : : "memory");
  return dest;
}

void* memmove(void* dest, const void* src, size_t count) {
  if (dest <= src || static_cast<const uint8_t*>(src) + count <= dest) {
    return memcpy(dest, src, count);
  }
  // Overlapping with the destination above the source: copy from the end.
  void* d = static_cast<uint8_t*>(dest) + count - 1;
  const void* s = static_cast<const uint8_t*>(src) + count - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
  return dest;
}

void* memset(void* dest, int byte, size_t count) {
  void* d = dest;
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(byte) : "memory");
  return dest;
}

int memcmp(const void* a, const void* b, size_t count) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* src, int byte, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < count; ++i) {
    if (p[i] == static_cast<uint8_t>(byte)) return const_cast<uint8_t*>(p + i);
  }
  return nullptr;
}

size_t strlen(const char* text) {
  const char* end = text;
  while (*end != '\0') ++end;
  return static_cast<size_t>(end - text);
}

}  // extern "C"
