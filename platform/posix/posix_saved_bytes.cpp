// The old bytes of a file overwritten in place, saved until the copy is on
// the disk, and put back by a later run when a run was stopped in its midst.
#include "platform/posix/posix_saved_bytes.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_locks.h"
#include "platform/posix/posix_lookup.h"
#include "platform/posix/posix_put_in_place.h"
#include "platform/posix/posix_reasons.h"
#include "platform/posix/posix_signals.h"
#include "platform/posix/posix_transfer.h"

namespace posix {
namespace {

// The record at the start of a saved file: a mark of the program's, whether
// the bytes are whole, the device and inode of the file they stand for, how
// many bytes there are, and the file's full name (nameLength bytes after the
// record, no closing zero). The bytes follow the name.
struct Record {
  char mark[8];
  uint8_t whole;
  uint8_t unused[7];
  uint64_t device;
  uint64_t inode;
  uint64_t count;
  uint32_t nameLength;
  uint32_t unused2;
};
const char kMark[8] = {'T', 'S', 'A', 'R', 'E', 'A', 'P', '\x1A'};
// The part of the record written again once the bytes are on the disk.
constexpr size_t kWholeAt = offsetof(Record, whole);
constexpr size_t kWholeEnd = offsetof(Record, nameLength);

// The full name of the file at path: its directory's real path and its name.
bool fullName(const PathText& path, PathText* result) {
  PathText dir;
  dir.assign(path).cut(path.directoryLength());
  char real[PATH_MAX];
  if (realpath(dir.directory(), real) == nullptr) return false;
  result->assign(real);
  if (result->size() == 0 || result->text()[result->size() - 1] != '/') result->append("/");
  result->append(path.name());
  return pathFits(*result);
}

// The saved file's name for the file with info, in the directory of place
// and after place's name.
void savedName(const PathText& place, const struct stat& info, PathText* name) {
  uint64_t bits =
      static_cast<uint64_t>(info.st_dev) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(info.st_ino);
  bits ^= bits >> 31;
  bits *= 0xBF58476D1CE4E5B9u;
  bits ^= bits >> 29;
  nameBeside(place, bits, ".sav", name);
}

// Where a saved file for target lies: beside it, or in the user's own
// directory under target's name. False when that directory is not there.
bool placeFor(const PathText& target, bool inUserDirectory, bool make, PathText* place) {
  if (!inUserDirectory) {
    place->assign(target);
    return true;
  }
  if (!userDirectory(make, place)) return false;
  place->append("/").append(target.name());
  return pathFits(*place);
}

// Reads the record and the name of the saved file fd. False when it holds
// none of the program's.
bool readRecord(int fd, Record* record, PathText* name) {
  ssize_t got = pread(fd, record, sizeof *record, 0);
  if (got != static_cast<ssize_t>(sizeof *record)) return false;
  if (memcmp(record->mark, kMark, sizeof kMark) != 0) return false;
  if (record->nameLength == 0 || record->nameLength >= PATH_MAX) return false;
  char text[PATH_MAX];
  got = pread(fd, text, record->nameLength, sizeof *record);
  if (got != static_cast<ssize_t>(record->nameLength)) return false;
  name->clear().append(text, record->nameLength);
  return true;
}

// A saved file that a run left, opened and locked: the user's own regular
// file, held by no living run. -1 otherwise.
int openLeftover(const PathText& name) {
  int fd = open(name.text(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
      flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A saved file that a stopped run left under name before its bytes were
// whole (the file it stands for was not touched yet) goes; so does one that
// holds no record at all. True when the name is free again.
bool removeUnfinished(const PathText& name) {
  int fd = openLeftover(name);
  if (fd < 0) return false;
  Record record;
  PathText recorded;
  bool unfinished = !readRecord(fd, &record, &recorded) || !record.whole;
  if (unfinished) unlink(name.text());
  close(fd);
  return unfinished;
}

}  // namespace

bool userDirectory(bool make, PathText* dir) {
  const char* bases[2] = {getenv("TMPDIR"), "/var/tmp"};
  // "/tsareap-" and the user's number in decimal, written out by hand: the
  // C library's formatting would be paged in for this one name on every run.
  char own[32] = "/tsareap-";
  char digits[24];
  size_t count = 0;
  for (unsigned long user = geteuid(); count == 0 || user != 0; user /= 10) {
    digits[count++] = char('0' + user % 10);
  }
  size_t at = strlen(own);
  while (count > 0) own[at++] = digits[--count];
  own[at] = '\0';
  // The first that stands but is not safe, for the reason of the failure.
  bool unsafe = false;
  for (const char* base : bases) {
    if (base == nullptr || base[0] != '/') continue;
    dir->assign(base);
    while (dir->size() > 1 && dir->text()[dir->size() - 1] == '/') dir->cut(dir->size() - 1);
    if (dir->size() == 1) dir->clear();
    dir->append(own);
    if (!pathFits(*dir)) continue;
    struct stat info;
    if (lstat(dir->text(), &info) != 0) {
      if (errno != ENOENT || !make || mkdir(dir->text(), 0700) != 0 ||
          lstat(dir->text(), &info) != 0) {
        continue;
      }
    }
    if (S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0) {
      return true;
    }
    if (!unsafe) noteUnsafeDirectory(dir->text());
    unsafe = true;
  }
  dir->clear();
  errno = unsafe ? kUnsafeOwnDirectory : EACCES;
  return false;
}

bool saveBytes(int from, const struct stat& info, const PathText& target, bool inUserDirectory,
               SavedBytes* saved) {
  PathText place, full;
  if (!placeFor(target, inUserDirectory, true, &place) || !fullName(target, &full)) return false;
  savedName(place, info, &saved->name);
  if (!pathFits(saved->name)) return false;
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    do {
      fd = open(saved->name.text(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                0600);
    } while (fd < 0 && errno == EINTR);
    // What a run stopped before its bytes were whole left under the name
    // may go; saved bytes of a living run, or whole ones, stay.
    if (fd < 0 && (errno != EEXIST || !removeUnfinished(saved->name))) return false;
  }
  if (fd < 0) return false;
  // No other run may take the file for a leftover while this one lives;
  // one that took it first, in the moment before the lock, may have
  // removed it.
  struct stat mine, named;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &mine) != 0 ||
      lstat(saved->name.text(), &named) != 0 || !sameFile(mine, named)) {
    close(fd);
    saved->name.clear();
    errno = EEXIST;
    return false;
  }
  Record record = {};
  memcpy(record.mark, kMark, sizeof kMark);
  record.device = static_cast<uint64_t>(info.st_dev);
  record.inode = static_cast<uint64_t>(info.st_ino);
  record.nameLength = static_cast<uint32_t>(full.size());
  saved->start = static_cast<int64_t>(sizeof record + full.size());
  bool done = writeAll(fd, &record, sizeof record, 0) == sizeof record &&
              writeAll(fd, full.text(), full.size(), sizeof record) == full.size();
  int64_t count = done ? copyBytes(from, 0, fd, saved->start) : -1;
  done = count >= 0 && syncToDisk(fd);
  if (done) {
    // Only bytes already on the disk are marked whole.
    record.whole = 1;
    record.count = static_cast<uint64_t>(count);
    constexpr size_t kWholeCount = kWholeEnd - kWholeAt;
    done = writeAll(fd, reinterpret_cast<const char*>(&record) + kWholeAt, kWholeCount,
                    kWholeAt) == kWholeCount &&
           syncToDisk(fd);
  }
  if (!done) {
    int error = errno;
    unlink(saved->name.text());
    close(fd);
    saved->name.clear();
    errno = error;
    return false;
  }
  syncDirectory(saved->name);
  saved->fd = fd;
  return true;
}

bool putSavedBack(const SavedBytes& saved, int into) {
  return copyOver(saved.fd, saved.start, into);
}

void dropSaved(SavedBytes* saved) {
  if (saved->fd < 0) return;
  unlink(saved->name.text());
  syncDirectory(saved->name);
  close(saved->fd);
  saved->fd = -1;
  saved->name.clear();
}

namespace {

// The name a saved file for target (with info) would have, beside it or in
// the user's own directory; false when there is none. Apart from
// putBackLeftBytes, so that its path takes room on the stack only while the
// name is made: every run asks for this, with the stack at its deepest.
__attribute__((noinline)) bool savedNameFor(const PathText& target, const struct stat& info,
                                            bool inUserDirectory, PathText* name) {
  PathText place;
  if (!placeFor(target, inUserDirectory, false, &place)) return false;
  savedName(place, info, name);
  return pathFits(*name);
}

// What putBackFound did: put the bytes back, or not, or could not take the
// lock for replacing target, where no bytes may go back.
enum class Found { putBack, notPutBack, stop };

// Puts the bytes of saved (open, and locked by openLeftover) back into
// target (with info) when they are this program's for it and whole, then
// drops them; drops them too when they were never whole. Closes saved.fd
// in every case. full caches target's full name across calls (empty until
// first asked for); locked the lock for replacing target (-1 until first
// taken), which the caller closes. Apart from putBackLeftBytes for the
// stack, as savedNameFor: found saved bytes are rare.
__attribute__((noinline)) Found putBackFound(SavedBytes& saved, const PathText& target,
                                             const struct stat& info, PathText* full,
                                             int* locked) {
  // Held from here on: the search that finds no saved bytes, on every run,
  // changes nothing.
  StoppingSignalsHeld held;
  Record record;
  PathText recorded;
  struct stat size;
  // The full name is asked for only where saved bytes are found.
  bool ours = readRecord(saved.fd, &record, &recorded) &&
              (!full->empty() || fullName(target, full)) && recorded == *full &&
              record.device == static_cast<uint64_t>(info.st_dev) &&
              record.inode == static_cast<uint64_t>(info.st_ino);
  if (!ours) {
    close(saved.fd);
    return Found::notPutBack;
  }
  saved.start = static_cast<int64_t>(sizeof record + record.nameLength);
  if (!record.whole || fstat(saved.fd, &size) != 0 ||
      static_cast<uint64_t>(size.st_size - saved.start) != record.count) {
    // Never whole: the run was stopped before it touched the file.
    if (!record.whole) dropSaved(&saved);
    if (saved.fd >= 0) close(saved.fd);
    return Found::notPutBack;
  }
  if (*locked < 0 && !lockForReplacing(target, locked)) {
    close(saved.fd);
    return Found::stop;
  }
  int into = open(target.text(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (into < 0) {
    close(saved.fd);
    return Found::notPutBack;
  }
  bool done = putSavedBack(saved, into);
  close(into);
  if (done) {
    dropSaved(&saved);
  } else {
    close(saved.fd);
  }
  return done ? Found::putBack : Found::notPutBack;
}

}  // namespace

bool putBackLeftBytes(const PathText& path, const struct stat* known) {
  PathText target;
  struct stat info;
  if (known != nullptr) {
    target.assign(path);
    info = *known;
  } else if (!followLinks(path, &target) || stat(target.text(), &info) != 0) {
    return false;
  }
  if (!S_ISREG(info.st_mode)) return false;
  PathText full;
  bool putBack = false;
  // Bytes go back under the lock that a run putting a file in place takes,
  // so that no export or check of another run reads the file half put back.
  int locked = -1;
  for (int where = 0; where < 2; ++where) {
    SavedBytes saved;
    if (!savedNameFor(target, info, where == 1, &saved.name)) continue;
    saved.fd = openLeftover(saved.name);
    if (saved.fd < 0) continue;
    Found found = putBackFound(saved, target, info, &full, &locked);
    if (found == Found::stop) break;
    if (found == Found::putBack) putBack = true;
  }
  if (locked >= 0) close(locked);
  return putBack;
}

}  // namespace posix
