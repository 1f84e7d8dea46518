// The area file as a merge finds it (IMPORT and CHECK with --merge): the
// record that each block of the text starts from, and the records that the
// text does not name, carried into the new area file as they are.
#pragma once

#include <stdint.h>

#include "areas/msg_area.h"

class MergeSource {
 public:
  MergeSource();
  MergeSource(const MergeSource&) = delete;
  MergeSource& operator=(const MergeSource&) = delete;
  // Closes the area file, and so gives up its hold on it.
  ~MergeSource();

  // Opens the area file for reading, held against another run putting a new
  // one in its place. An area file that does not exist, or whose directory
  // does not, holds no records.
  // False, said why, when it stands but cannot be opened.
  bool open();
  // The whole records of the area file, at most 32767: a part record at its
  // end, and records past the 32767th, are no records and are not carried.
  int16_t count() const { return records; }
  // Loads record index (0 to 32766) into area: as the area file holds it, or
  // cleared past its end. False when it could not be read (readFailed).
  bool load(int16_t index, MsgArea& area);
  // Before the new area file's record index is written: writes into it the
  // area file's records from the new file's end up to index (cleared ones
  // past the old file's end), and counts index as written. False when a
  // record could not be read or written.
  bool fillTo(int16_t index, RecordFile& made);
  // After the last block: the area file's records from the new file's end
  // to the old file's end. False when a record could not be read or written.
  bool finish(RecordFile& made);
  // True once a record of the area file could not be read.
  bool readFailed() const { return failed; }
  // The area file's full name.
  FilePath fileName() const { return old.getFileName(); }
  // The new area file, begun, is built on the area file as this source
  // opened it: made's replace puts it in place only over that file as it
  // is now, or over none where none was found, and refuses where another
  // run put a file there or changed it meanwhile.
  void buildsOn(const MsgAreaFile& made) const { made.replaceOnlyAsRead(&old); }

 private:
  // Reads record index into old's own buffer, or clears it past the file's
  // end; false, failed set, when it could not be read.
  bool readOld(int16_t index);
  // Copies the records from made's end up to end into made.
  bool copyTo(int16_t end, RecordFile& made);

  MsgAreaFile old;
  int16_t records = 0;
  // The records the new area file holds.
  int16_t madeCount = 0;
  bool failed = false;
};
