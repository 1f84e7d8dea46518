// DOS names on POSIX files: looking a DOS path up without regard to letter
// case, and the name as messages show it.
#include "platform/posix/posix_lookup.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_put_in_place.h"

namespace posix {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char foldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalIgnoringCase(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

// The name in directory dir (a POSIX path ending in '/', or empty for the
// working directory) that equals name[0, length) without regard to ASCII
// letter case, the first in byte order when several do, into best (room for
// NAME_MAX + 1 bytes). How many names do: 0 also when the directory cannot
// be listed.
int findIgnoringCase(const PathText& dir, const char* name, size_t length, char* best) {
  int found = 0;
  if (length > NAME_MAX) return 0;
  DIR* listing = opendir(dir.directory());
  if (listing == nullptr) return 0;
  while (dirent* entry = readdir(listing)) {
    if (strlen(entry->d_name) != length) continue;
    if (!equalIgnoringCase(entry->d_name, name, length)) continue;
    if (found == 0 || strcmp(entry->d_name, best) < 0) memcpy(best, entry->d_name, length + 1);
    ++found;
  }
  closedir(listing);
  return found;
}

// What the latest lookups saw: each name that lstat() told of (no link) or
// found missing, and each listing of a directory for a name in other case.
// The next lookups of the same run of work take them from here;
// forgetLookups empties both wherever time may pass or the program changes
// names or files, so that no lookup trusts what it saw before another
// process (or the program itself) could have changed it.
constexpr int kSeenNames = 8;
constexpr int kSeenListings = 4;
constexpr size_t kSeenPath = 256;
struct SeenName {
  char path[kSeenPath];
  size_t length;
  // 0, with what lstat() told, or ENOENT.
  int error;
  struct stat info;
};
SeenName seenNames[kSeenNames];
struct SeenListing {
  char dir[kSeenPath];
  size_t dirLength;
  char name[NAME_MAX + 1];
  // As findIgnoringCase answers: how many names matched, the first in match.
  int matches;
  char match[NAME_MAX + 1];
};
SeenListing seenListings[kSeenListings];
int seenNameCount = 0;
int seenListingCount = 0;
// The places the next ones take once all are taken: the oldest.
int oldestName = 0;
int oldestListing = 0;

bool samePath(const char* seen, size_t length, const PathText& path) {
  return length == path.size() && memcmp(seen, path.text(), length) == 0;
}

const SeenName* seenName(const PathText& path) {
  for (int i = 0; i < seenNameCount; ++i) {
    if (samePath(seenNames[i].path, seenNames[i].length, path)) return &seenNames[i];
  }
  return nullptr;
}

void noteName(const PathText& path, int error, const struct stat* info) {
  if (path.size() >= kSeenPath) return;
  int place = seenNameCount < kSeenNames ? seenNameCount++ : oldestName++ % kSeenNames;
  SeenName& seen = seenNames[place];
  memcpy(seen.path, path.text(), path.size());
  seen.length = path.size();
  seen.error = error;
  if (info != nullptr) seen.info = *info;
}

// findIgnoringCase, or what it answered for the same name lately.
int findIgnoringCaseSeen(const PathText& dir, const char* name, size_t length, char* best) {
  if (length > NAME_MAX) return 0;
  for (int i = 0; i < seenListingCount; ++i) {
    const SeenListing& seen = seenListings[i];
    if (samePath(seen.dir, seen.dirLength, dir) && strlen(seen.name) == length &&
        memcmp(seen.name, name, length) == 0) {
      if (seen.matches > 0) memcpy(best, seen.match, length + 1);
      return seen.matches;
    }
  }
  int matches = findIgnoringCase(dir, name, length, best);
  if (dir.size() >= kSeenPath) return matches;
  int place =
      seenListingCount < kSeenListings ? seenListingCount++ : oldestListing++ % kSeenListings;
  SeenListing& seen = seenListings[place];
  memcpy(seen.dir, dir.text(), dir.size());
  seen.dirLength = dir.size();
  memcpy(seen.name, name, length);
  seen.name[length] = '\0';
  seen.matches = matches;
  if (matches > 0) memcpy(seen.match, best, length + 1);
  return matches;
}

// The text the user typed and the rule its lookups follow (nameText).
char* textName = nullptr;
NameRule textRule = NameRule::anyCase;

// Where a name missing as spelled is found in other case under rule, into
// match as findIgnoringCase finds it: 0 for found, ENOENT for no such name,
// kSeveralInOtherCase where the rule will not choose among several.
int findInOtherCase(const PathText& dir, const char* name, size_t length, NameRule rule,
                    char* match) {
  int matches = findIgnoringCaseSeen(dir, name, length, match);
  if (matches == 0) return ENOENT;
  return matches > 1 && rule == NameRule::readText ? kSeveralInOtherCase : 0;
}

// Whether a text that is written takes the name it found in other case, of
// what info tells: only a device, a FIFO or a socket, which the text is
// written into as it comes (/dev/STDOUT for standard output); beside a file
// or a directory a new file takes the name as typed.
bool writtenIntoOtherCase(const struct stat& info) {
  return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

}  // namespace

int lstatSeen(const PathText& path, struct stat* info) {
  if (const SeenName* seen = seenName(path)) {
    if (seen->error == 0) *info = seen->info;
    return seen->error;
  }
  if (lstat(path.text(), info) != 0) {
    int error = errno;
    if (error == ENOENT) noteName(path, error, nullptr);
    return error;
  }
  if (!S_ISLNK(info->st_mode)) noteName(path, 0, info);
  return 0;
}

namespace {

// stat() of a name found along a DOS path: lstat() first, so that a name that
// is no link costs no more, and a link only when it may be followed; the
// final name of a lookUpDosEntry (followLast false) as itself. A name that
// is no link, or missing, may come from the latest lookups (seenName). 0, or
// the POSIX error; *link tells whether the name is a link.
int statName(const PathText& path, bool followLast, bool last, struct stat* info, bool* link) {
  int error = lstatSeen(path, info);
  if (error != 0) return error;
  *link = S_ISLNK(info->st_mode);
  if (!*link || (last && !followLast)) return 0;
  if (!linksMayBeFollowed(path)) return errno;
  return stat(path.text(), info) == 0 ? 0 : errno;
}

// Where a DOS path's walk begins: the root for a leading separator, else
// the working directory. Null when the path is settled before any name is
// looked up (a drive letter, an empty path, the root itself), result then
// complete; else the first name.
const char* startDosPath(const char* dosPath, Lookup* result) {
  if (dosPath == nullptr) dosPath = "";
  if (isAsciiLetter(dosPath[0]) && dosPath[1] == ':') {
    result->error = dosPathNotFound;
    return nullptr;
  }
  if (dosPath[0] == '\0') {
    result->error = dosFileNotFound;
    return nullptr;
  }
  const char* next = dosPath;
  if (isSeparator(*next)) result->path.assign("/");
  while (isSeparator(*next)) ++next;
  if (*next == '\0') {
    result->found = true;  // the root directory
    return nullptr;
  }
  return next;
}

// Finds the name[0, length) in the directory dir (a POSIX path ending in '/',
// or empty) under rule, into candidate: as spelled, else in other case as
// findInOtherCase finds it; stated as statName does. 0, or the POSIX error
// (ENOENT: no such name; kSeveralInOtherCase), candidate then as spelled.
int findName(const PathText& dir, const char* name, size_t length, NameRule rule, bool followLast,
             bool last, PathText* candidate, struct stat* info, bool* link) {
  candidate->assign(dir).append(name, length);
  int error = pathFits(*candidate) ? statName(*candidate, followLast, last, info, link) : errno;
  if (error != ENOENT) return error;
  char match[NAME_MAX + 1];
  int other = findInOtherCase(dir, name, length, rule, match);
  if (other != 0) return other;
  PathText found;
  found.assign(dir).append(match, length);
  struct stat seen;
  bool seenLink = false;
  error = statName(found, followLast, last, &seen, &seenLink);
  if (last && rule == NameRule::writtenText && (error != 0 || !writtenIntoOtherCase(seen))) {
    return ENOENT;
  }
  candidate->assign(found);
  *info = seen;
  *link = seenLink;
  return error;
}

// lookUpDosPath without its check of the length; followLast false for
// lookUpDosEntry.
void followDosPath(const char* dosPath, bool followLast, Lookup* result) {
  const char* next = startDosPath(dosPath, result);
  if (next == nullptr) return;
  NameRule rule = ruleFor(dosPath);
  PathText candidate;
  while (*next != '\0') {
    const char* name = next;
    while (*next != '\0' && !isSeparator(*next)) ++next;
    size_t length = static_cast<size_t>(next - name);
    while (isSeparator(*next)) ++next;
    // A name behind a separator, even a trailing one, has to be a directory.
    bool last = *next == '\0' && !isSeparator(next[-1]);
    struct stat info;
    bool link = false;
    int error =
        findName(result->path, name, length, rule, followLast, last, &candidate, &info, &link);
    if (error != 0) {
      if (error == ENOENT && last) {
        result->path.assign(candidate);
        return;
      }
      if (error == ENOENT) {
        result->error = dosPathNotFound;
      } else if (error == kSeveralInOtherCase) {
        result->error = dosAccessDenied;
      } else {
        result->error = dosCodeFor(error, dosGeneralFailure);
      }
      result->posixError = error;
      return;
    }
    if (last) {
      result->path.assign(candidate);
      result->found = true;
      result->stated = true;
      result->link = link;
      result->info = info;
      return;
    }
    if (!S_ISDIR(info.st_mode)) {
      result->error = dosPathNotFound;
      result->posixError = ENOTDIR;
      return;
    }
    result->path.assign(candidate).append("/");
    result->info = info;
  }
  // Only a path ending in separators gets here: it names the directory.
  result->found = true;
  result->stated = true;
}

// stat() of path, or what the latest lookups saw of it (seenName): a name
// that is no link is what it leads to. False with errno where it fails.
bool seenOrStated(const PathText& path, struct stat* info) {
  if (const SeenName* seen = seenName(path)) {
    if (seen->error == 0) *info = seen->info;
    errno = seen->error;
    return seen->error == 0;
  }
  return stat(path.text(), info) == 0;
}

// The shown form of a DOS path (shownName) into shown, which has room for as
// many bytes as the path has, and its zero. A name is spelled as the lookup
// finds it under the path's rule.
void writeShownPath(const char* dosPath, char* shown) {
  if (dosPath == nullptr) dosPath = "";
  NameRule rule = ruleFor(dosPath);
  bool looking = !(isAsciiLetter(dosPath[0]) && dosPath[1] == ':');
  size_t at = 0;
  const char* next = dosPath;
  // The POSIX directory the next name is looked up in, ending in '/' or empty.
  PathText dir;
  if (isSeparator(*next)) {
    shown[at++] = '/';
    dir.assign("/");
  }
  while (isSeparator(*next)) ++next;
  PathText probe;
  char match[NAME_MAX + 1];
  bool first = true;
  while (*next != '\0') {
    const char* name = next;
    while (*next != '\0' && !isSeparator(*next)) ++next;
    size_t length = static_cast<size_t>(next - name);
    while (isSeparator(*next)) ++next;
    const char* spelled = name;
    if (looking) {
      struct stat info;
      probe.assign(dir).append(name, length);
      bool found = pathFits(probe) && seenOrStated(probe, &info);
      bool last = *next == '\0' && !isSeparator(next[-1]);
      if (!found && errno == ENOENT &&
          findInOtherCase(dir, name, length, rule, match) == 0) {
        probe.assign(dir).append(match, length);
        found = seenOrStated(probe, &info);
        if (last && rule == NameRule::writtenText && (!found || !writtenIntoOtherCase(info))) {
          found = false;
        } else {
          spelled = match;
        }
      }
      // Nothing lies below a name that is missing or no directory.
      looking = found && S_ISDIR(info.st_mode);
      dir.assign(probe).append("/");
    }
    if (!first) shown[at++] = '/';
    memcpy(shown + at, spelled, length);
    at += length;
    first = false;
  }
  shown[at] = '\0';
}

}  // namespace

void forgetLookups() { seenNameCount = seenListingCount = oldestName = oldestListing = 0; }

void nameText(const char* dosPath, NameRule rule) {
  free(textName);
  textName = nullptr;
  textRule = NameRule::anyCase;
  if (dosPath == nullptr) return;
  size_t size = strlen(dosPath) + 1;
  textName = static_cast<char*>(malloc(size));
  if (textName == nullptr) outOfMemory();
  memcpy(textName, dosPath, size);
  textRule = rule;
}

NameRule ruleFor(const char* dosPath) {
  bool text = textName != nullptr && dosPath != nullptr && strcmp(dosPath, textName) == 0;
  return text ? textRule : NameRule::anyCase;
}

bool mayFollowLink(uid_t owner, uid_t user, mode_t directoryMode) {
  return owner == user || owner == 0 || (directoryMode & (S_IWGRP | S_IWOTH)) == 0;
}

bool linksMayBeFollowed(const PathText& path) {
  // walked: the part of the path already walked, with no link left in it;
  // rest: what is still to walk, from at on.
  PathText walked, name, rest, swap;
  rest.assign(path);
  size_t at = 0;
  if (rest.text()[0] == '/') walked.assign("/");
  uid_t user = effectiveUser();
  int links = 0;
  for (;;) {
    const char* text = rest.text();
    while (text[at] == '/') ++at;
    if (text[at] == '\0') return true;
    size_t start = at;
    while (text[at] != '\0' && text[at] != '/') ++at;
    name.assign(walked);
    if (!name.empty() && name.text()[name.size() - 1] != '/') name.append("/");
    name.append(text + start, at - start);
    if (!pathFits(name)) return false;
    struct stat info;
    if (lstat(name.text(), &info) != 0) return true;
    if (!S_ISLNK(info.st_mode)) {
      walked.assign(name);
      continue;
    }
    struct stat holder;
    if (stat(walked.directory(), &holder) != 0) return true;
    if (!mayFollowLink(info.st_uid, user, holder.st_mode)) {
      errno = kLinkOfAnotherUser;
      return false;
    }
    // As many as the system follows: past them it refuses (ELOOP) by itself.
    if (++links > 40) return true;
    char target[PATH_MAX];
    ssize_t length = readlink(name.text(), target, sizeof target);
    if (length < 0) return true;
    if (static_cast<size_t>(length) >= sizeof target) {
      errno = ENAMETOOLONG;
      return false;
    }
    // The link's target takes its place in what is still to walk.
    swap.clear().append(target, static_cast<size_t>(length)).append("/").append(text + at);
    if (!pathFits(swap)) return false;
    rest.assign(swap);
    at = 0;
    if (target[0] == '/') walked.assign("/");
  }
}

namespace {

// The standard stream that the text "-" stands for: standard input where it
// is read, standard output where it is written (nameText); null for any
// other path. A file named so is "./-".
const char* standardStreamFor(const char* dosPath) {
  if (dosPath == nullptr || strcmp(dosPath, "-") != 0) return nullptr;
  NameRule rule = ruleFor(dosPath);
  if (rule == NameRule::readText) return "/dev/stdin";
  return rule == NameRule::writtenText ? "/dev/stdout" : nullptr;
}

void lookUp(const char* dosPath, bool followLast, Lookup* result) {
  if (const char* stream = standardStreamFor(dosPath)) dosPath = stream;
  followDosPath(dosPath, followLast, result);
  if (result->error == 0 && result->path.tooLong()) {
    result->error = dosCodeFor(ENAMETOOLONG, dosGeneralFailure);
    result->posixError = ENAMETOOLONG;
  }
}

}  // namespace

void lookUpDosPath(const char* dosPath, Lookup* result) { lookUp(dosPath, true, result); }

void lookUpDosEntry(const char* dosPath, Lookup* result) { lookUp(dosPath, false, result); }

bool sameFile(const char* first, const char* second) {
  Lookup a, b;
  lookUpDosPath(first, &a);
  lookUpDosPath(second, &b);
  if (a.error != 0 || !a.found || b.error != 0 || !b.found) return false;
  if (!a.stated && stat(a.path.text(), &a.info) != 0) return false;
  if (!b.stated && stat(b.path.text(), &b.info) != 0) return false;
  return sameFile(a.info, b.info);
}

bool finalLinksFollowed(const Lookup& lookup, PathText* result) {
  const SeenName* seen = lookup.found ? nullptr : seenName(lookup.path);
  bool noLink = lookup.found ? lookup.stated && !lookup.link
                             : seen != nullptr && seen->error == ENOENT;
  if (!noLink) return followLinks(lookup.path, result);
  result->assign(lookup.path);
  return true;
}

bool sameEntry(const char* first, const char* second) {
  Lookup a, b;
  lookUpDosPath(first, &a);
  lookUpDosPath(second, &b);
  if (a.error != 0 || b.error != 0) return false;
  PathText x, y;
  if (!finalLinksFollowed(a, &x) || !finalLinksFollowed(b, &y)) return false;
  const char* p = x.name();
  const char* q = y.name();
  for (;; ++p, ++q) {
    char c = *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p;
    char d = *q >= 'a' && *q <= 'z' ? static_cast<char>(*q - 'a' + 'A') : *q;
    if (c != d) return false;
    if (c == '\0') break;
  }
  return sameDirectory(x, y);
}

bool sameDirectory(const PathText& first, const PathText& second) {
  PathText a, b;
  a.assign(first).cut(first.directoryLength());
  b.assign(second).cut(second.directoryLength());
  struct stat x, y;
  return stat(a.directory(), &x) == 0 && stat(b.directory(), &y) == 0 && sameFile(x, y);
}

const char* shownName(const char* dosPath) {
  // Never released: a message may come from a destructor at exit. A new
  // block each time, so that the path may be the last name shown.
  static char* shown = nullptr;
  size_t room = (dosPath != nullptr ? strlen(dosPath) : 0) + 1;
  char* text = static_cast<char*>(malloc(room));
  if (text == nullptr) outOfMemory();
  writeShownPath(dosPath, text);
  free(shown);
  shown = text;
  return shown;
}

}  // namespace posix
