// The DOS heap, built for the host over an array of the size the program's
// segment leaves: first fit, merging of free neighbours, growth in place, and
// a long random run checked against a model of the live blocks.
#include "platform/dos/dos_heap.h"

#include <stdint.h>

#include <map>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "platform/platform.h"

namespace {

// Every test starts from one free block over the whole arena, since SetUp lays the heap out anew.
// The arena's alignment and a kSize divisible by 4 mean dosHeapInit rounds nothing away, so the
// tests can work with exact sizes.
class DosHeap : public ::testing::Test {
 protected:
  static const size_t kSize = 40000;
  void SetUp() override { dosHeapInit(arena, arena + kSize); }
  bool inArena(void* p, size_t size) const {
    uint8_t* b = static_cast<uint8_t*>(p);
    return b >= arena && b + size <= arena + kSize;
  }
  alignas(4) uint8_t arena[kSize];
};

TEST_F(DosHeap, EmptyHeapOffersAllButOneHeader) {
  // The 8 bytes are the block's own header and the 4-byte end mark: 40000 leaves 39992.
  EXPECT_EQ(dosHeapLargestFree(), kSize - 8);
  void* all = memAllocate(kSize - 8);
  ASSERT_NE(all, nullptr);
  EXPECT_TRUE(inArena(all, kSize - 8));
  EXPECT_EQ(memAllocate(1), nullptr);
  memRelease(all);
  EXPECT_EQ(dosHeapLargestFree(), kSize - 8);
}

TEST_F(DosHeap, RequestsBeyondTheHeapFail) {
  EXPECT_EQ(memAllocate(kSize), nullptr);
  // The size is compared with the heap before header and rounding are added; otherwise a request
  // this large would wrap to a tiny block.
  EXPECT_EQ(memAllocate(SIZE_MAX), nullptr);
  EXPECT_EQ(memAllocate(0xFFFFFFFFu), nullptr);
  void* small = memAllocate(16);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(memResize(small, SIZE_MAX), nullptr);
  EXPECT_EQ(memResize(small, kSize), nullptr);
}

TEST_F(DosHeap, FreedNeighboursMergeInAnyOrder) {
  void* a = memAllocate(1000);
  void* b = memAllocate(1000);
  void* c = memAllocate(1000);
  ASSERT_TRUE(a && b && c);
  // A release merges only with what lies behind it, so b goes first and a then takes it in. The
  // joined 2008 bytes serve the 2004 that big needs, and the spare 4 stay inside.
  memRelease(b);
  memRelease(a);
  void* big = memAllocate(2000);
  EXPECT_EQ(big, a) << "a and b make one block again";
  memRelease(big);
  memRelease(c);
  EXPECT_EQ(dosHeapLargestFree(), kSize - 8);
}

TEST_F(DosHeap, GrowsInPlaceWhenTheSpaceBehindIsFree) {
  char* a = static_cast<char*>(memAllocate(100));
  memFill(a, 'a', 100);
  char* grown = static_cast<char*>(memResize(a, 20000));
  EXPECT_EQ(grown, a);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(grown[i], 'a');
  char* shrunk = static_cast<char*>(memResize(grown, 50));
  EXPECT_EQ(shrunk, a);
  // Fits only if the shrink cut the block from 20004 to 56 bytes; otherwise fewer than 20000 would
  // remain.
  void* after = memAllocate(30000);
  EXPECT_NE(after, nullptr) << "the shrink gave the rest back";
}

TEST_F(DosHeap, MovesWhenBlockedAndKeepsTheContents) {
  char* a = static_cast<char*>(memAllocate(100));
  char* wall = static_cast<char*>(memAllocate(100));
  memFill(a, 'a', 100);
  memFill(wall, 'w', 100);
  // The wall directly behind a rules out growth in place, so the contents must be copied to a
  // block beyond it.
  char* moved = static_cast<char*>(memResize(a, 1000));
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, a);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(moved[i], 'a');
  for (int i = 0; i < 100; ++i) ASSERT_EQ(wall[i], 'w');
  EXPECT_EQ(memAllocate(100), a) << "the old place is free again";
}

TEST_F(DosHeap, FailedGrowthKeepsTheBlockAndTheFreeSpace) {
  char* a = static_cast<char*>(memAllocate(100));
  memFill(a, 'a', 100);
  void* rest = memAllocate(10000);
  // The wall leaves 9884 bytes at the end, too few for another 10000, so the last request can be
  // met only from the space of rest.
  void* wall = memAllocate(20000);
  ASSERT_TRUE(rest && wall);
  memRelease(rest);
  // The attempt first absorbs rest, finds 10108 bytes too few, and must split them off again
  // before it fails.
  EXPECT_EQ(memResize(a, 30000), nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a[i], 'a');
  EXPECT_EQ(memAllocate(10000), rest) << "the space behind a is still free";
}

TEST_F(DosHeap, NullAndTinyRequests) {
  memRelease(nullptr);
  void* fresh = memResize(nullptr, 10);
  EXPECT_NE(fresh, nullptr);
  // A size of 0 is treated as 1, so it still gets a block and an address of its own.
  void* zero = memAllocate(0);
  EXPECT_NE(zero, nullptr);
  EXPECT_NE(zero, fresh);
}

TEST_F(DosHeap, RandomRunMatchesAModel) {
  // The fixed seed makes a failing step repeatable.
  std::mt19937 random(7);
  std::map<uint8_t*, std::vector<uint8_t>> live;
  auto fillAndRemember = [&](uint8_t* p, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    // An empty vector's data() may be null, so nothing is copied for size 0.
    if (size > 0) memCopy(p, bytes.data(), size);
    live[p] = bytes;
  };
  for (int step = 0; step < 20000; ++step) {
    int action = random() % 3;
    // About a quarter of the requests range up to 5999 bytes, the rest stay below 200, which mixes
    // small holes with large demands.
    size_t size = random() % 4 == 0 ? random() % 6000 : random() % 200;
    if (action == 0 || live.empty()) {
      uint8_t* p = static_cast<uint8_t*>(memAllocate(size));
      if (p == nullptr) continue;
      ASSERT_TRUE(inArena(p, size));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
      fillAndRemember(p, size);
    } else {
      auto it = live.begin();
      std::advance(it, random() % live.size());
      uint8_t* p = it->first;
      std::vector<uint8_t> old = it->second;
      // Checking before the block is touched catches damage done by earlier operations on other
      // blocks.
      ASSERT_EQ(std::vector<uint8_t>(p, p + old.size()), old) << "step " << step;
      if (action == 1) {
        live.erase(it);
        memRelease(p);
      } else {
        uint8_t* q = static_cast<uint8_t*>(memResize(p, size));
        // A failed resize must leave the block as it was, so its entry stays in the model and
        // later steps check it again.
        if (q == nullptr) continue;
        // The old entry goes before the new one is stored: q may equal p, and erasing afterwards
        // would drop the live block.
        live.erase(it);
        size_t kept = old.size() < size ? old.size() : size;
        ASSERT_TRUE(std::equal(old.begin(), old.begin() + kept, q)) << "step " << step;
        fillAndRemember(q, size);
      }
    }
    // Live blocks never overlap.
    uint8_t* end = nullptr;
    // The map is ordered by address, so comparing each block with the end of the one before it is
    // enough.
    for (auto& block : live) {
      ASSERT_TRUE(end == nullptr || block.first >= end) << "step " << step;
      end = block.first + block.second.size();
    }
  }
  for (auto& block : live) {
    ASSERT_EQ(std::vector<uint8_t>(block.first, block.first + block.second.size()), block.second);
    memRelease(block.first);
  }
  // The walk joins the neighbours that the releases left apart; any header lost or damaged in the
  // run would make the total differ.
  EXPECT_EQ(dosHeapLargestFree(), kSize - 8);
}

}  // namespace
