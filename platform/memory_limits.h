// The memory the program can count on, as each platform gives it: code above
// platform/ sizes its tables and its buffers on the stack by these values,
// not by the platform it is built for. The DOS build defines TSAREAP_DOS.
#pragma once

#include <stdint.h>

#ifdef TSAREAP_DOS
// The stack of the DOS program: __stack_size in platform/dos/dos_com.ld.
constexpr uint32_t stackBytes = 0xC00;
// A bound the heap never reaches: the one 64 KiB segment of a .COM program,
// which holds its code, data and stack too (what is left for the heap is
// some 29 KB in 64 KiB of memory, less in less).
constexpr uint32_t heapBytes = 0x10000;
#else
// Far below what a POSIX system gives a process.
constexpr uint32_t stackBytes = 0x100000;
constexpr uint32_t heapBytes = 0xFFFFFFFFu;
#endif

// The most one function keeps on the stack in a buffer of its own: a twelfth
// of the stack, which leaves room for the deepest chain of calls, and no
// more than a page.
constexpr uint32_t stackBufferBytes = stackBytes / 12 < 4096 ? stackBytes / 12 : 4096;

// True when the heap can hold a table of count entries of size bytes at once
// beside the rest of the program's memory: it then takes at most a quarter of
// the heap.
constexpr bool heapHolds(uint32_t count, uint32_t size) {
  return uint64_t(count) * size <= heapBytes / 4;
}
