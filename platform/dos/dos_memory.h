// The memory and string functions that the compiler calls on its own (for
// copies of objects, for __builtin_memcpy and the like), and that the
// platform's memCopy, memMove, memFill, memFind, memCompare and textLength
// come to on DOS: there is no C library to provide them. The string
// instructions do the work.
//
// Counts and lengths are below 64 KiB: in the tiny model every object lies in
// the one segment, and the string instructions count in CX. The direction
// flag is clear on entry and on return.
//
// The host's tests build the same code for the host's processor under names
// of their own (dosMemory_memcpy and so on, with DOS_MEMORY_ON_HOST defined),
// beside the host's C library; there the count is the whole of RCX.
#pragma once

#include <stddef.h>

#ifdef DOS_MEMORY_ON_HOST
#define DOS_MEMORY_NAME(name) dosMemory_##name
#else
#define DOS_MEMORY_NAME(name) name
#endif

extern "C" {
void* DOS_MEMORY_NAME(memcpy)(void* dest, const void* src, size_t count);
// Copies from the end when dest lies above src within the count.
void* DOS_MEMORY_NAME(memmove)(void* dest, const void* src, size_t count);
void* DOS_MEMORY_NAME(memset)(void* dest, int byte, size_t count);
// Only the sign of the result says anything: -1, 0 or 1.
int DOS_MEMORY_NAME(memcmp)(const void* a, const void* b, size_t count);
void* DOS_MEMORY_NAME(memchr)(const void* src, int byte, size_t count);
size_t DOS_MEMORY_NAME(strlen)(const char* text);
}
