// The reasons of failures on POSIX: one table of the common errors in the
// program's words, and the C library's words for the rest.
#include "platform/posix/posix_reasons.h"

#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <string.h>

#include "platform/platform.h"

namespace posix {
namespace {

struct Worded {
  int error;
  const char* text;
};

// ENOENT and ENOTDIR are what the DOS codes for a missing file and a missing
// directory stand for here (reasonFor).
// clang-format off
const Worded kWorded[] = {
    {ENOENT, "No such file"},
    {ENOTDIR, "No such directory"},
    {EACCES, "Permission denied"},
    {EISDIR, "It is a directory"},
    {ENOSPC, "The disk is full"},
    {EROFS, "Read-only file system"},
    {EMFILE, "Too many open files"},
    {ENFILE, "Too many open files"},
    {EFBIG, "File too large"},
    {EIO, "Input/output error"},
};
// clang-format on

// Room for the longest reason: a directory's full name and its words.
char reason[PATH_MAX + 32];
char unsafeDirectory[PATH_MAX + 32];
char memoryOnly[PATH_MAX + 64];

// The directory's name and the words after it, cut to fit the room.
void noteDirectory(char* room, size_t size, const char* path, const char* tail) {
  size_t tailSize = strlen(tail) + 1;
  size_t length = strlen(path);
  if (length > size - tailSize) length = size - tailSize;
  memcpy(room, path, length);
  memcpy(room + length, tail, tailSize);
}

}  // namespace

const char* reasonFor(uint16_t code, int error) {
  if (code == dosLockViolation) return "Held by another run";
  // The lookup knows which of the two is missing, whatever the system said.
  if (code == dosPathNotFound) error = ENOTDIR;
  if (code == dosFileNotFound) error = ENOENT;
  // A refusal of the program's own: the message that reports it says why.
  if (error == 0) return "";
  if (error == kLinkOfAnotherUser) return "A link of another user";
  if (error == kUnsafeOwnDirectory) return unsafeDirectory;
  if (error == kSeveralInOtherCase) return "Several files differ from it only in letter case";
  if (error == kLeftByAnotherUser) return "Left half written by a stopped run of another user";
  if (error == kMemoryOnly) return memoryOnly;
  if (error == kNotRegularFile) return "It is not a regular file";
  if (error == kChangedMeanwhile) return "Changed by another run while this one read it";
  for (const Worded& worded : kWorded) {
    if (worded.error == error) return worded.text;
  }
  // Whatever locale the console chose, the C locale's words: the reason
  // stands in a line of English.
  static locale_t plain = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return plain != static_cast<locale_t>(0) ? strerror_l(error, plain) : strerror(error);
}

void noteUnsafeDirectory(const char* path) {
  noteDirectory(unsafeDirectory, sizeof unsafeDirectory, path, " is not safe to use");
}

void noteMemoryOnly(const char* path) {
  noteDirectory(memoryOnly, sizeof memoryOnly, path,
                " lives in memory, where saved bytes would not outlive a power cut");
}

void setFailureReason(uint16_t code, int error) {
  // Copied: the C library may build its text in storage of its own that
  // the next such text overwrites.
  const char* text = reasonFor(code, error);
  size_t length = strlen(text);
  if (length >= sizeof reason) length = sizeof reason - 1;
  memcpy(reason, text, length);
  reason[length] = '\0';
}

const char* failureReason() { return reason; }

}  // namespace posix
