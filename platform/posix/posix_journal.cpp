// The rollback journal of a rewrite in place: made, sealed and ended by the
// run that rewrites, put back by a later run when that one was stopped.
#include "platform/posix/posix_journal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_locks.h"
#include "platform/posix/posix_lookup.h"
#include "platform/posix/posix_put_in_place.h"
#include "platform/posix/posix_reasons.h"
#include "platform/posix/posix_signals.h"
#include "platform/posix/posix_transfer.h"

namespace posix {

const char* journalBase = "/var/tmp";

namespace {

struct Head {
  char mark[8];
  uint8_t whole;
  uint8_t entries;
  uint8_t unused[6];
};
struct EntryHead {
  uint64_t device;
  uint64_t inode;
  uint64_t count;
  uint32_t nameLength;
  uint32_t unused;
};
static_assert(sizeof(Head) == 16 && sizeof(EntryHead) == 32, "the journal's layout");
const char kMark[8] = {'T', 'S', 'A', 'R', 'E', 'A', 'P', '\x1A'};

// The places a journal for a file may lie in, in the order they are looked in.
enum Place { besideFile, ownDirectory, groupDirectory, kPlaces };

// Appends the number in decimal: the C library's formatting would be paged
// in for this one name on every run.
void appendDecimal(PathText* text, unsigned long number) {
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = char('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0) text->append(&digits[--count], 1);
}

// "tsareap-" + uid, or "tsareap-g" + gid, under base (a '/' at its end or not).
bool directoryUnder(const char* base, Place place, gid_t group, PathText* dir) {
  dir->assign(base);
  while (dir->size() > 1 && dir->text()[dir->size() - 1] == '/') dir->cut(dir->size() - 1);
  if (dir->size() == 1) dir->clear();
  dir->append(place == groupDirectory ? "/tsareap-g" : "/tsareap-");
  appendDecimal(dir, place == groupDirectory ? static_cast<unsigned long>(group)
                                             : static_cast<unsigned long>(effectiveUser()));
  return pathFits(*dir);
}

// A directory of the program's that may be used: one (no link), the user's
// own and closed to others; the group's: of that group, and others may only
// pass through it (to see that a journal stands there).
bool safeDirectory(const struct stat& info, Place place, gid_t group) {
  if (!S_ISDIR(info.st_mode)) return false;
  if (place == groupDirectory) return info.st_gid == group && (info.st_mode & 06) == 0;
  return info.st_uid == effectiveUser() && (info.st_mode & 077) == 0;
}

// The directory at dir, made when it is missing and make is true (with the
// parent that now holds it synced), and safe to use. False with errno:
// kUnsafeOwnDirectory (noted for its reason) where it is not.
bool useDirectory(const PathText& dir, Place place, gid_t group, bool make) {
  struct stat info;
  if (lstat(dir.text(), &info) != 0) {
    if (errno != ENOENT || !make) return false;
    if (mkdir(dir.text(), 0700) != 0 && errno != EEXIST) return false;
    // A name the lookups may have seen missing now stands.
    forgetLookups();
    if (place == groupDirectory &&
        (chown(dir.text(), static_cast<uid_t>(-1), group) != 0 || chmod(dir.text(), 0771) != 0)) {
      int error = errno;
      rmdir(dir.text());
      errno = error;
      return false;
    }
    // The new directory's name must outlive a power cut as the journal does.
    if (!syncDirectory(dir) || lstat(dir.text(), &info) != 0) return false;
  }
  if (safeDirectory(info, place, group)) return true;
  noteUnsafeDirectory(dir.text());
  errno = kUnsafeOwnDirectory;
  return false;
}

// True when this process belongs to the group.
bool inGroup(gid_t group) {
  if (getegid() == group) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  gid_t* groups = static_cast<gid_t*>(malloc(sizeof(gid_t) * static_cast<size_t>(count)));
  if (groups == nullptr) return false;
  count = getgroups(count, groups);
  bool found = false;
  for (int i = 0; i < count && !found; ++i) found = groups[i] == group;
  free(groups);
  return found;
}

// Where this run makes a journal for a file (with info) whose directory takes
// no new file: the group's directory where others of the group may write the
// file too, else the user's own.
Place awayPlace(const struct stat& info) {
  return (info.st_mode & S_IWGRP) != 0 && inGroup(info.st_gid) ? groupDirectory : ownDirectory;
}

// True when a user and group (a journal's owner and group) may have written
// the file with info: root; this user; the file's owner where its owner may
// write it; its group where its group may; anyone where everyone may.
bool mayHaveWritten(uid_t owner, gid_t group, const struct stat& file) {
  if (owner == 0 || owner == effectiveUser()) return true;
  if (owner == file.st_uid && (file.st_mode & S_IWUSR) != 0) return true;
  if (group == file.st_gid && (file.st_mode & S_IWGRP) != 0) return true;
  return (file.st_mode & S_IWOTH) != 0;
}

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

// The name of the journal in slot for the file with info, in the directory
// of near and after near's name.
void journalName(const PathText& near, const struct stat& info, int slot, PathText* name) {
  uint64_t bits =
      static_cast<uint64_t>(info.st_dev) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(info.st_ino);
  bits += static_cast<uint64_t>(slot) * 0xD6E8FEB86659FD93u;
  bits ^= bits >> 31;
  bits *= 0xBF58476D1CE4E5B9u;
  bits ^= bits >> 29;
  nameBeside(near, bits, ".sav", name);
}

// The name a journal's names are made after, for the file target (with info)
// in place: target itself, or target's name in a directory under
// journalBase (*dir its directory).
bool nearName(const PathText& target, const struct stat& info, Place place, PathText* dir,
              PathText* near) {
  if (place == besideFile) {
    near->assign(target);
    dir->assign(target).cut(target.directoryLength());
    return true;
  }
  if (!directoryUnder(journalBase, place, info.st_gid, dir)) return false;
  near->assign(*dir).append("/").append(target.name());
  return pathFits(*near);
}

// The journal's head as it is on the disk. False when it holds none.
bool readHead(int fd, Head* head) {
  return pread(fd, head, sizeof *head, 0) == static_cast<ssize_t>(sizeof *head) &&
         memcmp(head->mark, kMark, sizeof kMark) == 0 && head->entries >= 1 &&
         head->entries <= kJournalEntries;
}

// Sets the journal's state and writes it out to the disk.
bool setState(int fd, uint8_t whole) {
  return writeAll(fd, &whole, 1, offsetof(Head, whole)) == 1 && syncToDisk(fd);
}

// Reads a whole journal's entries (open as journal->fd) into journal. False
// when it is not whole: its state 0, or shorter or longer than its entries.
bool readEntries(Journal* journal) {
  Head head;
  struct stat info;
  if (!readHead(journal->fd, &head) || head.whole != 1 || fstat(journal->fd, &info) != 0) {
    return false;
  }
  int64_t at = sizeof head;
  for (int i = 0; i < head.entries; ++i) {
    EntryHead entry;
    if (pread(journal->fd, &entry, sizeof entry, at) != static_cast<ssize_t>(sizeof entry) ||
        entry.nameLength == 0 || entry.nameLength >= PATH_MAX) {
      return false;
    }
    char text[PATH_MAX];
    at += sizeof entry;
    if (pread(journal->fd, text, entry.nameLength, at) != static_cast<ssize_t>(entry.nameLength)) {
      return false;
    }
    journal->path[i].clear().append(text, entry.nameLength);
    at += entry.nameLength;
    journal->entry[i] = {at, static_cast<int64_t>(entry.count), entry.device, entry.inode};
    if (entry.count > static_cast<uint64_t>(info.st_size)) return false;
    at += static_cast<int64_t>(entry.count);
  }
  journal->entries = head.entries;
  journal->end = at;
  return at == info.st_size;
}

// Copies entry i's bytes back over its file, cuts it there and writes it out
// to the disk. Code 0, or the failure: kLeftByAnotherUser where this run may
// not write the file.
Failure putEntryBack(const Journal& journal, int i) {
  int into;
  do {
    into = open(journal.path[i].text(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (into < 0 && errno == EINTR);
  if (into < 0) {
    return failureOf(errno == EACCES || errno == EPERM ? kLeftByAnotherUser : errno,
                     dosGeneralFailure);
  }
  const Journal::Entry& entry = journal.entry[i];
  struct stat info;
  bool same = fstat(into, &info) == 0 && static_cast<uint64_t>(info.st_dev) == entry.device &&
              static_cast<uint64_t>(info.st_ino) == entry.inode;
  bool done = same && copyOver(journal.fd, entry.bytesAt, into, entry.count);
  int error = same ? errno : ESTALE;
  close(into);
  return done ? Failure{0, 0} : failureOf(error, dosWriteFault);
}

// A name that a run stopped before its journal was whole left (or one that
// holds no journal at all) goes. True when the name is free again.
bool removeUnfinished(const PathText& name) {
  int fd = open(name.text(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  Head head;
  bool unfinished = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                    (!readHead(fd, &head) || head.whole != 1) && unlink(name.text()) == 0;
  close(fd);
  return unfinished;
}

}  // namespace

bool userDirectory(bool make, PathText* dir) {
  const char* bases[2] = {getenv("TMPDIR"), journalBase};
  // The first that stands but is not safe, for the reason of the failure.
  bool unsafe = false;
  for (const char* base : bases) {
    if (base == nullptr || base[0] != '/' || !directoryUnder(base, ownDirectory, 0, dir)) continue;
    if (useDirectory(*dir, ownDirectory, 0, make)) return true;
    if (errno == kUnsafeOwnDirectory) unsafe = true;
  }
  dir->clear();
  errno = unsafe ? kUnsafeOwnDirectory : EACCES;
  return false;
}

Failure journalPlaceReady(const struct stat& info) {
  struct statfs where;
  if (statfs(journalBase, &where) != 0) return failureOf(errno, dosGeneralFailure);
  if (where.f_type == TMPFS_MAGIC || where.f_type == RAMFS_MAGIC) {
    noteMemoryOnly(journalBase);
    return {dosAccessDenied, kMemoryOnly};
  }
  Place place = awayPlace(info);
  PathText dir;
  if (!directoryUnder(journalBase, place, info.st_gid, &dir) ||
      !useDirectory(dir, place, info.st_gid, true)) {
    return failureOf(errno, dosGeneralFailure);
  }
  return {0, 0};
}

Failure beginJournal(const PathText& target, const struct stat& info, bool away,
                     Journal* journal) {
  if (away) {
    Failure ready = journalPlaceReady(info);
    if (ready.code != 0) return ready;
  }
  PathText dir, near;
  if (!nearName(target, info, away ? awayPlace(info) : besideFile, &dir, &near)) {
    return failureOf(errno, dosGeneralFailure);
  }
  int fd = -1;
  for (int slot = 0; slot < kJournalSlots && fd < 0; ++slot) {
    journalName(near, info, slot, &journal->name);
    if (!pathFits(journal->name)) return failureOf(errno, dosGeneralFailure);
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
      do {
        fd = open(journal->name.text(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0 && errno != EEXIST) return failureOf(errno, dosWriteFault);
      // What a stopped run left before its journal was whole may go; a
      // journal of a living run, a whole one or another user's file stays,
      // and the next slot is tried.
      if (fd < 0 && !removeUnfinished(journal->name)) break;
    }
    // Locked at once; a run that took the file for a leftover in the moment
    // before may have removed it.
    if (fd >= 0 && !lockNewFile(fd, journal->name)) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return failureOf(EEXIST, dosWriteFault);
  // Every member of the file's group who may write the file may put it back.
  if (fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0) errno = 0;
  Head head = {};
  memcpy(head.mark, kMark, sizeof kMark);
  bool done = fchmod(fd, 0600 | (info.st_mode & 060)) == 0 &&
              writeAll(fd, &head, sizeof head, 0) == sizeof head;
  journal->fd = fd;
  journal->entries = 0;
  journal->end = sizeof head;
  if (!done) {
    Failure failure = failureOf(errno, dosWriteFault);
    dropJournal(journal);
    return failure;
  }
  return {0, 0};
}

Failure saveInJournal(Journal* journal, const PathText& path, const struct stat& info) {
  int i = journal->entries;
  PathText& full = journal->path[i];
  if (i >= kJournalEntries || !fullName(path, &full)) return failureOf(errno, dosGeneralFailure);
  int from = open(path.text(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (from < 0) return failureOf(errno, dosGeneralFailure);
  EntryHead entry = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), 0,
                     static_cast<uint32_t>(full.size()), 0};
  int64_t at = journal->end;
  int64_t bytesAt = at + static_cast<int64_t>(sizeof entry + full.size());
  bool done = writeAll(journal->fd, full.text(), full.size(), at + sizeof entry) == full.size();
  int64_t count = done ? copyBytes(from, 0, journal->fd, bytesAt) : -1;
  int error = errno;
  close(from);
  entry.count = static_cast<uint64_t>(count);
  uint8_t entries = static_cast<uint8_t>(i + 1);
  done = count >= 0 && writeAll(journal->fd, &entry, sizeof entry, at) == sizeof entry &&
         writeAll(journal->fd, &entries, 1, offsetof(Head, entries)) == 1;
  if (!done) return failureOf(count >= 0 ? errno : error, dosWriteFault);
  journal->entry[i] = {bytesAt, count, entry.device, entry.inode};
  journal->entries = entries;
  journal->end = bytesAt + count;
  return {0, 0};
}

Failure sealJournal(Journal* journal) {
  // Only bytes already on the disk are marked whole.
  bool done = syncToDisk(journal->fd) && setState(journal->fd, 1) && syncDirectory(journal->name);
  return done ? Failure{0, 0} : failureOf(errno, dosWriteFault);
}

Failure endJournal(Journal* journal) {
  // Over once its state says so: a removal that a power cut undoes leaves
  // a journal that nothing puts back.
  if (!setState(journal->fd, 0)) return failureOf(errno, dosWriteFault);
  if (unlink(journal->name.text()) != 0 && errno != ENOENT) return failureOf(errno, dosWriteFault);
  if (!syncDirectory(journal->name)) return failureOf(errno, dosWriteFault);
  close(journal->fd);
  journal->fd = -1;
  return {0, 0};
}

Failure rollBack(Journal* journal) {
  Failure failure = {0, 0};
  for (int i = 0; i < journal->entries; ++i) {
    Failure put = putEntryBack(*journal, i);
    if (failure.code == 0) failure = put;
  }
  if (failure.code == 0) failure = endJournal(journal);
  if (failure.code != 0 && journal->fd >= 0) {
    // All that is left of the old files: it stays for the next run.
    close(journal->fd);
    journal->fd = -1;
  }
  return failure;
}

void dropJournal(Journal* journal) {
  if (journal->fd < 0) return;
  unlink(journal->name.text());
  close(journal->fd);
  journal->fd = -1;
}

namespace {

// What examineJournal found under one name.
enum class Found { missing, passedOver, notWhole, putBack, refused };

// The failure behind a Found::refused, for recoverFile's errno.
int refusedFor = 0;

// Takes the lock for replacing target (once, *locked: -1 until taken).
bool lockOnce(const PathText& target, int* locked) {
  if (*locked >= 0) return true;
  if (lockForReplacing(target, locked)) return true;
  refusedFor = errno;
  return false;
}

// A journal that this run cannot open, under name: another user's run left
// it, and where that user may have written target (info), no run may read or
// write target until it is put back.
Found unreadableJournal(const PathText& name, const PathText& target, const struct stat& info,
                        int* locked) {
  struct stat seen;
  if (lstat(name.text(), &seen) != 0) return errno == ENOENT ? Found::missing : Found::passedOver;
  // Too short for a head and an entry, it was never whole: the run was
  // stopped (or the power cut) before it gave the file its group's access.
  constexpr off_t kShortestWhole = sizeof(Head) + sizeof(EntryHead) + 1;
  if (!S_ISREG(seen.st_mode) || seen.st_size < kShortestWhole ||
      !mayHaveWritten(seen.st_uid, seen.st_gid, info)) {
    return Found::passedOver;
  }
  // A living run's journal goes with that run, which holds the lock.
  if (!lockOnce(target, locked)) return Found::refused;
  if (lstat(name.text(), &seen) != 0) return Found::passedOver;
  refusedFor = kLeftByAnotherUser;
  return Found::refused;
}

// Puts back the whole journal open as journal->fd (locked) when it covers
// target (info) and its maker may have written every file it covers; ends it.
Found putJournalBack(Journal* journal, const struct stat& made, const PathText& target,
                     const struct stat& info, bool writable) {
  if (!readEntries(journal)) return Found::notWhole;
  PathText full;
  if (!fullName(target, &full) || journal->path[0] != full) return Found::passedOver;
  for (int i = 0; i < journal->entries; ++i) {
    struct stat file;
    if (lstat(journal->path[i].text(), &file) != 0 || !S_ISREG(file.st_mode) ||
        static_cast<uint64_t>(file.st_dev) != journal->entry[i].device ||
        static_cast<uint64_t>(file.st_ino) != journal->entry[i].inode ||
        !mayHaveWritten(made.st_uid, made.st_gid, file) || (i == 0 && !sameFile(file, info))) {
      return Found::passedOver;
    }
  }
  for (int i = 0; i < journal->entries; ++i) {
    Failure put = putEntryBack(*journal, i);
    if (put.code != 0) {
      refusedFor = put.error;
      return Found::refused;
    }
  }
  // Ended where this run may write it, and removed where it may remove it:
  // a journal left whole would undo the next run's work.
  bool ended = writable && setState(journal->fd, 0);
  bool removed = unlink(journal->name.text()) == 0 && syncDirectory(journal->name);
  if (ended || removed) return Found::putBack;
  refusedFor = kLeftByAnotherUser;
  return Found::refused;
}

// The journal open as fd (writable: for writing too) under name, in place
// (of directory dir), for target (info): put back when it is whole and this
// run may; removed when it never became whole. Closes fd.
Found examineOpenJournal(int fd, bool writable, const PathText& name, const PathText& dir,
                         Place place, const PathText& target, const struct stat& info,
                         int* locked) {
  // Held from here on; the search that finds nothing, on every run, changes
  // nothing and holds nothing.
  StoppingSignalsHeld held;
  Journal journal;
  journal.fd = fd;
  journal.name.assign(name);
  struct stat made, where;
  // Only a journal that its maker may have left for this file counts, in a
  // directory of the program's that nobody else could have filled.
  bool counts = fstat(fd, &made) == 0 && S_ISREG(made.st_mode) &&
                mayHaveWritten(made.st_uid, made.st_gid, info) &&
                (place == besideFile ||
                 (lstat(dir.text(), &where) == 0 && safeDirectory(where, place, info.st_gid)));
  Found found = Found::passedOver;
  Head head;
  if (!counts) {
    found = Found::passedOver;
  } else if (!lockOnce(target, locked)) {
    found = Found::refused;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    found = Found::passedOver;
  } else if (!readHead(fd, &head) || head.whole != 1) {
    found = Found::notWhole;
  } else {
    found = putJournalBack(&journal, made, target, info, writable);
  }
  // Never whole: the run was stopped before it touched a file.
  if (found == Found::notWhole) unlink(name.text());
  close(fd);
  return found;
}

// What stands under name, a journal's name for target (info) in place (of
// directory dir).
Found examineJournal(const PathText& name, const PathText& dir, Place place,
                     const PathText& target, const struct stat& info, int* locked) {
  bool writable = true;
  int fd = open(name.text(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    writable = false;
    fd = open(name.text(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd >= 0) return examineOpenJournal(fd, writable, name, dir, place, target, info, locked);
  if (errno == ENOENT || errno == ENOTDIR) return Found::missing;
  return errno == EACCES ? unreadableJournal(name, target, info, locked) : Found::passedOver;
}

}  // namespace

Recovery recoverFile(const PathText& path, const struct stat* known) {
  PathText target;
  struct stat info;
  if (known != nullptr) {
    target.assign(path);
    info = *known;
  } else if (!followLinks(path, &target) || stat(target.text(), &info) != 0) {
    return Recovery::nothing;
  }
  if (!S_ISREG(info.st_mode)) return Recovery::nothing;
  Recovery recovery = Recovery::nothing;
  int locked = -1;
  for (int place = besideFile; place < kPlaces && recovery != Recovery::refused; ++place) {
    // Only the group's members may write a file through its group.
    if (place == groupDirectory && (info.st_mode & S_IWGRP) == 0) continue;
    PathText dir, near, name;
    if (!nearName(target, info, static_cast<Place>(place), &dir, &near)) continue;
    // A directory of the program's that is missing holds no journal; the
    // next file looked for takes what this look saw.
    struct stat where;
    if (place != besideFile && lstatSeen(dir, &where) == ENOENT) continue;
    for (int slot = 0; slot < kJournalSlots; ++slot) {
      journalName(near, info, slot, &name);
      if (!pathFits(name)) break;
      Found found = examineJournal(name, dir, static_cast<Place>(place), target, info, &locked);
      // A free slot ends nothing: a later one may hold a stopped run's
      // journal whose lower slots were freed since (a planted name taken
      // away, a living run's journal ended).
      if (found == Found::missing) continue;
      if (found == Found::putBack) recovery = Recovery::putBack;
      if (found == Found::refused) {
        recovery = Recovery::refused;
        break;
      }
    }
  }
  if (locked >= 0) close(locked);
  if (recovery == Recovery::refused) errno = refusedFor;
  return recovery;
}

void removeJournals(const PathText& target, const struct stat& info) {
  for (int place = besideFile; place < kPlaces; ++place) {
    PathText dir, near, name;
    if (!nearName(target, info, static_cast<Place>(place), &dir, &near)) continue;
    for (int slot = 0; slot < kJournalSlots; ++slot) {
      journalName(near, info, slot, &name);
      if (pathFits(name)) removeLeftover(name, -1);
    }
  }
}

}  // namespace posix
