// The area file as a merge finds it.
#include "driver/merge_source.h"

#include "driver/program_files.h"
#include "driver/reports.h"
#include "platform/platform.h"

MergeSource::MergeSource() : old(systemDir, areaFileName) {}

MergeSource::~MergeSource() { old.close(); }

bool MergeSource::open() {
  // The records are asked for in the text's order, mostly one after
  // another: a read-ahead serves them.
  if (old.open(fileRead | fileDenyNone | fileHeld, preferredBufferSize())) {
    records = old.count();
    return true;
  }
  // No file, or no directory for it: no records, and the new file is made
  // (or refused) as any import's.
  if (old.error() == dosFileNotFound || old.error() == dosPathNotFound) return true;
  reportAreaFailure("\xFE Error: can't open ", old.getFileName(), " for reading!\n\a", old.error());
  return false;
}

bool MergeSource::readOld(int16_t index) {
  if (index >= records) {
    old.clearArea();
    return true;
  }
  if (old.read(index)) return true;
  // A record that comes out short (the file cut meanwhile) has no reason of
  // the system's.
  if (old.error() == 0) dosOwnFailure();
  failed = true;
  return false;
}

bool MergeSource::load(int16_t index, MsgArea& area) {
  if (!readOld(index)) return false;
  memCopy(&area, static_cast<MsgArea*>(&old), sizeof(MsgArea));
  return true;
}

bool MergeSource::copyTo(int16_t end, RecordFile& made) {
  // One after another at the new file's end, where its buffer takes them
  // without a move.
  for (; madeCount < end; ++madeCount) {
    if (!readOld(madeCount) || !made.seek(madeCount)) return false;
    const MsgArea* record = &old;
    made.File::write(record, sizeof(MsgArea));
    if (made.error() != 0) return false;
  }
  return true;
}

bool MergeSource::fillTo(int16_t index, RecordFile& made) {
  if (!copyTo(index, made)) return false;
  if (madeCount == index) ++madeCount;
  return true;
}

bool MergeSource::finish(RecordFile& made) { return copyTo(records, made); }
