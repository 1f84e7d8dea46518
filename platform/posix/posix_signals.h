// How the program ends on POSIX: by exitNow or exitProgram (platform/platform.h)
// or by a signal that stops it, each removing the temporary files of the
// replacements still pending.
#pragma once

#include <signal.h>

namespace posix {

// Ignores SIGPIPE and SIGXFSZ (a broken pipe or a file-size limit is a failed
// write, never a silent death) and catches SIGINT, SIGTERM and SIGHUP: the
// handler removes the pending temporary files, writes out what standard output
// holds and ends the program through the signal's default action, so that the
// parent sees the signal. A signal the parent left ignored stays ignored.
// Done once, before main; later calls do nothing.
void installSignalHandling();

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime, so that their
// handler sees what it cleans up either before or after a change.
class StoppingSignalsHeld {
 public:
  StoppingSignalsHeld();
  ~StoppingSignalsHeld();
  StoppingSignalsHeld(const StoppingSignalsHeld&) = delete;
  StoppingSignalsHeld& operator=(const StoppingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace posix
