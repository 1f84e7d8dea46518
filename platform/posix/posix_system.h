// What the POSIX platform's files, console and run time share beyond the
// System: the replacements still pending when the program ends or is stopped
// by a signal.
#pragma once

namespace posix {

// Removes the temporary file of every replacement still pending. Safe in a
// signal handler: it only unlinks names kept in fixed storage.
void removePendingFiles();

// Ignores SIGPIPE and SIGXFSZ (a broken pipe or a file-size limit is a failed
// write, never a silent death) and catches SIGINT, SIGTERM and SIGHUP: the
// handler removes the pending temporary files, writes out what standard output
// holds and ends the program through the signal's default action, so that the
// parent sees the signal. A signal the parent left ignored stays ignored.
// Done once; later calls do nothing.
void installSignalHandling();

}  // namespace posix
