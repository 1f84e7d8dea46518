// How the program ends on POSIX: by exitNow or exitProgram (platform/platform.h)
// or by a signal that stops it, each removing the temporary files of the
// replacements still pending.
#pragma once

#include <signal.h>

namespace posix {

// Ignores SIGPIPE and SIGXFSZ (a broken pipe or a file-size limit is a failed
// write, never a silent death) and catches the stopping signals: every signal
// whose default action ends a program and that can be caught, other than
// those of a fault in the program: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM,
// SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR, SIGIO, SIGSTKFLT
// where the system has it, and the real-time signals. The handler removes
// the pending temporary files, writes out what standard output holds and ends
// the program through the signal's default action, so that the parent sees
// the signal. A signal the parent left ignored stays ignored. Done once,
// before main; later calls do nothing.
void installSignalHandling();

// Holds the stopping signals back from here to the end of the run: one that
// comes meanwhile is never delivered, and the process ends as it would have,
// with its own status. Called as the first file of the run begins to go into
// place, so that a status of 128 + a signal's number always means that the
// files are as they were.
void holdStoppingSignalsToTheEnd();

// Undoes holdStoppingSignalsToTheEnd, delivering what it held: for tests,
// which put many files in place in one process.
void letStoppingSignalsThroughAgain();

// Holds the stopping signals back for its lifetime, so that their handler
// sees what it cleans up either before or after a change; those held to the
// end of the run stay held.
class StoppingSignalsHeld {
 public:
  StoppingSignalsHeld();
  ~StoppingSignalsHeld();
  StoppingSignalsHeld(const StoppingSignalsHeld&) = delete;
  StoppingSignalsHeld& operator=(const StoppingSignalsHeld&) = delete;

 private:
  // This section held the signals (it is the outermost) and puts the mask
  // back as it found it.
  bool changed_ = false;
  sigset_t previous_;
};

}  // namespace posix
