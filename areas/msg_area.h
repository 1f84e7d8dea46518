// The message-area record of MsgAreas.Ts and the area file. The file is an
// array of packed 300-byte records with no header; record i holds area i + 1.
// Numbers are little-endian; a text field holds NUL-terminated text of at most
// its width less one characters.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/flag_set.h"
#include "lib/record_file.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the record is moved to and from the file as one block");

struct __attribute__((packed)) MsgArea {
  uint16_t Number;
  char Description[31];
  uint8_t Attribute;
  uint8_t Kind;
  uint8_t BaseType;
  char Path[80];
  uint8_t Alias;
  uint16_t ReadLevel;
  FlagSet ReadFlags;
  uint16_t WriteLevel;
  FlagSet WriteFlags;
  uint16_t SysopLevel;
  FlagSet SysopFlags;
  char OriginLine[62];
  uint16_t Aka;
  uint16_t KillReceived;
  uint16_t KillAll;
  uint16_t MaxMsg;
  char SysopName[36];
  uint16_t ReplyBoard;
  char EchoTag[21];
  char QWKTag[13];
  uint8_t Group1;
  uint8_t Group2;
  uint8_t Group3;
  uint8_t Group4;
  uint8_t AllGroups;
  uint8_t unused[18];
};

static_assert(sizeof(MsgArea) == 300, "an area record is 300 bytes");
// Each field stands where areas/area_fields.def says, with its width; the
// 18 bytes after them are unused.
#define AREA_FIELD(keyword, offset, width, kind, min, max)                \
  static_assert(offsetof(MsgArea, keyword) == offset, #keyword " offset"); \
  static_assert(sizeof(MsgArea::keyword) == width, #keyword " width");
#include "areas/area_fields.def"
#undef AREA_FIELD
static_assert(offsetof(MsgArea, unused) == 282, "unused");

// One area record joined with the record file over MsgAreas.Ts. Deleted
// through its own type only.
class MsgAreaFile final : public MsgArea, public RecordFile {
 public:
  // The file is directory, a backslash and name, proper-cased.
  MsgAreaFile(const char* directory, const char* name);

  bool readCurrent() override;
  bool writeCurrent() override;
  int16_t recordSize() override;

  // All 300 bytes of the record to 0.
  void clearArea();
  bool hasDescription() const { return Description[0] != 0; }
};
