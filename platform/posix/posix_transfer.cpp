// Moving bytes to and between POSIX descriptors, in full.
#include "platform/posix/posix_transfer.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

size_t writeAll(int fd, const void* bytes, size_t count, off_t at) {
  const char* next = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < count) {
    ssize_t written = at == kAtOwnPosition
                          ? ::write(fd, next + done, count - done)
                          : pwrite(fd, next + done, count - done, at + static_cast<off_t>(done));
    if (written > 0) {
      done += static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = ENOSPC;
    break;
  }
  return done;
}

int64_t copyBytes(int from, off_t fromAt, int to, off_t toAt, int64_t limit) {
  // Plain reads and writes from positions set once: each piece is one write
  // of the descriptor's own, which the drills count and stop a run at.
  if (lseek(from, fromAt, SEEK_SET) < 0 || lseek(to, toAt, SEEK_SET) < 0) return -1;
  // One buffer for every copy: the program copies one file at a time.
  static char piece[65536];
  int64_t total = 0;
  for (;;) {
    size_t want = sizeof piece;
    if (limit >= 0 && static_cast<uint64_t>(limit - total) < want) {
      want = static_cast<size_t>(limit - total);
    }
    if (want == 0) return total;
    ssize_t got = ::read(from, piece, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) return total;
    size_t count = static_cast<size_t>(got);
    if (writeAll(to, piece, count) != count) return -1;
    total += got;
  }
}

bool copyOver(int from, off_t fromAt, int to, int64_t limit) {
  int64_t count = copyBytes(from, fromAt, to, 0, limit);
  // A source shorter than the bytes it was to give is no copy of them.
  if (limit >= 0 && count >= 0 && count != limit) {
    errno = EIO;
    return false;
  }
  if (count < 0) return false;
  int result;
  do {
    result = ftruncate(to, count);
  } while (result != 0 && errno == EINTR);
  return result == 0 && syncToDisk(to);
}

bool sameBytes(int first, int second) {
  struct stat one, other;
  return fstat(first, &one) == 0 && fstat(second, &other) == 0 &&
         sameBytes(first, one.st_size, second, other.st_size);
}

bool sameBytes(int first, off_t firstSize, int second, off_t secondSize) {
  if (firstSize != secondSize) return false;
  static char mine[65536], theirs[65536];
  for (off_t at = 0; at < firstSize;) {
    ssize_t got = pread(first, mine, sizeof mine, at);
    if (got <= 0 || pread(second, theirs, static_cast<size_t>(got), at) != got ||
        memcmp(mine, theirs, static_cast<size_t>(got)) != 0) {
      return false;
    }
    at += got;
  }
  return true;
}

bool syncToDisk(int fd) {
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace posix
