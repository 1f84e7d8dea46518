// The real System of the DOS platform: the file primitives as the INT 21h
// services of the same name, the BIOS tick count read from 0040:006C, the
// calendar clock from DOS's date and time, the console over handles 1 and 2,
// and the environment and the program's own path from the block DOS handed
// over (dos_runtime.cpp). A file is replaced whole through a unique file
// beside it (INT 21h 5Ah), put in its place by dos_replace.cpp.
#include "platform/dos/dos_clock.h"
#include "platform/dos/dos_console.h"
#include "platform/dos/dos_int21.h"
#include "platform/dos/dos_reasons.h"
#include "platform/dos/dos_replace.h"
#include "platform/dos/dos_runtime.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace {

const int16_t kFirstFreeHandle = 5;
// Open for reading, deny none: the mode of the open that tells whether a
// name is an existing file.
const uint8_t kReadDenyNone = 0x40;
// IOCTL device information: the handle is a device, not a file.
const uint16_t kIsDevice = 0x80;
// The attributes a new file takes over from the one it replaces.
const uint16_t kKeptAttributes = 0x06;  // hidden, system
// INT 21h 30h: DOS 3.30 as AH (minor) and AL (major) give it, swapped.
const uint16_t kDos330 = 3 << 8 | 30;

// The replacement under way (handle 0: none). The program replaces one file
// at a time; the segment has no room to spare for more.
struct Pending {
  int16_t handle;
  char temp[kDosNameMax];
  char target[kDosNameMax];
};
Pending pending;
// The DOS version, major in the high byte; 0 until asked.
uint16_t dosVersion = 0;

// The registers of the last pathCall or dosCall, as DOS left them.
DosRegs regs;

// INT 21h with AX, BX, CX and DX, and SI and DI as regs holds them (set
// them first for a function that takes them; the others leave them be);
// what DOS returned is in regs. True when DOS set the carry flag (failure;
// regs.ax holds the error code). One call in place of the stores that fill
// a DosRegs at each caller.
__attribute__((noinline)) bool dosCall(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0,
                                       uint16_t dx = 0) {
  regs.ax = ax;
  regs.bx = bx;
  regs.cx = cx;
  regs.dx = dx;
  return intDos(regs);
}

uint16_t version() {
  if (dosVersion == 0) {
    dosCall(dosAx(kDosVersion));
    dosVersion = static_cast<uint16_t>(regs.ax << 8 | regs.ax >> 8);
  }
  return dosVersion;
}

// INT 21h with AX and CX, a path in DS:DX and another in ES:DI. 0, or the
// DOS error code.
uint16_t pathCall(uint16_t ax, const char* path, uint16_t cx = 0, const char* other = nullptr) {
  regs.di = nearOffset(other);
  return dosCall(ax, 0, cx, nearOffset(path)) ? regs.ax : 0;
}

// What the latest failure is told by (dosFailureCode); 0 before the first.
uint16_t failedCode = 0;

int16_t fail(uint16_t code) {
  dosError = code;
  failedCode = dosFailureCode(code);
  return -1;
}

void closeHandle(uint16_t handle) { dosCall(dosAx(kDosClose), handle); }

// DOS hands out the lowest free handle, which is one of 0 to 4 only when the
// parent closed a standard handle. The program counts those as standard
// streams, so such a handle is duplicated until the copy lies above them.
int16_t aboveStandardHandles(uint16_t handle) {
  uint16_t low[kFirstFreeHandle];
  int lowCount = 0;
  uint16_t error = 0;
  while (handle < kFirstFreeHandle) {
    low[lowCount++] = handle;
    if (dosCall(dosAx(kDosDuplicateHandle), handle)) {
      error = regs.ax;
      break;
    }
    handle = regs.ax;
  }
  for (int i = 0; i < lowCount; ++i) closeHandle(low[i]);
  if (error != 0) return fail(error);
  dosError = 0;
  return static_cast<int16_t>(handle);
}

// The fully qualified name DOS makes of a path, in the 128-byte buffer that
// call asks for.
__attribute__((noinline)) bool trueName(const char* path, char* canonical) {
  regs.si = nearOffset(path);
  regs.di = nearOffset(canonical);
  return !dosCall(dosAx(kDosTrueName));
}

// True when both paths have one full name as DOS makes it, whether or not a
// file stands under it. DOS spells full names in capitals; the case is
// folded all the same.
__attribute__((noinline)) bool sameFullName(const char* first, const char* second) {
  char a[128], b[128];
  if (!trueName(first, a) || !trueName(second, b)) return false;
  for (int i = 0;; ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? char(a[i] - 'a' + 'A') : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? char(b[i] - 'a' + 'A') : b[i];
    if (x != y) return false;
    if (x == 0) return true;
  }
}

class DosSystem final : public System {
 public:
  // dosOpenHeld is the program's own bit, which DOS does not take.
  int16_t open(const char* path, uint8_t mode) override {
    mode = static_cast<uint8_t>(mode & ~dosOpenHeld);
    if (pathCall(dosAx(kDosOpen, mode), path) != 0) return fail(regs.ax);
    return aboveStandardHandles(regs.ax);
  }

  int16_t create(const char* path) override {
    if (pathCall(dosAx(kDosCreate), path) != 0) return fail(regs.ax);
    return aboveStandardHandles(regs.ax);
  }

  void close(int16_t handle) override { replaceAbandon(handle); }

  // A device is written in place as create does. A file whose directory
  // takes no new file (network rights, a full root directory) is refused
  // with the code of INT 21h 5Ah, rather than emptied before its new bytes
  // are whole: the old file stays as it was.
  int16_t replaceBegin(const char* path) override {
    int16_t old = dosAttributes(path);
    if (dosUntouchable(old)) return fail(dosAccessDenied);
    if (pathCall(dosAx(kDosOpen, kReadDenyNone), path) == 0) {
      uint16_t handle = regs.ax;
      bool device = !dosCall(dosAx(kDosIoctl), handle) && (regs.dx & kIsDevice) != 0;
      closeHandle(handle);
      if (device) return create(path);
    }
    if (pending.handle != 0) return fail(dosTooManyFiles);
    // A name too long to keep is refused rather than written in place: the
    // old file stays as it was.
    if (!dosTempDirectory(path, pending.temp)) return fail(dosAccessDenied);
    char* temp = pending.temp;
    uint16_t kept = old >= 0 ? static_cast<uint16_t>(old) & kKeptAttributes : 0;
    // A break waits until the new file is known as pending, so that it
    // cannot leave it behind.
    dosHoldBreak();
    int16_t handle;
    if (pathCall(dosAx(kDosCreateUnique), temp, kept) != 0) {
      handle = fail(regs.ax);
    } else if ((handle = aboveStandardHandles(regs.ax)) < 0) {
      uint16_t code = dosError;
      dosRemove(temp);
      fail(code);
    } else {
      memCopy(pending.target, path, textLength(path) + 1u);
      pending.handle = handle;
    }
    dosReleaseBreak();
    return handle;
  }

  bool commit(int16_t handle) override {
    if (version() >= kDos330) {
      if (dosCall(dosAx(kDosCommit), static_cast<uint16_t>(handle))) {
        fail(regs.ax);
        return false;
      }
    }
    dosError = 0;
    return true;
  }

  bool replaceFinish(int16_t handle, const char* backup) override {
    closeHandle(static_cast<uint16_t>(handle));
    dosError = 0;
    if (handle <= 0 || handle != pending.handle) return true;
    pending.handle = 0;
    char spare[kDosNameMax];
    // A break waits until the first rename or delete, which drops it: the
    // temporary file is no longer known as pending, and a break in the
    // middle of the renames could leave no area file at all. One that came
    // before stops the replacement there and ends the run in
    // dosReleaseBreak, nothing moved.
    dosHoldBreak();
    uint16_t code = dosFinishReplacement(pending.temp, pending.target, backup, spare);
    dosReleaseBreak();
    if (code != 0) fail(code);
    return code == 0;
  }

  void replaceAbandon(int16_t handle) override {
    closeHandle(static_cast<uint16_t>(handle));
    if (handle <= 0 || handle != pending.handle) return;
    pending.handle = 0;
    dosRemove(pending.temp);
  }

  // DOS tells whether a directory takes a new file only by making one: the
  // begin is tried and its unique file removed at once. The finish is
  // refused where dosFinishReplacement refuses before its first step, for
  // an old file that the begin found no directory and may be written.
  bool replaceProbe(const char* path, const char* backup, bool finish) override {
    if (!finish) {
      int16_t handle = replaceBegin(path);
      if (handle < 0) return false;
      replaceAbandon(handle);
    } else if (dosAttributes(path) >= 0 && dosUntouchable(dosAttributes(backup))) {
      fail(dosAccessDenied);
      return false;
    }
    dosError = 0;
    return true;
  }

  void idle() override { dosGiveAway(); }

  const char* failureReason() override { return dosReasonText(failedCode); }
  void ownFailure() override { failedCode = 0; }
  // Any file another process holds under its share mode may be let go.
  bool refusalMayClear(uint16_t code) override { return code == dosAccessDenied; }

  int32_t read(int16_t handle, void* dest, uint32_t count) override {
    if (dosCall(dosAx(kDosRead), static_cast<uint16_t>(handle), static_cast<uint16_t>(count),
                nearOffset(dest))) {
      return fail(regs.ax);
    }
    dosError = 0;
    return regs.ax;
  }

  int32_t write(int16_t handle, const void* src, uint32_t count) override {
    if (dosCall(dosAx(kDosWrite), static_cast<uint16_t>(handle), static_cast<uint16_t>(count),
                nearOffset(src))) {
      return fail(regs.ax);
    }
    // DOS writes what the disk takes and says nothing more.
    if (regs.ax < count) failedCode = dosDiskFull;
    dosError = 0;
    return regs.ax;
  }

  int32_t seek(int16_t handle, int32_t offset, uint8_t whence) override {
    uint32_t bits = static_cast<uint32_t>(offset);
    if (dosCall(dosAx(kDosSeek, whence), static_cast<uint16_t>(handle),
                static_cast<uint16_t>(bits >> 16), static_cast<uint16_t>(bits))) {
      return fail(regs.ax);
    }
    dosError = 0;
    return static_cast<int32_t>((static_cast<uint32_t>(regs.dx) << 16) | regs.ax);
  }


  uint32_t ticks() override { return farRead<uint32_t>(0x40, 0x6C); }

  // Seconds since 1980 in local time. The date is read before and after the
  // time so that a reading across midnight cannot pair the old date with the
  // new time (or the reverse): the clock never steps back a day.
  int32_t seconds() override {
    for (;;) {
      dosCall(dosAx(kDosGetDate));
      uint16_t year = regs.cx, monthDay = regs.dx;
      dosCall(dosAx(kDosGetTime));
      uint16_t hourMinute = regs.cx, second = regs.dx;
      dosCall(dosAx(kDosGetDate));
      if (year != regs.cx || monthDay != regs.dx) continue;
      return secondsSince1980(year, monthDay >> 8, monthDay & 0xFF, hourMinute >> 8,
                              hourMinute & 0xFF, second >> 8);
    }
  }

  void consoleWrite(int stream, const void* bytes, size_t count) override {
    dosConsoleWrite(stream, bytes, count);
  }

  void consoleFlush() override { dosConsoleFlush(); }

  // A device (bit 7) that is the console's input or output (bit 0 or 1);
  // not a file, NUL or a printer.
  bool outputIsTerminal() override {
    return !dosCall(dosAx(kDosIoctl), 1) && (regs.dx & 0x80) != 0 && (regs.dx & 0x03) != 0;
  }

  // One full name, and one file only when it exists. DOS names know no
  // letter case: names that differ in it alone name one file.
  bool sameFile(const char* first, const char* second) override {
    if (!sameFullName(first, second)) return false;
    if (pathCall(dosAx(kDosOpen, kReadDenyNone), first) != 0) return false;
    closeHandle(regs.ax);
    return true;
  }

  bool sameEntry(const char* first, const char* second) override {
    return sameFullName(first, second);
  }

  const char* shownName(const char* path) override { return path; }

  const char* environmentValue(const char* name) override {
    for (const char* entry = dosEnvironment(); *entry != '\0'; entry += textLength(entry) + 1) {
      const char* n = name;
      const char* e = entry;
      while (*n != '\0' && *n == *e) {
        ++n;
        ++e;
      }
      if (*n == '\0' && *e == '=') return e + 1;
    }
    return nullptr;
  }

  const char* programPath(const char* argv0) override {
    const char* path = dosProgramPath();
    if (*path != '\0') return path;
    return argv0 != nullptr ? argv0 : "";
  }
};

DosSystem dosSystem;

}  // namespace

System* installedSystem = &dosSystem;

System* realSystem() { return &dosSystem; }

// Not a System's: no other System is ever installed in the DOS program. Over
// dosOpen and dosSeek, whose code the program has anyway; no replacement is
// pending on a handle that lives for one move.
int32_t dosFileLength(const char* path) {
  int16_t handle = dosOpen(path, kReadDenyNone);
  if (handle < 0) return -1;
  int32_t end = dosSeek(handle, 0, 2);
  closeHandle(static_cast<uint16_t>(handle));
  return end;
}

void dosAbandonReplacements() {
  if (pending.handle != 0) dosSystem.replaceAbandon(pending.handle);
}

uint16_t dosRemove(const char* path) { return pathCall(dosAx(kDosDelete), path); }
uint16_t dosRename(const char* from, const char* to) {
  return pathCall(dosAx(kDosRename), from, 0, to);
}
int16_t dosAttributes(const char* path) {
  return pathCall(dosAx(kDosAttributes), path) == 0 ? static_cast<int16_t>(regs.cx) : -1;
}
uint16_t dosTicks() { return farRead<uint16_t>(0x40, 0x6C); }
void dosGiveAway() { giveAwayTimeSlice(version() >= 0x0300); }
