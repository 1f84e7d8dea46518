// The real System of the DOS platform: the file primitives as the INT 21h
// services of the same name, the BIOS tick count read from 0040:006C, the
// calendar clock from DOS's date and time, the console over handles 1 and 2,
// and the environment and the program's own path from the block DOS handed
// over (dos_runtime.cpp).
#include "platform/dos/dos_clock.h"
#include "platform/dos/dos_console.h"
#include "platform/dos/dos_int21.h"
#include "platform/dos/dos_runtime.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace {

const uint16_t kBiosDataSegment = 0x40;
const uint16_t kBiosTickCount = 0x6C;
const int16_t kFirstFreeHandle = 5;
// Open for reading, deny none: the mode of the open that tells whether a
// name is an existing file.
const uint8_t kReadDenyNone = 0x40;

int16_t fail(uint16_t code) {
  dosError = code;
  return -1;
}

void closeHandle(uint16_t handle) {
  DosRegs r = {dosAx(kDosClose), handle, 0, 0, 0, 0};
  intDos(r);
}

// DOS hands out the lowest free handle, which is one of 0 to 4 only when the
// parent closed a standard handle. The program counts those as standard
// streams, so such a handle is duplicated until the copy lies above them.
int16_t aboveStandardHandles(uint16_t handle) {
  uint16_t low[kFirstFreeHandle];
  int lowCount = 0;
  uint16_t error = 0;
  while (handle < kFirstFreeHandle) {
    DosRegs r = {dosAx(kDosDuplicateHandle), handle, 0, 0, 0, 0};
    low[lowCount++] = handle;
    if (intDos(r)) {
      error = r.ax;
      break;
    }
    handle = r.ax;
  }
  for (int i = 0; i < lowCount; ++i) closeHandle(low[i]);
  if (error != 0) return fail(error);
  dosError = 0;
  return static_cast<int16_t>(handle);
}

// The fully qualified name DOS makes of a path, in the 128-byte buffer that
// call asks for.
bool trueName(const char* path, char* canonical) {
  DosRegs r = {dosAx(kDosTrueName), 0, 0, 0, nearOffset(path), nearOffset(canonical)};
  return !intDos(r);
}

class DosSystem final : public System {
 public:
  int16_t open(const char* path, uint8_t mode) override {
    DosRegs r = {dosAx(kDosOpen, mode), 0, 0, nearOffset(path), 0, 0};
    if (intDos(r)) return fail(r.ax);
    return aboveStandardHandles(r.ax);
  }

  int16_t create(const char* path) override {
    DosRegs r = {dosAx(kDosCreate), 0, 0, nearOffset(path), 0, 0};
    if (intDos(r)) return fail(r.ax);
    return aboveStandardHandles(r.ax);
  }

  void close(int16_t handle) override { closeHandle(static_cast<uint16_t>(handle)); }

  // Placeholder until files are replaced whole: the file itself is rewritten.
  int16_t replaceBegin(const char* path) override { return create(path); }
  bool commit(int16_t) override {
    dosError = 0;
    return true;
  }
  bool replaceFinish(int16_t handle, const char*) override {
    close(handle);
    dosError = 0;
    return true;
  }
  void replaceAbandon(int16_t handle) override { close(handle); }
  void idle() override {}

  int32_t read(int16_t handle, void* dest, uint16_t count) override {
    DosRegs r = {dosAx(kDosRead), static_cast<uint16_t>(handle), count, nearOffset(dest), 0, 0};
    if (intDos(r)) return fail(r.ax);
    dosError = 0;
    return r.ax;
  }

  int32_t write(int16_t handle, const void* src, uint16_t count) override {
    DosRegs r = {dosAx(kDosWrite), static_cast<uint16_t>(handle), count, nearOffset(src), 0, 0};
    if (intDos(r)) return fail(r.ax);
    dosError = 0;
    return r.ax;
  }

  int32_t seek(int16_t handle, int32_t offset, uint8_t whence) override {
    uint32_t bits = static_cast<uint32_t>(offset);
    DosRegs r = {dosAx(kDosSeek, whence),
                 static_cast<uint16_t>(handle),
                 static_cast<uint16_t>(bits >> 16),
                 static_cast<uint16_t>(bits),
                 0,
                 0};
    if (intDos(r)) return fail(r.ax);
    dosError = 0;
    return static_cast<int32_t>((static_cast<uint32_t>(r.dx) << 16) | r.ax);
  }

  uint32_t ticks() override { return farRead<uint32_t>(kBiosDataSegment, kBiosTickCount); }

  // Seconds since 1980 in local time. The date is read before and after the
  // time so that a reading across midnight cannot pair the old date with the
  // new time (or the reverse): the clock never steps back a day.
  int32_t seconds() override {
    for (;;) {
      DosRegs before = {dosAx(kDosGetDate), 0, 0, 0, 0, 0};
      intDos(before);
      DosRegs time = {dosAx(kDosGetTime), 0, 0, 0, 0, 0};
      intDos(time);
      DosRegs after = {dosAx(kDosGetDate), 0, 0, 0, 0, 0};
      intDos(after);
      if (before.cx != after.cx || before.dx != after.dx) continue;
      return secondsSince1980(after.cx, after.dx >> 8, after.dx & 0xFF, time.cx >> 8,
                              time.cx & 0xFF, time.dx >> 8);
    }
  }

  void consoleWrite(int stream, const void* bytes, size_t count) override {
    dosConsoleWrite(stream, bytes, count);
  }

  void consoleFlush() override { dosConsoleFlush(); }

  // A device (bit 7) that is the console's input or output (bit 0 or 1);
  // not a file, NUL or a printer.
  bool outputIsTerminal() override {
    DosRegs r = {dosAx(kDosIoctl), 1, 0, 0, 0, 0};
    return !intDos(r) && (r.dx & 0x80) != 0 && (r.dx & 0x03) != 0;
  }

  bool sameFile(const char* first, const char* second) override {
    char a[128], b[128];
    if (!trueName(first, a) || !trueName(second, b)) return false;
    for (int i = 0; a[i] == b[i]; ++i) {
      if (a[i] != 0) continue;
      // One name, and one file only when it exists.
      DosRegs r = {dosAx(kDosOpen, kReadDenyNone), 0, 0, nearOffset(first), 0, 0};
      if (intDos(r)) return false;
      closeHandle(r.ax);
      return true;
    }
    return false;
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
