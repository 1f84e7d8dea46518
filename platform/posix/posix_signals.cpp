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

// The signals that stop the program: every one whose default action ends a
// program and that can be caught, but for those of a fault in the program
// itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT), after
// which nothing it would do can be trusted. The real-time signals, whose
// numbers the system tells at run time, come with them (see
// forEachStoppingSignal). SIGPIPE and SIGXFSZ are ignored instead.
const int kStoppingSignals[] = {
    SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGPWR
    SIGPWR,
#endif
#if defined(SIGIO)
    SIGIO,
#elif defined(SIGPOLL)
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

template <typename Action>
void forEachStoppingSignal(Action action) {
  for (int signal : kStoppingSignals) action(signal);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) action(signal);
#endif
}

void addStoppingSignals(sigset_t* set) {
  forEachStoppingSignal([set](int signal) { sigaddset(set, signal); });
}

// Set once the putting in place of a file has begun: from then on the
// stopping signals stay held to the end of the run.
volatile sig_atomic_t heldToTheEnd = 0;
// How many StoppingSignalsHeld sections are open.
int heldSections = 0;

// Cleans up after the program and lets the signal end it as it would have.
void stopOnSignal(int signal) {
  removePendingFiles();
  finishStandardConsole();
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
  addStoppingSignals(&stop.sa_mask);
  // One call a signal sets the handler and tells what was there; one that
  // was ignored is ignored again at once. Held meanwhile: such a signal that
  // comes in that moment waits, and is dropped as the ignoring comes back.
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &stop.sa_mask, &previous);
  forEachStoppingSignal([&stop](int signal) {
    struct sigaction current;
    if (sigaction(signal, &stop, &current) != 0) return;
    if (current.sa_handler == SIG_IGN) sigaction(signal, &current, nullptr);
  });
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Only the outermost of nested sections changes the mask, and none does once
// the signals are held to the end: the mask already holds them.
StoppingSignalsHeld::StoppingSignalsHeld() {
  if (heldSections++ > 0 || heldToTheEnd) return;
  changed_ = true;
  sigset_t held;
  sigemptyset(&held);
  addStoppingSignals(&held);
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

StoppingSignalsHeld::~StoppingSignalsHeld() {
  --heldSections;
  if (changed_ && !heldToTheEnd) sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void holdStoppingSignalsToTheEnd() {
  if (heldToTheEnd) return;
  heldToTheEnd = 1;
  if (heldSections > 0) return;
  sigset_t held;
  sigemptyset(&held);
  addStoppingSignals(&held);
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

void letStoppingSignalsThroughAgain() {
  heldToTheEnd = 0;
  sigset_t held;
  sigemptyset(&held);
  addStoppingSignals(&held);
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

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
  // use the globals that exit() would destroy under it. A stopping signal
  // held since the putting in place is dropped with the process.
  _exit(status);
}
