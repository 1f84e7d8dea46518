// Whether a replacement would go, told from what stands on the disk.
#include "platform/posix/posix_replace_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_journal.h"
#include "platform/posix/posix_locks.h"
#include "platform/posix/posix_lookup.h"
#include "platform/posix/posix_put_in_place.h"
#include "platform/posix/posix_reasons.h"

namespace posix {
namespace {

// The answer of a probe that finds the step refused: false, with dosError
// and the reason as the step would leave them.
bool refuse(Failure failure) {
  failWith(failure);
  return false;
}

// True when this process may make a new name in the directory that holds
// path: what a file made beside it asks.
bool mayMakeBeside(const PathText& path) {
  PathText dir;
  dir.assign(path).cut(path.directoryLength());
  return faccessat(AT_FDCWD, dir.directory(), W_OK | X_OK, AT_EACCESS) == 0;
}

// True when a new file that this process makes may be given group.
bool mayTakeGroup(gid_t group) {
  if (geteuid() == 0 || group == getegid()) return true;
  gid_t groups[256];
  int count = getgroups(256, groups);
  for (int i = 0; i < count; ++i) {
    if (groups[i] == group) return true;
  }
  return false;
}

// True when the new file goes in by a rename, which the backup must not
// hinder: where the old file's bytes are copied over instead (its directory
// takes no new file, it has other names, or an owner or a group a new file
// could not get), a backup that cannot be made is only said after the check
// mark (putInPlace).
bool replacedByRename(const PathText& target, const struct stat& old) {
  bool owner = geteuid() == 0 || old.st_uid == geteuid();
  return mayMakeBeside(target) && old.st_nlink <= 1 && owner && mayTakeGroup(old.st_gid);
}

// False, with the failure, where the old bytes of a file copied over in place
// would be saved under a journal base that lives in memory (a power cut
// empties it), which the replacement refuses before it makes its new file.
bool journalBaseOnDisk() {
  struct statfs where;
  if (statfs(journalBase, &where) != 0) return refuse(failureOf(errno, dosGeneralFailure));
  if (where.f_type != TMPFS_MAGIC && where.f_type != RAMFS_MAGIC) return true;
  noteMemoryOnly(journalBase);
  return refuse({dosAccessDenied, kMemoryOnly});
}

// False, with the failure, when the backup could not take the old file's
// contents beside target: makeBackup's refusals.
bool backupMayBeMade(const PathText& target, const char* backup) {
  Lookup lookup;
  lookUpDosEntry(backup, &lookup);
  if (lookup.error != 0) return refuse({lookup.error, lookup.posixError});
  const PathText& path = lookup.path;
  // The backup under the area file's own name would go with it.
  if (strcmp(path.name(), target.name()) == 0 && sameDirectory(path, target)) {
    return refuse({dosAccessDenied, 0});
  }
  struct stat existing;
  bool exists = lookup.found && lstat(path.text(), &existing) == 0;
  // A link there is replaced where it can be, and otherwise left with no
  // backup, which is no failure.
  if (exists && S_ISLNK(existing.st_mode)) return true;
  if (exists && !S_ISREG(existing.st_mode)) {
    return refuse({dosAccessDenied, S_ISDIR(existing.st_mode) ? EISDIR : EACCES});
  }
  if (exists && !mayOpenForWriting(path)) return refuse(failureOf(errno, dosGeneralFailure));
  if (exists && !mayRemoveName(path, existing)) return refuse({dosAccessDenied, 0});
  if (!mayMakeBeside(path)) return refuse(failureOf(errno, dosWriteFault));
  return true;
}

}  // namespace

bool probeReplacement(const char* dosPath, const char* backup, bool finish) {
  Lookup lookup;
  lookUpDosPath(dosPath, &lookup);
  if (lookup.error != 0) return refuse({lookup.error, lookup.posixError});
  struct stat old = lookup.info;
  bool existed = lookup.found;
  if (!lookup.stated) {
    existed = stat(lookup.path.text(), &old) == 0;
    if (!existed && errno != ENOENT) return refuse(failureOf(errno, dosGeneralFailure));
  }
  if (existed && S_ISDIR(old.st_mode)) return refuse({dosAccessDenied, EISDIR});
  // A device, a FIFO or a pipe is written as it comes, with no backup.
  if (existed && !S_ISREG(old.st_mode)) {
    dosError = 0;
    return true;
  }
  PathText target;
  if (!followLinks(lookup.path, &target)) return refuse(failureOf(errno, dosGeneralFailure));
  if (!finish) {
    if (existed && !mayOpenForWriting(target)) {
      return refuse(failureOf(errno, dosGeneralFailure));
    }
    // A file that exists is built in the user's own directory where its
    // own takes no new file, and copied over with its old bytes saved under
    // the journal base; a new one has nowhere else to go.
    bool beside = mayMakeBeside(target);
    if (existed && !beside && (errno == EACCES || errno == EPERM) && !journalBaseOnDisk()) {
      return false;
    }
    if (!existed && !beside) {
      // Missing only where the directory a link leads into is.
      if (errno == ENOENT) return refuse({dosPathNotFound, ENOENT});
      return refuse(failureOf(errno, dosGeneralFailure));
    }
    dosError = 0;
    return true;
  }
  if (existed && backup != nullptr && replacedByRename(target, old) &&
      !backupMayBeMade(target, backup)) {
    return false;
  }
  dosError = 0;
  return true;
}

}  // namespace posix
