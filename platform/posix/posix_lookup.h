// DOS names on POSIX files: a DOS path (either separator, any letter case)
// turned into the POSIX path of what it names, and the name as messages
// show it.
#pragma once

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace posix {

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
inline bool pathFits(const PathText& path) {
  if (!path.tooLong()) return true;
  errno = ENAMETOOLONG;
  return false;
}

// A DOS path turned into the POSIX path of what it names.
struct Lookup {
  PathText path;
  // The final name exists; otherwise path ends in that name as given.
  bool found = false;
  // What stat() told of it, when the lookup asked (stated).
  bool stated = false;
  // The final name is a symbolic link: info is of where it leads (or of the
  // link itself, for lookUpDosEntry).
  bool link = false;
  struct stat info;
  // 0, or the DOS code of the failure.
  uint16_t error = 0;
  // The POSIX error behind it; 0 where the lookup refused by itself (a drive
  // letter, an empty path).
  int posixError = 0;
};

// Whether a symbolic link that owner made, in a directory of the mode given,
// may be followed by a run of user: a link of the user's own or of root, or
// one in a directory that nobody but its owner may write in. A link that
// another user could have planted (in a directory their group or everyone may
// write, sticky or not) might lead the run to write a file of the user's it
// was never given.
bool mayFollowLink(uid_t owner, uid_t user, mode_t directoryMode);

// Walks the POSIX path name by name as the system would, reading each
// symbolic link on the way (those inside a link's target too): true when
// every one may be followed by this run (mayFollowLink), or when the walk
// meets a name that is missing or cannot be read, which the system's own
// answer then reports. False with errno kLinkOfAnotherUser at the first link
// that may not be followed, ENAMETOOLONG where the links make a path too long
// to walk.
bool linksMayBeFollowed(const PathText& path);

// How the names of a path are found.
enum class NameRule : uint8_t {
  // As DOS finds them: as spelled, else the first in byte order that equals
  // the name without regard to ASCII letter case. The board's own files.
  anyCase,
  // A text that is read: each name as spelled, else the one name that equals
  // it without regard to case; where several do and none as spelled, the
  // lookup fails with dosAccessDenied and kSeveralInOtherCase, as it cannot
  // tell which was meant.
  readText,
  // A text that is written: the final name as spelled or not at all, so that
  // a new file takes the name as typed even beside one that differs from it
  // in case alone; the directories before it as for anyCase.
  writtenText,
};

// Makes rule the one that every lookup of dosPath follows from here on
// (dosNameText): the lookups of this text, compared byte for byte, whichever
// primitive asks. Null forgets the text; any other path follows anyCase.
void nameText(const char* dosPath, NameRule rule);

// The rule the lookups of dosPath follow.
NameRule ruleFor(const char* dosPath);

// Looks dosPath up the way DOS finds names: a drive letter is a path not
// found, either separator divides names, and a name that does not exist as
// spelled is the first in byte order that equals it without regard to ASCII
// letter case. The final name need not exist; every name before it must be
// a directory. A path the system would refuse as too long is refused as it
// would be. A symbolic link along the path that this run may not follow
// (linksMayBeFollowed) fails the lookup with dosAccessDenied and
// kLinkOfAnotherUser. The text named by nameText follows its own rule; named
// "-", it is standard input (a text that is read) or standard output (one
// that is written), looked up as /dev/stdin or /dev/stdout.
void lookUpDosPath(const char* dosPath, Lookup* result);

// lookUpDosPath for a name that the program makes its own (the backup): a
// symbolic link as the final name is found as itself, never followed, and
// info is the link's own (S_ISLNK).
void lookUpDosEntry(const char* dosPath, Lookup* result);

// Where the final name of a lookup leads, as followLinks
// (posix_put_in_place.h) finds it and with its failures: a name that the
// lookup found to be no link, or that lstat() just found missing (not a link
// that leads nowhere), is where it leads, and the system is not asked again.
bool finalLinksFollowed(const Lookup& lookup, PathText* result);

// lstat() of path, or what the latest lookups saw of it (a name that is no
// link, or missing), noted for the next ones: 0, or the POSIX error.
int lstatSeen(const PathText& path, struct stat* info);

// Forgets what the latest lookups saw of names (what lstat() told of each
// that is no link, or that it was missing, and the listings for names in
// other case), which the next ones would take as it was: called wherever time
// may pass or the program changes files (a transfer of bytes, a commit, a
// wait, a console write, a creation, a replacement's steps, bytes put back),
// so that a lookup never trusts what it saw of a name before another process
// could have changed it, a name made a link among them.
void forgetLookups();

// True when both DOS paths name one existing file.
bool sameFile(const char* first, const char* second);

// True when both DOS paths, looked up and their links followed, end in one
// name of one directory (the same device and inode), the names compared
// without regard to ASCII letter case; whether or not the name exists.
bool sameEntry(const char* first, const char* second);

// True when the directories that hold both POSIX paths are one (the same
// device and inode); false when either cannot be stated.
bool sameDirectory(const PathText& first, const PathText& second);

// A DOS path as a message shows it (dosShownName): the names the lookup
// follows, one '/' for each run of separators and none at the end, each name
// that exists spelled as the lookup finds it on the disk, the names from the
// first one not found on as given (a name that its rule does not look for
// in other case, or that several names match, as given too). A relative path stays relative; '.', '..'
// and links stay as written. A path with a drive letter is looked up nowhere
// and only gets its '/'s. The text stays intact until the next call.
const char* shownName(const char* dosPath);

}  // namespace posix
