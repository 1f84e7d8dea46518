// The real System of the POSIX platform: DOS file services over POSIX files,
// with DOS names (either separator, any letter case), DOS handles and DOS
// error codes; the BIOS tick count and the calendar clock; the console; the
// environment and the program's own path.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_console.h"
#include "platform/system.h"

namespace {

// DOS answers an access code other than 0, 1 and 2 with "invalid access code".
constexpr uint16_t kInvalidAccess = 12;
// Handles 0 to 4 are the standard ones of DOS, and a handle is a signed
// 16-bit word.
constexpr int kFirstHandle = 5;
constexpr int kLastHandle = INT16_MAX;
// The largest position a 32-bit DOS file pointer reports.
constexpr off_t kLastPosition = INT32_MAX;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char foldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalIgnoringCase(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

// The DOS code for a POSIX error; otherwise is the code of the operation's
// own kind of failure (read fault, write fault, general failure).
uint16_t dosCode(int error, uint16_t otherwise) {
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

// EBADF also comes from a transfer against the handle's direction, which DOS
// refuses as access denied.
uint16_t transferCode(int fd, int error, uint16_t otherwise) {
  if (error == EBADF && fcntl(fd, F_GETFL) != -1) return dosAccessDenied;
  return dosCode(error, otherwise);
}

int32_t fail(uint16_t code) {
  dosError = code;
  return -1;
}

// The name in directory dir (a POSIX path ending in '/', or empty for the
// working directory) that equals name[0, length) without regard to ASCII
// letter case, the first in byte order when several do; empty when none does
// or the directory cannot be listed.
std::string findIgnoringCase(const std::string& dir, const char* name, size_t length) {
  std::string best;
  DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return best;
  while (dirent* entry = readdir(listing)) {
    if (strlen(entry->d_name) != length) continue;
    if (!equalIgnoringCase(entry->d_name, name, length)) continue;
    if (best.empty() || strcmp(entry->d_name, best.c_str()) < 0) best = entry->d_name;
  }
  closedir(listing);
  return best;
}

// A DOS path turned into the POSIX path of what it names.
struct Lookup {
  std::string path;
  // The final name exists; otherwise path ends in that name as given.
  bool found = false;
  // 0, or the DOS code of the failure.
  uint16_t error = 0;
};

Lookup lookUp(const char* dosPath) {
  Lookup result;
  if (dosPath == nullptr) dosPath = "";
  if (isAsciiLetter(dosPath[0]) && dosPath[1] == ':') {
    result.error = dosPathNotFound;
    return result;
  }
  if (dosPath[0] == '\0') {
    result.error = dosFileNotFound;
    return result;
  }
  const char* next = dosPath;
  if (isSeparator(*next)) result.path = "/";
  while (isSeparator(*next)) ++next;
  if (*next == '\0') {
    result.found = true;  // the root directory
    return result;
  }
  while (*next != '\0') {
    const char* name = next;
    while (*next != '\0' && !isSeparator(*next)) ++next;
    size_t length = static_cast<size_t>(next - name);
    while (isSeparator(*next)) ++next;
    // A name behind a separator, even a trailing one, has to be a directory.
    bool last = *next == '\0' && !isSeparator(next[-1]);

    std::string candidate = result.path;
    candidate.append(name, length);
    struct stat info;
    int error = 0;
    if (stat(candidate.c_str(), &info) != 0) {
      error = errno;
      if (error == ENOENT) {
        std::string match = findIgnoringCase(result.path, name, length);
        if (!match.empty()) {
          candidate = result.path + match;
          error = stat(candidate.c_str(), &info) == 0 ? 0 : errno;
        }
      }
    }
    if (error == ENOENT && last) {
      result.path = candidate;
      return result;
    }
    if (error != 0) {
      result.error =
          error == ENOENT ? uint16_t{dosPathNotFound} : dosCode(error, dosGeneralFailure);
      return result;
    }
    if (last) {
      result.path = candidate;
      result.found = true;
      return result;
    }
    if (!S_ISDIR(info.st_mode)) {
      result.error = dosPathNotFound;
      return result;
    }
    result.path = candidate + "/";
  }
  // Only a path ending in separators gets here: it names the directory.
  result.found = true;
  return result;
}

// A DOS path as a message shows it: the names the lookup follows, one '/'
// for each run of separators and none at the end, each name that exists
// spelled as the lookup finds it on the disk (the exact name, else the first
// match without regard to case), the names from the first one not found on as
// given. A relative path stays relative; '.', '..' and links stay as written.
// A path with a drive letter is looked up nowhere and only gets its '/'s.
std::string shownPath(const char* dosPath) {
  if (dosPath == nullptr) dosPath = "";
  bool looking = !(isAsciiLetter(dosPath[0]) && dosPath[1] == ':');
  std::string shown;
  const char* next = dosPath;
  if (isSeparator(*next)) shown = "/";
  while (isSeparator(*next)) ++next;
  // The POSIX directory the next name is looked up in, ending in '/' or empty.
  std::string dir = shown;
  bool first = true;
  while (*next != '\0') {
    const char* name = next;
    while (*next != '\0' && !isSeparator(*next)) ++next;
    size_t length = static_cast<size_t>(next - name);
    while (isSeparator(*next)) ++next;
    std::string spelled(name, length);
    if (looking) {
      struct stat info;
      bool found = stat((dir + spelled).c_str(), &info) == 0;
      if (!found && errno == ENOENT) {
        std::string match = findIgnoringCase(dir, name, length);
        if (!match.empty()) {
          spelled = match;
          found = stat((dir + spelled).c_str(), &info) == 0;
        }
      }
      // Nothing lies below a name that is missing or no directory.
      looking = found && S_ISDIR(info.st_mode);
      dir += spelled + "/";
    }
    if (!first) shown += '/';
    shown += spelled;
    first = false;
  }
  return shown;
}

// Makes a new descriptor a DOS handle: above the standard handles and within
// a signed 16-bit word. Closes fd and fails when it cannot.
int16_t toHandle(int fd, bool noInherit) {
  if (fd < kFirstHandle) {
    int moved = fcntl(fd, noInherit ? F_DUPFD_CLOEXEC : F_DUPFD, kFirstHandle);
    int error = errno;
    close(fd);
    if (moved < 0) return static_cast<int16_t>(fail(dosCode(error, dosGeneralFailure)));
    fd = moved;
  }
  if (fd > kLastHandle) {
    close(fd);
    return static_cast<int16_t>(fail(dosTooManyFiles));
  }
  dosError = 0;
  return static_cast<int16_t>(fd);
}

// Opens the file a DOS path names, refusing directories as DOS does.
int16_t openFile(const char* dosPath, int flags, bool create) {
  Lookup lookup = lookUp(dosPath);
  if (lookup.error != 0) return static_cast<int16_t>(fail(lookup.error));
  if (!lookup.found && !create) return static_cast<int16_t>(fail(dosFileNotFound));
  int fd;
  do {
    fd = open(lookup.path.c_str(), flags | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return static_cast<int16_t>(fail(dosCode(errno, dosGeneralFailure)));
  struct stat info;
  uint16_t refused = 0;
  if (fstat(fd, &info) != 0) {
    refused = dosCode(errno, dosGeneralFailure);
  } else if (S_ISDIR(info.st_mode)) {
    refused = dosAccessDenied;
  }
  if (refused != 0) {
    close(fd);
    return static_cast<int16_t>(fail(refused));
  }
  return toHandle(fd, (flags & O_CLOEXEC) != 0);
}

// The number of bytes a transfer of count bytes may move from the handle's
// position without passing the last position a DOS file pointer reports.
// Handles without a position (pipes, terminals) have no such limit.
size_t transferRoom(int fd, size_t count, off_t* position) {
  *position = lseek(fd, 0, SEEK_CUR);
  if (*position < 0) return count;
  if (*position >= kLastPosition) return 0;
  off_t room = kLastPosition - *position;
  return room < static_cast<off_t>(count) ? static_cast<size_t>(room) : count;
}

// The zero-length write of DOS: the file ends at the handle's position.
int32_t cutAtPosition(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return fail(dosCode(errno, dosWriteFault));
  if (!S_ISREG(info.st_mode)) {
    // A device or a pipe has no length to set.
    dosError = 0;
    return 0;
  }
  if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) return fail(dosAccessDenied);
  off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0) return fail(dosCode(errno, dosWriteFault));
  int result;
  do {
    result = ftruncate(fd, position);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return fail(dosCode(errno, dosWriteFault));
  dosError = 0;
  return 0;
}

class PosixSystem : public System {
 public:
  int16_t open(const char* path, uint8_t mode) override {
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
        return static_cast<int16_t>(fail(kInvalidAccess));
    }
    // The share bits need no work: POSIX locks nothing unless asked, so every
    // open behaves as deny-none.
    if ((mode & 0x80) != 0) flags |= O_CLOEXEC;
    return openFile(path, flags, false);
  }

  int16_t create(const char* path) override {
    return openFile(path, O_RDWR | O_CREAT | O_TRUNC, true);
  }

  void close(int16_t handle) override {
    if (handle >= 0) ::close(handle);
  }

  // Placeholder until files are replaced whole: the file itself is rewritten.
  int16_t replaceBegin(const char* path) override { return create(path); }
  bool commit(int16_t) override {
    dosError = 0;
    return true;
  }
  bool replaceFinish(int16_t handle, const char*) override {
    close(handle);
    dosError = 0;
    return true;
  }
  void replaceAbandon(int16_t handle) override { close(handle); }
  void idle() override {}

  int32_t read(int16_t handle, void* dest, uint16_t count) override {
    off_t position;
    size_t room = transferRoom(handle, count, &position);
    if (room == 0 && count > 0) {
      // Data beyond the last 32-bit position cannot be read; the end of the
      // file is no failure.
      struct stat info;
      if (fstat(handle, &info) == 0 && info.st_size <= position) {
        dosError = 0;
        return 0;
      }
      return fail(dosReadFault);
    }
    ssize_t got;
    do {
      got = ::read(handle, dest, room);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail(transferCode(handle, errno, dosReadFault));
    dosError = 0;
    return static_cast<int32_t>(got);
  }

  int32_t write(int16_t handle, const void* src, uint16_t count) override {
    if (count == 0) return cutAtPosition(handle);
    off_t position;
    size_t room = transferRoom(handle, count, &position);
    const char* bytes = static_cast<const char*>(src);
    size_t done = 0;
    while (done < room) {
      ssize_t written = ::write(handle, bytes + done, room - done);
      if (written > 0) {
        done += static_cast<size_t>(written);
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      // A full disk stores what it can and reports no error, as on DOS.
      if (written == 0 || errno == ENOSPC || errno == EDQUOT) break;
      return fail(transferCode(handle, errno, dosWriteFault));
    }
    dosError = 0;
    return static_cast<int32_t>(done);
  }

  int32_t seek(int16_t handle, int32_t offset, uint8_t whence) override {
    if (whence > 2) return fail(dosGeneralFailure);
    // An absolute move needs no position to go back to: it either lands or
    // leaves the handle where it stood. It is the buffered file's every move.
    if (whence == 0) {
      if (offset < 0) return fail(dosGeneralFailure);
      if (lseek(handle, offset, SEEK_SET) < 0) return fail(dosCode(errno, dosGeneralFailure));
      dosError = 0;
      return offset;
    }
    off_t current = lseek(handle, 0, SEEK_CUR);
    if (current < 0) return fail(dosCode(errno, dosGeneralFailure));
    off_t base = current;
    if (whence == 2) {
      base = lseek(handle, 0, SEEK_END);
      if (base < 0) return fail(dosCode(errno, dosGeneralFailure));
      // Seen through 32-bit positions, a longer file ends at the last one.
      if (base > kLastPosition) base = kLastPosition;
    }
    int64_t target = static_cast<int64_t>(base) + offset;
    if (target < 0 || target > kLastPosition) {
      lseek(handle, current, SEEK_SET);
      return fail(dosGeneralFailure);
    }
    if (lseek(handle, static_cast<off_t>(target), SEEK_SET) < 0) {
      int error = errno;
      lseek(handle, current, SEEK_SET);
      return fail(dosCode(error, dosGeneralFailure));
    }
    dosError = 0;
    return static_cast<int32_t>(target);
  }

  uint32_t ticks() override {
    // The BIOS timer divides the 1193182 Hz clock of the PC by 65536. Whole
    // seconds and the rest are scaled apart so that no product overflows;
    // the count keeps its low 32 bits and wraps like the BIOS's own.
    constexpr uint64_t kClockHz = 1193182;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t cycles = static_cast<uint64_t>(now.tv_sec) * kClockHz +
                      static_cast<uint64_t>(now.tv_nsec) * kClockHz / 1000000000u;
    return static_cast<uint32_t>(cycles / 65536);
  }

  int32_t seconds() override { return static_cast<int32_t>(static_cast<uint32_t>(time(nullptr))); }

  void consoleWrite(int stream, const void* bytes, size_t count) override {
    posix::standardConsole().write(stream, bytes, count);
  }

  void consoleFlush() override { posix::standardConsole().flush(); }

  bool outputIsTerminal() override { return isatty(STDOUT_FILENO) == 1; }

  bool sameFile(const char* first, const char* second) override {
    Lookup a = lookUp(first), b = lookUp(second);
    struct stat infoA, infoB;
    return a.error == 0 && a.found && b.error == 0 && b.found &&
           stat(a.path.c_str(), &infoA) == 0 && stat(b.path.c_str(), &infoB) == 0 &&
           infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
  }

  const char* shownName(const char* path) override {
    // Never destroyed: a message may come from a destructor at exit.
    static std::string& shown = *new std::string;
    shown = shownPath(path);
    return shown.c_str();
  }

  const char* environmentValue(const char* name) override { return getenv(name); }

  const char* programPath(const char* argv0) override {
    // PATH_MAX is what the system itself resolves; a link text that fills the
    // whole buffer may have been cut, and a cut path is no path.
    static char path[PATH_MAX + 1];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length > 0 && static_cast<size_t>(length) < sizeof path) {
      path[length] = '\0';
      return path;
    }
    return argv0 != nullptr ? argv0 : "";
  }
};

PosixSystem posixSystem;

}  // namespace

System* installedSystem = &posixSystem;

System* realSystem() { return &posixSystem; }
