// The old bytes of a file that is about to be overwritten in place, saved
// where a later run finds them: a file that cannot be replaced by a new one
// beside it (other links, an owner a new file could not get, a directory
// that takes no new file, a name rename cannot replace) gets the new bytes
// copied over it, and no copy is safe from a kill or a power cut in its
// midst.
//
// A saved file is named after the file it stands for: its name, a dash, six
// letters and digits drawn from its device and inode, and ".sav"; it lies
// beside the file, or in the user's own directory when the file's directory
// takes no new file. It begins with a record of what it stands for (the
// device, the inode and the full name) and whether its bytes are whole, then
// holds the old bytes. It is locked while the run that made it lives.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include "platform/posix/posix_lookup.h"

namespace posix {

// The user's own directory for what cannot be made beside a file:
// "tsareap-" + uid under $TMPDIR, else under /var/tmp, made 0700 when it is
// missing and make is true. False when there is none that is safe: it must
// be a directory (no link), the user's own and closed to others; errno is
// then kUnsafeOwnDirectory, the first that stands but is not safe noted for
// its reason (posix_reasons.h), or EACCES when none stands.
bool userDirectory(bool make, PathText* dir);

// The saved bytes of one file while its copy is under way.
struct SavedBytes {
  PathText name;
  int fd = -1;
  // Where the old bytes begin in the saved file.
  int64_t start = 0;
};

// Saves every byte of the file target (open for reading as from, with info)
// in a new saved file, beside target or, when inUserDirectory, in
// userDirectory(), and writes it out to the disk with its directory. False
// with errno and nothing left behind.
bool saveBytes(int from, const struct stat& info, const PathText& target, bool inUserDirectory,
               SavedBytes* saved);

// Copies the saved bytes back over into, cuts it there and writes it out to
// the disk. False with errno.
bool putSavedBack(const SavedBytes& saved, int into);

// Removes the saved file, once the file it stands for is on the disk as it
// is to stay, and writes its directory out to the disk.
void dropSaved(SavedBytes* saved);

// The next run: when the file path names (links followed) has saved bytes
// that a stopped run left, beside it or in the user's own directory, whole,
// the user's own and naming this very file, puts them back over it and
// removes them. True when it put bytes back. Saved bytes that were never
// whole (the file was not touched yet) are removed. known: what stat() told
// of path when path is no symbolic link (a lookup's info), or null.
bool putBackLeftBytes(const PathText& path, const struct stat* known = nullptr);

}  // namespace posix
