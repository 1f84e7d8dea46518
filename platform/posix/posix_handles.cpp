// DOS file handles over POSIX descriptors. Every transfer and move is one
// system call in the usual case; the buffered file above knows where its
// handle stands and asks for no move that would not change it.
#include "platform/posix/posix_handles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_locks.h"
#include "platform/posix/posix_lookup.h"
#include "platform/posix/posix_transfer.h"

namespace posix {
namespace {

// DOS answers an access code other than 0, 1 and 2 with "invalid access code".
constexpr uint16_t kInvalidAccess = 12;
// A handle is a signed 16-bit word.
constexpr int kLastHandle = INT16_MAX;
// The largest position a 32-bit DOS file pointer reports.
constexpr off_t kLastPosition = INT32_MAX;

// EBADF also comes from a transfer against the handle's direction, which DOS
// refuses as access denied.
int32_t failedTransfer(int fd, int error, uint16_t otherwise) {
  if (error == EBADF && fcntl(fd, F_GETFL) != -1) return failWith(dosAccessDenied, EBADF);
  return failWithError(error, otherwise);
}

// Handles that an open found to be of regular files, as its fstat() told,
// until closeHandle: readsAgain asks the system of no other.
constexpr int kNotedRegular = 8;
int16_t regularHandles[kNotedRegular] = {-1, -1, -1, -1, -1, -1, -1, -1};

void noteRegular(int16_t handle) {
  for (int16_t& noted : regularHandles) {
    if (noted < 0) {
      noted = handle;
      return;
    }
  }
}

bool notedRegular(int16_t handle) {
  for (int16_t noted : regularHandles) {
    if (noted == handle) return true;
  }
  return false;
}

void forgetRegular(int16_t handle) {
  for (int16_t& noted : regularHandles) {
    if (noted == handle) noted = -1;
  }
}

// Opens the file a DOS path names, refusing directories as DOS does; held:
// with a shared lock (dosOpenHeld). A file read so (a board's own file, which
// no run reads as its text) is read only where it is a regular file: opened
// without waiting, so that a FIFO under its name holds no run up for ever.
int16_t openDosPath(const char* dosPath, int flags, bool create, bool held = false) {
  Lookup lookup;
  lookUpDosPath(dosPath, &lookup);
  if (lookup.error != 0) return static_cast<int16_t>(failWith(lookup.error, lookup.posixError));
  if (!lookup.found && !create) return static_cast<int16_t>(failWith(dosFileNotFound, ENOENT));
  bool boardFile = held && (flags & O_ACCMODE) == O_RDONLY;
  if (boardFile) flags |= O_NONBLOCK;
  int fd;
  do {
    fd = open(lookup.path.text(), flags | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // The directory exists: a new name can be missing only where a link
    // leads into a directory that does not.
    if (create && errno == ENOENT) return static_cast<int16_t>(failWith(dosPathNotFound, ENOENT));
    return static_cast<int16_t>(failWithError(errno, dosGeneralFailure));
  }
  // The lock told what the file is; an open without one asks.
  struct stat info;
  bool stated = false;
  if (held) {
    fd = lockAsNamed(fd, lookup.path.text(), flags | O_NOCTTY, true, &info);
    if (fd < 0) {
      if (errno == EWOULDBLOCK) return static_cast<int16_t>(failWith(dosLockViolation, errno));
      return static_cast<int16_t>(failWithError(errno, dosGeneralFailure));
    }
    stated = true;
  }
  Failure refused = {0, 0};
  if (!stated && fstat(fd, &info) != 0) {
    refused = failureOf(errno, dosGeneralFailure);
  } else if (S_ISDIR(info.st_mode)) {
    refused = {dosAccessDenied, EISDIR};
  } else if (boardFile && !S_ISREG(info.st_mode)) {
    refused = {dosAccessDenied, kNotRegularFile};
  }
  if (refused.code != 0) {
    close(fd);
    return static_cast<int16_t>(failWith(refused));
  }
  int16_t handle = asDosHandle(fd, (flags & O_CLOEXEC) != 0);
  if (handle >= 0 && S_ISREG(info.st_mode)) noteRegular(handle);
  return handle;
}

// The zero-length write of DOS: the file ends at the handle's position. A
// device or a pipe has no length to set, and that is no failure.
int32_t cutAtHandlePosition(int fd) {
  off_t position = lseek(fd, 0, SEEK_CUR);
  int result = -1;
  if (position >= 0) {
    do {
      result = ftruncate(fd, position);
    } while (result != 0 && errno == EINTR);
  }
  if (result == 0) {
    dosError = 0;
    return 0;
  }
  // Why it failed: no position, no regular file, or no writing allowed.
  int error = errno;
  struct stat info;
  if (fstat(fd, &info) != 0) return failWithError(errno, dosWriteFault);
  if (!S_ISREG(info.st_mode)) {
    dosError = 0;
    return 0;
  }
  if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) return failWith(dosAccessDenied, EBADF);
  return failWithError(error, dosWriteFault);
}

int32_t failedMove() { return failWithError(errno, dosGeneralFailure); }

// A move the program refuses: one to no position at all (EINVAL), or to one
// beyond the 32-bit positions of DOS (EFBIG, the file is too large for them).
int32_t refusedMove(int error) { return failWith(dosGeneralFailure, error); }

}  // namespace

int16_t asDosHandle(int fd, bool noInherit) {
  if (fd < kFirstHandle) {
    int above = fcntl(fd, noInherit ? F_DUPFD_CLOEXEC : F_DUPFD, kFirstHandle);
    // EINVAL: the open-file limit leaves no descriptor from kFirstHandle up.
    int error = errno == EINVAL ? EMFILE : errno;
    close(fd);
    if (above < 0) return static_cast<int16_t>(failWithError(error, dosGeneralFailure));
    fd = above;
  }
  if (fd > kLastHandle) {
    close(fd);
    return static_cast<int16_t>(failWith(dosTooManyFiles, EMFILE));
  }
  dosError = 0;
  return static_cast<int16_t>(fd);
}

int16_t openHandle(const char* dosPath, uint8_t mode) {
  int flags;
  switch (mode & 0x03) {
    case 0:
      flags = O_RDONLY;
      break;
    case 1:
      flags = O_WRONLY;
      break;
    case 2:
      flags = O_RDWR;
      break;
    default:
      return static_cast<int16_t>(failWith(kInvalidAccess, EINVAL));
  }
  // The share bits need no work: POSIX locks nothing unless asked, so every
  // open behaves as deny-none.
  if ((mode & 0x80) != 0) flags |= O_CLOEXEC;
  return openDosPath(dosPath, flags, false, (mode & dosOpenHeld) != 0);
}

int16_t createHandle(const char* dosPath) {
  return openDosPath(dosPath, O_RDWR | O_CREAT | O_TRUNC, true);
}

int32_t fileLength(const char* dosPath) {
  Lookup lookup;
  lookUpDosPath(dosPath, &lookup);
  if (lookup.error != 0) return failWith(lookup.error, lookup.posixError);
  if (!lookup.found) return failWith(dosFileNotFound, ENOENT);
  if (!lookup.stated && stat(lookup.path.text(), &lookup.info) != 0) {
    return failWithError(errno, dosGeneralFailure);
  }
  // As dosOpen refuses it.
  if (S_ISDIR(lookup.info.st_mode)) return failWith(dosAccessDenied, EISDIR);
  dosError = 0;
  off_t size = lookup.info.st_size;
  return static_cast<int32_t>(size < kLastPosition ? size : kLastPosition);
}

bool readsAgain(int16_t handle) {
  if (notedRegular(handle)) return true;
  struct stat info;
  return fstat(handle, &info) == 0 && S_ISREG(info.st_mode);
}

int32_t regularLength(int16_t handle) {
  struct stat info;
  if (fstat(handle, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > INT32_MAX) return -1;
  dosError = 0;
  return static_cast<int32_t>(info.st_size);
}

void closeHandle(int16_t handle) {
  if (handle < 0) return;
  forgetRegular(handle);
  close(handle);
}

int32_t readHandle(int16_t handle, void* dest, uint32_t count) {
  ssize_t got;
  do {
    got = read(handle, dest, count);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failedTransfer(handle, errno, dosReadFault);
  dosError = 0;
  return static_cast<int32_t>(got);
}

int32_t writeHandle(int16_t handle, const void* src, uint32_t count) {
  if (count == 0) return cutAtHandlePosition(handle);
  // One call stores everything but on a full disk, or in a pipe that takes
  // part of the bytes before a signal comes.
  size_t done = writeAll(handle, src, count);
  if (done < count) {
    // A full disk stores what it can and reports no error, as on DOS; the
    // reason says why the write came out short.
    if (errno != ENOSPC && errno != EDQUOT) return failedTransfer(handle, errno, dosWriteFault);
    setFailureReason(dosDiskFull, errno);
  }
  dosError = 0;
  return static_cast<int32_t>(done);
}

// Every move lands within the 32-bit positions of DOS, 0 to 2^31 - 1, or is
// refused with the handle where it stood.
int32_t seekHandle(int16_t handle, int32_t offset, uint8_t whence) {
  if (whence > 2) return refusedMove(EINVAL);
  if (whence == 0) {
    if (offset < 0) return refusedMove(EINVAL);
    if (lseek(handle, offset, SEEK_SET) < 0) return failedMove();
    dosError = 0;
    return offset;
  }
  if (whence == 1) {
    // The system refuses a move before the start; one beyond the last
    // position is taken back.
    off_t at = lseek(handle, offset, SEEK_CUR);
    if (at < 0) return failedMove();
    if (at > kLastPosition) {
      if (offset != 0) lseek(handle, at - offset, SEEK_SET);
      return refusedMove(EFBIG);
    }
    dosError = 0;
    return static_cast<int32_t>(at);
  }
  // Seen through 32-bit positions, a longer file ends at the last one.
  if (offset == 0) {
    off_t end = lseek(handle, 0, SEEK_END);
    if (end < 0) return failedMove();
    if (end > kLastPosition) {
      end = kLastPosition;
      if (lseek(handle, end, SEEK_SET) < 0) return failedMove();
    }
    dosError = 0;
    return static_cast<int32_t>(end);
  }
  struct stat info;
  if (fstat(handle, &info) != 0) return failedMove();
  off_t end = info.st_size < kLastPosition ? info.st_size : kLastPosition;
  int64_t target = static_cast<int64_t>(end) + offset;
  if (target < 0) return refusedMove(EINVAL);
  if (target > kLastPosition) return refusedMove(EFBIG);
  if (lseek(handle, static_cast<off_t>(target), SEEK_SET) < 0) return failedMove();
  dosError = 0;
  return static_cast<int32_t>(target);
}

}  // namespace posix
