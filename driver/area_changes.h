// What an import would change in the area file: each record it would write,
// compared field by field with the one the area file holds now, and at the
// end one line an area that changes and the totals.
#pragma once

#include <stdint.h>

#include "areas/msg_area.h"
#include "driver/commands.h"
#include "platform/platform.h"

class AreaChanges {
 public:
  // The run's options say whether the import would merge the text's areas
  // into the area file (--merge), so that the records it does not take stay
  // as they are, and whether each changed area's line is followed by the old
  // and new lines of its changed keywords (--verbose).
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
  // replacing any it would have written there before: each record of a
  // reading of the text, in the text's order. Compares it with the area
  // file's record at once: only what the report needs is kept.
  void take(int16_t index, const MsgArea& area);
  // At the end of a reading of the text: writes to standard output, in
  // record order, `Area N added: ...`, `Area N removed: ...` and `Area N
  // changed: <keywords>` for the areas it knows the whole of whose values as
  // the export writes them would change, and false with the totals once it
  // has written every area. True when the areas after those need the text
  // read again from its start, every record going to take as before: only
  // where the heap, or holdAtMost, cannot hold what the areas change (the
  // text then a file on the disk), so that the memory held stays within what
  // 32767 areas need for a text of any length, and the 64 KiB segment checks
  // a whole board. The
  // import's new file ends with its last record taken, records before it
  // that were not taken being empty; a merge's holds every record of the
  // area file too, those not taken as they are.
  bool report();
  // Holds at most bytes of entries from here on, fewer than the heap would
  // give: where the text can be read again, the areas beyond them are found
  // by reading it again, as where the heap runs out.
  void holdAtMost(uint32_t bytes) {
    if (bytes < most) most = bytes;
  }
  // From the next reading on, take is given only the last block of each
  // number (POSIX): the lines are written as the blocks are read, even where
  // the text gives a number more than once.
  void lastBlocksOnly() { givenAgain = false; }
  // After the first reading of the text: true when the import's new file
  // would hold the area file's bytes as they are, the same length too, so
  // that the import would put nothing in place; merged: the text merged into
  // the area file, whose records that no block names stay. A number given in
  // several blocks counts as a difference where any of them differs.
  bool sameAsOld(bool merged);
  // True once a record that the area file holds could not be read (POSIX,
  // where such a check fails; the DOS program counts it as none): the lines
  // stop there and no totals follow.
  bool readFailed() const { return failed; }
  // True when the first reading took a record as index so far.
  bool isTaken(int16_t index) const { return (taken[index / 8] >> (index % 8) & 1) != 0; }

  // The most bytes that the entries and the descriptions below take at once:
  // no more than the heap gives, and less in the tests that read a text more
  // than once.
  static uint32_t mostHeld;

 private:
  // A record taken whose line waits to be written: its index, the keywords
  // whose values differ as bits in the keyword table's order (defined in
  // both files), or kAdded with the description the new record gives, or
  // kUndefined for a new record with no description. In the first reading a
  // record that changes nothing has no entry, only its bit in taken; in the
  // later ones it has one with code 0. Packed, 37 bytes rather than 40:
  // the index and the code, then the description (31 bytes), or, where the
  // changed values are shown (verbose), the whole new record.
  struct __attribute__((packed)) Entry {
    int16_t index;
    uint32_t code;
  };
  static constexpr size_t kDescribed = sizeof(Entry) + sizeof(MsgArea::Description);
  static constexpr size_t kRecorded = sizeof(Entry) + sizeof(MsgArea);
  // The bytes of an entry, and what follows its index and code.
  size_t entrySize() const { return verbose() ? kRecorded : kDescribed; }
  static char* payload(Entry* entry) { return reinterpret_cast<char*>(entry + 1); }
  static constexpr uint32_t kAdded = 0x80000000u;
  static constexpr uint32_t kUndefined = 0x40000000u;

  // What the record taken as index changes against the area file's.
  uint32_t codeOf(int16_t index, const MsgArea& area);
  // Marks index taken, noting a number given again.
  void markTaken(int16_t index);

  // True when a reading writes lines as it meets the areas' blocks: any
  // after the first, where each number is given once or only the last block
  // of each is taken, so that a block taken is its number's last (else each
  // reading writes its lines at its end).
  bool writesAsItReads() const { return reading > 1 && !givenAgain; }

  // Keeps what index changes (code) until its line can be written; in the
  // first reading (replacing) an entry of code 0 goes rather than stays.
  // Where the heap holds no more, the highest areas held are let go for a
  // later reading.
  void hold(int16_t index, uint32_t code, const MsgArea& area, bool replacing);
  // The place of the first entry whose index is not below index.
  uint16_t placeOf(int16_t index) const;
  // Removes the entry at place.
  void removeAt(uint16_t place);
  // Makes room for bytes more in the block; false when the heap, or
  // mostHeld, cannot give it.
  bool makeRoom(uint32_t bytes);
  Entry* entryAt(int place) const { return reinterpret_cast<Entry*>(block + place * entrySize()); }
  // The entry of the highest index held. REQUIRES: count above 0.
  Entry* lastEntry() const {
    return reinterpret_cast<Entry*>(block + count * entrySize() - entrySize());
  }

  // The area file's record index into old; false when the file has none
  // there or it has no description.
  bool readOld(int16_t index);
  // The area file's record index into old, read only where old does not
  // hold it already; false when the file has none there.
  bool loadOld(int16_t index);
  // Writes the lines of the areas from next on whose changes are known, up
  // to the first taken one whose last block is still to come (when ended is
  // false), or up to the end of the areas held (ended). True once every
  // area's line is written.
  bool writeKnown(bool ended);
  // Writes the line for the area index whose change is code (0 for none,
  // kUndefined for a record not written), counting it in its total; the
  // description is that of an added area, and where the changed values are
  // shown (verbose), that of the whole new record of a changed one.
  void reportArea(int16_t index, uint32_t code, const char* description);

  MsgAreaFile* old;
  int16_t oldCount = 0;
  // The record old holds, or -1.
  int16_t oldHeld = -1;
  // A bit for each record taken, and the count of records the new file
  // would hold.
  uint8_t* taken = nullptr;
  int16_t newCount = 0;
  // True when the text gives some number in more than one block, each of
  // which take is given (no longer once lastBlocksOnly says otherwise).
  bool givenAgain = false;
  // See readFailed.
  bool failed = false;
  // True while every record taken in the first reading holds the bytes of
  // the area file's record of its index.
  bool sameBytes = true;
  // The readings of the text so far; the next area to write a line for, and
  // the first that the reading under way leaves to a later one.
  uint16_t reading = 1;
  int16_t next = 0;
  int16_t held = 32767;
  // Added, removed, changed and unchanged, in the order the last line gives
  // them.
  uint32_t totals[4] = {0, 0, 0, 0};
  // One block of the heap, so that a long text leaves no holes on DOS: the
  // entries in index order.
  char* block = nullptr;
  uint32_t size = 0;
  uint16_t count = 0;
  // The most bytes the block may take on POSIX: mostHeld, or less
  // (holdAtMost); the DOS program's heap bounds it alone.
  uint32_t most;

  // What the run asks for; never on DOS, which takes no options.
  static bool merging() { return onPosix && runOptions.merge; }
  static bool verbose() { return onPosix && runOptions.verbose; }
};
