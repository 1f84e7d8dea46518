// Moving bytes to and between POSIX descriptors, in full: the one write loop
// and the one copy loop of the POSIX System.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace posix {

// Where writeAll writes when given no position: at the descriptor's own.
constexpr off_t kAtOwnPosition = -1;

// Writes the count bytes to fd, at the position at (pwrite) or at the
// descriptor's own, going on after a part taken and after a signal (EINTR).
// The bytes written: count, or fewer with errno: ENOSPC where the system took
// none and named no error (a full disk), else that of the write that failed.
size_t writeAll(int fd, const void* bytes, size_t count, off_t at = kAtOwnPosition);

// Copies the bytes of from, from fromAt to its end (or limit bytes of them,
// when limit is not negative), to to at toAt: both descriptors end at the
// end of what was copied. The bytes copied, or -1 with errno.
int64_t copyBytes(int from, off_t fromAt, int to, off_t toAt, int64_t limit = -1);

// copyBytes to the start of to, which is then cut at the end of the copy and
// written out to the disk: to holds those bytes alone. False with errno.
bool copyOver(int from, off_t fromAt, int to, int64_t limit = -1);

// True when the files of both descriptors hold the same bytes, read from
// their starts; false too when either cannot be read.
bool sameBytes(int first, int second);
// The same for files whose sizes are known already (as fstat() told them).
bool sameBytes(int first, off_t firstSize, int second, off_t secondSize);

// Writes what the system holds of fd's file out to the disk. False with errno.
bool syncToDisk(int fd);

}  // namespace posix
