// What the parts of the POSIX System share: whether two infos are of one
// file, the DOS error code for a POSIX error, and the answer of a primitive
// that fails, with its reason.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_reasons.h"

namespace posix {

// The user the process runs as, asked of the system once: it never changes
// during a run. (uid_t)-1, which no process runs as, while not yet asked.
inline uid_t askedUser = static_cast<uid_t>(-1);
inline uid_t effectiveUser() {
  if (askedUser == static_cast<uid_t>(-1)) askedUser = geteuid();
  return askedUser;
}
// Makes the next effectiveUser() ask again: for a test's child process that
// has become another user.
inline void forgetEffectiveUser() { askedUser = static_cast<uid_t>(-1); }

// True when both infos are of one file: the same device and inode.
inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The DOS code for a POSIX error; otherwise is the code of the operation's
// own kind of failure (read fault, write fault, general failure).
inline uint16_t dosCodeFor(int error, uint16_t otherwise) {
  switch (error) {
    case ENOENT:
      return dosFileNotFound;
    case ENOTDIR:
      return dosPathNotFound;
    case EMFILE:
    case ENFILE:
      return dosTooManyFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case kLinkOfAnotherUser:
    case kUnsafeOwnDirectory:
    case kLeftByAnotherUser:
    case kMemoryOnly:
    case kNotRegularFile:
    case kChangedMeanwhile:
      return dosAccessDenied;
    case EBADF:
      return dosBadHandle;
    default:
      return otherwise;
  }
}

// A failure on its way out of a primitive: the DOS code it reports and the
// POSIX error behind it (0 where the program refused by itself), kept
// together so that what is done before the primitive returns (a temporary
// file removed, an old backup put back) cannot change why it failed. Code 0
// is no failure.
struct Failure {
  uint16_t code;
  int error;
};

// The failure of the POSIX error; otherwise as for dosCodeFor.
inline Failure failureOf(int error, uint16_t otherwise) {
  return {dosCodeFor(error, otherwise), error};
}

// Sets dosError to code and the failure's reason to that of code and error
// (posix_reasons.h), and returns -1, as a failed primitive does.
inline int32_t failWith(uint16_t code, int error) {
  setFailureReason(code, error);
  dosError = code;
  return -1;
}
inline int32_t failWith(Failure failure) { return failWith(failure.code, failure.error); }

// failWith for the POSIX error; otherwise as for dosCodeFor.
inline int32_t failWithError(int error, uint16_t otherwise) {
  return failWith(failureOf(error, otherwise));
}

}  // namespace posix
