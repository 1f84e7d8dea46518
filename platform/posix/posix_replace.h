// Replacing a file whole on POSIX (dosReplaceBegin and the rest,
// platform/platform.h): the pending replacements, each a handle and what is
// to become of it. A file that can be replaced whole gets a new file beside
// it, put in its place at the end (posix_put_in_place.h); in a directory
// where no new file can be made, the new file is made in the user's own
// directory and copied over the old one at the end. What cannot be replaced
// at all is written in place: a device, a FIFO or a pipe (a stream, never
// positioned).
#pragma once

#include <stdint.h>

namespace posix {

// The primitives of platform/platform.h: dosReplaceBegin, dosCommit (for any
// handle), dosReplaceFinish and dosReplaceAbandon (which closes a handle that
// replaces nothing).
int16_t beginReplacement(const char* dosPath);
bool commitHandle(int16_t handle);
bool finishReplacement(int16_t handle, const char* backup);
void abandonReplacement(int16_t handle);
// dosReplaceOnlyAsRead: the replacement handle, when it replaces a file
// whole, is put in place only over the file that held reads (-1: over no
// file), in the state fstat() tells of it now; finishReplacement compares
// under its lock and refuses with kChangedMeanwhile (posix_reasons.h).
void replaceOnlyAsRead(int16_t handle, int16_t held);

// True when the latest finishReplacement put its file in place with no
// backup of the old one, none being possible there (posix_put_in_place.h).
bool replacedWithoutBackup();

// True while handle is a replacement still pending.
bool isPendingReplacement(int16_t handle);

// True when handle replaces a stream: one of a device, a FIFO, a pipe, or of
// the file the console writes to, over the console's own descriptor.
bool isStreamReplacement(int16_t handle);
// A stream's write: nothing for no bytes, what standard output holds out
// first before its first bytes, so that the two come in their order.
// REQUIRES: isStreamReplacement(handle).
int32_t writeStream(int16_t handle, const void* src, uint32_t count);
// A stream is never positioned: asking where it stands or where it ends
// (where it stands, for a stream written in sequence), or moving to where it
// stands, is answered from what went through it; any other move fails.
// REQUIRES: isStreamReplacement(handle).
int32_t seekStream(int16_t handle, int32_t offset, uint8_t whence);

// True when path is the new file of a replacement of this run still pending.
bool isPendingName(const char* path);

// Removes the temporary file of every replacement still pending. Safe in a
// signal handler: it only unlinks names kept in fixed storage.
void removePendingFiles();

}  // namespace posix
