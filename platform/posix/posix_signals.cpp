// How the program ends on POSIX: exitNow and exitProgram, and the signals
// that stop it. Either way the temporary files of the pending replacements go.
#include "platform/posix/posix_signals.h"

#include <signal.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_replace.h"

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

StoppingSignalsHeld::StoppingSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : kStoppingSignals) sigaddset(&held, signal);
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

StoppingSignalsHeld::~StoppingSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace posix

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
