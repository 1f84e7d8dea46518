#include "lib/buffered_file.h"

#include <stdint.h>

#include "platform/platform.h"

namespace {

const uint8_t kCr = 0x0D;
const uint8_t kLf = 0x0A;
const uint8_t kEndOfText = 0x1A;
// The flags that make the mode byte of an open: access, held, share and bit 7.
const uint8_t kModeMask = 0xFB;
// The flags of the File's own text, open-or-create and append handling,
// which outlive the create and share bits.
const uint16_t kHighFlags = 0xFF00;
const uint16_t kShareBits = 0x0070;
const uint16_t kAccessBits = 0x0003;
const uint16_t kTextBuffer = 512;
const int32_t kRetrySeconds = 10;
// A signed 32-bit difference of two clock readings, wrapping instead of
// overflowing when the clock jumps across the end of its range.
int32_t secondsBetween(int32_t from, int32_t to) {
  return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

// True when a File position of start + count bytes stays addressable.
// A start below 0 (a seek that failed) leaves every count addressable, as
// the sum would.
bool fitsPosition(int32_t start, uint32_t count) {
  return start < 0 || count <= static_cast<uint32_t>(INT32_MAX - start);
}

}  // namespace

File::File() { reset(); }

File::~File() { close(); }

void File::reset() {
  handle = -1;
  buffer = nullptr;
  cursor = nullptr;
  intactFrom = nullptr;
  plainEnd = nullptr;
  lowEnd = nullptr;
  bufferSize = 0;
  bufferUsed = 0;
  bufferStart = 0;
  flags = 0;
  state = FileState::idle;
  endReached = false;
  replacePending = false;
  handleAt = -1;
  errorCode = 0;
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

bool File::open(const char* path, uint16_t openFlags, uint32_t wanted) {
  if (handle > 0) return false;
  reset();
  // The bit tells every operation that a buffer exists; only a successful
  // allocation below may set it.
  flags = openFlags & ~fileBuffered;
  if ((flags & kShareBits) == 0) flags |= fileDenyNone;
  if (!openHandle(path)) {
    handle = -1;
    errorCode = dosError;
    return false;
  }
  // A handle is opened at the start of its file.
  handleAt = 0;
  if ((flags & fileText) && wanted == 0) wanted = kTextBuffer;
  if (wanted != 0) takeBuffer(wanted);
  if (flags & fileAppend) seek(size(), 0);
  return errorCode == 0;
}

bool File::openHandle(const char* path) {
  if (flags & fileReplace) {
    // As a create: a file that may not be written is refused at once, not
    // waited for.
    handle = dosReplaceBegin(path);
    flags = (flags & kHighFlags) | fileReadWrite;
    if (handle >= 0) replacePending = true;
  } else if ((flags & fileCreate) &&
             ((flags & kAccessBits) == fileRead || (flags & kAccessBits) == fileWrite)) {
    handle = dosCreate(path);
    // The created handle is what the File writes through; its share and
    // create bits have served their purpose.
    flags = (flags & kHighFlags) | fileWrite;
  } else if (flags & fileCreate) {
    // Creating gives a read-write handle without a share mode, so the file
    // is created, closed and opened again as asked, below.
    flags = (flags | fileOpenOrCreate) & ~fileCreate;
  } else {
    handle = openWaiting(path);
  }
  if (handle < 0 && (flags & fileOpenOrCreate)) {
    int16_t created = dosCreate(path);
    if (created < 0) return false;
    dosClose(created);
    handle = dosOpen(path, static_cast<uint8_t>(flags & kModeMask));
  }
  return handle >= 0;
}

int16_t File::openWaiting(const char* path) {
  // Another process holding the file answers with a refusal that may clear
  // (access denied on DOS); it usually lets go within a few seconds.
  int16_t opened = -1;
  int32_t start = calendarSeconds();
  while (secondsBetween(start, calendarSeconds()) < kRetrySeconds) {
    opened = dosOpen(path, static_cast<uint8_t>(flags & kModeMask));
    if (opened >= 0 || !dosRefusalMayClear(dosError)) break;
    waitTick();
  }
  return opened;
}

void File::takeBuffer(uint32_t size) {
  buffer = static_cast<uint8_t*>(memAllocate(size));
  if (buffer == nullptr) return;
  cursor = buffer;
  intactFrom = buffer;
  plainEnd = buffer;
  bufferSize = size;
  flags |= fileBuffered;
}

void File::close() {
  if (handle < 0) return;
  if (replacePending) {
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
  if (handle < 0 || !replacePending) return ReplaceResult::notPutInPlace;
  flush();
  if (errorCode != 0) return ReplaceResult::writeFailed;
  if (!dosCommit(handle)) {
    errorCode = dosError != 0 ? dosError : uint16_t(dosWriteFault);
    return ReplaceResult::writeFailed;
  }
  if (flags & fileBuffered) memRelease(buffer);
  bool done = dosReplaceFinish(handle, backup);
  uint16_t code = dosError;
  reset();
  if (done) return ReplaceResult::replaced;
  errorCode = code != 0 ? code : uint16_t(dosGeneralFailure);
  return ReplaceResult::notPutInPlace;
}

void File::flush() {
  if (handle < 0) return;
  if (!(flags & fileBuffered)) {
    int32_t here = tell();
    // With error set the position is unknown to tell(); the handle is left
    // where it stands rather than sent to -1.
    if (here >= 0) seek(here, 0);
    state = FileState::idle;
    return;
  }

  uint32_t advance;
  uint16_t writeError = 0;
  if (state == FileState::writing) {
    moveHandle(bufferStart, 0);
    // A zero-length write would cut the file; there is nothing to write.
    if (bufferUsed != 0) {
      int32_t stored = dosWrite(handle, buffer, bufferUsed);
      moved(stored);
      if (stored < 0) {
        writeError = dosError;
      } else if (static_cast<uint32_t>(stored) < bufferUsed) {
        writeError = dosDiskFull;
      }
    }
    advance = bufferUsed;
  } else {
    advance = static_cast<uint32_t>(cursor - buffer);
  }

  bufferStart += advance;
  // After a write that failed or came out short, no move: one to where the
  // buffer's bytes would have ended fails again where the file cannot seek (a
  // device), and would leave that as the reason in place of the write's.
  if (writeError == 0) moveHandle(bufferStart, 0);
  state = FileState::idle;
  cursor = buffer;
  intactFrom = buffer;
  plainEnd = buffer;
  bufferUsed = 0;
  errorCode = writeError != 0 ? writeError : dosError;
}

bool File::fillBuffer() {
  bufferStart += bufferUsed;
  bufferUsed = 0;
  cursor = buffer;
  intactFrom = buffer;
  plainEnd = buffer;

  // Bytes whose reading would carry the position beyond 2^31 - 1 cannot be
  // addressed. Reading only up to that limit keeps every byte before it
  // readable; at the limit one byte is asked for, to tell the end of the
  // data from a file that goes on.
  int64_t room = static_cast<int64_t>(INT32_MAX) - bufferStart;
  uint32_t ask = bufferSize;
  if (room < ask) ask = room < 1 ? 1 : static_cast<uint32_t>(room);

  int32_t got = dosRead(handle, buffer, ask);
  errorCode = dosError;
  moved(got);
  if (got < 0) return false;
  if (got > room) {
    errorCode = dosReadFault;
    dosOwnFailure();
    // Keeps the handle at bufferStart, so that a later read fails the same
    // way instead of skipping what this one refused.
    moveHandle(bufferStart, 0);
    return false;
  }
  if (got == 0) endReached = true;
  bufferUsed = static_cast<uint32_t>(got);
  return bufferUsed != 0 && errorCode == 0;
}

int32_t File::readUnbuffered(void* dest, uint32_t count) {
  // As fillBuffer: only the bytes up to position 2^31 - 1 are read, and one
  // byte asked for beyond them tells a file that goes on.
  int32_t at = moveHandle(0, 1);
  if (dosError != 0) {
    errorCode = dosError;
    return -1;
  }
  uint32_t room = static_cast<uint32_t>(INT32_MAX - at);
  uint32_t ask = count < room ? count : room;
  int32_t got = ask == 0 ? 0 : dosRead(handle, dest, ask);
  errorCode = dosError;
  moved(got);
  if (got < 0 || static_cast<uint32_t>(got) < ask || ask == count) return got;
  // Every byte up to the limit was read and more were asked for.
  uint8_t probe;
  int32_t beyond = dosRead(handle, &probe, 1);
  errorCode = dosError;
  moved(beyond);
  if (beyond > 0) {
    errorCode = dosReadFault;
    dosOwnFailure();
    // The handle stays at the limit, so that a later read fails the same way.
    moveHandle(INT32_MAX, 0);
  }
  return got;
}

bool File::unbufferedFits(uint32_t count) {
  int32_t at = moveHandle(0, 1);
  if (dosError != 0) {
    errorCode = dosError;
    return false;
  }
  if (fitsPosition(at, count)) return true;
  errorCode = dosWriteFault;
  dosOwnFailure();
  return false;
}

int16_t File::readByte() {
  if (handle < 0) return -1;
  endReached = false;
  errorCode = 0;
  if (state == FileState::writing) flush();

  if (!(flags & fileBuffered)) {
    state = FileState::reading;
    uint8_t byte;
    int32_t got = readUnbuffered(&byte, 1);
    if (got == 1) return byte;
    if (got == 0 && errorCode == 0) endReached = true;
    return -1;
  }

  for (;;) {
    if (cursor >= buffer + bufferUsed) {
      if (!fillBuffer()) return -1;
    }
    state = FileState::reading;
    uint8_t byte = *cursor++;
    if (flags & fileText) {
      if (byte == kCr) continue;
      if (byte == kEndOfText) {
        endReached = true;
        return -1;
      }
    }
    return byte;
  }
}

uint16_t File::read(void* dest, uint16_t count) {
  if (handle < 0) return 0;
  endReached = false;
  errorCode = 0;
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

  if (state == FileState::writing) flush();
  state = FileState::reading;

  if (!(flags & fileBuffered)) {
    int32_t got = readUnbuffered(dest, count);
    return got < 0 ? 0 : static_cast<uint16_t>(got);
  }

  if (bufferUsed == 0 && !fillBuffer()) return 0;
  uint16_t copied = 0;
  while (copied < count) {
    uint32_t unread = static_cast<uint32_t>(buffer + bufferUsed - cursor);
    if (unread == 0) {
      if (!fillBuffer()) return copied;
      continue;
    }
    uint16_t rest = static_cast<uint16_t>(count - copied);
    uint16_t take = unread < rest ? static_cast<uint16_t>(unread) : rest;
    memCopy(out + copied, cursor, take);
    cursor += take;
    copied = static_cast<uint16_t>(copied + take);
  }
  return copied;
}

uint16_t File::write(const void* src, uint16_t count) {
  if (handle < 0) return 0;
  endReached = false;
  errorCode = 0;
  if (flags & fileText) return writeTextMode(static_cast<const uint8_t*>(src), count);
  if (state == FileState::reading) flush();
  if (count == 0) {
    cutAtPosition(src);
    return 0;
  }
  if (!(flags & fileBuffered)) return writeUnbuffered(src, count);
  if (!fitsPosition(bufferStart, bufferUsed + count)) {
    errorCode = dosWriteFault;
    return 0;
  }
  if (count > bufferSize) return writePastBuffer(src, count);
  if (bufferUsed + count > bufferSize) flush();
  state = FileState::writing;
  memCopy(cursor, src, count);
  cursor += count;
  bufferUsed += count;
  return errorCode != 0 ? 0 : count;
}

uint16_t File::writeTextMode(const uint8_t* in, uint16_t count) {
  // The byte's own path flushes a full buffer or a reading File and
  // reports; everything between such bytes goes in as runs.
  uint16_t taken = 0;
  while (taken < count) {
    if ((flags & fileBuffered) && state == FileState::writing && errorCode == 0) {
      taken = static_cast<uint16_t>(taken + putRuns(in + taken, static_cast<uint16_t>(count - taken)));
      if (taken == count) break;
    }
    if (!writeByte(in[taken])) break;
    ++taken;
  }
  return taken;
}

void File::cutAtPosition(const void* src) {
  flush();
  if (errorCode == 0) {
    dosWrite(handle, src, 0);
    errorCode = dosError;
  }
  // A failure leaves the position unknown to tell(); the File stays where
  // the flush put it.
  if (errorCode == 0) seek(tell(), 0);
  state = FileState::idle;
}

uint16_t File::writeUnbuffered(const void* src, uint16_t count) {
  state = FileState::writing;
  if (!unbufferedFits(count)) return 0;
  int32_t stored = dosWrite(handle, src, count);
  errorCode = dosError;
  moved(stored);
  if (stored < 0) return 0;
  if (stored < count) errorCode = dosDiskFull;
  return static_cast<uint16_t>(stored);
}

uint16_t File::writePastBuffer(const void* src, uint16_t count) {
  flush();
  // Pending bytes that did not reach the file must not be passed over in
  // silence by a block that does.
  if (errorCode != 0) return 0;
  int32_t stored = dosWrite(handle, src, count);
  errorCode = dosError;
  moved(stored);
  if (stored < 0) return 0;
  // The File stands behind the block, where the write left the handle.
  bufferStart += stored;
  if (stored < count) errorCode = dosDiskFull;
  return static_cast<uint16_t>(stored);
}

uint16_t File::putRuns(const uint8_t* in, uint16_t count) {
  // The buffer's free part, as far as positions stay addressable: the bytes
  // beyond it are left to writeByte, which flushes or refuses them.
  uint32_t room = bufferSize - bufferUsed;
  if (!fitsPosition(bufferStart, bufferUsed + room)) {
    room = static_cast<uint32_t>(INT32_MAX - bufferStart) - bufferUsed;
  }
  uint16_t taken = 0;
  while (taken < count) {
    // The bytes up to the next LF go in as they are; the LF goes in as CR LF.
    const uint8_t* from = in + taken;
    uint16_t limit = static_cast<uint16_t>(count - taken);
    if (limit > room) limit = static_cast<uint16_t>(room);
    const void* lf = memFind(from, kLf, limit);
    uint16_t run = lf != nullptr ? static_cast<uint16_t>(static_cast<const uint8_t*>(lf) - from)
                                 : limit;
    memCopy(cursor, from, run);
    cursor += run;
    bufferUsed += run;
    room -= run;
    taken = static_cast<uint16_t>(taken + run);
    if (lf == nullptr || room < 2) break;
    cursor[0] = kCr;
    cursor[1] = kLf;
    cursor += 2;
    bufferUsed += 2;
    room -= 2;
    ++taken;
  }
  return taken;
}

bool File::writeByte(uint8_t c) {
  if (handle < 0) return false;
  endReached = false;
  errorCode = 0;
  if (state == FileState::reading) flush();
  state = FileState::writing;

  if ((flags & fileText) && c == kLf) {
    if (!writeByte(kCr)) return false;
  }

  if (!(flags & fileBuffered)) {
    if (!unbufferedFits(1)) return false;
    int32_t stored = dosWrite(handle, &c, 1);
    errorCode = dosError;
    moved(stored);
    if (stored == 0) errorCode = dosDiskFull;
    return errorCode == 0;
  }

  if (!fitsPosition(bufferStart, bufferUsed + 1)) {
    errorCode = dosWriteFault;
    return false;
  }
  if (bufferUsed == bufferSize) flush();
  state = FileState::writing;
  *cursor++ = c;
  ++bufferUsed;
  return errorCode == 0;
}

int32_t File::seek(int32_t offset, uint8_t whence) {
  if (handle < 0) return 0;
  endReached = false;
  errorCode = 0;

  bool buffered = (flags & fileBuffered) != 0;
  if (buffered && state == FileState::writing && whence != 2) {
    // A move to where a writing File already stands changes nothing: the
    // pending bytes stay in the buffer and go out with the next full one,
    // so that records written one after another cost no flush each.
    int64_t here = static_cast<int64_t>(bufferStart) + bufferUsed;
    int64_t target = whence == 0 ? offset : here + offset;
    if (whence <= 1 && target == here) return static_cast<int32_t>(here);
  }
  if (buffered && state == FileState::reading) {
    if (whence == 1) {
      int64_t target = static_cast<int64_t>(offset) + tell();
      if (target < INT32_MIN || target > INT32_MAX) {
        errorCode = dosGeneralFailure;
        return -1;
      }
      offset = static_cast<int32_t>(target);
      whence = 0;
    }
    // Only into the read-ahead as the file holds it: a line handed out in
    // place may have been changed.
    if (whence == 0 && offset >= bufferStart + static_cast<int32_t>(intactFrom - buffer) &&
        static_cast<int64_t>(offset) < static_cast<int64_t>(bufferStart) + bufferUsed) {
      cursor = buffer + (offset - bufferStart);
      // What readLine knows of the bytes after the cursor held for the
      // cursor where it was.
      plainEnd = buffer;
      return offset;
    }
  }

  if (!buffered) {
    state = FileState::idle;
    int32_t position = moveHandle(offset, whence);
    errorCode = dosError;
    return errorCode != 0 ? -1 : position;
  }

  flush();
  // The pending bytes belong where the File stood; a failure to write them
  // is this seek's failure, not something a successful move may hide.
  if (errorCode != 0) return -1;
  bufferStart = moveHandle(offset, whence);
  errorCode = dosError;
  return errorCode != 0 ? -1 : bufferStart;
}

int32_t File::tell() {
  if (handle < 0) return 0;
  if (errorCode != 0) return -1;
  if (flags & fileBuffered) return bufferStart + static_cast<int32_t>(cursor - buffer);
  int32_t position = moveHandle(0, 1);
  errorCode = dosError;
  return errorCode != 0 ? -1 : position;
}

int32_t File::size() {
  if (handle < 0) return 0;
  if (onPosix && state != FileState::writing) {
    // No bytes wait to be written: the system tells the length, and the
    // read-ahead and the position stay as they are.
    endReached = false;
    int32_t end = dosHandleLength(handle);
    errorCode = end < 0 ? dosError : 0;
    return end;
  }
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

LineBuffer::~LineBuffer() { memRelease(storage); }

namespace {

// Room in line's own buffer for length + more characters and a NUL, in
// steps of 16 bytes and never beyond String::maxLength: a long line takes no
// more of a small heap than it needs. chars is the own buffer afterwards.
void makeRoom(LineBuffer& line, int16_t more) {
  int32_t wanted = int32_t(line.length) + more + 1;
  if (wanted > line.room) {
    wanted = (wanted + 15) & ~int32_t(15);
    if (wanted > String::maxLength + 1) wanted = String::maxLength + 1;
    char* grown = static_cast<char*>(memResize(line.storage, static_cast<size_t>(wanted)));
    if (grown == nullptr) outOfMemory();
    line.storage = grown;
    line.room = static_cast<uint16_t>(wanted);
  }
  line.chars = line.storage;
}

}  // namespace

uint8_t* File::firstNulOrEndOfText() const {
  size_t count = static_cast<size_t>(buffer + bufferUsed - cursor);
  const void* nul = memFind(cursor, 0, count);
  if (nul != nullptr) count = static_cast<size_t>(static_cast<const uint8_t*>(nul) - cursor);
  const void* endOfText = memFind(cursor, kEndOfText, count);
  if (endOfText != nullptr) {
    count = static_cast<size_t>(static_cast<const uint8_t*>(endOfText) - cursor);
  }
  return cursor + count;
}

bool File::fillForLine(LineBuffer& line) {
  // readByte fills the read-ahead, so that the first line in it may be
  // handed out in place too; the byte it took, the one before the cursor,
  // goes back.
  if (readByte() >= 0) {
    --cursor;
    return true;
  }
  line.length = 0;
  line.heldNul = false;
  makeRoom(line, 0);
  line.chars[0] = 0;
  return false;
}

void File::copyLine(LineBuffer& line) {
  // Byte by byte as readByte gives them: CR dropped and 0x1A ending the
  // text there, nothing kept beyond String::maxLength, and the line read to
  // its LF all the same. A NUL byte, which no text holds, ends the line
  // where it stands: the file is no text, and reading on to an LF that may
  // never come (a device of NULs) would tell nothing more.
  line.length = 0;
  line.lowOnly = false;
  line.heldNul = false;
  makeRoom(line, 0);
  bool ended = handle < 0 || !(flags & fileText);
  while (!ended) {
    int16_t byte = readByte();
    if (byte < 0) break;
    if (byte == 0) {
      line.heldNul = true;
      break;
    }
    if (line.length < String::maxLength) {
      if (line.length + 1 >= line.room) {
        // Room for the byte and what the read-ahead holds of the line
        // after it: a long line grows its buffer a few times only.
        int32_t more = 1;
        if (flags & fileBuffered) {
          size_t unread = static_cast<size_t>(buffer + bufferUsed - cursor);
          const void* lf = memFind(cursor, kLf, unread);
          more += lf != nullptr ? static_cast<const uint8_t*>(lf) - cursor + 1
                                : static_cast<ptrdiff_t>(unread);
        }
        makeRoom(line, static_cast<int16_t>(more < String::maxLength ? more : String::maxLength));
      }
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
