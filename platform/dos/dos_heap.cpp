// The heap as a chain of blocks laid end to end. Each block begins with a
// 4-byte header holding its whole size (header included, a multiple of 4) with
// the low bit set while the block is in use. A header of size 0 ends the
// chain. Free neighbours are merged when a block is released and again when a
// search or a growth passes them, so the chain never holds two free blocks in
// a row for long.
#include "platform/dos/dos_heap.h"

#include "platform/platform.h"

namespace {

const uint32_t kUsed = 1;
const uint32_t kHeader = 4;
// A remainder smaller than this stays inside the block instead of becoming a
// free block of its own.
const uint32_t kSmallest = 8;

uint8_t* heapStart = nullptr;
uint32_t heapBytes = 0;

uint32_t& headerOf(uint8_t* block) { return *reinterpret_cast<uint32_t*>(block); }
uint32_t sizeOf(uint8_t* block) { return headerOf(block) & ~kUsed; }
bool isFree(uint8_t* block) { return (headerOf(block) & kUsed) == 0; }
uint8_t* nextOf(uint8_t* block) { return block + sizeOf(block); }
bool isEnd(uint8_t* block) { return headerOf(block) == 0; }

// Takes every free block right behind block into it; keeps its used bit.
void absorbFreeFollowers(uint8_t* block) {
  uint32_t used = headerOf(block) & kUsed;
  uint32_t size = sizeOf(block);
  for (uint8_t* next = block + size; !isEnd(next) && isFree(next); next = block + size) {
    size += sizeOf(next);
  }
  headerOf(block) = size | used;
}

// Cuts block down to need bytes when the rest is worth a free block.
void splitOff(uint8_t* block, uint32_t need) {
  uint32_t size = sizeOf(block);
  if (size - need < kSmallest) return;
  headerOf(block) = need | (headerOf(block) & kUsed);
  headerOf(block + need) = size - need;
}

// The block size for a request, or 0 when no heap could hold it.
uint32_t blockSizeFor(size_t size) {
  if (size == 0) size = 1;
  if (size > heapBytes) return 0;
  return (static_cast<uint32_t>(size) + kHeader + 3) & ~uint32_t(3);
}

uint8_t* blockOfPayload(void* payload) { return static_cast<uint8_t*>(payload) - kHeader; }

}  // namespace

void dosHeapInit(void* start, void* end) {
  uintptr_t first = (reinterpret_cast<uintptr_t>(start) + 3) & ~uintptr_t(3);
  uintptr_t last = reinterpret_cast<uintptr_t>(end) & ~uintptr_t(3);
  heapStart = reinterpret_cast<uint8_t*>(first);
  heapBytes = 0;
  // Room for at least one block and the end mark; else the heap stays empty
  // and every request fails.
  if (last < first + kHeader + kSmallest) {
    heapStart = nullptr;
    return;
  }
  heapBytes = static_cast<uint32_t>(last - first - kHeader);
  headerOf(heapStart) = heapBytes;
  headerOf(heapStart + heapBytes) = 0;
}

void* memAllocate(size_t size) {
  uint32_t need = blockSizeFor(size);
  if (need == 0 || heapStart == nullptr) return nullptr;
  for (uint8_t* block = heapStart; !isEnd(block); block = nextOf(block)) {
    if (!isFree(block)) continue;
    absorbFreeFollowers(block);
    if (sizeOf(block) < need) continue;
    splitOff(block, need);
    headerOf(block) |= kUsed;
    return block + kHeader;
  }
  return nullptr;
}

void memRelease(void* payload) {
  if (payload == nullptr) return;
  uint8_t* block = blockOfPayload(payload);
  headerOf(block) &= ~kUsed;
  absorbFreeFollowers(block);
}

void* memResize(void* payload, size_t size) {
  if (payload == nullptr) return memAllocate(size);
  uint32_t need = blockSizeFor(size);
  if (need == 0) return nullptr;
  uint8_t* block = blockOfPayload(payload);
  uint32_t had = sizeOf(block);
  absorbFreeFollowers(block);
  if (sizeOf(block) >= need) {
    splitOff(block, need);
    return payload;
  }
  // What the block took from behind it was not enough; it goes back to the
  // free chain, where the search for a new block may want it.
  splitOff(block, had);
  void* moved = memAllocate(size);
  if (moved == nullptr) return nullptr;
  memCopy(moved, payload, had - kHeader);
  memRelease(payload);
  return moved;
}

size_t dosHeapLargestFree() {
  uint32_t largest = 0;
  if (heapStart == nullptr) return 0;
  for (uint8_t* block = heapStart; !isEnd(block); block = nextOf(block)) {
    if (!isFree(block)) continue;
    absorbFreeFollowers(block);
    if (sizeOf(block) > largest) largest = sizeOf(block);
  }
  return largest > kHeader ? largest - kHeader : 0;
}
