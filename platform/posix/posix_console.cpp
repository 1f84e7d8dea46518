// The console of the POSIX platform.
#include "platform/posix/posix_console.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_lookup.h"
#include "platform/posix/posix_transfer.h"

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
bool writeOut(int fd, const uint8_t* bytes, size_t count) {
  // A terminal or a pipe may keep the write waiting: the lookups after it
  // look anew.
  forgetLookups();
  for (;;) {
    size_t done = writeAll(fd, bytes, count);
    if (done == count) return true;
    bytes += done;
    count -= done;
    // A descriptor left non-blocking by whoever shares the terminal: wait
    // until it takes more instead of dropping the rest.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready = {fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return errno != EPIPE;
  }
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

bool localeNamesUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
  const char* values[] = {lcAll, lcCtype, lang};
  const char* name = nullptr;
  for (const char* value : values) {
    if (value != nullptr && value[0] != '\0') {
      name = value;
      break;
    }
  }
  if (name == nullptr) return false;
  // language_territory.codeset@modifier
  const char* end = strchr(name, '@');
  if (end == nullptr) end = name + strlen(name);
  const char* dot = static_cast<const char*>(memchr(name, '.', static_cast<size_t>(end - name)));
  if (dot == nullptr) return false;
  const char* codeset = dot + 1;
  size_t length = static_cast<size_t>(end - codeset);
  return (length == 5 && strncasecmp(codeset, "utf-8", 5) == 0) ||
         (length == 4 && strncasecmp(codeset, "utf8", 4) == 0);
}

bool localeIsUtf8() {
  return localeNamesUtf8(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG"));
}

namespace {

using Seen = Console::Seen;

Seen seenOf(int fd) {
  Seen seen;
  seen.stated = fstat(fd, &seen.info) == 0;
  return seen;
}

// A terminal is a character device: only one is asked whether it is one.
bool isTerminal(int fd, const Seen& seen) {
  return seen.stated && S_ISCHR(seen.info.st_mode) && isatty(fd) == 1;
}

// Whether both descriptors lead to one place: the same file or pipe, or a
// terminal each (the one screen of the user, as far as the console can tell).
bool leadToOnePlace(const Seen& out, const Seen& err, bool outTerminal, bool errTerminal) {
  if (outTerminal && errTerminal) return true;
  return out.stated && err.stated && sameFile(out.info, err.info);
}

}  // namespace

Console::Console(int outFd, int errFd, bool utf8Locale)
    : Console(outFd, errFd, utf8Locale, seenOf(outFd), seenOf(errFd)) {}

Console::Console(int outFd, int errFd, bool utf8Locale, const Seen& out, const Seen& err)
    : textFd_(outFd),
      utf8_(utf8Locale),
      out_{outFd, isTerminal(outFd, out), false, false, false, 0},
      err_{errFd, isTerminal(errFd, err), false, false, false, 0},
      oneLine_(leadToOnePlace(out, err, out_.terminal, err_.terminal)),
      outSeen_(out),
      errSeen_(err) {
  err_.quiet = !err_.terminal;
  err_.ringsOnce = err_.terminal;
}

void Console::write(int stream, const void* bytes, size_t count) {
  const uint8_t* next = static_cast<const uint8_t*>(bytes);
  if (stream == consoleErr) {
    // A message begins a line: on a shared line that the console's own text
    // (the progress message, its spinner) left open, the line is ended
    // first, with the rest of standard output.
    if (count > 0 && oneLine_ && outHoldsLine_ && lineColumn_ > 0) {
      const uint8_t lineFeed = '\n';
      buffer(&lineFeed, 1);
    }
    flush();
    send(err_, next, count);
    noteOnLine(next, count, false);
    return;
  }
  if (stream != consoleOut) return;
  buffer(next, count);
}

void Console::buffer(const uint8_t* bytes, size_t count) {
  if (count > 0) outGiven_ = true;
  noteOnLine(bytes, count, true);
  while (count > 0) {
    size_t room = kBufferSize - pending_;
    size_t taken = count < room ? count : room;
    memcpy(buffer_ + pending_, bytes, taken);
    pending_ += taken;
    bytes += taken;
    count -= taken;
    if (pending_ == kBufferSize) flush();
  }
}

void Console::noteOnLine(const uint8_t* bytes, size_t count, bool fromOut) {
  // Standard error on a line of its own leaves standard output's alone.
  if (!fromOut && !oneLine_) return;
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = bytes[i];
    if (byte == '\a') continue;
    if (byte == '\n' || byte == '\r') {
      lineColumn_ = 0;
    } else if (byte == '\b') {
      if (lineColumn_ > 0) --lineColumn_;
    } else {
      ++lineColumn_;
    }
    outHoldsLine_ = fromOut;
  }
}

void Console::flush() {
  // Cleared first: whatever the system does with it, the bytes are out of
  // our hands and must not go out twice.
  size_t count = pending_;
  pending_ = 0;
  send(out_, buffer_, count);
}

void Console::finish() {
  // The line feed goes out with what standard output still holds.
  if (outGiven_ && lineColumn_ > 0) write(consoleOut, "\n", 1);
  flush();
}

bool Console::stepAsideFor(const char* path, const struct stat* known) {
  struct stat named;
  if (known != nullptr) {
    named = *known;
  } else if (path == nullptr || stat(path, &named) != 0) {
    return false;
  }
  if (!outSeen_.stated || !sameFile(named, outSeen_.info)) return false;
  flush();
  out_ = err_;
  oneLine_ = true;
  return true;
}

int Console::descriptorWriting(const struct stat& file) const {
  if (outSeen_.stated && sameFile(outSeen_.info, file)) return textFd_;
  if (errSeen_.stated && sameFile(errSeen_.info, file)) return err_.fd;
  return -1;
}

void Console::send(Stream& stream, const uint8_t* bytes, size_t count) {
  if (stream.gone || count == 0) return;
  if (!stream.quiet && !stream.terminal && !utf8_) {
    stream.last = bytes[count - 1];
    if (!writeOut(stream.fd, bytes, count)) stream.gone = true;
    return;
  }
  // A log drops the bells of the messages, and a screen rings the first
  // alone: a text full of faults would otherwise ring on for every line. A
  // screen, and in a UTF-8 locale anything, gets characters: the bytes of
  // the data must not act as controls, as a key or a value echoed in a
  // message could hold a whole escape sequence.
  uint8_t kept[kBufferSize];
  char shown[kBufferSize * kCp437Utf8Expansion];
  while (count > 0) {
    size_t taken = count < kBufferSize ? count : kBufferSize;
    const uint8_t* piece = bytes;
    size_t length = taken;
    if (stream.quiet || stream.ringsOnce) {
      length = 0;
      for (size_t i = 0; i < taken; ++i) {
        bool messageBell = bytes[i] == '\a' && stream.last == '\n';
        if (!messageBell || !stream.quiet) kept[length++] = bytes[i];
        if (messageBell && stream.ringsOnce) {
          stream.ringsOnce = false;
          stream.quiet = true;
        }
        stream.last = bytes[i];
      }
      piece = kept;
    } else {
      stream.last = bytes[taken - 1];
    }
    const uint8_t* out = piece;
    if (utf8_) {
      length = terminalUtf8(piece, length, shown);
      out = reinterpret_cast<const uint8_t*>(shown);
    } else if (stream.terminal) {
      length = terminalBytes(piece, length, shown);
      out = reinterpret_cast<const uint8_t*>(shown);
    }
    if (!writeOut(stream.fd, out, length)) {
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
    console = new (storage) Console(STDOUT_FILENO, STDERR_FILENO, localeIsUtf8());
    atexit(finishStandardConsole);
  }
  return *console;
}

void finishStandardConsole() {
  if (Console* console = startedConsole()) console->finish();
}

}  // namespace posix
