// Putting a finished new file in the place of an old one on POSIX: the new
// file is made under a unique name beside the old one and renamed over it,
// so that there is never a moment without the old file or the new one,
// whole. A backup keeps the old contents under a name of their own; a file
// whose other names or owner a rename would lose is copied over instead.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_lookup.h"
#include "platform/posix/posix_transfer.h"

namespace posix {

// The file a path names once symbolic links are followed to the end of the
// chain; a link to nothing gives the name that would be made. False with
// errno when the chain does not end (ELOOP), cannot be read, leads to a path
// too long for the system (ENAMETOOLONG) or holds a link that this run may
// not follow (kLinkOfAnotherUser, posix_lookup.h: mayFollowLink).
bool followLinks(const PathText& path, PathText* result);

// A name of the program's own beside path: path's name (cut so that the rest
// fits in the longest name a directory holds), a dash, six letters and
// digits drawn from bits, and suffix (".tmp" for a new file, ".sav" for a
// journal, four bytes either way).
void nameBeside(const PathText& path, uint64_t bits, const char* suffix, PathText* result);

// Makes a new file beside path under a unique name (path's name, a dash, six
// letters and digits and ".tmp"; O_EXCL: no other run can have it too), open
// for reading and writing and close-on-exec, and stores the name. The file
// stays locked while the descriptor is open (posix_locks.h). The descriptor,
// or -1 with errno; made, when not null: what fstat() told of the new file.
int createBeside(const PathText& path, mode_t mode, PathText* name, struct stat* made = nullptr);

// Removes the files beside path that a stopped run left under the names
// createBeside and the backup's steps make (path's name, the tag, ".tmp"):
// those that no run holds locked, and names of the file that this run holds
// locked as held (-1 for none); also, when not null, a path in the same
// directory whose leftovers go in the same listing. The new files of this
// run's own pending replacements stay.
void removeLeftoversBeside(const PathText& path, int held, const PathText* also = nullptr);

// The same beside target, under target's name in the user's own directory
// (posix_journal.h: where a new file is made when target's directory
// takes none) and beside the DOS name backup (when not null, the backup's own
// name): what a stopped run left of the putting in place of target.
// Journals are never among them.
void removeLeftovers(const PathText& target, const char* backup, int held);

// Writes the entries of the directory that holds path out to the disk, so
// that a name made, linked, renamed or removed in it survives a power cut.
// False with errno when the sync fails; a system that cannot sync
// directories (EINVAL), or a directory this run may not read, is no failure.
bool syncDirectory(const PathText& path);

// While one stands, the first directory listed for leftovers or synced
// stays open, and its later listings and syncs (by the same path) take that
// descriptor: one finishing opens its directory once.
class DirectorySyncs {
 public:
  DirectorySyncs();
  ~DirectorySyncs();
  DirectorySyncs(const DirectorySyncs&) = delete;
  DirectorySyncs& operator=(const DirectorySyncs&) = delete;
};

// The file may be written by this process: as an open for writing would be
// allowed, for its permission bits, its owner and a read-only file system
// alike (the system is asked, the file not opened). False with errno.
bool mayOpenForWriting(const PathText& path);

// Puts the finished temporary file (open as fd, made as fstat() told of it,
// named temp) in place of target, the old contents kept under the DOS name
// backup when it is not null and target existed: old, what fstat() told of
// the regular file target leads to, locked (null where there is none). Code 0, or the failure with the old file, the old
// backup and the temporary file as they were.
// Where target cannot be replaced by a new file beside it (away: the
// temporary file lies in the user's own directory, as target's takes no new
// file; other links; an owner or group the new file lacks; a name rename
// cannot replace), the new bytes are copied over target in one transaction
// with the backup (posix_journal.h), and a failed copy puts both back. There
// alone the backup may be impossible: noBackup is then set and target is
// replaced all the same. Every name made, renamed or linked is written out to
// the disk with its directory before the next step relies on it; a sync that
// fails fails the whole, put back as it was. Either way the stopping signals are held from
// before the first change (the backup, the rename or the saving of the old
// bytes) to the end of the run (holdStoppingSignalsToTheEnd).
// asNew: the new file goes only where no file stands (one built on finding
// none there); where one stands, or comes to stand before the rename, the
// failure is kChangedMeanwhile (posix_reasons.h) and nothing changes.
Failure putInPlace(int fd, const struct stat& made, const PathText& temp, const PathText& target,
                   const struct stat* old, const char* backup, bool away, bool asNew,
                   bool* noBackup);

}  // namespace posix
