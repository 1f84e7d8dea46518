// Why a file primitive failed, in the words of the line under the message
// that reports it (dosFailureReason, platform/platform.h): the text for a
// POSIX error, and the reason of the latest failure.
#pragma once

#include <stdint.h>

namespace posix {

// Failures the program finds by itself where a POSIX error would stand: they
// travel in errno and Failure::error as the system's errors do, and never
// equal one of them.
// A symbolic link along a name that the program does not follow, as another
// user may have planted it there (posix_lookup.h: mayFollowLink).
constexpr int kLinkOfAnotherUser = -2;
// The user's own directory for what cannot be made beside a file is not safe
// to use (posix_journal.h: userDirectory); its name is the one given to
// noteUnsafeDirectory last.
constexpr int kUnsafeOwnDirectory = -3;
// A name of the text the user typed that is missing as spelled, where several
// names differ from it in letter case alone: which one was meant cannot be
// told (posix_lookup.h: NameRule::readText).
constexpr int kSeveralInOtherCase = -4;
// A whole journal of a stopped run stands for the file that this run cannot
// put back (posix_journal.h): no run may read or write the file until one
// that can does.
constexpr int kLeftByAnotherUser = -5;
// The directory under which journals are made where a file's directory takes
// no new file lives in memory, which a power cut empties (posix_journal.h);
// its name is the one given to noteMemoryOnly last.
constexpr int kMemoryOnly = -6;
// A board's own file that is no regular file (a FIFO, a device), which the
// program does not read.
constexpr int kNotRegularFile = -7;
// The file that a replacement was to take the place of is no longer the one
// the run read and built the new file on (posix_replace.h:
// replaceOnlyAsRead): another run put a file in its place or changed it.
constexpr int kChangedMeanwhile = -8;

// Keeps the name of the user's own directory that was found unsafe, for the
// reason of kUnsafeOwnDirectory.
void noteUnsafeDirectory(const char* path);
// Keeps the name of the directory found in memory, for the reason of
// kMemoryOnly.
void noteMemoryOnly(const char* path);

// The reason for a failure that reports the DOS code code, with the POSIX
// error behind it (0 where the program refused by itself): dosLockViolation
// is "Held by another run", dosFileNotFound "No such file" and
// dosPathNotFound "No such directory" whatever the error; otherwise the
// common errors in words of their own ("Permission denied", "The disk is
// full", ...), the program's own errors above ("A link of another user",
// the directory + " is not safe to use", "Several files differ from it only
// in letter case", "Changed by another run while this one read it"), and
// any other in the C library's words in the C locale; an empty text for a
// refusal of the program's own (error 0), whose message names its reason.
const char* reasonFor(uint16_t code, int error);

// Makes reasonFor(code, error) the reason of the latest failure, kept until
// the next call.
void setFailureReason(uint16_t code, int error);

// The reason of the latest failure; an empty text before the first.
const char* failureReason();

}  // namespace posix
