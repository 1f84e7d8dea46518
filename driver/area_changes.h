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
  // area file's record at once: only what the report needs is kept, so that
  // the memory held stays within what 32767 areas need for a text of any
  // length.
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
  // nothing has no entry, only its bit in taken. Packed, ten bytes rather
  // than twelve: a small heap (heapBytes) holds one for each area that
  // changes.
  struct __attribute__((packed)) Entry {
    int16_t index;
    uint32_t code;
    // Where an added area's description slot begins, counted back from the
    // end of the block.
    uint32_t fromEnd;
  };
  static constexpr uint32_t kAdded = 0x80000000u;
  static constexpr uint32_t kUndefined = 0x40000000u;

  // What the record taken as index changes against the area file's.
  uint32_t codeOf(int16_t index, const MsgArea& area);
  // Marks index taken, growing the bits and the count of new records.
  void markTaken(int16_t index);
  // The place of the first entry whose index is not below index.
  uint16_t placeOf(int16_t index) const;
  // The entry for index at place, inserted there when found is false.
  Entry& entryAt(uint16_t place, bool found, int16_t index);
  // Makes room for bytes more in the block; ends the program when the heap
  // cannot give it.
  void makeRoom(uint32_t bytes);
  Entry* entries() const { return reinterpret_cast<Entry*>(block); }

  // The descriptions of added areas, from the block's end back, each in a
  // slot of the field's bytes, so that the same area given again in a
  // later block takes its old slot, and a slot that an area no longer uses
  // goes to the next added one: the pool holds no more slots than areas.
  // Frees the slot of an added entry.
  void dropDescription(const Entry& entry);
  // Puts the description of area into the slot of the entry at place.
  void keepDescription(uint16_t place, const MsgArea& area);
  static constexpr uint32_t kSlot = sizeof(MsgArea::Description);

  // The area file's record index into old; false when the file has none
  // there or it has no description.
  bool readOld(int16_t index);
  // Writes the line for the area index that entry (or none) says changes,
  // counting it in its total.
  void reportArea(int16_t index, const Entry* entry, uint32_t totals[4]);

  MsgAreaFile* old;
  int16_t oldCount = 0;
  // A bit for each record taken, and the count of records the new file
  // would hold.
  uint8_t* taken = nullptr;
  int16_t newCount = 0;
  // One block of the heap, so that a long text leaves no holes on DOS: the
  // entries in index order from its start, the added areas' description
  // slots from its end back.
  char* block = nullptr;
  uint32_t size = 0;
  uint16_t count = 0;
  uint32_t poolUsed = 0;
  // The first free slot (its fromEnd), 0 when none is; each free slot holds
  // the next one's.
  uint32_t freeSlot = 0;
};
