// What an import would change in the area file: each record it would write,
// compared field by field with the one the area file holds now, and at the
// end one line an area that changes and the totals.
#pragma once

#include <stdint.h>

#include "areas/msg_area.h"

class AreaChanges {
 public:
  AreaChanges();
  AreaChanges(const AreaChanges&) = delete;
  AreaChanges& operator=(const AreaChanges&) = delete;
  ~AreaChanges();

  // Opens the area file for reading, held against an import putting a new
  // one in its place. An area file that does not exist holds no areas; one
  // that stands but cannot be opened is reported as the export reports it,
  // and false is returned.
  bool open();
  // The record that the import would write as record index (0 to 32766),
  // replacing any it would have written there before. Compares it with the
  // area file's record at once: only what the report needs is kept.
  void take(int16_t index, const MsgArea& area);
  // Writes to standard output, in record order, `Area N added: ...`,
  // `Area N removed: ...` and `Area N changed: <keywords>` for the areas
  // whose values as the export writes them would change, then the totals.
  // The import's new file ends with its last record taken, records before it
  // that were not taken being empty.
  void report();

 private:
  // A record taken that changes something: its index, the keywords whose
  // values differ as bits in the keyword table's order (defined in both
  // files), or kAdded with the description the new record gives, or
  // kUndefined for a new record with no description. A record that changes
  // nothing has no entry, only its bit in taken. Packed: the DOS heap holds
  // one for each area that changes.
  struct __attribute__((packed)) Entry {
    int16_t index;
    uint32_t code;
    // Where an added area's description begins, counted back from the end
    // of the block.
    uint32_t fromEnd;
  };
  static constexpr uint32_t kAdded = 0x80000000u;
  static constexpr uint32_t kUndefined = 0x40000000u;

  // The place of the first entry whose index is not below index.
  uint16_t placeOf(int16_t index) const;
  // Makes room for bytes more in the block; ends the program when the heap
  // cannot give it.
  void makeRoom(uint32_t bytes);
  Entry* entries() const { return reinterpret_cast<Entry*>(block); }
  const char* description(const Entry& entry) const { return block + size - entry.fromEnd; }
  // The area file's record index into old; false when the file has none
  // there or it has no description.
  bool readOld(int16_t index);

  MsgAreaFile* old;
  int16_t oldCount = 0;
  // A bit for each record taken, and the count of records the new file
  // would hold.
  uint8_t* taken = nullptr;
  int16_t newCount = 0;
  // One block of the heap, so that a long text leaves no holes on DOS: the
  // entries in index order from its start, the added areas' descriptions
  // (each ending in a NUL) from its end back.
  char* block = nullptr;
  uint32_t size = 0;
  uint16_t count = 0;
  uint32_t poolUsed = 0;
};
