// The heap of the DOS program: the free memory of its segment between the end
// of the BSS and the stack, handed out by memAllocate, memResize and
// memRelease (platform/platform.h). Blocks are first fit with a 4-byte header;
// free neighbours merge, and a block grows in place when the memory behind it
// is free, so that a text growing at the end of the heap is not copied.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Makes the bytes from start up to end the heap; blocks of an earlier heap are
// forgotten. REQUIRES: start <= end; the heap is at most 2^31 bytes.
void dosHeapInit(void* start, void* end);

// The largest block that memAllocate could hand out now.
size_t dosHeapLargestFree();
