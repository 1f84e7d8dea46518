#include "lib/record_file.h"

#include <stdint.h>

#include "platform/platform.h"

namespace {

// The most records a signed 16-bit count holds.
const int16_t kMaxCount = 32767;

// True when the bytes pending in a writing buffer already reach record
// index: the file then holds at least that many records, whatever it held
// before, and no padding can be due. Counting would flush those bytes, one
// flush for every record written in sequence.
bool pendingReaches(RecordFile& file, int16_t index) {
  int32_t pending;
  if (!file.pendingEnd(&pending)) return false;
  int16_t width = file.recordSize();
  if (width <= 0) return false;
  return pending / width >= index;
}

}  // namespace

RecordFile::RecordFile() {}

RecordFile::~RecordFile() {}

void RecordFile::setName(const char* directory, const char* name) {
  fileName = directory;
  fileName.appendBackslash();
  fileName << name;
  fileName.properCaseOnDos();
}

FilePath RecordFile::getFileName() const { return fileName; }

bool RecordFile::open(uint16_t openFlags, uint32_t wanted) {
  if (isOpen()) close();
  notify(eventOpen);
  return File::open(fileName, openFlags, wanted);
}

void RecordFile::close() {
  notify(eventClose);
  File::close();
}

bool RecordFile::seek(int16_t index) {
  notify(eventSeek);
  int32_t target = static_cast<int32_t>(index) * recordSize();
  int32_t here = File::tell();
  int64_t move = static_cast<int64_t>(target) - here;
  int32_t reached;
  if (here < 0 || move < INT32_MIN || move > INT32_MAX) {
    // After a failure tell() reports -1, and a move counted from it would
    // land one byte off; an absolute seek needs no current position.
    reached = File::seek(target, 0);
  } else {
    reached = File::seek(static_cast<int32_t>(move), 1);
  }
  return reached >= 0 && reached == target;
}

int16_t RecordFile::count() {
  int16_t width = recordSize();
  // A record file without a record size has no records to count.
  if (width <= 0) return 0;
  int32_t records = File::size() / width;
  if (records < 0) return 0;
  return records > kMaxCount ? kMaxCount : static_cast<int16_t>(records);
}

bool RecordFile::read(int16_t index) {
  notify(eventRead);
  if (index < -1) return false;
  bool ok = true;
  if (index != -1) ok = seek(index);
  if (ok) ok = readCurrent();
  return ok;
}

bool RecordFile::write(int16_t index) {
  notify(eventWrite);
  if (index < -1) return false;

  if (index != -1 && !pendingReaches(*this, index)) {
    int16_t records = count();
    // A count that could not be taken would pad from record 0, over the
    // records the file holds.
    if (error() != 0) return false;
    if (records < index) {
      int16_t width = recordSize();
      void* blank = memAllocate(static_cast<size_t>(width));
      if (blank == nullptr) return false;
      // Padding that did not reach the file would leave the records after
      // it at the wrong index, so the first failure ends the write.
      bool padded = seek(records);
      for (int16_t i = records; padded && i < index; ++i) {
        notify(eventWrite);
        clearBuffer(blank);
        padded = File::write(blank, static_cast<uint16_t>(width)) == width && error() == 0;
      }
      memRelease(blank);
      if (!padded) return false;
    }
  }

  bool ok = true;
  if (index != -1) ok = seek(index);
  if (ok) ok = writeCurrent();
  return ok;
}

void RecordFile::clearBuffer(void* record) {
  int16_t width = recordSize();
  if (width > 0) memFill(record, 0, static_cast<size_t>(width));
}

bool RecordFile::readCurrent() { return false; }

bool RecordFile::writeCurrent() { return false; }

int16_t RecordFile::recordSize() { return 0; }

void RecordFile::notify(int16_t) {}
