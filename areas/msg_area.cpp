#include "areas/msg_area.h"

#include <stdint.h>

#include "platform/platform.h"

// The record part is zeroed before the flag sets are constructed, so that
// no byte of a fresh record is left undefined.
MsgAreaFile::MsgAreaFile(const char* directory, const char* name) : MsgArea(), RecordFile() {
  setName(directory, name);
}

bool MsgAreaFile::readCurrent() {
  MsgArea* area = this;
  return File::read(area, static_cast<uint16_t>(recordSize())) == recordSize();
}

bool MsgAreaFile::writeCurrent() {
  MsgArea* area = this;
  return File::write(area, static_cast<uint16_t>(recordSize())) == recordSize();
}

int16_t MsgAreaFile::recordSize() { return static_cast<int16_t>(sizeof(MsgArea)); }

void MsgAreaFile::clearArea() {
  MsgArea* area = this;
  memFill(area, 0, sizeof(MsgArea));
}
