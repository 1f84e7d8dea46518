// The operating system as the program sees it. Only code in platform/ touches
// the system; everything above it includes no header but this one and the
// three freestanding ones.
//
// What a platform provides (platform/posix and platform/dos each do, in
// *_system.cpp, *_console.cpp, *_runtime.cpp and the files beside them):
//   - realSystem() (platform/system.h): a System with the DOS file services,
//     the BIOS tick count, the calendar clock, the console, the environment
//     and the program's own path; the free functions below forward to it
//     (platform/system.cpp);
//   - the heap: memAllocate, memResize, memRelease, and operator new and
//     delete over the same heap, new ending the program through outOfMemory()
//     when the heap is exhausted;
//   - formatText with a va_list;
//   - exitNow and exitProgram, and outOfMemory() over them, one for both
//     (platform/out_of_memory.cpp);
//   - the start: main(argc, argv) called with the command line's words, its
//     value the exit status; and what the compiler's code calls on its own
//     (memcpy and the like: the C library's on POSIX, dos_memory.cpp on DOS).
// What the program provides to the platform: main, which writes out the
// console before it returns.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// True on the POSIX build, false on the DOS one: where a POSIX user expects
// what DOS never did (names kept as typed, --help and --version, no area file
// made beside an installed program), the program asks this. The DOS build
// defines TSAREAP_DOS.
#ifdef TSAREAP_DOS
constexpr bool onPosix = false;
#else
constexpr bool onPosix = true;
#endif

// DOS error codes the program names.
enum DosErrorCode : uint16_t {
  dosFileNotFound = 2,
  dosPathNotFound = 3,
  dosTooManyFiles = 4,
  dosAccessDenied = 5,
  dosBadHandle = 6,
  dosWriteFault = 29,
  dosReadFault = 30,
  dosGeneralFailure = 31,
  // DOS's "lock violation". The program locks no part of a file, so DOS never
  // gives it the code; on POSIX it says that another run of the program holds
  // the file locked (see dosOpen and dosReplaceFinish).
  dosLockViolation = 33,
  dosDiskFull = 39,
};

// The DOS error code of the last file primitive; 0 after a success.
// dosClose leaves it as it was.
extern uint16_t dosError;

// Opens an existing file. mode: access in bits 0-1, dosOpenHeld in bit 3,
// share in bits 4-6, do-not-inherit in bit 7. Returns the handle (never 0 to
// 4), or -1.
int16_t dosOpen(const char* path, uint8_t mode);
// In dosOpen's mode: while the handle is open, no other run of the program
// puts a new file in this one's place (POSIX: a shared lock, which such a run
// waits for; refused with dosLockViolation while another run is putting a
// file in its place). DOS leaves it to the share bits. On POSIX a file opened
// so for reading must be a regular file (a FIFO is refused at once, not
// waited for).
constexpr uint8_t dosOpenHeld = 0x08;
// True when a primitive refused with code may succeed when tried again a
// little later, so that waiting can help: on DOS code 5 (another process may
// hold the file under its share mode); on POSIX dosLockViolation alone, since
// permission bits, a directory or a missing file do not change by waiting.
bool dosRefusalMayClear(uint16_t code);
// Creates a file (or cuts an existing one to length 0), open for reading and
// writing. Returns the handle, or -1.
int16_t dosCreate(const char* path);
void dosClose(int16_t handle);
// Returns the bytes read (0 at the end of the file), or -1. REQUIRES: count
// below 2^31, and on DOS at most 0xFFFF, what one DOS call moves.
int32_t dosRead(int16_t handle, void* dest, uint32_t count);
// Returns the bytes written; fewer than count on a full disk, with dosError 0.
// A count of 0 sets the file's length to the handle's position. -1 on failure.
// REQUIRES: count as for dosRead.
int32_t dosWrite(int16_t handle, const void* src, uint32_t count);
// The buffer size that suits the system's transfers, for the files that the
// program reads and writes from end to end: the fewer calls a job makes, the
// faster it is on POSIX; DOS keeps 4096 bytes, as its files share one segment.
uint32_t preferredBufferSize();
// The length of the file path names, without opening it where the system
// can tell (POSIX: from the lookup's stat; DOS: an open for reading, a move
// to the end and a close, each tried once). -1 with dosError when it cannot
// be told: 2 for no such file, 5 for a directory. A device or a FIFO tells
// what the system says of it (0 as a rule), no count of bytes to come.
int32_t dosFileLength(const char* path);
// whence 0 = from the start, 1 = from the current position, 2 = from the end.
// Returns the new position, or -1.
int32_t dosSeek(int16_t handle, int32_t offset, uint8_t whence);
// True when the file the handle reads gives the same bytes when it is read
// again from its start: a file on the disk (POSIX: a regular file), not a
// pipe, a terminal or another device. Only the POSIX program asks: the DOS
// one reads its text again wherever its heap must, and defines none.
bool dosReadsAgain(int16_t handle);
// The length of the file the handle reads or writes, its position left where
// it stands; -1 with dosError where it has none (a pipe, a device) or one
// beyond DOS's 32-bit positions. Only the POSIX program asks: the DOS one
// moves to the end and back (dosSeek), and defines none.
int32_t dosHandleLength(int16_t handle);
// Replacing a file whole: the new bytes take the old file's place only at
// dosReplaceFinish; until then the old file is as it was.
// Begins replacing the file path names (or making it, when it does not
// exist): returns a handle open for reading and writing, empty and at
// position 0. Where the file can be replaced whole, the handle is a new file
// under a unique temporary name beside the file (beside the file a symbolic
// link points to); where it cannot (a device, a FIFO, a directory where no
// file can be made), the file itself, emptied as dosCreate empties it.
// -1 with dosError: 5 when the file may not be written.
int16_t dosReplaceBegin(const char* path);
// Writes what the system holds of the handle's file out to the disk. False
// with dosError.
bool dosCommit(int16_t handle);
// Closes a handle of dosReplaceBegin and puts its file in the old one's
// place; when backup is not null and the old file existed, the old contents
// are kept under that name (looked up like any name, an older one replaced).
// False with dosError when the backup or the new file could not be put in
// place: the old file and the old backup are then as they were, and the
// temporary file is gone. dosLockViolation (POSIX): another run of the
// program held the old file for ten seconds, reading it or putting a file in
// its place.
bool dosReplaceFinish(int16_t handle, const char* backup);
// Closes a handle of dosReplaceBegin and removes its temporary file; nothing
// is put in place. dosClose of such a handle does the same.
void dosReplaceAbandon(int16_t handle);
// For a handle of dosReplaceBegin whose new bytes are built on what held (a
// handle of dosOpen with dosOpenHeld) reads of the file being replaced, or
// on finding no file there (held -1): dosReplaceFinish puts the new file in
// place only where, once no other run can change it any more, the file is
// still the one held reads, unchanged since this call (POSIX: the same
// device and inode, length and times of change to the nanosecond), or is
// still missing. Otherwise it fails with dosAccessDenied ("Changed by another
// run while this one read it") and nothing is put in place. DOS, where no
// other run can come between, asks nothing.
#ifdef TSAREAP_DOS
inline void dosReplaceOnlyAsRead(int16_t, int16_t) {}
#else
void dosReplaceOnlyAsRead(int16_t handle, int16_t held);
#endif
// Whether dosReplaceBegin(path) would give a handle (finish false), or
// whether dosReplaceFinish of such a handle, its file written whole, would
// put it in place with the old contents kept under backup (finish true),
// told with nothing made, changed or held once it returns: what a check asks
// at the points where the import would begin and finish. False with dosError
// and dosFailureReason as that primitive would leave them. What only the
// doing can tell (a full disk, a lock that another run holds, a file that
// another process holds under SHARE) is not foreseen.
bool dosReplaceProbe(const char* path, const char* backup, bool finish);
// True when the latest dosReplaceFinish put its file in place with no backup
// of the old file: where the file cannot be replaced by a new one beside it
// and no backup could be made there either. False on DOS.
bool dosReplaceNoBackup();
// Where a run was stopped while it copied new bytes over the file path names
// (a file that could not be replaced by a new one), puts back the old bytes
// it had saved. True when it did; false when there was nothing to put back
// (always on DOS; on POSIX with dosError 0); false with dosError where such bytes stand
// that this run cannot put back (POSIX: "Left half written by a stopped run
// of another user"), or another run held the file for ten seconds
// (dosLockViolation): the file may then be neither read nor written.
bool dosPutBackSaved(const char* path);
// True when dosReplaceFinish given a backup compares the new file with the
// old one itself, under the lock that keeps other runs from changing the old
// one meanwhile, and puts nothing in place where they are equal byte for
// byte (POSIX); the caller then need not compare them first. False on DOS.
#ifdef TSAREAP_DOS
inline bool dosReplaceCompares() { return false; }
#else
bool dosReplaceCompares();
#endif
// Gives the processor away for a moment while the program waits.
void dosIdle();
// True when both paths name one existing file, whatever their spelling;
// false when either names none.
bool dosSameFile(const char* first, const char* second);
// True when both paths lead to one name in one directory, links followed,
// without regard to ASCII letter case and whether or not a file stands under
// that name; false when the system cannot tell (a directory on the way is
// missing).
bool dosSameEntry(const char* first, const char* second);
// How the primitives find the names of the text the user typed: dosTextRead
// for a text that is read, dosTextWritten for one that is written. From here
// on every primitive given path (byte for byte the text as typed) finds it
// under the rule of its use, every other path as before. On POSIX, a text
// that is written keeps its final name as typed wherever no file has exactly
// that name, even beside one that differs from it in letter case alone (its
// directories are found in any case as always); a text that is read is found
// name by name as spelled, else in other case, and where several names differ
// from one of its names in case alone and none is spelled so, the primitive
// fails with dosAccessDenied ("Several files differ from it only in letter
// case"). DOS finds every name one way.
enum DosTextUse : uint8_t { dosTextRead, dosTextWritten };
#ifdef TSAREAP_DOS
inline void dosNameText(const char*, DosTextUse) {}
#else
void dosNameText(const char* path, DosTextUse use);
#endif
// A file name as a message shows it: as the system found it along the path
// where it differs from the name the program spells (on POSIX: one '/' for
// each run of separators, each existing name as it is on the disk). The text
// stays intact until the next call.
const char* dosShownName(const char* path);

// Why the latest file primitive that failed did fail, as the line under a
// message says it ("No such file", "The disk is full", ...): set when a
// primitive fails, and when a write comes out short; an empty text before
// the first failure and after a refusal the platform decides by itself (on
// POSIX, a backup it could not remove again). It names the cause of the failure the primitive
// reports, not what went wrong as it cleaned up after it, and stays intact
// until the next failure: what goes right meanwhile leaves it as it was.
const char* dosFailureReason();
// Marks a failure the program decides by itself, which no system service
// caused (bytes beyond the positions it can reach): dosFailureReason is an
// empty text until the next failure.
void dosOwnFailure();

// The BIOS tick count: about 18.2 ticks a second; may go back to 0.
uint32_t biosTicks();
// The calendar clock in whole seconds.
int32_t calendarSeconds();

// The value of an environment variable, or null when it is not set.
const char* environmentValue(const char* name);
// The program's own full path; argv0 is what the command line gave.
const char* programPath(const char* argv0);

// The options of the command line. An option the program takes: its long
// name (without the two hyphens), its letter, whether a value follows it,
// and whether the first of its kind from the left decides the run (--help),
// so that reading ends there; readCommandOptions sets given and value (that
// of the last one given).
struct CommandOption {
  const char* name;
  char letter;
  bool takesValue;
  bool decides;
  bool given;
  const char* value;
};
// What reading the command line found.
struct CommandWords {
  // The command line without its options, as main is given one: the
  // program's word, then the other words in their order.
  int argc;
  char** argv;
  // The deciding option met first (its index in the table), or -1.
  int decidedBy;
  // The line that the system's own programs write about a wrong option
  // (the program's name first, a line feed last), when one came before any
  // deciding option: reading ended there. Null when none did. The text stays
  // intact until the next reading.
  const char* wrong;
};
// Reads the options among argv[1, argc) against options[0, count) as the
// system's own programs read theirs, name standing for the program in the
// line about a wrong one. POSIX: as getopt_long reads them, anywhere on the
// line, "--" ending them, "-" a word, a long option cut to any prefix that
// names one alone; argv stays as it is. DOS reads no options: every word is
// one of the command line's.
#ifdef TSAREAP_DOS
inline CommandWords readCommandOptions(int argc, char** argv, CommandOption*, int,
                                       const char*) {
  return {argc, argv, -1, nullptr};
}
#else
CommandWords readCommandOptions(int argc, char** argv, CommandOption* options, int count,
                                const char* name);
#endif

// Console. Standard output is buffered; standard error is tied to it: whatever
// standard output holds goes out before anything is written to standard error.
enum ConsoleStream : int { consoleOut = 1, consoleErr = 2 };
void consoleWrite(int stream, const void* bytes, size_t count);
void consoleFlush();
// True when the console's output stream is a terminal (on DOS: the console
// device): standard output, or standard error once the console stepped aside
// (consoleStepAsideFor).
bool consoleOutIsTerminal();
// When path names the file, pipe or device that standard output writes to,
// the console's own output (what consoleOut is given) goes to standard error
// from here on, so that standard output carries the file's bytes alone.
// Returns whether it did; always false on DOS.
bool consoleStepAsideFor(const char* path);
// printf-style formatted text to standard output.
int consolePrint(const char* format, ...);

inline size_t textLength(const char* text) { return __builtin_strlen(text); }
inline void consoleText(int stream, const char* text) {
  consoleWrite(stream, text, textLength(text));
}

// Heap. memAllocate and memResize return null when the heap is exhausted.
void* memAllocate(size_t size);
void* memResize(void* block, size_t size);
void memRelease(void* block);
// A block of size bytes that are all 0, or null. On POSIX a large one comes
// zeroed from the system, its pages taken only as they are written: a table
// of the whole board costs a small one little memory. (The DOS program's
// tables are sized to what it holds, and it defines none.)
void* memAllocateZeroed(size_t size);

inline void memCopy(void* dest, const void* src, size_t count) {
  __builtin_memcpy(dest, src, count);
}
inline void memMove(void* dest, const void* src, size_t count) {
  __builtin_memmove(dest, src, count);
}
inline void memFill(void* dest, int byte, size_t count) {
  __builtin_memset(dest, byte, count);
}
// The first of the count bytes at src that equals byte, or null.
inline const void* memFind(const void* src, int byte, size_t count) {
  return __builtin_memchr(src, byte, count);
}
// Below, equal to or above 0 as the first count bytes at a are below, equal
// to or above those at b, compared as unsigned bytes.
inline int memCompare(const void* a, const void* b, size_t count) {
  return __builtin_memcmp(a, b, count);
}

// The characters of code page 437 from 0x80 up, as Unicode code points: the
// console shows them so on a UTF-8 terminal, and a UTF-8 text is read back
// to them.
extern const uint16_t cp437UpperHalf[128];

// vsnprintf-style formatting: writes at most size bytes including the NUL and
// returns the length of the whole text. The conversions the program uses:
// %u %d %c %s %x, with the l length modifier.
int formatText(char* dest, size_t size, const char* format, va_list args);
int formatText(char* dest, size_t size, const char* format, ...);

// Ends the program at once with the status: no buffer is flushed, no
// destructor runs.
[[noreturn]] void exitNow(int status);
// Ends the program after writing out the console.
[[noreturn]] void exitProgram(int status);

// Tells the user that memory ran out ("\xFE Error: out of memory!" and a
// bell on standard error) and ends the program with status 1, the console
// written out. Whatever finds the heap exhausted calls it, operator new too.
[[noreturn]] void outOfMemory();
