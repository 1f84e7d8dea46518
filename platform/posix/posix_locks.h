// Locks that runs of the program take on the files they read and replace, so
// that two runs never write one file at once. They are flock locks: only other
// runs of the program heed them, and a board that merely holds a file open
// never holds a run back.
//   - A run that reads a file whole (the export's area file) holds a shared
//     lock on it while it reads.
//   - A run that puts a new file in the place of an old one holds an
//     exclusive lock on the old file from the first step of putting it in
//     place until the new file stands there.
//   - A temporary file is locked exclusively by the run that made it for as
//     long as it is in use; one that is not locked is what a stopped run left,
//     and a later run may remove it.
// On a file system that keeps no flock locks, nothing is held and nothing is
// taken for a leftover.
#pragma once

#include <sys/stat.h>

#include "platform/posix/posix_lookup.h"

namespace posix {

// Takes a lock on fd, a descriptor that open(path, flags) gave, without
// waiting: a shared one when shared, else an exclusive one. Another run may
// have put a new file under the name meanwhile: when path no longer leads to
// fd's file, fd is closed and the file the name now leads to is opened with
// flags and locked instead. The locked descriptor (fd, or the new one), or -1
// with errno, fd closed: EWOULDBLOCK while another run holds a lock that
// conflicts. locked, when not null, gets what fstat() told of the locked
// file; named, when not null, whether path still led to it (false: the name
// was gone).
int lockAsNamed(int fd, const char* path, int flags, bool shared,
                struct stat* locked = nullptr, bool* named = nullptr);

// Waits for the exclusive lock on the file at path for up to ten seconds,
// sleeping a clock tick between tries, as the program waits for a file that
// another process holds. True with *fd the locked descriptor, or -1 when no
// file stands at path (nothing to lock); false with errno when the lock stays
// held (EWOULDBLOCK) or the file cannot be opened. old, when not null: a
// regular file that path leads to, *existed, and what fstat() told of it
// once it was locked (*existed false: nothing, or something else, stands
// there).
bool lockForReplacing(const PathText& path, int* fd, struct stat* old = nullptr,
                      bool* existed = nullptr);

// Locks a new file that this run made as fd under name, so that no other run
// takes it for a leftover. False when the name no longer leads to fd's file
// or another run holds the lock (one that took the file for a leftover a
// moment before it was locked): the caller closes fd and makes another.
// made, when not null: what fstat() told of fd's file.
bool lockNewFile(int fd, const PathText& name, struct stat* made = nullptr);

// Removes the name path when it names a leftover of a run that was stopped:
// a regular file that no run holds a lock on, or a name of the file whose
// exclusive lock this run holds as held (-1 for none), which no other run can
// be using. The lock is kept while the name goes, so that a run that is just
// making the file sees it gone. True when the name was removed.
bool removeLeftover(const PathText& path, int held);

// True when this process can remove or replace a name, in the directory of
// path, of a file with info's owner: not so in a sticky directory, where only
// the owner of the file or of the directory (or a privileged process) can.
bool mayRemoveName(const PathText& path, const struct stat& info);

}  // namespace posix
