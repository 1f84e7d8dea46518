// RecordFile: a File of fixed-size records addressed by a 0-based index. The
// record buffer, its size and the transfer of one record belong to a derived
// class through five virtual operations.
#pragma once

#include <stdint.h>

#include "lib/buffered_file.h"
#include "lib/dynamic_string.h"

// The numbers that notify receives before each operation.
enum RecordFileEvent : int16_t {
  eventOpen = 0,
  eventClose = 1,
  eventRead = 2,
  eventWrite = 3,
  eventSeek = 4,
};

class RecordFile : public File {
 public:
  RecordFile();
  // Closes the file without an event. Not virtual: objects are deleted
  // through their own type.
  ~RecordFile();

  // The full path: directory, a backslash, name, proper-cased.
  void setName(const char* directory, const char* name);
  FilePath getFileName() const;

  // Closes an open file first (eventClose), then eventOpen and File's open.
  // With fileReplace the records go to a new file that File::replace puts
  // in place of the old one; a close before that leaves the old file as it
  // was.
  bool open(uint16_t flags, uint32_t bufferSize);
  void close();
  // True when the file stands at byte index * recordSize() afterwards.
  bool seek(int16_t index);
  // The number of whole records, at most 32767; 0 without a record size.
  int16_t count();
  // index -1 is the record at the current position; below -1 is no record:
  // false after eventRead, nothing else happens.
  bool read(int16_t index);
  // Pads the file with zeroed records up to index when it lies beyond the
  // end. False at once when the record count, the scratch record or a
  // padding record cannot be had or written. An index below -1 gives false
  // after eventWrite and leaves the file as it was.
  bool write(int16_t index);

  // The five virtual operations, in their slot order.
  virtual void clearBuffer(void* record);
  virtual bool readCurrent();
  virtual bool writeCurrent();
  virtual int16_t recordSize();
  virtual void notify(int16_t event);

 protected:
  FilePath fileName;
};
