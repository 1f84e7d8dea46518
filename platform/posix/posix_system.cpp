// The real System of the POSIX platform: DOS file services over POSIX files,
// with DOS names (either separator, any letter case), DOS handles and DOS
// error codes; the BIOS tick count and the calendar clock; the console; the
// environment and the program's own path.
#include "platform/posix/posix_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

// A POSIX path built piece by piece in a buffer of its own, as long as the
// system takes one (PATH_MAX bytes with the closing zero). A path that would
// be longer keeps what fits and is marked too long: the system would refuse
// it (ENAMETOOLONG) and so does the program, before asking.
class PathText {
 public:
  PathText() { text_[0] = '\0'; }
  PathText(const PathText&) = delete;
  PathText& operator=(const PathText&) = delete;

  const char* text() const { return text_; }
  // The path to give the system for a directory: "." for the working one.
  const char* directory() const { return length_ == 0 ? "." : text_; }
  size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  bool tooLong() const { return tooLong_; }

  PathText& clear() {
    length_ = 0;
    text_[0] = '\0';
    tooLong_ = false;
    return *this;
  }
  PathText& append(const char* bytes, size_t count) {
    size_t room = sizeof text_ - 1 - length_;
    if (count > room) {
      tooLong_ = true;
      count = room;
    }
    memcpy(text_ + length_, bytes, count);
    length_ += count;
    text_[length_] = '\0';
    return *this;
  }
  PathText& append(const char* text) { return append(text, strlen(text)); }
  PathText& append(const PathText& other) {
    if (other.tooLong_) tooLong_ = true;
    return append(other.text_, other.length_);
  }
  PathText& assign(const PathText& other) { return clear().append(other); }
  PathText& assign(const char* text) { return clear().append(text); }
  // Keeps the first length bytes.
  PathText& cut(size_t length) {
    if (length < length_) {
      length_ = length;
      text_[length_] = '\0';
    }
    return *this;
  }
  // The length of the directory part, with its '/' (0 for a bare name).
  size_t directoryLength() const {
    size_t at = length_;
    while (at > 0 && text_[at - 1] != '/') --at;
    return at;
  }
  // The final name.
  const char* name() const { return text_ + directoryLength(); }

  bool operator==(const PathText& other) const {
    return length_ == other.length_ && memcmp(text_, other.text_, length_) == 0;
  }
  bool operator!=(const PathText& other) const { return !(*this == other); }

 private:
  char text_[PATH_MAX];
  size_t length_ = 0;
  bool tooLong_ = false;
};

// False, with errno as the system would set it, for a path too long to give it.
bool fits(const PathText& path) {
  if (!path.tooLong()) return true;
  errno = ENAMETOOLONG;
  return false;
}

// The name in directory dir (a POSIX path ending in '/', or empty for the
// working directory) that equals name[0, length) without regard to ASCII
// letter case, the first in byte order when several do, into best (room for
// NAME_MAX + 1 bytes); false when none does or the directory cannot be listed.
bool findIgnoringCase(const PathText& dir, const char* name, size_t length, char* best) {
  bool found = false;
  if (length > NAME_MAX) return false;
  DIR* listing = opendir(dir.directory());
  if (listing == nullptr) return false;
  while (dirent* entry = readdir(listing)) {
    if (strlen(entry->d_name) != length) continue;
    if (!equalIgnoringCase(entry->d_name, name, length)) continue;
    if (!found || strcmp(entry->d_name, best) < 0) {
      memcpy(best, entry->d_name, length + 1);
      found = true;
    }
  }
  closedir(listing);
  return found;
}

// A DOS path turned into the POSIX path of what it names.
struct Lookup {
  PathText path;
  // The final name exists; otherwise path ends in that name as given.
  bool found = false;
  // What stat() told of it, when the lookup asked (stated).
  bool stated = false;
  struct stat info;
  // 0, or the DOS code of the failure.
  uint16_t error = 0;
};

void lookUpPath(const char* dosPath, Lookup* result) {
  if (dosPath == nullptr) dosPath = "";
  if (isAsciiLetter(dosPath[0]) && dosPath[1] == ':') {
    result->error = dosPathNotFound;
    return;
  }
  if (dosPath[0] == '\0') {
    result->error = dosFileNotFound;
    return;
  }
  const char* next = dosPath;
  if (isSeparator(*next)) result->path.assign("/");
  while (isSeparator(*next)) ++next;
  if (*next == '\0') {
    result->found = true;  // the root directory
    return;
  }
  PathText candidate;
  while (*next != '\0') {
    const char* name = next;
    while (*next != '\0' && !isSeparator(*next)) ++next;
    size_t length = static_cast<size_t>(next - name);
    while (isSeparator(*next)) ++next;
    // A name behind a separator, even a trailing one, has to be a directory.
    bool last = *next == '\0' && !isSeparator(next[-1]);

    candidate.assign(result->path).append(name, length);
    struct stat info;
    int error = 0;
    if (!fits(candidate) || stat(candidate.text(), &info) != 0) {
      error = errno;
      char match[NAME_MAX + 1];
      if (error == ENOENT && findIgnoringCase(result->path, name, length, match)) {
        candidate.assign(result->path).append(match, length);
        error = stat(candidate.text(), &info) == 0 ? 0 : errno;
      }
    }
    if (error == ENOENT && last) {
      result->path.assign(candidate);
      return;
    }
    if (error != 0) {
      result->error =
          error == ENOENT ? uint16_t{dosPathNotFound} : dosCode(error, dosGeneralFailure);
      return;
    }
    if (last) {
      result->path.assign(candidate);
      result->found = true;
      result->stated = true;
      result->info = info;
      return;
    }
    if (!S_ISDIR(info.st_mode)) {
      result->error = dosPathNotFound;
      return;
    }
    result->path.assign(candidate).append("/");
    result->info = info;
  }
  // Only a path ending in separators gets here: it names the directory.
  result->found = true;
  result->stated = true;
}

void lookUp(const char* dosPath, Lookup* result) {
  lookUpPath(dosPath, result);
  // A path the system would refuse as too long is refused as it would be.
  if (result->error == 0 && result->path.tooLong()) {
    result->error = dosCode(ENAMETOOLONG, dosGeneralFailure);
  }
}

// A DOS path as a message shows it, into shown (room for as many bytes as
// the path has, and its zero): the names the lookup follows, one '/' for each
// run of separators and none at the end, each name that exists spelled as the
// lookup finds it on the disk (the exact name, else the first match without
// regard to case), the names from the first one not found on as given. A
// relative path stays relative; '.', '..' and links stay as written. A path
// with a drive letter is looked up nowhere and only gets its '/'s.
void shownPath(const char* dosPath, char* shown) {
  if (dosPath == nullptr) dosPath = "";
  bool looking = !(isAsciiLetter(dosPath[0]) && dosPath[1] == ':');
  size_t at = 0;
  const char* next = dosPath;
  // The POSIX directory the next name is looked up in, ending in '/' or empty.
  PathText dir;
  if (isSeparator(*next)) {
    shown[at++] = '/';
    dir.assign("/");
  }
  while (isSeparator(*next)) ++next;
  PathText probe;
  char match[NAME_MAX + 1];
  bool first = true;
  while (*next != '\0') {
    const char* name = next;
    while (*next != '\0' && !isSeparator(*next)) ++next;
    size_t length = static_cast<size_t>(next - name);
    while (isSeparator(*next)) ++next;
    const char* spelled = name;
    if (looking) {
      struct stat info;
      probe.assign(dir).append(name, length);
      bool found = fits(probe) && stat(probe.text(), &info) == 0;
      if (!found && errno == ENOENT && findIgnoringCase(dir, name, length, match)) {
        spelled = match;
        probe.assign(dir).append(match, length);
        found = stat(probe.text(), &info) == 0;
      }
      // Nothing lies below a name that is missing or no directory.
      looking = found && S_ISDIR(info.st_mode);
      dir.assign(probe).append("/");
    }
    if (!first) shown[at++] = '/';
    memcpy(shown + at, spelled, length);
    at += length;
    first = false;
  }
  shown[at] = '\0';
}

// What the program knows of each handle's position, so that a transfer costs
// one system call and not a second one asking where the handle stands. Only
// regular files opened here are followed, from their open on (position 0):
// nothing else moves their positions. Streams, the console's own descriptors
// and their copies (which share a position with standard output), and handles
// beyond the table are asked each time.
constexpr int kFollowedHandles = 256;

struct HandlePosition {
  bool followed;     // a regular file opened here, not yet closed
  bool known;        // position holds where the handle stands
  bool mayWrite;     // opened for writing
  off_t position;
};

HandlePosition handlePositions[kFollowedHandles];

HandlePosition* followedHandle(int fd) {
  if (fd < 0 || fd >= kFollowedHandles || !handlePositions[fd].followed) return nullptr;
  return &handlePositions[fd];
}

// A handle just opened (at position 0) on a file of the kind given.
void startFollowing(int fd, mode_t kind, int flags) {
  if (fd < 0 || fd >= kFollowedHandles) return;
  HandlePosition& h = handlePositions[fd];
  h.followed = S_ISREG(kind);
  h.known = true;
  h.mayWrite = (flags & O_ACCMODE) != O_RDONLY;
  h.position = 0;
}

void stopFollowing(int fd) {
  if (fd >= 0 && fd < kFollowedHandles) handlePositions[fd].followed = false;
}

// The handle's position, as followed or as the system tells; negative with
// errno when the handle has none (a pipe, a terminal) or is no handle.
off_t positionOf(int fd) {
  HandlePosition* h = followedHandle(fd);
  if (h != nullptr && h->known) return h->position;
  off_t position = lseek(fd, 0, SEEK_CUR);
  if (h != nullptr && position >= 0) {
    h->position = position;
    h->known = true;
  }
  return position;
}

// The handle now stands at position; negative: where it stands is not known.
void positionIs(int fd, off_t position) {
  HandlePosition* h = followedHandle(fd);
  if (h == nullptr) return;
  h->known = position >= 0;
  h->position = position;
}

void moved(int fd, size_t count) {
  HandlePosition* h = followedHandle(fd);
  if (h != nullptr && h->known) h->position += static_cast<off_t>(count);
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
  Lookup lookup;
  lookUp(dosPath, &lookup);
  if (lookup.error != 0) return static_cast<int16_t>(fail(lookup.error));
  if (!lookup.found && !create) return static_cast<int16_t>(fail(dosFileNotFound));
  int fd;
  do {
    fd = open(lookup.path.text(), flags | O_NOCTTY, 0666);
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
  int16_t handle = toHandle(fd, (flags & O_CLOEXEC) != 0);
  startFollowing(handle, info.st_mode, flags);
  return handle;
}

// The number of bytes a transfer of count bytes may move from the handle's
// position without passing the last position a DOS file pointer reports.
// Handles without a position (pipes, terminals) have no such limit.
size_t transferRoom(int fd, size_t count, off_t* position) {
  *position = positionOf(fd);
  if (*position < 0) return count;
  if (*position >= kLastPosition) return 0;
  off_t room = kLastPosition - *position;
  return room < static_cast<off_t>(count) ? static_cast<size_t>(room) : count;
}

// The zero-length write of DOS: the file ends at the handle's position.
int32_t cutAtPosition(int fd) {
  HandlePosition* h = followedHandle(fd);
  if (h == nullptr) {
    struct stat info;
    if (fstat(fd, &info) != 0) return fail(dosCode(errno, dosWriteFault));
    if (!S_ISREG(info.st_mode)) {
      // A device or a pipe has no length to set.
      dosError = 0;
      return 0;
    }
    if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) return fail(dosAccessDenied);
  } else if (!h->mayWrite) {
    return fail(dosAccessDenied);
  }
  off_t position = positionOf(fd);
  if (position < 0) return fail(dosCode(errno, dosWriteFault));
  int result;
  do {
    result = ftruncate(fd, position);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return fail(dosCode(errno, dosWriteFault));
  dosError = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Replacing a file whole.
//
// A replacement writes its bytes into a new file under a unique name beside
// the file it replaces and puts that file in place by rename() at the end, so
// that there is never a moment without the old file or the new one, whole.
// What cannot be replaced that way is written in place: a device, a FIFO or a
// pipe (a stream, never positioned), and a file in a directory where no new
// file can be made.

// How many replacements may be pending at once.
constexpr int kPendingSlots = 16;

// The temporary names of the pending replacements, where a signal handler
// can reach them: a slot's name is complete whenever its flag is set.
char pendingNames[kPendingSlots][PATH_MAX];
volatile sig_atomic_t pendingNameSet[kPendingSlots];

struct Replacement {
  enum Kind { unused, whole, inPlace, stream };
  Kind kind = unused;
  int fd = -1;
  // The file to be replaced, links followed (whole); it fits in a path.
  char target[PATH_MAX];
  // A stream's position: the bytes written to it.
  int64_t streamPosition = 0;
  bool streamStarted = false;
};

Replacement replacements[kPendingSlots];

Replacement* findReplacement(int fd) {
  if (fd < 0) return nullptr;
  for (Replacement& r : replacements) {
    if (r.kind != Replacement::unused && r.fd == fd) return &r;
  }
  return nullptr;
}

int slotOf(const Replacement* r) { return static_cast<int>(r - replacements); }

// Holds SIGINT, SIGTERM and SIGHUP back while the table or the files change,
// so that a handler sees either the state before or the state after.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

void forget(Replacement* r) {
  int slot = slotOf(r);
  pendingNameSet[slot] = 0;
  pendingNames[slot][0] = '\0';
  r->kind = Replacement::unused;
  r->fd = -1;
  r->target[0] = '\0';
  r->streamPosition = 0;
  r->streamStarted = false;
}

// The file a path names once symbolic links are followed to the end of the
// chain; a link to nothing gives the name that would be made. False with
// errno when the chain does not end (ELOOP), cannot be read or leads to a
// path too long for the system (ENAMETOOLONG).
bool followLinks(const PathText& path, PathText* result) {
  result->assign(path);
  for (int hops = 0; hops < 40; ++hops) {
    if (!fits(*result)) return false;
    struct stat info;
    if (lstat(result->text(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    char text[PATH_MAX];
    ssize_t length = readlink(result->text(), text, sizeof text);
    if (length < 0) return false;
    if (static_cast<size_t>(length) >= sizeof text) {
      errno = ENAMETOOLONG;
      return false;
    }
    if (length > 0 && text[0] == '/') {
      result->clear();
    } else {
      result->cut(result->directoryLength());
    }
    result->append(text, static_cast<size_t>(length));
  }
  errno = ELOOP;
  return false;
}

// A name for a new file beside the one given: its name, a dash, six letters
// and digits that differ from run to run and from call to call, and ".tmp".
void uniqueNameBeside(const PathText& path, PathText* result) {
  static uint64_t state = 0;
  if (state == 0) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    state = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
            (static_cast<uint64_t>(now.tv_sec) * 0x9E3779B97F4A7C15u) ^
            reinterpret_cast<uintptr_t>(&state);
    if (state == 0) state = 1;
  }
  // xorshift64*
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  uint64_t bits = state * 0x2545F4914F6CDD1Du;
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  char tag[8];
  tag[0] = '-';
  for (int i = 1; i < 7; ++i) {
    tag[i] = kDigits[bits % 36];
    bits /= 36;
  }
  tag[7] = '\0';
  // Room for the tag and ".tmp" within the longest name a directory holds.
  constexpr size_t kLongestStem = NAME_MAX - 11;
  size_t stem = path.size() - path.directoryLength();
  if (stem > kLongestStem) stem = kLongestStem;
  result->assign(path).cut(path.directoryLength() + stem).append(tag).append(".tmp");
}

// Makes a new file under a unique name beside path (O_EXCL: no other run can
// have it too) and stores the name. -1 with errno when it cannot.
int createBeside(const PathText& path, mode_t mode, PathText* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    uniqueNameBeside(path, name);
    if (!fits(*name)) return -1;
    int fd;
    do {
      fd = ::open(name->text(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Gives the existing file a second name, unique, beside path. False with errno.
bool linkBeside(const PathText& existing, const PathText& path, PathText* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    uniqueNameBeside(path, name);
    if (!fits(*name)) return false;
    if (link(existing.text(), name->text()) == 0) return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

bool writeAllTo(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = ::write(fd, bytes, count);
    if (written > 0) {
      bytes += written;
      count -= static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = ENOSPC;
    return false;
  }
  return true;
}

bool syncFile(int fd) {
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Copies every byte of from (read from its start) over to (written from its
// start), cuts to at the end of them and writes it out to the disk.
bool copyBytes(int from, int to) {
  if (lseek(from, 0, SEEK_SET) < 0 || lseek(to, 0, SEEK_SET) < 0) return false;
  static char piece[65536];
  off_t total = 0;
  for (;;) {
    ssize_t got = ::read(from, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    if (!writeAllTo(to, piece, static_cast<size_t>(got))) return false;
    total += got;
  }
  int result;
  do {
    result = ftruncate(to, total);
  } while (result != 0 && errno == EINTR);
  return result == 0 && syncFile(to);
}

// A copy of the file at path, made beside near under a unique name, with the
// file's permission bits, written out to the disk. False with errno.
bool copyBeside(const PathText& path, const PathText& near, mode_t mode,
                PathText* name) {
  int from = ::open(path.text(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (from < 0) return false;
  int to = createBeside(near, 0600, name);
  if (to < 0) {
    int error = errno;
    ::close(from);
    errno = error;
    return false;
  }
  bool done = copyBytes(from, to) && fchmod(to, mode) == 0;
  int error = errno;
  ::close(from);
  ::close(to);
  if (!done) {
    unlink(name->text());
    errno = error;
  }
  return done;
}

// Writes a directory's entries out to the disk, so that a rename in it
// survives a power cut. A system that cannot do so for directories is no
// failure: the names are in place either way.
void syncDirectory(const PathText& path) {
  PathText dir;
  dir.assign(path).cut(path.directoryLength());
  int fd = ::open(dir.directory(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  syncFile(fd);
  ::close(fd);
}

// The file may be written by this process: opening it for writing tells, for
// its permission bits, its owner and a read-only file system alike.
bool mayWrite(const PathText& path) {
  int fd;
  do {
    fd = ::open(path.text(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The old backup set aside while the new one goes in, so that a failure after
// it can put it back.
struct BackupStep {
  PathText path;   // the backup's own name, links followed
  PathText saved;  // the old backup under a second name, or empty
  bool savedByLink = false;
  bool made = false;  // the new backup is in place
};

// Puts the old backup back as it was before the step.
void undoBackup(const BackupStep& step) {
  if (!step.made) return;
  if (!step.saved.empty()) {
    rename(step.saved.text(), step.path.text());
  } else {
    unlink(step.path.text());
  }
}

// Forgets the old backup once the new file is in place.
void settleBackup(const BackupStep& step) {
  if (!step.saved.empty()) unlink(step.saved.text());
}

// True when both paths name one entry of one directory, however they are
// spelt: the same name in the same directory. Two hard links of one file are
// two entries.
bool sameEntry(const PathText& first, const PathText& second) {
  if (strcmp(first.name(), second.name()) != 0) return false;
  PathText firstDir, secondDir;
  firstDir.assign(first).cut(first.directoryLength());
  secondDir.assign(second).cut(second.directoryLength());
  struct stat a, b;
  return stat(firstDir.directory(), &a) == 0 && stat(secondDir.directory(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Keeps the contents of the file at old (regular, with info) under the name
// backup. asCopy: by copying its bytes (the old file is to be overwritten in
// place), otherwise by a second link where the system allows one. 0 with the
// step done, or the DOS code of the failure with nothing changed.
uint16_t makeBackup(const PathText& old, const struct stat& info, const char* backup,
                    bool asCopy, BackupStep* step) {
  Lookup lookup;
  lookUp(backup, &lookup);
  if (lookup.error != 0) return lookup.error;
  if (!followLinks(lookup.path, &step->path)) return dosCode(errno, dosGeneralFailure);
  // A backup that is the area file under another name, through a link either
  // way, would be replaced along with it: the old contents would be lost.
  if (sameEntry(step->path, old)) return dosAccessDenied;
  struct stat existing;
  bool existed = stat(step->path.text(), &existing) == 0;
  if (!existed && errno != ENOENT) return dosCode(errno, dosGeneralFailure);
  if (existed) {
    if (!S_ISREG(existing.st_mode)) return dosAccessDenied;
    if (!mayWrite(step->path)) return dosCode(errno, dosGeneralFailure);
  }
  PathText fresh;
  bool linked = !asCopy && linkBeside(old, step->path, &fresh);
  if (!linked && !copyBeside(old, step->path, info.st_mode & 07777, &fresh)) {
    return dosCode(errno, dosWriteFault);
  }
  if (existed) {
    step->savedByLink = linkBeside(step->path, step->path, &step->saved);
    if (!step->savedByLink) {
      // No second name here: the old backup steps aside for the moment.
      PathText aside;
      uniqueNameBeside(step->path, &aside);
      if (!fits(aside) || rename(step->path.text(), aside.text()) != 0) {
        int error = errno;
        unlink(fresh.text());
        return dosCode(error, dosGeneralFailure);
      }
      step->saved.assign(aside);
    }
  }
  if (rename(fresh.text(), step->path.text()) != 0) {
    int error = errno;
    unlink(fresh.text());
    if (!step->saved.empty()) {
      if (step->savedByLink) {
        unlink(step->saved.text());
      } else {
        rename(step->saved.text(), step->path.text());
      }
    }
    step->saved.clear();
    return dosCode(error, dosGeneralFailure);
  }
  // A rename between two names of one file does nothing: another import
  // may have put the same old file under the backup's name meanwhile.
  unlink(fresh.text());
  step->made = true;
  return 0;
}

// Puts the finished temporary file (open as fd, named temp) in place of
// target. 0, or the DOS code of the failure with the old file, the old backup
// and the temporary file as they were.
uint16_t putInPlace(int fd, const PathText& temp, const PathText& target,
                    const char* backup) {
  struct stat old;
  bool existed = stat(target.text(), &old) == 0 && S_ISREG(old.st_mode);
  struct stat made;
  if (fstat(fd, &made) != 0) return dosCode(errno, dosGeneralFailure);
  // Every name of the file goes on seeing it, and so does its owner: the new
  // bytes are copied over the old file where a rename would lose either.
  bool overwrite = existed && (old.st_nlink > 1 || made.st_uid != old.st_uid ||
                               made.st_gid != old.st_gid);
  BackupStep step;
  if (backup != nullptr && existed) {
    uint16_t code = makeBackup(target, old, backup, overwrite, &step);
    if (code != 0) return code;
  }
  if (!overwrite) {
    if (rename(temp.text(), target.text()) != 0) {
      int error = errno;
      undoBackup(step);
      return dosCode(error, dosGeneralFailure);
    }
  } else {
    // The old bytes are needed to mend the old file should the copy fail:
    // the backup holds them, or a copy of our own.
    PathText keep;
    const PathText* restoreFrom = &step.path;
    if (!step.made) {
      if (!copyBeside(target, target, 0600, &keep)) {
        int error = errno;
        undoBackup(step);
        return dosCode(error, dosWriteFault);
      }
      restoreFrom = &keep;
    }
    int into = ::open(target.text(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    bool copied = into >= 0 && copyBytes(fd, into);
    int error = errno;
    bool restored = copied || into < 0;
    if (!copied && into >= 0) {
      int from = ::open(restoreFrom->text(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
      if (from >= 0) {
        restored = copyBytes(from, into);
        ::close(from);
      }
    }
    if (into >= 0) ::close(into);
    // Where the old file could not be mended, the copy of its bytes (the new
    // backup, or our own) is all that is left of it: it stays.
    if (!keep.empty() && restored) unlink(keep.text());
    if (!copied) {
      if (restored) undoBackup(step);
      return dosCode(error, dosWriteFault);
    }
    unlink(temp.text());
  }
  settleBackup(step);
  syncDirectory(target);
  if (step.made && (step.path.directoryLength() != target.directoryLength() ||
                    memcmp(step.path.text(), target.text(), target.directoryLength()) != 0)) {
    syncDirectory(step.path);
  }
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
    if (findReplacement(handle) != nullptr) {
      replaceAbandon(handle);
      return;
    }
    stopFollowing(handle);
    if (handle >= 0) ::close(handle);
  }

  int16_t replaceBegin(const char* path) override {
    posix::installSignalHandling();
    Lookup lookup;
    lookUp(path, &lookup);
    if (lookup.error != 0) return static_cast<int16_t>(fail(lookup.error));
    // What the lookup found is what is there.
    struct stat old = lookup.info;
    bool existed = lookup.found;
    if (!lookup.stated) {
      existed = stat(lookup.path.text(), &old) == 0;
      if (!existed && errno != ENOENT) {
        return static_cast<int16_t>(fail(dosCode(errno, dosGeneralFailure)));
      }
    }
    if (existed && S_ISDIR(old.st_mode)) return static_cast<int16_t>(fail(dosAccessDenied));
    // The file the console writes to (EXPORT /dev/stdout > file) is written
    // where the console writes: a new file in its place would take the
    // console's bytes away with the old name.
    if (existed) {
      static const int kConsoles[] = {STDOUT_FILENO, STDERR_FILENO};
      for (int console : kConsoles) {
        struct stat seen;
        if (fstat(console, &seen) == 0 && seen.st_dev == old.st_dev && seen.st_ino == old.st_ino)
          return beginOnConsole(console);
      }
    }
    if (existed && !S_ISREG(old.st_mode)) {
      // A device, a FIFO or a pipe (through whatever links) takes the bytes
      // as they come.
      return beginInPlace(path, Replacement::stream);
    }
    PathText target;
    if (!followLinks(lookup.path, &target)) {
      return static_cast<int16_t>(fail(dosCode(errno, dosGeneralFailure)));
    }
    // A file this process may not write is not replaced behind its back.
    if (existed && !mayWrite(target)) {
      return static_cast<int16_t>(fail(dosCode(errno, dosGeneralFailure)));
    }
    SignalsHeld held;
    Replacement* slot = freeSlot();
    if (slot == nullptr) return static_cast<int16_t>(fail(dosTooManyFiles));
    PathText temp;
    // A new file gets the permission bits dosCreate would give it, a
    // replacement those of the file it replaces.
    int fd = createBeside(target, existed ? 0600 : 0666, &temp);
    if (fd < 0) {
      int error = errno;
      if (error == EACCES || error == EPERM || error == EROFS) {
        // No new file can be made in that directory: the file is rewritten
        // in place, as it always was.
        return beginInPlace(path, Replacement::inPlace);
      }
      return static_cast<int16_t>(fail(dosCode(error, dosGeneralFailure)));
    }
    if (existed) {
      struct stat made;
      // An owner or group the system will not give the new file is kept by
      // copying over the old file at the end instead (see putInPlace).
      if (fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid)) {
        int ignored = fchown(fd, old.st_uid, old.st_gid);
        (void)ignored;
      }
      if (fchmod(fd, old.st_mode & 07777) != 0) {
        int error = errno;
        ::close(fd);
        unlink(temp.text());
        return static_cast<int16_t>(fail(dosCode(error, dosGeneralFailure)));
      }
    }
    // The descriptor was made close-on-exec; a DOS handle is inherited.
    fcntl(fd, F_SETFD, 0);
    int16_t handle = toHandle(fd, false);
    if (handle < 0) {
      unlink(temp.text());
      return handle;
    }
    startFollowing(handle, S_IFREG, O_RDWR);
    int index = slotOf(slot);
    memcpy(pendingNames[index], temp.text(), temp.size() + 1);
    pendingNameSet[index] = 1;
    slot->kind = Replacement::whole;
    slot->fd = handle;
    memcpy(slot->target, target.text(), target.size() + 1);
    dosError = 0;
    return handle;
  }

  bool commit(int16_t handle) override {
    Replacement* r = findReplacement(handle);
    if (r != nullptr && r->kind == Replacement::stream) {
      // A device or a pipe has nothing the disk could hold.
      dosError = 0;
      return true;
    }
    if (handle < 0 || !syncFile(handle)) {
      fail(handle < 0 ? uint16_t{dosBadHandle} : dosCode(errno, dosWriteFault));
      return false;
    }
    dosError = 0;
    return true;
  }

  bool replaceFinish(int16_t handle, const char* backup) override {
    Replacement* r = findReplacement(handle);
    if (r == nullptr) {
      fail(dosBadHandle);
      return false;
    }
    SignalsHeld held;
    // Putting the file in place reads it through its descriptor.
    stopFollowing(handle);
    uint16_t code = 0;
    if (r->kind == Replacement::whole) {
      PathText temp, target;
      temp.assign(pendingNames[slotOf(r)]);
      target.assign(r->target);
      code = putInPlace(handle, temp, target, backup);
      if (code != 0) unlink(temp.text());
    }
    ::close(handle);
    forget(r);
    if (code != 0) {
      fail(code);
      return false;
    }
    dosError = 0;
    return true;
  }

  void replaceAbandon(int16_t handle) override {
    Replacement* r = findReplacement(handle);
    stopFollowing(handle);
    if (r == nullptr) {
      if (handle >= 0) ::close(handle);
      return;
    }
    SignalsHeld held;
    ::close(handle);
    if (r->kind == Replacement::whole) unlink(pendingNames[slotOf(r)]);
    forget(r);
  }

  void idle() override {
    // A millisecond: short beside a tick, long enough that a wait of seconds
    // costs the processor next to nothing.
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }

  int32_t read(int16_t handle, void* dest, uint32_t count) override {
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
    if (got < 0) {
      int error = errno;
      positionIs(handle, -1);
      return fail(transferCode(handle, error, dosReadFault));
    }
    moved(handle, static_cast<size_t>(got));
    dosError = 0;
    return static_cast<int32_t>(got);
  }

  int32_t write(int16_t handle, const void* src, uint32_t count) override {
    Replacement* r = findReplacement(handle);
    if (r != nullptr && r->kind == Replacement::stream) return writeStream(r, src, count);
    if (count == 0) return cutAtPosition(handle);
    return writeFile(handle, src, count);
  }

  int32_t writeFile(int16_t handle, const void* src, uint32_t count) {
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
      int error = errno;
      positionIs(handle, -1);
      return fail(transferCode(handle, error, dosWriteFault));
    }
    moved(handle, done);
    dosError = 0;
    return static_cast<int32_t>(done);
  }

  int32_t seek(int16_t handle, int32_t offset, uint8_t whence) override {
    if (whence > 2) return fail(dosGeneralFailure);
    Replacement* r = findReplacement(handle);
    if (r != nullptr && r->kind == Replacement::stream) {
      // A stream is never positioned: asking where it stands or where it
      // ends (where it stands, for a stream written in sequence), or moving
      // to where it stands, is answered from what went through it.
      int32_t here = static_cast<int32_t>(r->streamPosition);
      if ((whence != 0 && offset == 0) || (whence == 0 && offset == here)) {
        dosError = 0;
        return here;
      }
      return fail(dosGeneralFailure);
    }
    // An absolute move needs no position to go back to: it either lands or
    // leaves the handle where it stood. It is the buffered file's every move.
    HandlePosition* followed = followedHandle(handle);
    if (whence == 0) {
      if (offset < 0) return fail(dosGeneralFailure);
      if (followed == nullptr || !followed->known || followed->position != offset) {
        if (lseek(handle, offset, SEEK_SET) < 0) {
          int error = errno;
          positionIs(handle, -1);
          return fail(dosCode(error, dosGeneralFailure));
        }
        positionIs(handle, offset);
      }
      dosError = 0;
      return offset;
    }
    off_t current = positionOf(handle);
    if (current < 0) return fail(dosCode(errno, dosGeneralFailure));
    off_t base = current;
    if (whence == 2) {
      base = lseek(handle, 0, SEEK_END);
      if (base < 0) return fail(dosCode(errno, dosGeneralFailure));
      positionIs(handle, base);
      // Seen through 32-bit positions, a longer file ends at the last one.
      if (base > kLastPosition) base = kLastPosition;
    }
    int64_t target = static_cast<int64_t>(base) + offset;
    if (target < 0 || target > kLastPosition) {
      goBack(handle, current);
      return fail(dosGeneralFailure);
    }
    bool there = followed != nullptr && followed->known && followed->position == target;
    if (!there) {
      if (lseek(handle, static_cast<off_t>(target), SEEK_SET) < 0) {
        int error = errno;
        goBack(handle, current);
        return fail(dosCode(error, dosGeneralFailure));
      }
      positionIs(handle, static_cast<off_t>(target));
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
    Lookup a, b;
    lookUp(first, &a);
    lookUp(second, &b);
    if (a.error != 0 || !a.found || b.error != 0 || !b.found) return false;
    if (!a.stated && stat(a.path.text(), &a.info) != 0) return false;
    if (!b.stated && stat(b.path.text(), &b.info) != 0) return false;
    return a.info.st_dev == b.info.st_dev && a.info.st_ino == b.info.st_ino;
  }

  const char* shownName(const char* path) override {
    // Never destroyed: a message may come from a destructor at exit.
    // Never released: a message may come from a destructor at exit. A new
    // block each time, so that the path may be the last name shown.
    static char* shown = nullptr;
    size_t room = (path != nullptr ? strlen(path) : 0) + 1;
    char* text = static_cast<char*>(malloc(room));
    if (text == nullptr) outOfMemory();
    shownPath(path, text);
    free(shown);
    shown = text;
    return shown;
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

 private:
  // Puts the handle back where it stood before a refused move.
  static void goBack(int16_t handle, off_t position) {
    HandlePosition* followed = followedHandle(handle);
    if (followed != nullptr && followed->known && followed->position == position) return;
    positionIs(handle, lseek(handle, position, SEEK_SET));
  }

  static Replacement* freeSlot() {
    for (Replacement& r : replacements) {
      if (r.kind == Replacement::unused) return &r;
    }
    return nullptr;
  }

  // Opens the file itself, emptied as dosCreate empties it, as a pending
  // replacement of the kind given (nothing is put in place at the end).
  int16_t beginInPlace(const char* dosPath, Replacement::Kind kind) {
    SignalsHeld held;
    Replacement* slot = freeSlot();
    if (slot == nullptr) return static_cast<int16_t>(fail(dosTooManyFiles));
    int16_t handle = create(dosPath);
    if (handle < 0) return handle;
    slot->kind = kind;
    slot->fd = handle;
    dosError = 0;
    return handle;
  }

  // A stream over the console's own descriptor, sharing its position, so
  // that the console's bytes and the text's follow each other in order.
  int16_t beginOnConsole(int console) {
    SignalsHeld held;
    Replacement* slot = freeSlot();
    if (slot == nullptr) return static_cast<int16_t>(fail(dosTooManyFiles));
    int fd = fcntl(console, F_DUPFD_CLOEXEC, kFirstHandle);
    if (fd < 0) return static_cast<int16_t>(fail(dosCode(errno, dosGeneralFailure)));
    int16_t handle = toHandle(fd, true);
    if (handle < 0) return handle;
    slot->kind = Replacement::stream;
    slot->fd = handle;
    dosError = 0;
    return handle;
  }

  // A stream's write: nothing for no bytes, the console's standard output
  // out first before its first bytes, so that the two come in their order.
  int32_t writeStream(Replacement* r, const void* src, uint32_t count) {
    if (count == 0) {
      dosError = 0;
      return 0;
    }
    if (!r->streamStarted) {
      r->streamStarted = true;
      posix::standardConsole().flush();
    }
    int32_t written = writeFile(static_cast<int16_t>(r->fd), src, count);
    if (written > 0) r->streamPosition += written;
    return written;
  }
};

PosixSystem posixSystem;

}  // namespace

System* installedSystem = &posixSystem;

System* realSystem() { return &posixSystem; }

void posix::removePendingFiles() {
  for (int slot = 0; slot < kPendingSlots; ++slot) {
    if (pendingNameSet[slot]) unlink(pendingNames[slot]);
  }
}
