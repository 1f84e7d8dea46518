// The console of the POSIX platform.
#include "platform/posix/posix_console.h"

#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <new>

#include "platform/platform.h"

namespace posix {
namespace {


// The characters code page 437 shows for the control bytes 0x00 to 0x1F.
// clang-format off
const uint16_t kControlGlyphs[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
// clang-format on
const uint16_t kDeleteGlyph = 0x2302;

// Stores code as UTF-8 at dest; returns the number of bytes stored.
size_t putUtf8(uint16_t code, char* dest) {
  if (code < 0x80) {
    dest[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    dest[0] = static_cast<char>(0xC0 | (code >> 6));
    dest[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  dest[0] = static_cast<char>(0xE0 | (code >> 12));
  dest[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  dest[2] = static_cast<char>(0x80 | (code & 0x3F));
  return 3;
}

// Writes all bytes unless the system refuses the descriptor for good; false
// when the descriptor's reader has gone (a closed pipe), so that nothing more
// is tried there.
bool writeAll(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = ::write(fd, bytes, count);
    if (written > 0) {
      bytes += written;
      count -= static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    // A descriptor left non-blocking by whoever shares the terminal: wait
    // until it takes more instead of dropping the rest.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready = {fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return !(written < 0 && errno == EPIPE);
  }
  return true;
}

}  // namespace

uint16_t cp437CodePoint(uint8_t byte) { return byte < 0x80 ? byte : cp437UpperHalf[byte - 0x80]; }

size_t cp437ToUtf8(const uint8_t* src, size_t count, char* dest) {
  size_t stored = 0;
  for (size_t i = 0; i < count; ++i) stored += putUtf8(cp437CodePoint(src[i]), dest + stored);
  return stored;
}

bool actsOnTerminal(uint8_t byte) {
  return byte == '\n' || byte == '\r' || byte == '\b' || byte == '\t' || byte == '\a';
}

uint16_t terminalCodePoint(uint8_t byte) {
  if (byte == 0 || actsOnTerminal(byte)) return byte;
  if (byte < 0x20) return kControlGlyphs[byte];
  if (byte == 0x7F) return kDeleteGlyph;
  return cp437CodePoint(byte);
}

size_t terminalUtf8(const uint8_t* src, size_t count, char* dest) {
  size_t stored = 0;
  for (size_t i = 0; i < count; ++i) stored += putUtf8(terminalCodePoint(src[i]), dest + stored);
  return stored;
}

size_t terminalBytes(const uint8_t* src, size_t count, char* dest) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = src[i];
    bool control = (byte != 0 && byte < 0x20 && !actsOnTerminal(byte)) || byte == 0x7F;
    dest[i] = control ? '?' : static_cast<char>(byte);
  }
  return count;
}

bool localeIsUtf8() {
  static int answer = -1;
  if (answer >= 0) return answer != 0;
  answer = 0;
  const char* current = setlocale(LC_CTYPE, nullptr);
  char saved[256];
  if (current == nullptr || strlen(current) >= sizeof saved) return false;
  strcpy(saved, current);
  if (setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    answer = codeset != nullptr &&
             (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
  }
  setlocale(LC_CTYPE, saved);
  return answer != 0;
}

Console::Console(int outFd, int errFd, bool utf8Locale)
    : out_{outFd, isatty(outFd) == 1, utf8Locale, false},
      err_{errFd, isatty(errFd) == 1, utf8Locale, false} {}

void Console::write(int stream, const void* bytes, size_t count) {
  const uint8_t* next = static_cast<const uint8_t*>(bytes);
  if (stream == consoleErr) {
    flush();
    send(err_, next, count);
    return;
  }
  if (stream != consoleOut) return;
  while (count > 0) {
    size_t room = kBufferSize - pending_;
    size_t taken = count < room ? count : room;
    memcpy(buffer_ + pending_, next, taken);
    pending_ += taken;
    next += taken;
    count -= taken;
    if (pending_ == kBufferSize) flush();
  }
}

void Console::flush() {
  // Cleared first: whatever the system does with it, the bytes are out of
  // our hands and must not go out twice.
  size_t count = pending_;
  pending_ = 0;
  if (count > 0) lastOut_ = buffer_[count - 1];
  send(out_, buffer_, count);
}

void Console::finish() {
  flush();
  if (out_.terminal && lastOut_ != '\n') {
    lastOut_ = '\n';
    send(out_, &lastOut_, 1);
  }
}

void Console::send(Stream& stream, const uint8_t* bytes, size_t count) {
  if (stream.gone) return;
  if (!stream.terminal) {
    if (!writeAll(stream.fd, bytes, count)) stream.gone = true;
    return;
  }
  // On a screen the bytes of the data must not act as controls: a key or a
  // value echoed in a message could hold a whole escape sequence.
  constexpr size_t kChunk = 1024;
  char shown[kChunk * kCp437Utf8Expansion];
  while (count > 0) {
    size_t taken = count < kChunk ? count : kChunk;
    size_t length = stream.utf8 ? terminalUtf8(bytes, taken, shown)
                                : terminalBytes(bytes, taken, shown);
    if (!writeAll(stream.fd, reinterpret_cast<const uint8_t*>(shown), length)) {
      stream.gone = true;
      return;
    }
    bytes += taken;
    count -= taken;
  }
}

namespace {

alignas(Console) unsigned char storage[sizeof(Console)];
Console* console = nullptr;

Console* startedConsole() { return console; }

}  // namespace

Console& standardConsole() {
  if (console == nullptr) {
    // The locale matters only to a terminal, so a run into files or pipes
    // never asks for it.
    bool terminal = isatty(STDOUT_FILENO) == 1 || isatty(STDERR_FILENO) == 1;
    console = new (storage) Console(STDOUT_FILENO, STDERR_FILENO, terminal && localeIsUtf8());
    if (isatty(STDOUT_FILENO) == 1) atexit(finishStandardConsole);
  }
  return *console;
}

void flushStandardConsoleForSignal() {
  if (Console* started = startedConsole()) started->flush();
}

void finishStandardConsole() {
  if (Console* console = startedConsole()) console->finish();
}

}  // namespace posix
