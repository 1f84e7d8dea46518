// DOS file handles over POSIX descriptors: open, create, close, read, write
// and seek with the handles, positions and error codes of DOS. A handle is
// the descriptor itself, above the standard handles 0 to 4; its position is
// the descriptor's own, kept by the system alone.
#pragma once

#include <stdint.h>

namespace posix {

// The first handle a file gets: 0 to 4 are the standard ones of DOS.
constexpr int kFirstHandle = 5;

// Makes a new descriptor a DOS handle: above the standard handles and within
// a signed 16-bit word, close-on-exec when noInherit. Closes fd and fails
// (-1 with dosError) when it cannot.
int16_t asDosHandle(int fd, bool noInherit);

// The primitives of platform/platform.h of the same names (dosOpen, ...).
int16_t openHandle(const char* dosPath, uint8_t mode);
int16_t createHandle(const char* dosPath);
void closeHandle(int16_t handle);
int32_t readHandle(int16_t handle, void* dest, uint32_t count);
int32_t writeHandle(int16_t handle, const void* src, uint32_t count);
int32_t seekHandle(int16_t handle, int32_t offset, uint8_t whence);
// dosFileLength: what the lookup's stat tells, opening nothing; a length
// beyond the 32-bit positions of DOS is told as the last of them, as a move
// to the end reports it.
int32_t fileLength(const char* dosPath);
// dosReadsAgain: the handle's file is a regular one.
bool readsAgain(int16_t handle);
// The length of a regular file as fstat() tells it (dosError 0), or -1 for
// any other file or one beyond 32-bit positions, which moves must measure.
int32_t regularLength(int16_t handle);

}  // namespace posix
