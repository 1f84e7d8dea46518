// Start-up and end of the DOS program, and the pieces of a C++ run time that
// the compiler's code calls.
#include "platform/dos/dos_runtime.h"

#include <stddef.h>

#include "platform/dos/dos_critical.h"
#include "platform/dos/dos_heap.h"
#include "platform/dos/dos_int21.h"
#include "platform/dos/dos_replace.h"
#include "platform/platform.h"

int main(int argc, char** argv);

extern "C" {
// From the linker script: where the heap begins, and the stack's size (the
// symbol's address is the value).
extern char __heap_start[];
extern char __stack_size[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();

// Called from the start-up stub with the top on the stack.
[[noreturn]] __attribute__((regparm(0))) void dosStart(uint32_t top);
// Not folded into the static constructors that call it: one copy serves them.
__attribute__((noinline)) int __cxa_atexit(void (*destructor)(void*), void* object, void* dso);
// INT 23h (int21.S), and where it goes on.
void dosBreak();
[[noreturn]] void dosBreakExit();
// 0: a break ends the program; 1: a break waits; 2: one is waiting; 3: a
// break is dropped (int21.S reads the same values).
volatile uint8_t dosBreakHeld = 0;
// INT 24h (int21.S), and the handler it passes on to (offset, then segment).
void dosCritical();
uint32_t dosCriticalPrevious;
void __cxa_pure_virtual();
void* __dso_handle = &__dso_handle;
}

namespace {

const uint8_t kBreakWaits = 1;
const uint8_t kBreakWaiting = 2;
const uint8_t kBreakDropped = 3;

const uint16_t kPspEnvironment = 0x2C;
const uint16_t kPspTailLength = 0x80;
const uint16_t kPspTail = 0x81;
const uint16_t kTailMax = 127;
// DOS keeps an environment below 32 KiB; a block that runs on beyond it has
// lost its end mark and counts as none.
const uint16_t kEnvironmentMax = 0x8000;
// 127 bytes of command tail hold at most 64 words.
const int kArgumentsMax = 64;
// The program registers four static destructors.
const int kExitEntriesMax = 8;

char tail[kTailMax + 1];
char* arguments[kArgumentsMax + 2];
char noEnvironment[1] = {0};
char* environment = noEnvironment;
char* programFile = noEnvironment;

struct ExitEntry {
  void (*destructor)(void*);
  void* object;
};
ExitEntry exitEntries[kExitEntriesMax];
int exitCount = 0;

void copyEnvironment(uint16_t psp) {
  uint16_t segment = farRead<uint16_t>(psp, kPspEnvironment);
  if (segment == 0) return;
  // The list ends at the first zero word: the NUL of its last text and one
  // more, or two NULs for an empty list, as DOS's EXEC copies it. Behind it
  // come a word with the number of texts that follow (1 since DOS 3.0) and
  // the program's full path.
  uint16_t end = 0;
  while (end < kEnvironmentMax && farRead<uint16_t>(segment, end) != 0) ++end;
  if (end >= kEnvironmentMax) return;
  uint16_t listSize = end + 2;
  uint16_t pathStart = listSize + 2;
  uint16_t pathLength = 0;
  if (farRead<uint16_t>(segment, listSize) >= 1) {
    while (pathStart + pathLength < kEnvironmentMax &&
           farRead<uint8_t>(segment, pathStart + pathLength) != 0) {
      ++pathLength;
    }
    if (pathStart + pathLength >= kEnvironmentMax) pathLength = 0;
  }
  char* copy = static_cast<char*>(memAllocate(listSize + pathLength + 1u));
  if (copy == nullptr) return;
  for (uint16_t i = 0; i < listSize; ++i) copy[i] = static_cast<char>(farRead<uint8_t>(segment, i));
  for (uint16_t i = 0; i < pathLength; ++i) {
    copy[listSize + i] = static_cast<char>(farRead<uint8_t>(segment, pathStart + i));
  }
  copy[listSize + pathLength] = '\0';
  environment = copy;
  programFile = copy + listSize;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

int splitTail(uint16_t psp) {
  uint16_t length = farRead<uint8_t>(psp, kPspTailLength);
  if (length > kTailMax) length = kTailMax;
  uint16_t used = 0;
  while (used < length) {
    char c = static_cast<char>(farRead<uint8_t>(psp, kPspTail + used));
    if (c == '\r') break;
    tail[used++] = c;
  }
  tail[used] = '\0';
  int count = 0;
  arguments[count++] = programFile;
  char* p = tail;
  while (*p != '\0') {
    if (isBlank(*p)) {
      *p++ = '\0';
      continue;
    }
    if (count <= kArgumentsMax) arguments[count++] = p;
    while (*p != '\0' && !isBlank(*p)) ++p;
  }
  arguments[count] = nullptr;
  return count;
}

void runExitEntries() {
  // A destructor may register another; it runs next.
  while (exitCount > 0) {
    ExitEntry entry = exitEntries[--exitCount];
    entry.destructor(entry.object);
  }
}

}  // namespace

const char* dosEnvironment() { return environment; }

const char* dosProgramPath() { return programFile; }

void dosStart(uint32_t top) {
  uint32_t stack = reinterpret_cast<uintptr_t>(__stack_size);
  dosHeapInit(__heap_start, reinterpret_cast<char*>(top - stack));
  DosRegs vector = {dosAx(kDosSetVector, 0x23), 0, 0,
                    static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&dosBreak)), 0, 0};
  intDos(vector);
  // The critical error handler: DOS puts the parent's back from the PSP
  // when the program ends.
  DosRegs version = {dosAx(kDosVersion), 0, 0, 0, 0, 0};
  intDos(version);
  dosCriticalInit(static_cast<uint16_t>(version.ax << 8 | version.ax >> 8));
  dosCriticalPrevious = farRead<uint32_t>(0, 0x24 * 4);
  vector = {dosAx(kDosSetVector, 0x24), 0, 0,
            static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&dosCritical)), 0, 0};
  intDos(vector);
  uint16_t psp = programSegment();
  copyEnvironment(psp);
  int argc = splitTail(psp);
  for (void (**constructor)() = __init_array_start; constructor < __init_array_end; ++constructor) {
    (*constructor)();
  }
  int status = main(argc, arguments);
  runExitEntries();
  consoleFlush();
  exitNow(status);
}

int __cxa_atexit(void (*destructor)(void*), void* object, void*) {
  if (exitCount == kExitEntriesMax) return -1;
  exitEntries[exitCount].destructor = destructor;
  exitEntries[exitCount].object = object;
  ++exitCount;
  return 0;
}

// Only a broken object can call a pure virtual operation; there is nothing
// sensible left to do.
void __cxa_pure_virtual() { exitNow(1); }

// new has no null to return: running out of heap ends the program through
// outOfMemory() (platform/out_of_memory.cpp), as a String that cannot grow
// does.
void* operator new(size_t size) {
  void* block = memAllocate(size);
  if (block == nullptr) outOfMemory();
  return block;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { memRelease(block); }
void operator delete[](void* block) noexcept { memRelease(block); }
void operator delete(void* block, size_t) noexcept { memRelease(block); }
void operator delete[](void* block, size_t) noexcept { memRelease(block); }

void dosBreakExit() { exitProgram(kBreakStatus); }

void dosHoldBreak() {
  if (dosBreakHeld != kBreakDropped) dosBreakHeld = kBreakWaits;
}

void dosReleaseBreak() {
  if (dosBreakHeld == kBreakDropped) return;
  bool waiting = dosBreakHeld == kBreakWaiting;
  dosBreakHeld = 0;
  if (waiting) dosBreakExit();
}

bool dosDropBreak() {
  if (dosBreakHeld == kBreakWaiting) return false;
  dosBreakHeld = kBreakDropped;
  return true;
}

uint32_t preferredBufferSize() { return 4096; }

void exitNow(int status) {
  dosAbandonReplacements();
  dosTerminate(status);
}

void exitProgram(int status) {
  consoleFlush();
  exitNow(status);
}
