// Tables kept sorted by a 16-bit key: the import's lines of the area numbers
// and the check's changes, both small enough for the DOS heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The place of the first of count entries, each stride bytes from table on
// and sorted by the unsigned little-endian 16-bit key in its first two bytes,
// whose key is not below key: count when there is none.
uint16_t sortedPlace(const void* table, uint16_t count, size_t stride, uint16_t key);
