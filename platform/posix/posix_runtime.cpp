// The run-time services of the POSIX platform: heap, formatted text, exit,
// and what the program does about signals.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>

#include "platform/platform.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_system.h"

namespace posix {
namespace {

const int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Cleans up after the program and lets the signal end it as it would have.
void stopOnSignal(int signal) {
  removePendingFiles();
  flushStandardConsoleForSignal();
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal);
  raise(signal);
  sigprocmask(SIG_UNBLOCK, &own, nullptr);
  // Reached only if the default action did not end the program.
  _exit(128 + signal);
}

// Set up before main, so that the whole run has them.
struct SignalHandlingAtStart {
  SignalHandlingAtStart() { installSignalHandling(); }
} signalHandlingAtStart;

}  // namespace

void installSignalHandling() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
  struct sigaction stop = {};
  stop.sa_handler = stopOnSignal;
  sigemptyset(&stop.sa_mask);
  for (int signal : kStoppingSignals) sigaddset(&stop.sa_mask, signal);
  for (int signal : kStoppingSignals) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;
    sigaction(signal, &stop, nullptr);
  }
}

}  // namespace posix

void* memAllocate(size_t size) { return malloc(size); }

void* memResize(void* block, size_t size) { return realloc(block, size); }

void memRelease(void* block) { free(block); }

int formatText(char* dest, size_t size, const char* format, va_list args) {
  return vsnprintf(dest, size, format, args);
}

// 64 KiB a transfer: the largest area file and its text are moved in a few
// hundred calls, and the two buffers stay a small part of the program's memory.
uint32_t preferredBufferSize() { return 65536; }

void exitNow(int status) {
  posix::removePendingFiles();
  _exit(status);
}

void exitProgram(int status) {
  posix::removePendingFiles();
  consoleFlush();
  posix::finishStandardConsole();
  // Not exit(): the caller may be deep inside a command whose objects still
  // use the globals that exit() would destroy under it.
  _exit(status);
}

// Objects come from the same heap as everything else, and running out of it
// ends the program in order rather than with an exception nobody catches.
void* operator new(size_t size) {
  void* block = malloc(size != 0 ? size : 1);
  if (block == nullptr) outOfMemory();
  return block;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, size_t) noexcept { free(block); }
void operator delete[](void* block, size_t) noexcept { free(block); }
// The forms that answer null are asked for by libraries linked into the
// program's tests; they come from the same heap, so that every block is
// released where it was taken.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return malloc(size != 0 ? size : 1);
}
void operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }
