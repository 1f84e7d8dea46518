// The pending replacements of the POSIX System: what each handle of
// dosReplaceBegin is to become at its end.
#include "platform/posix/posix_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_handles.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_journal.h"
#include "platform/posix/posix_locks.h"
#include "platform/posix/posix_lookup.h"
#include "platform/posix/posix_put_in_place.h"
#include "platform/posix/posix_signals.h"
#include "platform/posix/posix_transfer.h"

namespace posix {
namespace {

// How many replacements may be pending at once.
constexpr int kPendingSlots = 16;

// The temporary names of the pending replacements, where a signal handler
// can reach them: a slot's name is complete whenever its flag is set.
char pendingNames[kPendingSlots][PATH_MAX];
volatile sig_atomic_t pendingNameSet[kPendingSlots];

struct Replacement {
  enum Kind { unused, whole, stream };
  Kind kind = unused;
  // Read only while the slot is in use. Every member starts at zero, so
  // that the table is set up before the program starts and takes no memory
  // until a slot is used (set up at the start, its 16 slots a page apart
  // took 64 KiB of every run).
  int fd = 0;
  // The file to be replaced, links followed (whole); it fits in a path.
  char target[PATH_MAX] = {};
  // The temporary file lies in the user's own directory, as the target's
  // takes no new file: its bytes are copied over the target at the end.
  bool away = false;
  // A stream's position: the bytes written to it.
  int64_t streamPosition = 0;
  bool streamStarted = false;
  // The new file is built on the old one as the run read it (whole): what
  // fstat() told of that file, or none found (replaceOnlyAsRead).
  bool asRead = false;
  bool readFound = false;
  struct stat readInfo = {};
};

Replacement replacements[kPendingSlots];

// The latest finish replaced its file with no backup, none being possible.
bool finishedWithoutBackup = false;

Replacement* findReplacement(int fd) {
  if (fd < 0) return nullptr;
  for (Replacement& r : replacements) {
    if (r.kind != Replacement::unused && r.fd == fd) return &r;
  }
  return nullptr;
}

int slotOf(const Replacement* r) { return static_cast<int>(r - replacements); }

// Gives the slot back, its name no longer pending.
void releaseSlot(Replacement* r) {
  int slot = slotOf(r);
  pendingNameSet[slot] = 0;
  pendingNames[slot][0] = '\0';
  r->kind = Replacement::unused;
  r->fd = -1;
  r->target[0] = '\0';
  r->away = false;
  r->streamPosition = 0;
  r->streamStarted = false;
  r->asRead = false;
  r->readFound = false;
}

Replacement* freeSlot() {
  for (Replacement& r : replacements) {
    if (r.kind == Replacement::unused) return &r;
  }
  return nullptr;
}

// Opens the file itself, emptied as dosCreate empties it, as a pending
// replacement of the kind given (nothing is put in place at the end).
int16_t beginInPlace(const char* dosPath, Replacement::Kind kind) {
  StoppingSignalsHeld held;
  Replacement* slot = freeSlot();
  if (slot == nullptr) return static_cast<int16_t>(failWith(dosTooManyFiles, EMFILE));
  int16_t handle = createHandle(dosPath);
  if (handle < 0) return handle;
  slot->kind = kind;
  slot->fd = handle;
  dosError = 0;
  return handle;
}

// A stream over the console's own descriptor, sharing its position, so
// that the console's bytes and the text's follow each other in order.
int16_t beginOnConsole(int console) {
  StoppingSignalsHeld held;
  Replacement* slot = freeSlot();
  if (slot == nullptr) return static_cast<int16_t>(failWith(dosTooManyFiles, EMFILE));
  int fd = fcntl(console, F_DUPFD_CLOEXEC, kFirstHandle);
  // EINVAL: the open-file limit leaves no descriptor from kFirstHandle up.
  if (fd < 0) return static_cast<int16_t>(failWithError(errno == EINVAL ? EMFILE : errno,
                                                        dosGeneralFailure));
  int16_t handle = asDosHandle(fd, true);
  if (handle < 0) return handle;
  slot->kind = Replacement::stream;
  slot->fd = handle;
  dosError = 0;
  return handle;
}

}  // namespace

namespace {

// What stands under the name a replacement begins on: *existed, and what
// stat() told of it; the lookup's failure, or a directory refused.
Failure lookUpOld(const char* path, Lookup* lookup, struct stat* old, bool* existed) {
  lookUpDosPath(path, lookup);
  if (lookup->error != 0) return {lookup->error, lookup->posixError};
  // What the lookup found is what is there.
  *old = lookup->info;
  *existed = lookup->found;
  if (!lookup->stated) {
    *existed = stat(lookup->path.text(), old) == 0;
    if (!*existed && errno != ENOENT) return failureOf(errno, dosGeneralFailure);
  }
  if (*existed && S_ISDIR(old->st_mode)) return {dosAccessDenied, EISDIR};
  return {0, 0};
}

// The new file that is to take target's place, named *temp: beside target,
// else (*away) in the user's own directory when target (old) exists and its
// directory takes no new file, where the new bytes will be copied over it
// with a journal (posix_journal.h) that must have its place. The descriptor,
// or -1 with errno.
int createNewFile(const PathText& target, const struct stat& old, bool existed, PathText* temp,
                  bool* away, struct stat* made) {
  // A new file gets the permission bits dosCreate would give it, a
  // replacement those of the file it replaces.
  int fd = createBeside(target, existed ? 0600 : 0666, temp, made);
  *away = false;
  if (fd >= 0 || !existed || (errno != EACCES && errno != EPERM)) return fd;
  // No new file can be made in that directory: the new file is made whole
  // in the user's own directory and copied over the old one at the end.
  Failure ready = journalPlaceReady(old);
  if (ready.code != 0) {
    errno = ready.error;
    return -1;
  }
  PathText place;
  if (!userDirectory(true, &place)) return -1;
  place.append("/").append(target.name());
  fd = createBeside(place, 0600, temp, made);
  *away = fd >= 0;
  if (fd < 0) errno = EACCES;
  return fd;
}

// Gives the new file fd (made as fstat() told of it) the owner, group and
// permission bits of the old file. False with errno when the bits cannot be
// set; an owner or group the system will not give is kept by copying over
// the old file at the end instead (see putInPlace).
bool takeOwnerAndMode(int fd, const struct stat& made, const struct stat& old) {
  if (made.st_uid != old.st_uid || made.st_gid != old.st_gid) {
    int ignored = fchown(fd, old.st_uid, old.st_gid);
    (void)ignored;
  }
  return fchmod(fd, old.st_mode & 07777) == 0;
}

// Makes the new file fd (named temp, to take target's place) the pending
// replacement of slot. Its handle, or -1 with dosError and the file gone.
int16_t pendWhole(Replacement* slot, int fd, const PathText& temp, const PathText& target,
                  bool away) {
  // The descriptor was made close-on-exec; a DOS handle is inherited (a
  // descriptor that asDosHandle moves above the standard handles is so
  // already).
  if (fd >= kFirstHandle) fcntl(fd, F_SETFD, 0);
  int16_t handle = asDosHandle(fd, false);
  if (handle < 0) {
    unlink(temp.text());
    return handle;
  }
  int index = slotOf(slot);
  memcpy(pendingNames[index], temp.text(), temp.size() + 1);
  pendingNameSet[index] = 1;
  slot->kind = Replacement::whole;
  slot->fd = handle;
  memcpy(slot->target, target.text(), target.size() + 1);
  slot->away = away;
  dosError = 0;
  return handle;
}

// A new file beside target (links followed) that is to take its place.
int16_t beginWhole(const PathText& target, const struct stat& old, bool existed) {
  StoppingSignalsHeld held;
  Replacement* slot = freeSlot();
  if (slot == nullptr) return static_cast<int16_t>(failWith(dosTooManyFiles, EMFILE));
  PathText temp;
  bool away = false;
  struct stat made;
  int fd = createNewFile(target, old, existed, &temp, &away, &made);
  if (fd < 0) {
    // A new name beside the file is missing only where the directory a link
    // leads into is.
    if (errno == ENOENT) return static_cast<int16_t>(failWith(dosPathNotFound, ENOENT));
    return static_cast<int16_t>(failWithError(errno, dosGeneralFailure));
  }
  if (existed && !away && !takeOwnerAndMode(fd, made, old)) {
    int error = errno;
    close(fd);
    unlink(temp.text());
    return static_cast<int16_t>(failWithError(error, dosGeneralFailure));
  }
  return pendWhole(slot, fd, temp, target, away);
}

}  // namespace

int16_t beginReplacement(const char* path) {
  installSignalHandling();
  Lookup lookup;
  struct stat old;
  bool existed = false;
  Failure failure = lookUpOld(path, &lookup, &old, &existed);
  if (failure.code != 0) return static_cast<int16_t>(failWith(failure));
  // The file the console writes to (EXPORT /dev/stdout > file) is written
  // where the console writes: a new file in its place would take the
  // console's bytes away with the old name.
  int console = existed ? standardConsole().descriptorWriting(old) : -1;
  if (console >= 0) return beginOnConsole(console);
  if (existed && !S_ISREG(old.st_mode)) {
    // A device, a FIFO or a pipe (through whatever links) takes the bytes
    // as they come.
    return beginInPlace(path, Replacement::stream);
  }
  PathText target;
  if (!finalLinksFollowed(lookup, &target)) {
    return static_cast<int16_t>(failWithError(errno, dosGeneralFailure));
  }
  // A file this process may not write is not replaced behind its back.
  if (existed && !mayOpenForWriting(target)) {
    return static_cast<int16_t>(failWithError(errno, dosGeneralFailure));
  }
  return beginWhole(target, old, existed);
}

bool commitHandle(int16_t handle) {
  Replacement* r = findReplacement(handle);
  if (r != nullptr && r->kind == Replacement::stream) {
    // A device or a pipe has nothing the disk could hold.
    dosError = 0;
    return true;
  }
  if (handle < 0) {
    failWith(dosBadHandle, EBADF);
    return false;
  }
  if (!syncToDisk(handle)) {
    failWithError(errno, dosWriteFault);
    return false;
  }
  dosError = 0;
  return true;
}

namespace {

// True when the file at the target of r, open as locked (-1: no file there),
// is the one the run read, in the state it was read in, where r is built on
// it (replaceOnlyAsRead). A file put in its place is another inode; one
// copied over in place has other times, to the nanosecond (Linux gives a
// change made after a stat a time apart from the one the stat told, on the
// file systems that keep fine times). What cannot be told is a change.
bool stillAsRead(const Replacement& r, int locked) {
  if (!r.asRead) return true;
  if (locked < 0 || !r.readFound) return locked < 0 && !r.readFound;
  struct stat now;
  const struct stat& then = r.readInfo;
  return fstat(locked, &now) == 0 && sameFile(then, now) && now.st_size == then.st_size &&
         now.st_mtim.tv_sec == then.st_mtim.tv_sec && now.st_mtim.tv_nsec == then.st_mtim.tv_nsec &&
         now.st_ctim.tv_sec == then.st_ctim.tv_sec && now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

}  // namespace

void replaceOnlyAsRead(int16_t handle, int16_t held) {
  Replacement* r = findReplacement(handle);
  if (r == nullptr || r->kind != Replacement::whole) return;
  r->asRead = true;
  r->readFound = held >= 0;
  // A file that cannot be told counts as changed.
  if (r->readFound && fstat(held, &r->readInfo) != 0) r->readInfo = {};
}

bool finishReplacement(int16_t handle, const char* backup) {
  Replacement* r = findReplacement(handle);
  if (r == nullptr) {
    failWith(dosBadHandle, EBADF);
    return false;
  }
  // No other run puts a file in the same place meanwhile; what a stopped one
  // left there goes first.
  DirectorySyncs syncs;
  int locked = -1;
  // What the name leads to once locked: the old file, when there is one.
  struct stat old;
  bool existed = false;
  if (r->kind == Replacement::whole) {
    PathText target;
    target.assign(r->target);
    if (!lockForReplacing(target, &locked, &old, &existed)) {
      Failure failure = errno == EWOULDBLOCK ? Failure{dosLockViolation, errno}
                                             : failureOf(errno, dosGeneralFailure);
      abandonReplacement(handle);
      failWith(failure);
      return false;
    }
    // Told before the leftovers go: removing a name of the file changes
    // its times.
    bool asRead = stillAsRead(*r, locked);
    removeLeftovers(target, backup, locked);
    if (!asRead) {
      abandonReplacement(handle);
      if (locked >= 0) close(locked);
      failWith(dosAccessDenied, kChangedMeanwhile);
      return false;
    }
  }
  StoppingSignalsHeld held;
  Failure failure = {0, 0};
  finishedWithoutBackup = false;
  if (r->kind == Replacement::whole) {
    PathText temp, target;
    temp.assign(pendingNames[slotOf(r)]);
    target.assign(r->target);
    // A new area file that equals the old one byte for byte, compared under
    // the lock, puts nothing in place: the backup keeps the file from before
    // the last import that changed something.
    struct stat made;
    if (fstat(handle, &made) != 0) {
      failure = failureOf(errno, dosGeneralFailure);
      unlink(temp.text());
    } else if (backup != nullptr && locked >= 0 &&
               sameBytes(handle, made.st_size, locked, old.st_size)) {
      unlink(temp.text());
    } else {
      // A file built on finding none there goes only where none stands yet.
      bool asNew = r->asRead && !r->readFound;
      failure = putInPlace(handle, made, temp, target, existed ? &old : nullptr, backup, r->away,
                           asNew, &finishedWithoutBackup);
      if (failure.code != 0) unlink(temp.text());
    }
  }
  close(handle);
  releaseSlot(r);
  if (locked >= 0) close(locked);
  if (failure.code != 0) {
    failWith(failure);
    return false;
  }
  dosError = 0;
  return true;
}

void abandonReplacement(int16_t handle) {
  Replacement* r = findReplacement(handle);
  if (r == nullptr) {
    if (handle >= 0) close(handle);
    return;
  }
  StoppingSignalsHeld held;
  close(handle);
  if (r->kind == Replacement::whole) unlink(pendingNames[slotOf(r)]);
  releaseSlot(r);
}

bool replacedWithoutBackup() { return finishedWithoutBackup; }

bool isPendingReplacement(int16_t handle) { return findReplacement(handle) != nullptr; }

bool isStreamReplacement(int16_t handle) {
  Replacement* r = findReplacement(handle);
  return r != nullptr && r->kind == Replacement::stream;
}

int32_t writeStream(int16_t handle, const void* src, uint32_t count) {
  Replacement* r = findReplacement(handle);
  if (count == 0) {
    dosError = 0;
    return 0;
  }
  if (!r->streamStarted) {
    r->streamStarted = true;
    standardConsole().flush();
  }
  int32_t written = writeHandle(handle, src, count);
  if (written > 0) r->streamPosition += written;
  return written;
}

int32_t seekStream(int16_t handle, int32_t offset, uint8_t whence) {
  const Replacement* r = findReplacement(handle);
  int32_t here = static_cast<int32_t>(r->streamPosition);
  if (whence <= 2 && ((whence != 0 && offset == 0) || (whence == 0 && offset == here))) {
    dosError = 0;
    return here;
  }
  return failWith(dosGeneralFailure, ESPIPE);
}

bool isPendingName(const char* path) {
  for (int slot = 0; slot < kPendingSlots; ++slot) {
    if (pendingNameSet[slot] && strcmp(pendingNames[slot], path) == 0) return true;
  }
  return false;
}

void removePendingFiles() {
  for (int slot = 0; slot < kPendingSlots; ++slot) {
    if (pendingNameSet[slot]) unlink(pendingNames[slot]);
  }
}

}  // namespace posix
