// Putting a finished new file in the place of an old one on POSIX, with its
// backup: unique names beside a file, copies, and the steps that undo a
// failed backup.
#include "platform/posix/posix_put_in_place.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_locks.h"
#include "platform/posix/posix_lookup.h"
#include "platform/posix/posix_journal.h"
#include "platform/posix/posix_replace.h"
#include "platform/posix/posix_signals.h"
#include "platform/posix/posix_transfer.h"

namespace posix {
namespace {

// The tag of a unique name: a dash and six letters and digits.
constexpr size_t kTagLength = 7;
constexpr char kTagDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// Room for the tag and a suffix of four (".tmp", ".sav") within the longest
// name a directory holds.
constexpr size_t kLongestStem = NAME_MAX - 11;

// The length of the part of path's name that a unique name beside it keeps.
size_t stemLength(const PathText& path) {
  size_t stem = path.size() - path.directoryLength();
  return stem > kLongestStem ? kLongestStem : stem;
}

// True when name is one that uniqueNameBeside makes for a file whose name
// begins with the stem's length bytes at stem.
bool isUniqueNameOf(const char* name, const char* stem, size_t length) {
  if (strncmp(name, stem, length) != 0) return false;
  const char* tag = name + length;
  if (tag[0] != '-') return false;
  for (size_t i = 1; i < kTagLength; ++i) {
    if (tag[i] == '\0' || strchr(kTagDigits, tag[i]) == nullptr) return false;
  }
  return strcmp(tag + kTagLength, ".tmp") == 0;
}

// A name for a new file beside the one given: its name, a dash, six letters
// and digits that differ from run to run and from call to call, and ".tmp".
void uniqueNameBeside(const PathText& path, PathText* result) {
  static uint64_t state = 0;
  if (state == 0) {
    // The random bytes the system gives every program as it starts (no call
    // of its own), the clock and where the state lies.
    uint64_t start = 0;
    if (const void* bytes = reinterpret_cast<const void*>(getauxval(AT_RANDOM))) {
      memcpy(&start, bytes, sizeof start);
    }
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    state = start ^ static_cast<uint64_t>(now.tv_nsec) ^
            (static_cast<uint64_t>(now.tv_sec) * 0x9E3779B97F4A7C15u) ^
            reinterpret_cast<uintptr_t>(&state);
    if (state == 0) state = 1;
  }
  // xorshift64*
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  nameBeside(path, state * 0x2545F4914F6CDD1Du, ".tmp", result);
}

// Gives the existing file a second name, unique, beside path. False with errno.
bool linkBeside(const PathText& existing, const PathText& path, PathText* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    uniqueNameBeside(path, name);
    if (!pathFits(*name)) return false;
    if (link(existing.text(), name->text()) == 0) return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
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
  // The bits first, so that the sync at the end of the copy writes them out too.
  bool done = fchmod(to, mode) == 0 && copyOver(from, 0, to);
  int error = errno;
  ::close(from);
  ::close(to);
  if (!done) {
    unlink(name->text());
    errno = error;
  }
  return done;
}

// The old backup set aside while the new one goes in, so that a failure after
// it can put it back.
struct BackupStep {
  PathText path;   // the backup's own name, links followed
  PathText saved;  // the old backup under a second name, or empty
  bool savedByLink = false;
  // The new backup is a second name of the old file, not a copy of it.
  bool byLink = false;
  // A symbolic link stood under the backup's name: it is replaced by the new
  // backup, never written through.
  bool link = false;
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
  return strcmp(first.name(), second.name()) == 0 && sameDirectory(first, second);
}

// The backup's own name in path, a symbolic link there as itself (the backup
// is the program's own file: a link another user planted under its name must
// not lead it into one of theirs), and whether something stands there, with
// its info: code 0, or the failure. Apart from makeBackup, so that the
// lookup's path takes room on the stack only while the name is looked up.
__attribute__((noinline)) Failure backupPath(const char* backup, PathText* path,
                                             struct stat* info, bool* exists) {
  Lookup lookup;
  lookUpDosEntry(backup, &lookup);
  if (lookup.error != 0) return {lookup.error, lookup.posixError};
  path->assign(lookup.path);
  // What the lookup stated of the name is the name itself.
  *exists = lookup.found && lookup.stated;
  if (*exists) *info = lookup.info;
  if (lookup.found && !lookup.stated) {
    *exists = lstat(path->text(), info) == 0;
    if (!*exists && errno != ENOENT) return failureOf(errno, dosGeneralFailure);
  }
  return {0, 0};
}

Failure putBackupInPlace(const PathText& old, const struct stat& info, bool asCopy,
                         const struct stat* existing, BackupStep* step);

// Keeps the contents of the file at old (regular, with info) under the name
// backup. asCopy: by copying its bytes (the old file is to be overwritten in
// place), otherwise by a second link where the system allows one. Code 0
// with the step done, or the failure with nothing changed (step->link tells
// that a symbolic link stands under the name).
Failure makeBackup(const PathText& old, const struct stat& info, const char* backup, bool asCopy,
                   BackupStep* step) {
  struct stat existing;
  bool existed = false;
  Failure failure = backupPath(backup, &step->path, &existing, &existed);
  if (failure.code != 0) return failure;
  // A backup whose name is the area file's (the area file a link to it)
  // would be replaced along with it: the old contents would be lost.
  // Refused by the program itself: no error of the system's stands behind it.
  if (sameEntry(step->path, old)) return {dosAccessDenied, 0};
  step->link = existed && S_ISLNK(existing.st_mode);
  if (existed && !step->link) {
    if (!S_ISREG(existing.st_mode)) {
      return {dosAccessDenied, S_ISDIR(existing.st_mode) ? EISDIR : EACCES};
    }
    if (!mayOpenForWriting(step->path)) return failureOf(errno, dosGeneralFailure);
  }
  // A second name of a backup that could not be replaced could not be
  // removed either (a sticky directory, another owner): none is made.
  if (existed && !mayRemoveName(step->path, existing)) return {dosAccessDenied, 0};
  return putBackupInPlace(old, info, asCopy, existed ? &existing : nullptr, step);
}

// The second half of makeBackup, once step->path is known and may take the
// backup (existing: what lstat() told of the old backup that stands there, or
// null). Apart from it, as backupPath, so that their paths are never on the
// stack together.
__attribute__((noinline)) Failure putBackupInPlace(const PathText& old, const struct stat& info,
                                                   bool asCopy, const struct stat* existing,
                                                   BackupStep* step) {
  bool existed = existing != nullptr;
  PathText fresh;
  bool linked = !asCopy && linkBeside(old, step->path, &fresh);
  if (!linked && !copyBeside(old, step->path, info.st_mode & 07777, &fresh)) {
    return failureOf(errno, dosWriteFault);
  }
  if (existed) {
    step->savedByLink = linkBeside(step->path, step->path, &step->saved);
    if (!step->savedByLink) {
      // No second name here: the old backup steps aside for the moment.
      PathText aside;
      uniqueNameBeside(step->path, &aside);
      if (!pathFits(aside) || rename(step->path.text(), aside.text()) != 0) {
        int error = errno;
        unlink(fresh.text());
        return failureOf(error, dosGeneralFailure);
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
    return failureOf(error, dosGeneralFailure);
  }
  // A rename between two names of one file does nothing: the old backup
  // may be a name of the old file already (no other import changes it while
  // this one holds the lock).
  if (linked && existed && sameFile(*existing, info)) unlink(fresh.text());
  step->made = true;
  step->byLink = linked;
  return {0, 0};
}

}  // namespace

void nameBeside(const PathText& path, uint64_t bits, const char* suffix, PathText* result) {
  char tag[kTagLength + 1];
  tag[0] = '-';
  for (size_t i = 1; i < kTagLength; ++i) {
    tag[i] = kTagDigits[bits % 36];
    bits /= 36;
  }
  tag[kTagLength] = '\0';
  result->assign(path).cut(path.directoryLength() + stemLength(path)).append(tag).append(suffix);
}

bool followLinks(const PathText& path, PathText* result) {
  result->assign(path);
  for (int hops = 0; hops < 40; ++hops) {
    if (!pathFits(*result)) return false;
    struct stat info;
    if (lstat(result->text(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    PathText dir;
    dir.assign(*result).cut(result->directoryLength());
    struct stat holder;
    if (stat(dir.directory(), &holder) == 0 &&
        !mayFollowLink(info.st_uid, effectiveUser(), holder.st_mode)) {
      errno = kLinkOfAnotherUser;
      return false;
    }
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

int createBeside(const PathText& path, mode_t mode, PathText* name, struct stat* made) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    uniqueNameBeside(path, name);
    if (!pathFits(*name)) return -1;
    int fd;
    do {
      fd = ::open(name->text(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return fd;
    // Locked while in use; a run that took it for a leftover before it was
    // locked has it, and another name is tried.
    if (fd >= 0) {
      if (lockNewFile(fd, *name, made)) return fd;
      ::close(fd);
    }
  }
  errno = EEXIST;
  return -1;
}

namespace {

// The directory that one finishing keeps open (DirectorySyncs): its path as
// given and the descriptor, -1 before the first use; whether it was listed.
bool keepingDirectory = false;
PathText keptDirectory;
int keptDescriptor = -1;
bool keptListed = false;

// A descriptor of the directory dir (a path ending in '/', or empty) for
// listing or syncing, -1 with errno; *kept: the one DirectorySyncs keeps,
// which the caller does not close.
int openDirectory(const PathText& dir, bool* kept) {
  *kept = keepingDirectory && keptDescriptor >= 0 && dir == keptDirectory;
  if (*kept) return keptDescriptor;
  int fd;
  do {
    fd = ::open(dir.directory(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && keepingDirectory && keptDescriptor < 0) {
    keptDirectory.assign(dir);
    keptDescriptor = fd;
    keptListed = false;
    *kept = true;
  }
  return fd;
}

void closeDirectory(int fd, bool kept) {
  if (!kept) ::close(fd);
}

// Calls found with each name in the directory open as fd, from its start.
template <typename Found>
void forEachName(int fd, Found found) {
  alignas(8) char entries[8192];
  for (;;) {
    ssize_t got = getdents64(fd, entries, sizeof entries);
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const dirent64* entry = reinterpret_cast<const dirent64*>(entries + at);
      found(entry->d_name);
      at += entry->d_reclen;
    }
  }
}

}  // namespace

DirectorySyncs::DirectorySyncs() {
  keepingDirectory = true;
  keptDirectory.clear();
  keptDescriptor = -1;
  keptListed = false;
}

DirectorySyncs::~DirectorySyncs() {
  if (keptDescriptor >= 0) ::close(keptDescriptor);
  keptDescriptor = -1;
  keepingDirectory = false;
}

void removeLeftoversBeside(const PathText& path, int held, const PathText* also) {
  PathText dir, entry;
  dir.assign(path).cut(path.directoryLength());
  bool kept = false;
  int fd = openDirectory(dir, &kept);
  if (fd < 0) return;
  // A kept directory listed before is listed again from its start.
  if (kept && keptListed && lseek(fd, 0, SEEK_SET) != 0) return;
  if (kept) keptListed = true;
  size_t stem = stemLength(path);
  size_t alsoStem = also != nullptr ? stemLength(*also) : 0;
  forEachName(fd, [&](const char* name) {
    if (!isUniqueNameOf(name, path.name(), stem) &&
        (also == nullptr || !isUniqueNameOf(name, also->name(), alsoStem))) {
      return;
    }
    entry.assign(dir).append(name);
    // This run's own new files are in use, and locked.
    if (pathFits(entry) && !isPendingName(entry.text())) removeLeftover(entry, held);
  });
  closeDirectory(fd, kept);
}

void removeLeftovers(const PathText& target, const char* backup, int held) {
  // Beside the backup's own name: where a link there leads is no concern of
  // this run's. In target's directory (the same path to it) one listing
  // serves both.
  Lookup lookup;
  if (backup != nullptr) lookUpDosEntry(backup, &lookup);
  bool besideBackup = backup != nullptr && lookup.error == 0;
  bool oneDirectory = besideBackup && lookup.path.directoryLength() == target.directoryLength() &&
                      strncmp(lookup.path.text(), target.text(), target.directoryLength()) == 0;
  removeLeftoversBeside(target, held, oneDirectory ? &lookup.path : nullptr);
  // A new file that could not be made beside target was made under its name
  // in the user's own directory, which only this user's runs write in: what
  // a stopped one left there goes too. Journals (".sav") are no such name
  // and stay for the run that puts them back.
  PathText own;
  if (userDirectory(false, &own)) {
    own.append("/").append(target.name());
    if (pathFits(own)) removeLeftoversBeside(own, -1);
  }
  if (besideBackup && !oneDirectory) removeLeftoversBeside(lookup.path, held);
}

bool syncDirectory(const PathText& path) {
  PathText dir;
  dir.assign(path).cut(path.directoryLength());
  bool kept = false;
  int fd = openDirectory(dir, &kept);
  // A directory this run may not read cannot be synced by it; a system that
  // cannot sync directories keeps their names in order by itself.
  if (fd < 0) return errno == EACCES;
  bool done = syncToDisk(fd) || errno == EINVAL || errno == EROFS;
  int error = errno;
  closeDirectory(fd, kept);
  errno = error;
  return done;
}

bool mayOpenForWriting(const PathText& path) {
  // The permission an open for writing is given, asked for without opening:
  // by this process's own user and groups.
  int result;
  do {
    result = faccessat(AT_FDCWD, path.text(), W_OK, AT_EACCESS);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

namespace {

// The backup where the directory takes no new file: an existing backup that
// may be written (a regular file, not target itself, and no link, which is
// never written through), its path and info. True when there is one.
bool backupToRewrite(const struct stat& old, const char* backup, PathText* path,
                     struct stat* info) {
  Lookup lookup;
  lookUpDosEntry(backup, &lookup);
  if (lookup.error != 0 || !lookup.found) return false;
  path->assign(lookup.path);
  return lstat(path->text(), info) == 0 && S_ISREG(info->st_mode) && !sameFile(*info, old) &&
         mayOpenForWriting(*path);
}

// Copies every byte of the file at from over the file at into (no link),
// cuts it there and writes it out to the disk. Code 0, or the failure.
Failure copyFileOver(const PathText& from, const PathText& into) {
  int source = ::open(from.text(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (source < 0) return failureOf(errno, dosGeneralFailure);
  int target = ::open(into.text(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  bool done = target >= 0 && copyOver(source, 0, target);
  int error = errno;
  if (target >= 0) ::close(target);
  ::close(source);
  return done ? Failure{0, 0} : failureOf(error, dosWriteFault);
}

// Copies the new bytes (fd) over target (old) and writes them out to the
// disk. Code 0, or the failure, target part new.
Failure copyNewBytesOver(int fd, const PathText& target, const struct stat& old) {
  int into = ::open(target.text(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (into < 0) return failureOf(errno, dosGeneralFailure);
  // Room for the new bytes first: a full disk fails here, before the copy.
  struct stat made;
  bool copied = fstat(fd, &made) == 0;
  if (copied && made.st_size > old.st_size) {
    int result;
    do {
      result = fallocate(into, 0, 0, made.st_size);
    } while (result != 0 && errno == EINTR);
    copied = result == 0 || errno == EOPNOTSUPP;
  }
  copied = copied && copyOver(fd, 0, into);
  int error = errno;
  ::close(into);
  return copied ? Failure{0, 0} : failureOf(error, dosWriteFault);
}

// Puts the old backup back as it was before the step, and writes its
// directory out to the disk.
void undoBackupOnDisk(BackupStep* step) {
  undoBackup(*step);
  if (step->made) syncDirectory(step->path);
  step->made = false;
  step->saved.clear();
}

// The backup of a file that is copied over: a copy of the old bytes under
// the backup's name where a new file can be made there (in place on the
// disk, *step made), else, where the file's directory takes no new file
// (away), the existing backup rewritten in place through the journal
// (*inPlace, its path). *noBackup where neither can be. Code 0, or the
// failure of the backup or of the journal.
Failure backupOfCopy(const PathText& target, const struct stat& old, bool away, const char* backup,
                     Journal* journal, BackupStep* step, PathText* inPlace, bool* noBackup) {
  Failure made = makeBackup(target, old, backup, true, step);
  if (made.code == 0 && !syncDirectory(step->path)) made = failureOf(errno, dosWriteFault);
  if (made.code == 0) return made;
  undoBackupOnDisk(step);
  // A backup is impossible where its name may not take one (access denied,
  // a directory there, a read-only place); a full disk, an input/output
  // error or a failed sync while it is made fails the whole.
  if (made.code != dosAccessDenied) return made;
  struct stat info;
  if (!away || !backupToRewrite(old, backup, inPlace, &info)) {
    inPlace->clear();
    *noBackup = true;
    return {0, 0};
  }
  return saveInJournal(journal, *inPlace, info);
}

// The new bytes (fd, the file temp) copied over target (old) as one
// transaction with its journal (posix_journal.h), the backup made first
// where one can be. Code 0, or the failure with target and the backup as
// they were.
Failure copyInPlace(int fd, const PathText& temp, const PathText& target, const struct stat& old,
                    bool away, const char* backup, BackupStep* step, bool* noBackup) {
  Journal journal;
  PathText inPlace;
  Failure failure = beginJournal(target, old, away, &journal);
  if (failure.code != 0) return failure;
  failure = saveInJournal(&journal, target, old);
  if (failure.code == 0 && backup != nullptr) {
    failure = backupOfCopy(target, old, away, backup, &journal, step, &inPlace, noBackup);
  }
  if (failure.code == 0) failure = sealJournal(&journal);
  if (failure.code != 0) {
    // Nothing was rewritten yet.
    dropJournal(&journal);
    undoBackupOnDisk(step);
    *noBackup = false;
    return failure;
  }
  if (!inPlace.empty()) failure = copyFileOver(target, inPlace);
  if (failure.code == 0) failure = copyNewBytesOver(fd, target, old);
  if (failure.code == 0) failure = endJournal(&journal);
  if (failure.code != 0) {
    // What cannot be put back now stays in the journal for the next run.
    rollBack(&journal);
    undoBackupOnDisk(step);
    *noBackup = false;
    return failure;
  }
  unlink(temp.text());
  // No journal that another run left for this file may undo it later.
  removeJournals(target, old);
  return {0, 0};
}

// Renames temp to target where no file stands under target's name, in one
// step: 0, or -1 with errno, kChangedMeanwhile where a file stands there. A
// file system that cannot rename so (EINVAL) gives the file its new name as
// a second one, which fails as well where the name is taken, and then takes
// the first away; one that keeps no second names either is renamed to.
int renameAsNew(const PathText& temp, const PathText& target) {
  int result = renameat2(AT_FDCWD, temp.text(), AT_FDCWD, target.text(), RENAME_NOREPLACE);
  if (result != 0 && errno == EINVAL) {
    result = link(temp.text(), target.text());
    if (result == 0) {
      unlink(temp.text());
    } else if (errno == EPERM || errno == EOPNOTSUPP) {
      result = rename(temp.text(), target.text());
    }
  }
  if (result != 0 && errno == EEXIST) errno = kChangedMeanwhile;
  return result;
}

// The new file renamed over target (old, when existed), the old one first
// kept as the backup, the backup's directory written out to the disk; asNew:
// to where no file stands (renameAsNew), target not existing. Code 0, or the
// failure with everything as it was; *overwrite set instead where the name is
// one rename cannot replace (a file mounted over it), to be copied over.
// *keep: a second name of the old file where no backup holds it, to put it
// back should the rename not reach the disk.
Failure renameOver(const PathText& temp, const PathText& target, const struct stat& old,
                   bool existed, bool asNew, const char* backup, BackupStep* step, bool* noBackup,
                   bool* overwrite, PathText* keep) {
  if (backup != nullptr && existed) {
    Failure failure = makeBackup(target, old, backup, false, step);
    if (failure.code == 0 && !syncDirectory(step->path)) {
      failure = failureOf(errno, dosWriteFault);
      undoBackupOnDisk(step);
      return failure;
    }
    // A link under the backup's name that cannot be replaced (a sticky
    // directory, another owner) is left alone, and no backup is made.
    if (failure.code != 0 && !step->link) return failure;
    *noBackup = failure.code != 0;
  }
  if (existed && !(step->made && step->byLink) && !linkBeside(target, target, keep)) keep->clear();
  int renamed = asNew ? renameAsNew(temp, target) : rename(temp.text(), target.text());
  if (renamed == 0) return {0, 0};
  int error = errno;
  if (!keep->empty()) unlink(keep->text());
  keep->clear();
  undoBackupOnDisk(step);
  // A name that rename cannot replace (a file mounted over it) takes the new
  // bytes by a copy.
  if (error != EBUSY || !existed) return failureOf(error, dosGeneralFailure);
  *noBackup = false;
  *overwrite = true;
  return {0, 0};
}

// The old file back under target's name after a rename whose directory could
// not be written out to the disk: from its second name (keep) or from the
// backup that is a link of it; a new file that had no old one goes.
void undoRename(const PathText& target, bool existed, BackupStep* step, const PathText& keep) {
  PathText again;
  if (!keep.empty()) {
    rename(keep.text(), target.text());
  } else if (!existed) {
    unlink(target.text());
  } else if (step->made && step->byLink && linkBeside(step->path, target, &again)) {
    rename(again.text(), target.text());
  }
  undoBackupOnDisk(step);
  syncDirectory(target);
}

}  // namespace

Failure putInPlace(int fd, const struct stat& made, const PathText& temp, const PathText& target,
                   const struct stat* oldFile, const char* backup, bool away, bool asNew,
                   bool* noBackup) {
  *noBackup = false;
  bool existed = oldFile != nullptr;
  if (asNew) {
    // Anything at all under the name, found by the lock or now.
    struct stat seen;
    if (existed || stat(target.text(), &seen) == 0) {
      return failureOf(kChangedMeanwhile, dosAccessDenied);
    }
  }
  struct stat old = {};
  if (existed) old = *oldFile;
  // Every name of the file goes on seeing it, and so does its owner: the new
  // bytes are copied over the old file where a rename would lose either.
  bool overwrite = existed && (away || old.st_nlink > 1 || made.st_uid != old.st_uid ||
                               made.st_gid != old.st_gid);
  // From the first link, rename or copy on, a signal would end the run with
  // the files half changed and a status saying they were not.
  holdStoppingSignalsToTheEnd();
  BackupStep step;
  PathText keep;
  Failure failure = {0, 0};
  if (!overwrite) {
    failure =
        renameOver(temp, target, old, existed, asNew, backup, &step, noBackup, &overwrite, &keep);
    if (failure.code == 0 && !overwrite && !syncDirectory(target)) {
      failure = failureOf(errno, dosWriteFault);
      undoRename(target, existed, &step, keep);
      *noBackup = false;
      return failure;
    }
  }
  if (failure.code == 0 && overwrite) {
    failure = copyInPlace(fd, temp, target, old, away, backup, &step, noBackup);
  }
  if (failure.code != 0) return failure;
  // The names no later run needs: their return after a power cut is a
  // leftover that the next import removes.
  if (!keep.empty()) unlink(keep.text());
  settleBackup(step);
  return {0, 0};
}

}  // namespace posix
