// The console of the POSIX platform: standard output through a buffer of its
// own, standard error tied to it, and the code page 437 bytes of the program
// shown as their UTF-8 characters on a UTF-8 terminal.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace posix {

// The Unicode code point of a code page 437 byte; bytes below 0x80 are ASCII
// and stand for themselves.
uint16_t cp437CodePoint(uint8_t byte);

// Stores the UTF-8 form of the code page 437 bytes src[0, count) in dest and
// returns the number of bytes stored; bytes below 0x80 are copied unchanged.
// REQUIRES: dest holds at least kCp437Utf8Expansion * count bytes.
constexpr size_t kCp437Utf8Expansion = 3;
size_t cp437ToUtf8(const uint8_t* src, size_t count, char* dest);

// What a terminal is sent for a byte in a UTF-8 locale: its code page 437
// character, control bytes included, but for the five that act on the screen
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

// True when the character set of the environment's locale (LC_CTYPE) is
// UTF-8. Asked of the system once; the process's own locale is left as it was.
bool localeIsUtf8();

// Two console streams over two descriptors (they may be the same one).
// Standard output collects in a buffer of kBufferSize bytes and is written out
// when the buffer is full, on flush() and before anything goes to standard
// error; standard error is written at once. A stream whose descriptor is a
// terminal gets the bytes through terminalUtf8 when utf8Locale is true, else
// through terminalBytes; any other stream gets the bytes unchanged. Writes go on after interruptions
// and short writes; a stream the system refuses loses what was meant for it,
// as the console has nobody to tell, and a stream whose reader has gone (a
// closed pipe) is passed over for the rest of the run: the command goes on.
class Console {
 public:
  static constexpr size_t kBufferSize = 4096;

  Console(int outFd, int errFd, bool utf8Locale);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // stream: consoleOut or consoleErr; bytes for any other stream are dropped.
  void write(int stream, const void* bytes, size_t count);
  // Writes out what standard output holds.
  void flush();
  // The end of the run: writes out standard output and, when it is a
  // terminal and its last byte was no line feed, ends the line, so that
  // whatever comes next starts on a line of its own.
  void finish();

 private:
  struct Stream {
    int fd;
    bool terminal;
    bool utf8;
    // The reader has gone (a closed pipe): nothing more is written there.
    bool gone;
  };
  static void send(Stream& stream, const uint8_t* bytes, size_t count);

  Stream out_;
  Stream err_;
  size_t pending_ = 0;
  // The last byte standard output was sent; a run that sent none has no line
  // to end.
  uint8_t lastOut_ = '\n';
  uint8_t buffer_[kBufferSize];
};

// The console of the process's standard output and error, set up on first
// use and never destroyed, so that it outlives every other object.
Console& standardConsole();
// Finishes the console of standardConsole() if it was set up: at the exit of
// a run whose standard output is a terminal (registered with atexit on
// setup) and from exitProgram.
void finishStandardConsole();

// Writes out what the standard console's output holds, if the console was set
// up at all; safe in a signal handler, where it may lose what an interrupted
// write of standard output had in hand.
void flushStandardConsoleForSignal();

}  // namespace posix
