// The few machine-level doors of the DOS platform: the DOS function call
// (INT 21h), with the functions the platform calls named, and reads of memory
// outside the program's own segment. The program is a tiny-model .COM: CS, DS,
// ES and SS all hold the segment of its PSP, and every near pointer is an
// offset into that one 64 KiB segment.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The INT 21h functions the platform calls, by the number DOS takes in AH.
enum DosFunction : uint8_t {
  kDosGetDate = 0x2A,          // out: CX year, DH month, DL day
  kDosGetTime = 0x2C,          // out: CH hour, CL minute, DH second
  kDosVersion = 0x30,          // out: AL major, AH minor
  kDosCreate = 0x3C,           // DS:DX path, CX attributes; out: AX handle
  kDosOpen = 0x3D,             // AL mode, DS:DX path; out: AX handle
  kDosClose = 0x3E,            // BX handle
  kDosRead = 0x3F,             // BX handle, CX count, DS:DX buffer; out: AX bytes
  kDosWrite = 0x40,            // BX handle, CX count, DS:DX bytes; out: AX bytes
  kDosSeek = 0x42,             // AL whence, BX handle, CX:DX offset; out: DX:AX
  kDosDelete = 0x41,           // DS:DX path
  kDosSetVector = 0x25,        // AL interrupt, DS:DX handler
  kDosAttributes = 0x43,       // AL 0 (get), DS:DX path; out: CX attributes
  kDosIoctl = 0x44,            // AL 0 (device information), BX handle; out: DX
  kDosDuplicateHandle = 0x45,  // BX handle; out: AX the new handle
  kDosTerminate = 0x4C,        // AL exit status
  kDosRename = 0x56,           // DS:DX old path, ES:DI new path
  kDosCreateUnique = 0x5A,     // CX attributes, DS:DX directory and 13 bytes; out: AX
  kDosTrueName = 0x60,         // DS:SI path, ES:DI 128-byte buffer
  kDosCommit = 0x68,           // BX handle (DOS 3.3 and later)
};

// The AX of a call: the function in AH, the byte it takes in AL (a mode, a
// whence, an exit status) below it.
constexpr uint16_t dosAx(DosFunction function, uint8_t al = 0) {
  return static_cast<uint16_t>(function << 8 | al);
}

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

extern "C" bool dosInt21(DosRegs* r);  // int21.S

// Calls INT 21h with the registers and leaves in them what DOS returned.
// Returns true when DOS set the carry flag (failure; ax holds the error code).
inline bool intDos(DosRegs& r) { return dosInt21(&r); }

// Tells DOS and whatever multitasks it that the program is only waiting: the
// DOS idle call (INT 28h), which lets resident programs run, and, from DOS 3
// on, where the multiplex interrupt is always there, the release of the time
// slice (INT 2Fh AX=1680h). A resident program may change any register.
inline void giveAwayTimeSlice(bool multiplex) {
  asm volatile("int $0x28" : : : "eax", "ebx", "ecx", "edx", "esi", "edi", "cc", "memory");
  if (!multiplex) return;
  uint16_t ax = 0x1680;
  asm volatile("int $0x2f"
               : "+a"(ax)
               :
               : "ebx", "ecx", "edx", "esi", "edi", "cc", "memory");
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

// Reads the byte, word or long (T: uint8_t, uint16_t or uint32_t) at
// segment:offset, outside the program's own segment; the one way the platform
// reads far memory (the PSP, the environment block, the BIOS data area).
template <typename T>
inline T farRead(uint16_t segment, uint16_t offset) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "a byte, word or long");
  T value;
  // "q": a register with a byte form, which a byte needs.
  asm volatile("movw %w1, %%fs\n\tmov %%fs:(%k2), %0"
               : "=q"(value)
               : "r"(segment), "r"(static_cast<uint32_t>(offset))
               : "memory");
  return value;
}

// Ends the program with the status; DOS closes its handles.
[[noreturn]] inline void dosTerminate(int status) {
  DosRegs r = {dosAx(kDosTerminate, static_cast<uint8_t>(status)), 0, 0, 0, 0, 0};
  intDos(r);
  __builtin_unreachable();
}
