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

// The upper half of code page 437, from 0x80 on.
// clang-format off
const uint16_t kUpperHalf[128] = {
    // 0x80: accented letters
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 0x90: accented letters, currency signs
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 0xA0: accented letters, ordinals, punctuation
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0: shades and box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // 0xC0: box drawing
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0: box drawing and blocks
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0: Greek letters and mathematics
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // 0xF0: mathematics, the small square and the no-break space
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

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

uint16_t cp437CodePoint(uint8_t byte) { return byte < 0x80 ? byte : kUpperHalf[byte - 0x80]; }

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
