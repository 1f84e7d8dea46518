// The few machine-level doors of the DOS platform: the DOS function call
// (INT 21h) and reads of memory outside the program's own segment. The program
// is a tiny-model .COM: CS, DS, ES and SS all hold the segment of its PSP, and
// every near pointer is an offset into that one 64 KiB segment.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The registers of one DOS function call, in and out. Segment registers are
// the program's own throughout: every buffer a call names lies in it.
struct DosRegs {
  uint16_t ax;
  uint16_t bx;
  uint16_t cx;
  uint16_t dx;
  uint16_t si;
  uint16_t di;
};

// Calls INT 21h with the registers and leaves in them what DOS returned.
// Returns true when DOS set the carry flag (failure; ax holds the error code).
inline bool intDos(DosRegs& r) {
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                 "+D"(r.di)
               :
               : "memory");
  return carry;
}

// The near address of an object as DOS sees it (an offset into the segment).
inline uint16_t nearOffset(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// The program's own segment: that of its PSP.
inline uint16_t programSegment() {
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

// Reads memory at segment:offset, outside the program's own segment.
inline uint8_t farByte(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0"
               : "=q"(value)
               : "r"(segment), "r"(static_cast<uint32_t>(offset))
               : "memory");
  return value;
}

inline uint16_t farWord(uint16_t segment, uint16_t offset) {
  uint16_t value;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%k2), %0"
               : "=r"(value)
               : "r"(segment), "r"(static_cast<uint32_t>(offset))
               : "memory");
  return value;
}

inline uint32_t farLong(uint16_t segment, uint16_t offset) {
  uint32_t value;
  asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%k2), %0"
               : "=r"(value)
               : "r"(segment), "r"(static_cast<uint32_t>(offset))
               : "memory");
  return value;
}

// Ends the program with the status (INT 21h 4Ch); DOS closes its handles.
[[noreturn]] inline void dosTerminate(int status) {
  DosRegs r = {static_cast<uint16_t>(0x4C00 | (status & 0xFF)), 0, 0, 0, 0, 0};
  intDos(r);
  __builtin_unreachable();
}
