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
static_assert(offsetof(MsgArea, Number) == 0, "Number");
static_assert(offsetof(MsgArea, Description) == 2, "Description");
static_assert(offsetof(MsgArea, Attribute) == 33, "Attribute");
static_assert(offsetof(MsgArea, Kind) == 34, "Kind");
static_assert(offsetof(MsgArea, BaseType) == 35, "BaseType");
static_assert(offsetof(MsgArea, Path) == 36, "Path");
static_assert(offsetof(MsgArea, Alias) == 116, "Alias");
static_assert(offsetof(MsgArea, ReadLevel) == 117, "ReadLevel");
static_assert(offsetof(MsgArea, ReadFlags) == 119, "ReadFlags");
static_assert(offsetof(MsgArea, WriteLevel) == 123, "WriteLevel");
static_assert(offsetof(MsgArea, WriteFlags) == 125, "WriteFlags");
static_assert(offsetof(MsgArea, SysopLevel) == 129, "SysopLevel");
static_assert(offsetof(MsgArea, SysopFlags) == 131, "SysopFlags");
static_assert(offsetof(MsgArea, OriginLine) == 135, "OriginLine");
static_assert(offsetof(MsgArea, Aka) == 197, "Aka");
static_assert(offsetof(MsgArea, KillReceived) == 199, "KillReceived");
static_assert(offsetof(MsgArea, KillAll) == 201, "KillAll");
static_assert(offsetof(MsgArea, MaxMsg) == 203, "MaxMsg");
static_assert(offsetof(MsgArea, SysopName) == 205, "SysopName");
static_assert(offsetof(MsgArea, ReplyBoard) == 241, "ReplyBoard");
static_assert(offsetof(MsgArea, EchoTag) == 243, "EchoTag");
static_assert(offsetof(MsgArea, QWKTag) == 264, "QWKTag");
static_assert(offsetof(MsgArea, Group1) == 277, "Group1");
static_assert(offsetof(MsgArea, Group2) == 278, "Group2");
static_assert(offsetof(MsgArea, Group3) == 279, "Group3");
static_assert(offsetof(MsgArea, Group4) == 280, "Group4");
static_assert(offsetof(MsgArea, AllGroups) == 281, "AllGroups");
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
