#include "lib/buffered_file.h"

#include <stdint.h>

#include "lib/text_bytes.h"
#include "platform/platform.h"

namespace {

const uint8_t kCr = 0x0D;
const uint8_t kLf = 0x0A;
const uint8_t kEndOfText = 0x1A;
// The flags that make the mode byte of an open: access, share and bit 7.
const uint8_t kModeMask = 0xF3;
// The flags of the File's own text, open-or-create and append handling,
// which outlive the create and share bits.
const uint16_t kHighFlags = 0xFF00;
const uint16_t kShareBits = 0x0070;
const uint16_t kAccessBits = 0x0003;
const uint16_t kTextBuffer = 512;
const int32_t kRetrySeconds = 10;
// Eight line feeds in one word, for the run copier's test.
constexpr uint64_t kLfInEachByte = eachByte(kLf);

// A signed 32-bit difference of two clock readings, wrapping instead of
// overflowing when the clock jumps across the end of its range.
int32_t secondsBetween(int32_t from, int32_t to) {
  return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

// Copies bytes from src to dest until the first LF, or limit bytes when none
// comes before, and returns how many it copied. Eight bytes at a time while
// none of them is a LF: a text is mostly such bytes. Bytes copied beyond a
// run that a caller then refuses are harmless: they lie in the free part of
// the buffer.
uint16_t copyUntilLf(uint8_t* dest, const uint8_t* src, uint16_t limit) {
  uint16_t run = 0;
  while (limit - run >= 8) {
    uint64_t word;
    memCopy(&word, src + run, 8);
    memCopy(dest + run, &word, 8);
    uint64_t hits = zeroBytes(word ^ kLfInEachByte);
    if (hits != 0) return static_cast<uint16_t>(run + firstMarked(hits));
    run = static_cast<uint16_t>(run + 8);
  }
  while (run < limit && src[run] != kLf) {
    dest[run] = src[run];
    ++run;
  }
  return run;
}

// True when a File position of start + count bytes stays addressable.
bool fitsPosition(int32_t start, int64_t count) {
  return static_cast<int64_t>(start) + count <= INT32_MAX;
}

}  // namespace

File::File() { reset(); }

File::~File() { close(); }

void File::reset() {
  handle = -1;
  buffer = nullptr;
  cursor = nullptr;
  bufferSize = 0;
  bufferCount = 0;
  bufferStart = 0;
  flags = 0;
  state = idle;
  endOfFile = 0;
  replacing = 0;
  handleAt = -1;
  error = 0;
}

int32_t File::moveHandle(int32_t offset, uint8_t whence) {
  if (handleAt >= 0 && ((whence == 0 && offset == handleAt) || (whence == 1 && offset == 0))) {
    dosError = 0;
    return handleAt;
  }
  int32_t at = dosSeek(handle, offset, whence);
  handleAt = dosError != 0 ? -1 : at;
  return at;
}

void File::moved(int32_t result) {
  if (result < 0 || handleAt < 0 || result > INT32_MAX - handleAt) {
    handleAt = -1;
  } else {
    handleAt += result;
  }
}

bool File::open(const char* path, uint16_t openFlags, uint16_t wanted) {
  if (handle > 0) return false;
  reset();
  // The bit tells every operation that a buffer exists; only a successful
  // allocation below may set it.
  flags = openFlags & ~fileBuffered;
  if ((flags & kShareBits) == 0) flags |= fileDenyNone;

  bool tryOpen = true;
  if (flags & fileReplace) {
    tryOpen = false;
    // As a create: a file that may not be written is refused at once, not
    // waited for.
    handle = dosReplaceBegin(path);
    flags = (flags & kHighFlags) | fileReadWrite;
    if (handle >= 0) replacing = 1;
  } else if (flags & fileCreate) {
    tryOpen = false;
    uint16_t access = flags & kAccessBits;
    if (access == fileRead || access == fileWrite) {
      handle = dosCreate(path);
      // The created handle is what the File writes through; its share and
      // create bits have served their purpose.
      flags = (flags & kHighFlags) | fileWrite;
    } else {
      // Creating gives a read-write handle without a share mode, so the
      // file is created, closed and opened again as asked.
      flags = (flags | fileOpenOrCreate) & ~fileCreate;
    }
  }

  if (tryOpen) {
    // Another process holding the file answers with access denied; it
    // usually lets go within a few seconds.
    int32_t start = calendarSeconds();
    while (secondsBetween(start, calendarSeconds()) < kRetrySeconds) {
      handle = dosOpen(path, static_cast<uint8_t>(flags & kModeMask));
      if (handle >= 0 || dosError != dosAccessDenied) break;
      waitTick();
    }
  }

  if (handle < 0 && (flags & fileOpenOrCreate)) {
    int16_t created = dosCreate(path);
    if (created < 0) {
      error = dosError;
      return false;
    }
    dosClose(created);
    handle = dosOpen(path, static_cast<uint8_t>(flags & kModeMask));
  }

  if (handle < 0) {
    handle = -1;
    error = dosError;
    return false;
  }
  // A handle is opened at the start of its file.
  handleAt = 0;

  if ((flags & fileText) && wanted == 0) wanted = kTextBuffer;
  if (wanted != 0) {
    buffer = static_cast<uint8_t*>(memAllocate(wanted));
    if (buffer != nullptr) {
      cursor = buffer;
      bufferSize = wanted;
      flags |= fileBuffered;
    }
  }

  if (flags & fileAppend) seek(size(), 0);
  return error == 0;
}

void File::close() {
  if (handle < 0) return;
  if (replacing) {
    // The bytes are not wanted: the old file stays.
    if (flags & fileBuffered) memRelease(buffer);
    dosReplaceAbandon(handle);
    reset();
    return;
  }
  if (flags & fileBuffered) {
    flush();
    memRelease(buffer);
  }
  dosClose(handle);
  reset();
}

ReplaceResult File::replace(const char* backup) {
  if (handle < 0 || !replacing) return replaceFailed;
  flush();
  if (error != 0) return replaceWriteFailed;
  if (!dosCommit(handle)) {
    error = dosError != 0 ? dosError : uint16_t(dosWriteFault);
    return replaceWriteFailed;
  }
  if (flags & fileBuffered) memRelease(buffer);
  bool done = dosReplaceFinish(handle, backup);
  uint16_t code = dosError;
  reset();
  if (done) return replaced;
  error = code != 0 ? code : uint16_t(dosGeneralFailure);
  return replaceFailed;
}

void File::flush() {
  if (handle < 0) return;
  if (!(flags & fileBuffered)) {
    int32_t here = tell();
    // With error set the position is unknown to tell(); the handle is left
    // where it stands rather than sent to -1.
    if (here >= 0) seek(here, 0);
    state = idle;
    return;
  }

  uint16_t advance;
  uint16_t writeError = 0;
  if (state == writing) {
    moveHandle(bufferStart, 0);
    // A zero-length write would cut the file; there is nothing to write.
    if (bufferCount != 0) {
      int32_t stored = dosWrite(handle, buffer, bufferCount);
      moved(stored);
      if (stored < 0) {
        writeError = dosError;
      } else if (stored < bufferCount) {
        writeError = dosDiskFull;
      }
    }
    advance = bufferCount;
  } else {
    advance = static_cast<uint16_t>(cursor - buffer);
  }

  bufferStart += advance;
  moveHandle(bufferStart, 0);
  state = idle;
  cursor = buffer;
  bufferCount = 0;
  error = writeError != 0 ? writeError : dosError;
}

bool File::fillBuffer() {
  bufferStart += bufferCount;
  bufferCount = 0;
  cursor = buffer;

  // Bytes whose reading would carry the position beyond 2^31 - 1 cannot be
  // addressed. Reading only up to that limit keeps every byte before it
  // readable; at the limit one byte is asked for, to tell the end of the
  // data from a file that goes on.
  int64_t room = static_cast<int64_t>(INT32_MAX) - bufferStart;
  uint16_t ask = bufferSize;
  if (room < ask) ask = room < 1 ? 1 : static_cast<uint16_t>(room);

  int32_t got = dosRead(handle, buffer, ask);
  error = dosError;
  moved(got);
  if (got < 0) return false;
  if (got > room) {
    error = dosReadFault;
    // Keeps the handle at bufferStart, so that a later read fails the same
    // way instead of skipping what this one refused.
    moveHandle(bufferStart, 0);
    return false;
  }
  if (got == 0) endOfFile = 1;
  bufferCount = static_cast<uint16_t>(got);
  return bufferCount != 0 && error == 0;
}

int16_t File::readByte() {
  if (handle < 0) return -1;
  endOfFile = 0;
  error = 0;
  if (state == writing) flush();

  if (!(flags & fileBuffered)) {
    state = reading;
    uint8_t byte;
    int32_t got = dosRead(handle, &byte, 1);
    error = dosError;
    moved(got);
    if (got == 1) return byte;
    if (got == 0) endOfFile = 1;
    return -1;
  }

  for (;;) {
    if (cursor >= buffer + bufferCount) {
      if (!fillBuffer()) return -1;
    }
    state = reading;
    uint8_t byte = *cursor++;
    if (flags & fileText) {
      if (byte == kCr) continue;
      if (byte == kEndOfText) {
        endOfFile = 1;
        return -1;
      }
    }
    return byte;
  }
}

uint16_t File::read(void* dest, uint16_t count) {
  if (handle < 0) return 0;
  endOfFile = 0;
  error = 0;
  uint8_t* out = static_cast<uint8_t*>(dest);

  if (flags & fileText) {
    uint16_t stored = 0;
    while (stored < count) {
      int16_t byte = readByte();
      if (byte < 0) break;
      out[stored++] = static_cast<uint8_t>(byte);
    }
    return stored;
  }

  if (state == writing) flush();
  state = reading;

  if (!(flags & fileBuffered)) {
    int32_t got = dosRead(handle, dest, count);
    error = dosError;
    moved(got);
    return got < 0 ? 0 : static_cast<uint16_t>(got);
  }

  if (bufferCount == 0 && !fillBuffer()) return 0;
  uint16_t copied = 0;
  while (copied < count) {
    uint16_t unread = static_cast<uint16_t>(buffer + bufferCount - cursor);
    if (unread == 0) {
      if (!fillBuffer()) return copied;
      continue;
    }
    uint16_t rest = count - copied;
    uint16_t take = unread < rest ? unread : rest;
    memCopy(out + copied, cursor, take);
    cursor += take;
    copied += take;
  }
  return copied;
}

uint16_t File::write(const void* src, uint16_t count) {
  if (handle < 0) return 0;
  endOfFile = 0;
  error = 0;
  const uint8_t* in = static_cast<const uint8_t*>(src);

  if (flags & fileText) {
    // The byte's own path flushes a full buffer or a reading File and
    // reports; everything between such bytes goes in as runs.
    uint16_t taken = 0;
    while (taken < count) {
      if ((flags & fileBuffered) && state == writing && error == 0) {
        taken = static_cast<uint16_t>(taken + putRuns(in + taken, static_cast<uint16_t>(count - taken)));
        if (taken == count) break;
      }
      if (!writeByte(in[taken])) break;
      ++taken;
    }
    return taken;
  }

  if (state == reading) flush();

  if (count == 0) {
    flush();
    if (error == 0) {
      dosWrite(handle, src, 0);
      error = dosError;
    }
    // A failure leaves the position unknown to tell(); the File stays where
    // the flush put it.
    if (error == 0) seek(tell(), 0);
    state = idle;
    return 0;
  }

  if (!(flags & fileBuffered)) {
    int32_t stored = dosWrite(handle, src, count);
    state = writing;
    error = dosError;
    moved(stored);
    if (stored < 0) return 0;
    if (stored < count) error = dosDiskFull;
    return static_cast<uint16_t>(stored);
  }

  if (!fitsPosition(bufferStart, static_cast<int64_t>(bufferCount) + count)) {
    error = dosWriteFault;
    return 0;
  }

  if (count > bufferSize) {
    flush();
    // Pending bytes that did not reach the file must not be passed over in
    // silence by a block that does.
    if (error != 0) return 0;
    int32_t stored = dosWrite(handle, src, count);
    error = dosError;
    moved(stored);
    if (stored < 0) return 0;
    // The File stands behind the block, where the write left the handle.
    bufferStart += stored;
    if (stored < count) error = dosDiskFull;
    return static_cast<uint16_t>(stored);
  }

  if (bufferCount + count > bufferSize) flush();
  state = writing;
  memCopy(cursor, in, count);
  cursor += count;
  bufferCount += count;
  return error != 0 ? 0 : count;
}

uint16_t File::putRuns(const uint8_t* in, uint16_t count) {
  uint16_t taken = 0;
  while (taken < count) {
    uint16_t room = static_cast<uint16_t>(bufferSize - bufferCount);
    if (in[taken] == kLf) {
      if (room < 2 || !fitsPosition(bufferStart, static_cast<int64_t>(bufferCount) + 2)) break;
      cursor[0] = kCr;
      cursor[1] = kLf;
      cursor += 2;
      bufferCount = static_cast<uint16_t>(bufferCount + 2);
      ++taken;
      continue;
    }
    uint16_t left = static_cast<uint16_t>(count - taken);
    uint16_t limit = left < room ? left : room;
    // A byte that is no line feed starts the run: it is 0 only when the
    // buffer is full.
    uint16_t run = copyUntilLf(cursor, in + taken, limit);
    if (run == 0 || !fitsPosition(bufferStart, static_cast<int64_t>(bufferCount) + run)) break;
    cursor += run;
    bufferCount = static_cast<uint16_t>(bufferCount + run);
    taken = static_cast<uint16_t>(taken + run);
  }
  return taken;
}

bool File::writeByte(uint8_t c) {
  if (handle < 0) return false;
  endOfFile = 0;
  error = 0;
  if (state == reading) flush();
  state = writing;

  if ((flags & fileText) && c == kLf) {
    if (!writeByte(kCr)) return false;
  }

  if (!(flags & fileBuffered)) {
    int32_t stored = dosWrite(handle, &c, 1);
    error = dosError;
    moved(stored);
    if (stored == 0) error = dosDiskFull;
    return error == 0;
  }

  if (!fitsPosition(bufferStart, static_cast<int64_t>(bufferCount) + 1)) {
    error = dosWriteFault;
    return false;
  }
  if (bufferCount == bufferSize) flush();
  state = writing;
  *cursor++ = c;
  ++bufferCount;
  return error == 0;
}

int32_t File::seek(int32_t offset, uint8_t whence) {
  if (handle < 0) return 0;
  endOfFile = 0;
  error = 0;

  bool buffered = (flags & fileBuffered) != 0;
  if (buffered && state == writing && whence != 2) {
    // A move to where a writing File already stands changes nothing: the
    // pending bytes stay in the buffer and go out with the next full one,
    // so that records written one after another cost no flush each.
    int64_t here = static_cast<int64_t>(bufferStart) + bufferCount;
    int64_t target = whence == 0 ? offset : here + offset;
    if (whence <= 1 && target == here) return static_cast<int32_t>(here);
  }
  if (buffered && state == reading) {
    if (whence == 1) {
      int64_t target = static_cast<int64_t>(offset) + tell();
      if (target < INT32_MIN || target > INT32_MAX) {
        error = dosGeneralFailure;
        return -1;
      }
      offset = static_cast<int32_t>(target);
      whence = 0;
    }
    if (whence == 0 && offset >= bufferStart &&
        static_cast<int64_t>(offset) < static_cast<int64_t>(bufferStart) + bufferCount) {
      cursor = buffer + (offset - bufferStart);
      return offset;
    }
  }

  if (!buffered) {
    state = idle;
    int32_t position = moveHandle(offset, whence);
    error = dosError;
    return error != 0 ? -1 : position;
  }

  flush();
  // The pending bytes belong where the File stood; a failure to write them
  // is this seek's failure, not something a successful move may hide.
  if (error != 0) return -1;
  bufferStart = moveHandle(offset, whence);
  error = dosError;
  return error != 0 ? -1 : bufferStart;
}

int32_t File::tell() {
  if (handle < 0) return 0;
  if (error != 0) return -1;
  if (flags & fileBuffered) return bufferStart + static_cast<int32_t>(cursor - buffer);
  int32_t position = moveHandle(0, 1);
  error = dosError;
  return error != 0 ? -1 : position;
}

int32_t File::size() {
  if (handle < 0) return 0;
  // The position the File holds even while error hides it from tell(); -1
  // only when a failed seek left it unknown.
  int32_t here;
  if (flags & fileBuffered) {
    here = bufferStart < 0 ? -1 : bufferStart + static_cast<int32_t>(cursor - buffer);
  } else {
    here = moveHandle(0, 1);
    if (dosError != 0) here = -1;
  }
  int32_t end = seek(0, 2);
  // A failed move to the end keeps its error for the caller.
  if (end >= 0 && here >= 0) seek(here, 0);
  return end;
}

LineBuffer::~LineBuffer() { memRelease(chars); }

namespace {

// Room in line for length + more characters and a NUL, in steps of 16 bytes
// and never beyond String::maxLength: a long line takes no more of a small
// heap than it needs.
void makeRoom(LineBuffer& line, int16_t more) {
  int32_t wanted = int32_t(line.length) + more + 1;
  if (wanted <= line.room) return;
  wanted = (wanted + 15) & ~int32_t(15);
  if (wanted > String::maxLength + 1) wanted = String::maxLength + 1;
  char* grown = static_cast<char*>(memResize(line.chars, static_cast<size_t>(wanted)));
  if (grown == nullptr) outOfMemory();
  line.chars = grown;
  line.room = static_cast<uint16_t>(wanted);
}

// The bytes from src on before the first control byte, at most up to end.
// A machine word at a time (eight bytes, four in the 16-bit build): a text is
// mostly such bytes.
uint8_t* plainRunEnd(uint8_t* src, const uint8_t* end) {
  typedef size_t Word;
  const Word tops = static_cast<Word>(eachByte(0x80));
  const Word blanks = static_cast<Word>(eachByte(0x20));
  while (end - src >= static_cast<ptrdiff_t>(sizeof(Word))) {
    Word word;
    memCopy(&word, src, sizeof word);
    // The top bit of each byte below 0x20, and possibly of bytes after the
    // first such one.
    Word hits = (word - blanks) & ~word & tops;
    if (hits != 0) return src + (__builtin_ctzl(hits) >> 3);
    src += sizeof word;
  }
  while (src < end && !isControlByte(*src)) ++src;
  return src;
}

}  // namespace

void File::readLine(LineBuffer& line) {
  // Byte by byte as readByte gives them, and a run of bytes that need no
  // care taken from the read-ahead at once: CR dropped and 0x1A ending the
  // text there, a NUL byte adding nothing, nothing kept beyond
  // String::maxLength, and the line read to its LF all the same.
  line.length = 0;
  if (line.room == 0) makeRoom(line, 0);
  bool ended = handle < 0 || !(flags & fileText);
  while (!ended) {
    int16_t byte;
    if ((flags & fileBuffered) && state == reading && cursor < buffer + bufferCount) {
      endOfFile = 0;
      error = 0;
      const uint8_t* end = buffer + bufferCount;
      uint8_t* runEnd = plainRunEnd(cursor, end);
      int16_t run = static_cast<int16_t>(runEnd - cursor);
      if (run > String::maxLength - line.length)
        run = static_cast<int16_t>(String::maxLength - line.length);
      if (run > 0) {
        if (line.length + run >= line.room) makeRoom(line, run);
        memCopy(line.chars + line.length, cursor, static_cast<size_t>(run));
        line.length = static_cast<int16_t>(line.length + run);
      }
      cursor = runEnd;
      if (cursor == end) continue;
      uint8_t next = *cursor++;
      if (next == kCr) {
        // Most lines end in CR LF: the LF, when the read-ahead holds it, is
        // taken here.
        if (cursor == end || *cursor != kLf) continue;
        next = *cursor++;
      }
      if (next == kEndOfText) {
        endOfFile = 1;
        break;
      }
      byte = next;
    } else {
      byte = readByte();
      if (byte < 0) break;
    }
    if (byte != 0 && line.length < String::maxLength) {
      makeRoom(line, 1);
      line.chars[line.length++] = static_cast<char>(byte);
    }
    ended = byte == kLf;
  }
  line.chars[line.length] = 0;
}

String File::readLine() {
  LineBuffer line;
  readLine(line);
  return String(line.chars);
}

File& File::operator<<(const char* text) {
  if (text == nullptr) {
    write(text, 0);
    return *this;
  }
  size_t length = textLength(text);
  if (length == 0) {
    write(text, 0);
    return *this;
  }
  // A count is 16 bits; a longer text goes in pieces, never as a count cut
  // to its low bits.
  while (length != 0) {
    uint16_t piece = length > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(length);
    if (write(text, piece) != piece) break;
    text += piece;
    length -= piece;
  }
  return *this;
}

File& File::operator>>(String& line) {
  line = readLine();
  return *this;
}

void waitTick() {
  uint32_t first = biosTicks();
  uint32_t now;
  while ((now = biosTicks()) == first) dosIdle();
  while (biosTicks() == now) dosIdle();
}
