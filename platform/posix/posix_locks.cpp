// flock locks between runs of the program, and what a stopped run left.
#include "platform/posix/posix_locks.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_lookup.h"

namespace posix {
namespace {

// How long a lock that another run holds is waited for.
constexpr int64_t kWaitNanoseconds = 10 * 1000000000LL;
// One tick of the PC's clock, 65536 / 1193182 seconds: the pause between tries.
constexpr long kTickNanoseconds = 54925439;

enum class Locked { yes, heldElsewhere, unsupported };

// flock without waiting, taken again when a signal breaks in. A file system
// that keeps no such locks (ENOLCK, EINVAL, EOPNOTSUPP) has none to heed.
Locked tryLock(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return Locked::yes;
  return errno == EWOULDBLOCK ? Locked::heldElsewhere : Locked::unsupported;
}

int64_t nowNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Opens the file at path to lock it: for reading, or for writing where it
// may not be read. -1 with errno.
int openToLock(const char* path, int* flags) {
  *flags = O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  int fd;
  do {
    fd = open(path, *flags);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 || errno != EACCES) return fd;
  *flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  do {
    fd = open(path, *flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int lockAsNamed(int fd, const char* path, int flags, bool shared, struct stat* lockedInfo,
                bool* named) {
  // Each try is for a new file under the name; a name that changes hands a
  // hundred times in a row is taken as held.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (tryLock(fd, shared ? LOCK_SH : LOCK_EX) == Locked::heldElsewhere) {
      close(fd);
      errno = EWOULDBLOCK;
      return -1;
    }
    struct stat locked, atName;
    if (fstat(fd, &locked) != 0) {
      int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    // A name that is gone leaves the file as it was opened.
    bool gone = stat(path, &atName) != 0;
    if (gone || sameFile(locked, atName)) {
      if (lockedInfo != nullptr) *lockedInfo = locked;
      if (named != nullptr) *named = !gone;
      return fd;
    }
    close(fd);
    do {
      fd = open(path, flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
  }
  close(fd);
  errno = EWOULDBLOCK;
  return -1;
}

bool lockForReplacing(const PathText& path, int* fd, struct stat* old, bool* existed) {
  *fd = -1;
  if (existed != nullptr) *existed = false;
  int64_t start = nowNanoseconds();
  for (;;) {
    int flags;
    int opened = openToLock(path.text(), &flags);
    if (opened < 0) return errno == ENOENT;
    struct stat info;
    bool named = false;
    int locked = lockAsNamed(opened, path.text(), flags, false, &info, &named);
    if (locked >= 0) {
      *fd = locked;
      if (old != nullptr) *old = info;
      if (existed != nullptr) *existed = named && S_ISREG(info.st_mode);
      return true;
    }
    if (errno == ENOENT) return true;
    if (errno != EWOULDBLOCK || nowNanoseconds() - start >= kWaitNanoseconds) return false;
    timespec pause = {0, kTickNanoseconds};
    nanosleep(&pause, nullptr);
    // Another run may have put a new file in place meanwhile.
    forgetLookups();
  }
}

bool lockNewFile(int fd, const PathText& name, struct stat* made) {
  if (tryLock(fd, LOCK_EX) == Locked::heldElsewhere) return false;
  struct stat own, named;
  if (made == nullptr) made = &own;
  return fstat(fd, made) == 0 && stat(name.text(), &named) == 0 && sameFile(*made, named);
}

bool removeLeftover(const PathText& path, int held) {
  struct stat named;
  if (lstat(path.text(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
  struct stat ours;
  if (held >= 0 && fstat(held, &ours) == 0 && sameFile(ours, named)) {
    return unlink(path.text()) == 0;
  }
  int fd;
  do {
    fd = open(path.text(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat opened, still;
  // Where no lock can tell, a file may be in use and stays.
  bool removed = tryLock(fd, LOCK_SH) == Locked::yes && fstat(fd, &opened) == 0 &&
                 sameFile(opened, named) && lstat(path.text(), &still) == 0 &&
                 sameFile(still, named) && unlink(path.text()) == 0;
  close(fd);
  return removed;
}

bool mayRemoveName(const PathText& path, const struct stat& info) {
  uid_t user = effectiveUser();
  if (user == 0 || info.st_uid == user) return true;
  PathText dir;
  dir.assign(path).cut(path.directoryLength());
  struct stat where;
  // What cannot be told is left to the call itself.
  if (stat(dir.directory(), &where) != 0) return true;
  return (where.st_mode & S_ISVTX) == 0 || where.st_uid == user;
}

}  // namespace posix
