// What the parts of the POSIX System share: the DOS error code for a POSIX
// error, and the answer of a primitive that fails.
#pragma once

#include <errno.h>
#include <stdint.h>

#include "platform/platform.h"

namespace posix {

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
      return dosAccessDenied;
    case EBADF:
      return dosBadHandle;
    default:
      return otherwise;
  }
}

// Sets dosError to code and returns -1, as a failed primitive does.
inline int32_t failWith(uint16_t code) {
  dosError = code;
  return -1;
}

}  // namespace posix
