// Standard output and standard error of the DOS program, as the text-mode
// streams of a DOS C run time: DOS handles 1 and 2, each LF going out as
// CR LF. Standard output is buffered; standard error is not and is tied to
// standard output, which is written out before anything goes to standard
// error.
#pragma once

#include <stddef.h>

// Adds bytes to standard output (stream 1) or writes them to standard error
// (stream 2). Failed or short writes go unreported: there is nobody left to
// tell.
void dosConsoleWrite(int stream, const void* bytes, size_t count);
// Writes out what standard output holds.
void dosConsoleFlush();
