// The memory and string functions of the DOS build, built for the host's
// processor (which runs the same string instructions) under names of their
// own, against those of the host's C library: every result and every byte of
// the buffers they worked in, guards on both sides included, over counts of 0,
// 1, 2, odd and even, starts off every alignment, and bytes above 0x7F.
#include "platform/dos/dos_memory.h"

#include <stdint.h>
#include <string.h>

#include <vector>

#include "gtest/gtest.h"

namespace {

// Counts across every remainder by 4 and both sides of a few powers of two.
const size_t kCounts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 64, 255, 300, 1001, 4096};
const size_t kOffsets[] = {0, 1, 2, 3};
// Room for the largest count at the largest offset, with guards around it.
const size_t kGuard = 16;
const size_t kBufferSize = kGuard + 3 + 4096 + kGuard;

// Bytes that are never the same twice in a row and half of which are above
// 0x7F; seed tells buffers apart.
std::vector<uint8_t> pattern(size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + seed * 101 + 11);
  return bytes;
}

bool directionFlagSet() {
  uintptr_t flags;
  asm volatile("pushf\n\tpop %0" : "=r"(flags));
  return (flags & 0x400) != 0;
}

int sign(int value) { return (value > 0) - (value < 0); }

TEST(DosMemory, CopyMatchesTheHost) {
  const std::vector<uint8_t> source = pattern(kBufferSize, 1);
  for (size_t count : kCounts) {
    for (size_t from : kOffsets) {
      for (size_t to : kOffsets) {
        std::vector<uint8_t> dos = pattern(kBufferSize, 2);
        std::vector<uint8_t> host = dos;
        void* result = dosMemory_memcpy(&dos[kGuard + to], &source[kGuard + from], count);
        memcpy(&host[kGuard + to], &source[kGuard + from], count);
        EXPECT_EQ(result, &dos[kGuard + to]);
        EXPECT_EQ(dos, host) << "count " << count << " from +" << from << " to +" << to;
      }
    }
  }
}

TEST(DosMemory, MoveMatchesTheHostOverlappingBothWays) {
  // Destination below, at and above the source, by less and more than the
  // pieces the copies move.
  const long kShifts[] = {-9, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 9};
  for (size_t count : kCounts) {
    if (count > 1001) continue;
    for (size_t from : kOffsets) {
      for (long shift : kShifts) {
        const size_t start = kGuard + 9 + from;
        const size_t dest = static_cast<size_t>(static_cast<long>(start) + shift);
        std::vector<uint8_t> dos = pattern(kGuard + 9 + 3 + 1001 + 9 + kGuard, 3);
        std::vector<uint8_t> host = dos;
        void* result = dosMemory_memmove(&dos[dest], &dos[start], count);
        memmove(&host[dest], &host[start], count);
        EXPECT_EQ(result, &dos[dest]);
        EXPECT_EQ(dos, host) << "count " << count << " from +" << from << " shift " << shift;
        EXPECT_FALSE(directionFlagSet()) << "count " << count << " shift " << shift;
      }
    }
  }
}

TEST(DosMemory, FillMatchesTheHost) {
  // Only the low byte of the value counts.
  const int kBytes[] = {0, 0x41, 0x7F, 0x80, 0xFF, 0x1234, -1};
  for (size_t count : kCounts) {
    for (size_t to : kOffsets) {
      for (int byte : kBytes) {
        std::vector<uint8_t> dos = pattern(kBufferSize, 4);
        std::vector<uint8_t> host = dos;
        void* result = dosMemory_memset(&dos[kGuard + to], byte, count);
        memset(&host[kGuard + to], byte, count);
        EXPECT_EQ(result, &dos[kGuard + to]);
        EXPECT_EQ(dos, host) << "count " << count << " to +" << to << " byte " << byte;
      }
    }
  }
}

TEST(DosMemory, CompareHasTheSignOfTheHosts) {
  // Each count with its operands equal, then differing at the first, a middle
  // and the last byte, each way, including a byte above 0x7F against one below.
  for (size_t count : kCounts) {
    for (size_t from : kOffsets) {
      const std::vector<uint8_t> a = pattern(kBufferSize, 5);
      const uint8_t* x = &a[kGuard + from];
      std::vector<uint8_t> b(x, x + count);
      // Unlike bytes just outside the count must not matter.
      b.push_back(static_cast<uint8_t>(x[count] ^ 0xFF));
      EXPECT_EQ(dosMemory_memcmp(x, b.data(), count), 0) << "count " << count;
      const size_t kPlaces[] = {0, count / 2, count - 1};
      for (size_t place : kPlaces) {
        if (count == 0) break;
        const uint8_t kChanges[][2] = {{0x80, 0x7F}, {0x7F, 0x80}, {0x00, 0xFF}, {0x41, 0x42}};
        for (const auto& change : kChanges) {
          std::vector<uint8_t> left(x, x + count);
          std::vector<uint8_t> right(x, x + count);
          left[place] = change[0];
          right[place] = change[1];
          EXPECT_EQ(sign(dosMemory_memcmp(left.data(), right.data(), count)),
                    sign(memcmp(left.data(), right.data(), count)))
              << "count " << count << " at " << place << " " << int{change[0]} << " against "
              << int{change[1]};
        }
      }
    }
  }
}

TEST(DosMemory, FindMatchesTheHost) {
  for (size_t count : kCounts) {
    for (size_t from : kOffsets) {
      std::vector<uint8_t> bytes(kBufferSize, 0x20);
      uint8_t* start = &bytes[kGuard + from];
      // The byte sought just outside the count on both sides, so that a scan
      // that starts or stops wrong finds it.
      bytes[kGuard + from - 1] = 0xE9;
      start[count] = 0xE9;
      EXPECT_EQ(dosMemory_memchr(start, 0xE9, count), memchr(start, 0xE9, count))
          << "count " << count << " nowhere";
      if (count == 0) continue;
      const size_t kPlaces[] = {0, count / 2, count - 1};
      for (size_t place : kPlaces) {
        std::vector<uint8_t> copy = bytes;
        uint8_t* at = &copy[kGuard + from];
        at[place] = 0xE9;
        if (place + 1 < count) at[count - 1] = 0xE9;  // found only after the first
        // A value beyond a byte is taken as its low byte.
        for (int byte : {0xE9, 0x1E9, -23}) {
          EXPECT_EQ(dosMemory_memchr(at, byte, count), memchr(at, byte, count))
              << "count " << count << " from +" << from << " at " << place << " byte " << byte;
        }
        EXPECT_EQ(dosMemory_memchr(at, 0x69, count), nullptr);
      }
    }
  }
}

TEST(DosMemory, LengthMatchesTheHost) {
  for (size_t count : kCounts) {
    for (size_t from : kOffsets) {
      std::vector<uint8_t> bytes = pattern(kBufferSize, 6);
      for (auto& byte : bytes) byte |= 1;  // no NUL but the one placed
      bytes[kGuard + from + count] = 0;
      const char* text = reinterpret_cast<const char*>(&bytes[kGuard + from]);
      EXPECT_EQ(dosMemory_strlen(text), strlen(text)) << "count " << count << " from +" << from;
    }
  }
}

}  // namespace
