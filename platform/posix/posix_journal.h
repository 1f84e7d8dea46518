// The rollback journal of a rewrite in place. Where a file cannot be replaced
// by a new one beside it (other links, an owner or group a new file could not
// get, a name that rename cannot replace, a directory that takes no new
// file), the new bytes are copied over the old file itself, and where the
// directory takes no new file an existing backup is rewritten in place too.
// No copy is safe from a kill or a power cut in its midst, so each such
// rewrite is one transaction: the old bytes of every file it rewrites (the
// area file and, where it is rewritten in place, its backup) are first saved
// in one journal and written out to the disk, and the journal goes only once
// every rewritten file is on the disk as it is to stay. A run that finds a
// whole journal puts every file in it back as it was.
//
// The format. A journal is a file of its own, named after the first file it
// covers: that file's name (cut as a unique name beside it is), a dash, six
// letters and digits drawn from the file's device and inode and a slot number
// (0 to kJournalSlots - 1: a name that another user planted does not block the
// next slot), and ".sav". It holds, in order:
//   - a head of 16 bytes: the mark "TSAREAP" 0x1A, the state (1 once every
//     byte after it is on the disk, 0 before that and again once the
//     transaction is over), the number of entries (1 or 2), six zero bytes;
//   - for each entry: 32 bytes (the device, the inode, the number of bytes,
//     as 64-bit numbers in the machine's order, then the length of the full
//     name as a 32-bit number and four zero bytes), the file's full name
//     (its directory's real path, its own name, no closing zero), then the
//     file's old bytes.
// A journal that is shorter than its entries say, or whose state is 0, holds
// nothing whole: no file was touched yet, and it is removed.
//
// Where it lives. Beside the first file it covers where that file's directory
// takes new files; otherwise in a directory under /var/tmp (whatever $TMPDIR
// says, and never where /var/tmp lives in memory, which a power cut empties):
// "tsareap-g" + gid for a file that its group may write, when this run
// belongs to that group, made 0771 with that group so that every member finds
// it (and others who read the file see that it stands there); else the
// user's own "tsareap-" + uid, made 0700. A directory there is used only when
// it is one (no link) and owned by the user and closed to others (the
// group's: of that group, others neither reading nor writing it). Every run looks
// in each of these places (beside the file, its own, the group's) before it
// reads or writes a file, one name a slot until the first that is missing.
//
// Who may use it. A journal is made with the group of the file it covers and
// that group's access to it (read and write where the group may write the
// file), and it is locked (flock) while the run that made it lives. A run
// puts a journal back when it is whole, nobody holds its lock, it was made
// by this user, by root or by a user who may write every file it covers (the
// file's owner with its owner's write bit, or the file's group with the
// group's), and every entry names, by full name, device and inode, a file
// that stands so; a journal that fails the last two tests is no journal of
// the file's and is passed over. A journal that is whole but cannot be put
// back by this run (it may not read it, or not write a file it covers) stops
// the run before it reads or writes the file: kLeftByAnotherUser.
//
// The order of writes and syncs, all checked (a failed one fails the
// transaction, every rewritten file put back first):
//   1. the journal made (O_EXCL) and locked; where a directory of its own
//      was made for it, the directory that holds that one is synced;
//   2. each entry written: its record and name, then the old bytes;
//   3. the journal synced; the state set to 1; the journal synced again;
//      its directory synced: from here on the journal is whole on the disk;
//   4. the backup's old bytes overwritten by the area file's old bytes (where
//      the backup is rewritten in place), cut to length and synced;
//   5. the new bytes copied over the file, cut to length and synced;
//   6. the state set to 0 and synced: the transaction is over; the journal
//      removed and its directory synced.
// Rolling back copies each entry's bytes over its file, cuts it and syncs it,
// then ends the journal as in 6; a journal that could not be put back stays
// for the next run.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_lookup.h"

namespace posix {

// How many names a journal for one file may take (slots).
constexpr int kJournalSlots = 4;
// How many files one journal covers at most: the area file and its backup.
constexpr int kJournalEntries = 2;

// The directory under which journals lie where a file's directory takes no
// new file: "/var/tmp". Tests point it elsewhere.
extern const char* journalBase;

// The user's own directory for a new file that cannot be made beside the one
// it replaces: "tsareap-" + uid under $TMPDIR, else under /var/tmp, made 0700
// when it is missing and make is true. False when there is none that is
// safe: it must be a directory (no link), the user's own and closed to
// others; errno is then kUnsafeOwnDirectory, the first that stands but is
// not safe noted for its reason (posix_reasons.h), or EACCES when none
// stands.
bool userDirectory(bool make, PathText* dir);

// Checks, where target (with info) is rewritten in place and its directory
// takes no new file, that a journal can be made for it under journalBase:
// the directory is made when it is missing. Code 0, or the failure:
// kUnsafeOwnDirectory, kMemoryOnly, or the system's error.
Failure journalPlaceReady(const struct stat& info);

// A journal being written, or one found and being put back.
struct Journal {
  PathText name;
  int fd = -1;
  int entries = 0;
  // Where the next entry goes.
  int64_t end = 0;
  struct Entry {
    int64_t bytesAt = 0;
    int64_t count = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
  } entry[kJournalEntries];
  // The full names of the files covered, as entry[i] records them.
  PathText path[kJournalEntries];
};

// Makes a new journal for target (with info), beside it or, when away, in a
// directory under journalBase, with target's group and its group's access,
// locked. Code 0, or the failure with nothing made.
Failure beginJournal(const PathText& target, const struct stat& info, bool away,
                     Journal* journal);

// Saves every byte of the regular file at path (with info) as the next entry.
// Code 0, or the failure; the journal is then ended by dropJournal.
Failure saveInJournal(Journal* journal, const PathText& path, const struct stat& info);

// Writes the journal out to the disk and marks it whole (steps 3). Code 0, or
// the failure, nothing rewritten yet.
Failure sealJournal(Journal* journal);

// Ends the transaction (step 6) once every rewritten file is on the disk as
// it is to stay. Code 0, or the failure, the journal still open.
Failure endJournal(Journal* journal);

// Puts every file of the journal back as its entry holds it and ends the
// journal. Code 0, or the failure of the first that could not be put back;
// the journal then stays on the disk for the next run, closed.
Failure rollBack(Journal* journal);

// Removes a journal that was never sealed, or was ended: nothing of it is
// needed. Closes it.
void dropJournal(Journal* journal);

// What recoverFile found.
enum class Recovery : uint8_t { nothing, putBack, refused };

// The next run: puts back what a stopped run left in a whole journal for the
// file path names (links followed), under the lock of a run that puts a file
// in its place, and removes journals that never became whole. known: what
// stat() told of path when path is no symbolic link (a lookup's info), or
// null. refused: a whole journal for it stands that this run cannot put back
// (errno kLeftByAnotherUser), or the lock stayed held (EWOULDBLOCK) or a file
// could not be put back (the system's error).
Recovery recoverFile(const PathText& path, const struct stat* known);

// Removes every journal for the file with info (target's, in every place and
// slot) that no living run holds, whole or not: once a file is replaced, no
// journal may later undo that.
void removeJournals(const PathText& target, const struct stat& info);

}  // namespace posix
