// The console of the POSIX platform: standard output through a buffer of its
// own, standard error tied to it, and the code page 437 bytes of the program
// shown as their UTF-8 characters in a UTF-8 locale.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

namespace posix {

// The Unicode code point of a code page 437 byte; bytes below 0x80 are ASCII
// and stand for themselves.
uint16_t cp437CodePoint(uint8_t byte);

// Stores the UTF-8 form of the code page 437 bytes src[0, count) in dest and
// returns the number of bytes stored; bytes below 0x80 are copied unchanged.
// REQUIRES: dest holds at least kCp437Utf8Expansion * count bytes.
constexpr size_t kCp437Utf8Expansion = 3;
size_t cp437ToUtf8(const uint8_t* src, size_t count, char* dest);

// What the console sends for a byte in a UTF-8 locale, to a terminal, a file
// or a pipe: its code page 437 character, control bytes included, but for the five that act on the screen
// (line feed, carriage return, backspace, tab, bell) and NUL, which stand for
// themselves.
uint16_t terminalCodePoint(uint8_t byte);
// The UTF-8 form of src[0, count) as terminalCodePoint gives it; dest as for
// cp437ToUtf8.
size_t terminalUtf8(const uint8_t* src, size_t count, char* dest);
// For a terminal in another locale: the bytes as they are, but every control
// byte terminalCodePoint would show as a character becomes '?'. Stores count
// bytes.
size_t terminalBytes(const uint8_t* src, size_t count, char* dest);

// True when the locale these environment values name has UTF-8 for its
// character set: the first of them that is neither null nor empty decides,
// and its code set (after the first '.', up to any '@') is "UTF-8" or "utf8"
// in any letter case. None set is the C locale, which is not UTF-8.
bool localeNamesUtf8(const char* lcAll, const char* lcCtype, const char* lang);
// localeNamesUtf8 of the process's LC_ALL, LC_CTYPE and LANG.
bool localeIsUtf8();

// Two console streams over two descriptors (they may be the same one).
// Standard output collects in a buffer of kBufferSize bytes and is written out
// when the buffer is full, on flush() and before anything goes to standard
// error; standard error is written at once.
//
// What each stream is sent: in a UTF-8 locale (utf8Locale) the bytes through
// terminalUtf8, whatever the stream is; in any other locale a terminal gets
// them through terminalBytes and a file or a pipe gets them unchanged. Every
// message ends with a line feed and a bell, and a bell that directly follows
// a line feed (the last byte of one write counting for the first of the next)
// is a message's bell: a standard error that is not a terminal (a log) drops
// each, and one that is a terminal rings the first of the run and drops the
// rest.
//
// Where both streams lead to one place (the same file or pipe, as with 2>&1,
// or both to terminals) and once the console stepped aside, they share one
// line: a write to standard error that would follow standard output's bytes
// on a line they left open (anything but a spinner's step since the last line
// feed) is preceded by a line feed on standard output, so that each message
// begins a line of its own. Streams that lead to different places each keep
// their own line.
//
// Writes go on after interruptions and short writes; a stream the system
// refuses loses what was meant for it, as the console has nobody to tell,
// and a stream whose reader has gone (a closed pipe) is passed over for the
// rest of the run: the command goes on.
class Console {
 public:
  static constexpr size_t kBufferSize = 4096;

  // What fstat() told of a descriptor when the console was set up (stated
  // false where it told nothing): what it leads to stays the same for the
  // whole run.
  struct Seen {
    bool stated;
    struct stat info;
  };

  Console(int outFd, int errFd, bool utf8Locale);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // stream: consoleOut or consoleErr; bytes for any other stream are dropped.
  void write(int stream, const void* bytes, size_t count);
  // Writes out what standard output holds.
  void flush();
  // The end of the run: writes out standard output and, when the line it
  // writes on is left open (a message on a shared line counting: one that
  // ended the line leaves nothing to end), ends it, so that whatever comes
  // next (a prompt, the next line of a log) starts on a line of its own.
  // Nothing when standard output was sent nothing.
  void finish();

  // When path (links followed) names the file, pipe or device that outFd
  // writes to, what standard output holds is written out and from then on
  // the console's standard output goes to errFd, as errFd's kind of stream,
  // so that outFd carries the bytes of path alone; both streams then share
  // errFd's line. Returns whether it did; false for a name that leads
  // nowhere or when outFd is not open. known: what stat() told of path
  // already, or null.
  bool stepAsideFor(const char* path, const struct stat* known = nullptr);
  // The descriptor, outFd or errFd (in that order), that writes to file; -1
  // for none.
  int descriptorWriting(const struct stat& file) const;
  // Whether the console's standard output goes to a terminal.
  bool outIsTerminal() const { return out_.terminal; }

 private:
  struct Stream {
    int fd;
    bool terminal;
    // Standard error: a message's bell (a bell after a line feed) is
    // dropped; set from the start off a terminal, and on a terminal once
    // the first has rung.
    bool quiet;
    // Standard error on a terminal: the first message's bell rings.
    bool ringsOnce;
    // The reader has gone (a closed pipe): nothing more is written there.
    bool gone;
    // The last byte the stream was given, 0 before the first: what a bell
    // at the start of the next write follows.
    uint8_t last;
  };
  Console(int outFd, int errFd, bool utf8Locale, const Seen& out, const Seen& err);
  void send(Stream& stream, const uint8_t* bytes, size_t count);
  // Standard output's bytes into the buffer, written out whenever it fills.
  void buffer(const uint8_t* bytes, size_t count);
  // Notes bytes given to standard output (fromOut) or standard error on
  // standard output's line.
  void noteOnLine(const uint8_t* bytes, size_t count, bool fromOut);

  const int textFd_;
  const bool utf8_;
  Stream out_;
  Stream err_;
  // Both streams lead to one place, or the console stepped aside: standard
  // error's bytes land on standard output's line.
  bool oneLine_;
  const Seen outSeen_;
  const Seen errSeen_;
  // Standard output was given bytes: it has a line that may need ending.
  bool outGiven_ = false;
  // Where standard output's line stands: the bytes on it since its last
  // line feed or carriage return, less the backspaces, bells not counted
  // (a spinner's step, a character and a backspace, leaves it where it
  // was); and whether standard output wrote the last byte on it.
  size_t lineColumn_ = 0;
  bool outHoldsLine_ = false;
  size_t pending_ = 0;
  uint8_t buffer_[kBufferSize];
};

// The console of the process's standard output and error, set up on first
// use and never destroyed, so that it outlives every other object.
Console& standardConsole();
// Finishes the console of standardConsole() if it was set up: at the exit of
// every run (registered with atexit on setup) and from exitProgram; safe in
// a signal handler too, where it may lose what an interrupted write of
// standard output had in hand.
void finishStandardConsole();

}  // namespace posix
