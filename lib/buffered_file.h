// File: a DOS file handle with an optional private buffer, an optional text
// mode (CR LF line ends, 0x1A ending the data) and an open that waits for a
// file another process holds. Every file of the program goes through it.
#pragma once

#include <stdint.h>

#include "lib/dynamic_string.h"
#include "lib/text_bytes.h"
#include "platform/platform.h"

enum FileFlags : uint16_t {
  fileRead = 0x0000,
  fileWrite = 0x0001,
  fileReadWrite = 0x0002,
  fileCreate = 0x0004,
  // While the File is open no other run of the program puts a new file in
  // this one's place (dosOpenHeld); the share bits still say what other
  // processes may do.
  fileHeld = 0x0008,
  fileDenyAll = 0x0010,
  fileDenyWrite = 0x0020,
  fileDenyRead = 0x0030,
  fileDenyNone = 0x0040,
  fileText = 0x0100,
  fileOpenOrCreate = 0x0200,
  fileBuffered = 0x0400,
  fileAppend = 0x0800,
  // The file is replaced whole: the File writes a new file that takes the
  // old one's place only at replace (dosReplaceBegin); until then the old
  // file is as it was. The handle is open for reading and writing; access,
  // share and create bits do not apply.
  fileReplace = 0x1000,
};

// What File::replace came to.
enum class ReplaceResult : uint8_t {
  // The new file stands in place of the old one; the File is closed.
  replaced,
  // Writing the pending bytes or committing the file to the disk failed;
  // the replacement is still pending, and close abandons it.
  writeFailed,
  // The backup or the new file could not be put in place; the old file and
  // the backup are as they were, and the File is closed.
  notPutInPlace,
};

// What the File's buffer holds: nothing (the handle stands at the File's
// position), bytes read ahead, or bytes waiting to be written. An unbuffered
// File is reading or writing after a transfer of that kind.
enum class FileState : uint8_t { idle, reading, writing };

// A line that File::readLine(LineBuffer&) read: length characters followed by
// a NUL at chars, which the caller may change in place, valid until the next
// operation on the File. chars lies either in the File's read-ahead (a line
// that needed no care) or in the LineBuffer's own buffer, which comes from
// the heap, grows as lines need, is kept for the next line and goes with the
// LineBuffer.
struct LineBuffer {
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer();

  char* chars = nullptr;
  int16_t length = 0;
  // True only when the line holds no byte from 0x80 up, as found out for a
  // line handed out in place; false for a line that holds one and for a
  // copied line. The search for such bytes runs over the read-ahead beyond
  // the line too, so that the lines after it need none of their own.
  bool lowOnly = false;
  // True when the line ended at a NUL byte, which no text holds: the line
  // is the bytes before it, and the File stands after it (a line in place
  // holds none).
  bool heldNul = false;
  // The own buffer and its size.
  char* storage = nullptr;
  uint16_t room = 0;
};

// A File is closed (handle -1) when it was never opened, after close and
// after an open that failed. On a closed File every operation but open does
// nothing and touches no file: read and write return 0, readByte -1,
// writeByte false, seek, tell and size 0, pendingEnd false; readLine returns
// an empty String and >> makes the line empty; close, flush and << do
// nothing; atEnd is false; error keeps its code (that of the failed open,
// else 0).
class File {
 public:
  File();
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens path. True when the File is open and error is 0. An open File
  // (handle above 0) is left untouched and false is returned.
  // A bufferSize of 0 gives an unbuffered File (512 bytes in text mode);
  // a buffer the heap cannot hold gives one too.
  bool open(const char* path, uint16_t flags, uint32_t bufferSize);
  // Writes pending bytes, releases the buffer, closes the handle, resets.
  // A File opened with fileReplace whose replacement is still pending is
  // abandoned instead: nothing is written or put in place, and the old file
  // stays as it was.
  void close();
  // Ends the replacement of a File opened with fileReplace: writes the
  // pending bytes, commits the file to the disk and puts it in place of the
  // old one, whose contents are kept under the name backup when backup is
  // not null and an old file existed. error holds the code of a failure.
  // On a File that replaces nothing: notPutInPlace, error left as it was.
  ReplaceResult replace(const char* backup);
  // For a File opened with fileReplace whose new bytes are built on what
  // held reads of the file it replaces (null or closed: on finding none
  // there): replace puts it in place only over that file as it is now, and
  // fails with dosAccessDenied where another run changed it meanwhile
  // (dosReplaceOnlyAsRead).
  void replaceOnlyAsRead(const File* held) const {
    bool found = held != nullptr && held->isOpen();
    dosReplaceOnlyAsRead(handle, found ? held->handle : int16_t(-1));
  }
  // Writes pending bytes or drops the read-ahead, and brings the handle to
  // the File's position. Pending bytes count as written even when the write
  // fails; error is then its code, or dosDiskFull when the disk took fewer.
  void flush();

  // Copies up to count bytes to dest; returns how many were stored. Reading
  // that would carry the position beyond 2^31 - 1 fails with dosReadFault.
  uint16_t read(void* dest, uint16_t count);
  // The next byte (0-255), or -1 at the end of the data, on an error or on a
  // closed File.
  int16_t readByte();
  // Writes count bytes; returns how many were taken. A count of 0 sets the
  // file's length to the File's position. Bytes that reach the disk short
  // (a full disk) leave error dosDiskFull; buffered bytes fail only when
  // they are flushed, so check error after every write. Bytes beyond
  // position 2^31 - 1 are refused with dosWriteFault.
  uint16_t write(const void* src, uint16_t count);
  // Writes one byte (LF as CR LF in text mode); true when error is 0.
  bool writeByte(uint8_t c);
  // whence 0 = from the start, 1 = from the current position, 2 = from the
  // end. Returns the new position, or -1; also -1, without moving, when the
  // pending bytes could not be written first.
  int32_t seek(int32_t offset, uint8_t whence);
  // The current position; -1 while error is nonzero on an open File.
  int32_t tell();
  // The file's length; the position is left where it was. -1 when the end
  // cannot be reached (error says why).
  int32_t size();
  // One line of a text-mode File, with its LF and without CRs. A line
  // longer than String::maxLength is cut there but read to its LF; a NUL
  // byte ends a line, without itself (what follows it reads as the next).
  String readLine();
  // The same line, handed out where it lies in the read-ahead when it ends
  // there in CR LF and holds no other CR, no NUL and no 0x1A (LF and NUL
  // then stand over the CR LF); else copied into line's own buffer. Ends
  // the program when the heap cannot hold the copy. Inline where the build
  // is for speed: the import reads every line through it, and most lines
  // take the path in place alone.
  TSAREAP_LINE_SEARCH void readLine(LineBuffer& line) {
    // Only an open File has a buffer.
    const uint16_t textBuffered = fileText | fileBuffered;
    if ((flags & textBuffered) == textBuffered) {
      if (!readsAhead() && !fillForLine(line)) return;
      if (lineInPlace<false>(line)) return;
    }
    copyLine(line);
  }
  // readLine for a reader that passes comment lines over unread (the
  // import): a line whose first byte after blanks and tabs is ';' is handed
  // out in place even where a CR stands in it before its CR LF (which the
  // copy would drop), so that such a line is searched once, for its LF.
  TSAREAP_LINE_SEARCH void readLineOrComment(LineBuffer& line) {
    const uint16_t textBuffered = fileText | fileBuffered;
    if ((flags & textBuffered) == textBuffered) {
      if (!readsAhead() && !fillForLine(line)) return;
      if (lineInPlace<true>(line)) return;
    }
    copyLine(line);
  }
  // True after a read that met the end of the data.
  bool atEnd() const { return endReached; }
  // True when that end was a 0x1A of a text-mode File, which the next read
  // goes on after, rather than the end of the file.
  bool atEndOfText() const {
    return endReached && (flags & fileText) && cursor != nullptr && cursor > buffer &&
           cursor[-1] == 0x1A;
  }
  // True from a successful open to the close.
  bool isOpen() const { return handle >= 0; }
  // True when the open File gives the same bytes when it is read again from
  // its start (dosReadsAgain): a file on the disk, not a pipe or a device.
  bool readsAgain() const { return handle >= 0 && dosReadsAgain(handle); }
  // DOS error code left by the File's last operation; 0 = success.
  uint16_t error() const { return errorCode; }
  // True while the File holds bytes in its buffer that are not yet in the
  // file (it is buffered and writing); end is then the position just past
  // them, which the file reaches once they are written.
  bool pendingEnd(int32_t* end) const {
    if (!(flags & fileBuffered) || state != FileState::writing) return false;
    *end = bufferStart + static_cast<int32_t>(bufferUsed);
    return true;
  }

  // How many bytes a write can still add to the buffer before the File must
  // write it out: 0 for an unbuffered File and for one whose buffer is full.
  uint32_t bufferRoom() const {
    if (!(flags & fileBuffered)) return 0;
    return state == FileState::writing ? bufferSize - bufferUsed : bufferSize;
  }

  // write(text, its length); a null pointer is an empty text.
  File& operator<<(const char* text);
  // Assigns readLine() to line.
  File& operator>>(String& line);

 private:
  // What the tests look at inside a File; nothing else is its friend.
  friend struct FileInternals;

  int16_t handle;
  // The buffer of bufferSize bytes (with fileBuffered), and in it the next
  // byte to read or the place of the next byte to write.
  uint8_t* buffer;
  uint8_t* cursor;
  uint32_t bufferSize;
  // The bytes the buffer holds: read ahead, or waiting to be written.
  uint32_t bufferUsed;
  // The file position of the buffer's first byte.
  int32_t bufferStart;
  // The read-ahead from here on is as the file holds it; the bytes before
  // it may be a line that readLine handed out in place.
  uint8_t* intactFrom;
  // The read-ahead from the cursor up to here holds no NUL and no 0x1A;
  // not known while it lies at or before the cursor.
  uint8_t* plainEnd;
  // The same for bytes from 0x80 up (see LineBuffer::lowOnly), from the
  // cursor up to at most plainEnd; known only with plainEnd.
  uint8_t* lowEnd;
  uint16_t flags;
  FileState state;
  bool endReached;
  // True while a replacement begun by an open with fileReplace is pending.
  bool replacePending;
  // Where the handle stands in the file as the File has moved it: every
  // read, write and seek is counted, so that a move to there or a question
  // for it needs no system call. -1 when not known (after a failure).
  int32_t handleAt;
  uint16_t errorCode;

  void reset();
  // The handle of an open as flags ask: the replacement begun, the file
  // created, or opened (waiting for another process, created first when
  // fileOpenOrCreate asks); flags become those of the handle. True when
  // handle is one; else dosError says why.
  bool openHandle(const char* path);
  // dosOpen of path, tried again for up to 10 seconds while another process
  // holds the file; the handle, or below 0.
  int16_t openWaiting(const char* path);
  // A buffer of size bytes from the heap, which makes the File buffered;
  // without one the File stays unbuffered.
  void takeBuffer(uint32_t size);
  bool fillBuffer();
  // dosSeek, made only when it would move the handle or tell what handleAt
  // does not know; handleAt follows.
  int32_t moveHandle(int32_t offset, uint8_t whence);
  // Counts a transfer's result (bytes, or -1 for a failure) into handleAt.
  void moved(int32_t result);
  // Puts bytes of in[0...count) into the buffer, each LF after a CR, as far
  // as the buffer has room and positions stay addressable; returns how many
  // source bytes it took. REQUIRES: buffered, text mode, writing, error 0.
  uint16_t putRuns(const uint8_t* in, uint16_t count);
  // write in text mode: each LF as CR LF, through putRuns and writeByte.
  uint16_t writeTextMode(const uint8_t* in, uint16_t count);
  // write of 0 bytes (at src): the file's length set to the File's position.
  void cutAtPosition(const void* src);
  // write of an unbuffered File, straight to the handle.
  uint16_t writeUnbuffered(const void* src, uint16_t count);
  // write of a buffered File's block larger than the buffer: the pending
  // bytes first, then the block straight to the handle.
  uint16_t writePastBuffer(const void* src, uint16_t count);
  // An unbuffered File's read of count bytes at the handle, which refuses
  // bytes beyond position 2^31 - 1 with dosReadFault as the buffered paths
  // do: those before the limit are read, and none is skipped. The bytes
  // read, or -1; error is set.
  int32_t readUnbuffered(void* dest, uint32_t count);
  // True when an unbuffered File may write count bytes at the handle without
  // carrying the position beyond 2^31 - 1; false with error dosWriteFault
  // (or the code of a failed seek) when not.
  bool unbufferedFits(uint32_t count);
  // True when a buffered File is reading and holds read-ahead at the
  // cursor: the next line of a text may be handed out in place.
  bool readsAhead() const { return state == FileState::reading && cursor != buffer + bufferUsed; }
  // The line at the cursor in place, when it needs no care (see readLine);
  // false, with nothing changed, when it does; commentsAsIs: see
  // readLineOrComment. REQUIRES: readsAhead().
  template <bool commentsAsIs>
  TSAREAP_LINE_SEARCH bool lineInPlace(LineBuffer& line);
  // readLine where a buffered text-mode File holds no read-ahead at the
  // cursor: fills it. False when the data ended there (or reading failed):
  // the line is then empty.
  bool fillForLine(LineBuffer& line);
  // The first NUL or 0x1A of the read-ahead from the cursor on, or its end.
  uint8_t* firstNulOrEndOfText() const;
  // The line copied byte by byte and run by run into line's own buffer.
  void copyLine(LineBuffer& line);
};

template <bool commentsAsIs>
TSAREAP_LINE_SEARCH bool File::lineInPlace(LineBuffer& line) {
  if (plainEnd <= cursor) {
    plainEnd = firstNulOrEndOfText();
    lowEnd = cursor;
  }
  uint8_t* first = cursor;
  // An LF before the read-ahead's end and its first NUL or 0x1A: a line that
  // goes on beyond either is copied.
  const void* found = memFind(first, '\n', static_cast<size_t>(plainEnd - first));
  if (found == nullptr) return false;
  uint8_t* lf = first + (static_cast<const uint8_t*>(found) - first);
  bool crLf;
  const uint8_t* lead = first;
  if (commentsAsIs) {
    // The LF bounds the walk.
    while (*lead == ' ' || *lead == '\t') ++lead;
  }
  if (commentsAsIs && *lead == ';') {
    crLf = lf[-1] == '\r';
  } else {
    // Its first CR, when there is one, must be the one before its LF.
    const void* cr = memFind(first, '\r', static_cast<size_t>(lf - first));
    crLf = cr != nullptr;
    if (crLf && cr != lf - 1) return false;
  }
  size_t body = static_cast<size_t>((crLf ? lf - 1 : lf) - first);
  if (body + 1 > static_cast<size_t>(String::maxLength)) return false;
  if (!crLf && first == buffer) return false;
  // Searched before the line may move: a move would take its first byte out
  // of the search.
  if (lowEnd <= cursor) lowEnd = const_cast<uint8_t*>(firstHigh(cursor, size_t(plainEnd - cursor)));
  line.lowOnly = lf < lowEnd;
  if (!crLf) {
    // The LF and the NUL take a byte more than the line does: the line
    // moves one byte back, over one already read (so never the buffer's
    // first).
    memMove(first - 1, first, body);
    --first;
  }
  line.heldNul = false;
  first[body] = '\n';
  first[body + 1] = 0;
  endReached = false;
  errorCode = 0;
  line.chars = reinterpret_cast<char*>(first);
  line.length = static_cast<int16_t>(body + 1);
  cursor = lf + 1;
  intactFrom = cursor;
  return true;
}

// Waits one to two BIOS ticks: until the tick count has changed twice. The
// processor is given away (dosIdle) between readings of the count.
void waitTick();
