// What an import would change in the area file (CHECK).
#include "driver/area_changes.h"

#include "areas/exchange_format.h"
#include "areas/field_text.h"
#include "driver/program_files.h"
#include "driver/reports.h"
#include "driver/sorted_table.h"
#include "lib/num_text.h"
#include "platform/platform.h"

namespace {

// The longest value text of any field (Path's, each byte a line feed).
constexpr size_t kLongestValue = longestValueText(fieldText, 80);

// The text of field as the export writes it from record.
size_t valueText(const AreaField& field, const MsgArea& record, char* text) {
  bool carried;
  return writeValue(field, reinterpret_cast<const uint8_t*>(&record) + field.offset, text,
                    carried);
}

// The keywords whose values differ as the export writes them, as bits in
// the keyword table's order. Equal bytes write equal values; fields whose
// bytes differ are written out to decide, since bytes after a text's end,
// or a yes-no other than 1 against 0, write the same.
uint32_t differences(const MsgArea& now, const MsgArea& then) {
  const uint8_t* mine = reinterpret_cast<const uint8_t*>(&now);
  const uint8_t* theirs = reinterpret_cast<const uint8_t*>(&then);
  uint32_t mask = 0;
  for (int16_t id = 0; id < areaKeywordCount; ++id) {
    const AreaField& field = areaFields[id];
    if (memCompare(mine + field.offset, theirs + field.offset, field.width) == 0) continue;
    char mineText[kLongestValue];
    char theirsText[kLongestValue];
    size_t length = valueText(field, now, mineText);
    if (length != valueText(field, then, theirsText) ||
        memCompare(mineText, theirsText, length) != 0)
      mask |= uint32_t(1) << id;
  }
  return mask;
}

// Writes the text of field, whose bytes are at stored, to standard output.
void showText(const AreaField& field, const uint8_t* stored) {
  char text[kLongestValue];
  bool carried;
  consoleWrite(consoleOut, text, writeValue(field, stored, text, carried));
}

void showArea(int16_t index, const char* what) {
  consoleText(consoleOut, "Area ");
  consoleText(consoleOut, numText("%u", unsigned(index) + 1));
  consoleText(consoleOut, what);
}

}  // namespace

static_assert(areaKeywordCount <= 30, "a keyword mask leaves room for two marks");

AreaChanges::AreaChanges() : old(new MsgAreaFile(systemDir, areaFileName)) {}

AreaChanges::~AreaChanges() {
  memRelease(block);
  memRelease(taken);
  delete old;
}

bool AreaChanges::open() {
  // No import puts a new area file in place while it is read. Its records
  // are asked for in the text's order, mostly one after another: the
  // read-ahead serves them.
  if (old->open(fileRead | fileDenyNone | fileHeld, preferredBufferSize())) {
    oldCount = old->count();
    return true;
  }
  if (old->error() == dosFileNotFound) return true;
  reportAreaFailure("\xFE Error: can't open ", old->getFileName(), " for reading!\n\a",
                    old->error());
  return false;
}

bool AreaChanges::readOld(int16_t index) {
  return index < oldCount && old->read(index) && old->hasDescription();
}

void AreaChanges::makeRoom(uint32_t bytes) {
  if (count * sizeof(Entry) + poolUsed + bytes <= size) return;
  // A quarter more each time: few moves for a long text, little room left
  // over on DOS.
  uint32_t larger = size + size / 4 + bytes + 32 * sizeof(Entry);
  char* grown = static_cast<char*>(memResize(block, larger));
  if (grown == nullptr) outOfMemory();
  memMove(grown + larger - poolUsed, grown + size - poolUsed, poolUsed);
  block = grown;
  size = larger;
}

uint16_t AreaChanges::placeOf(int16_t index) const {
  return sortedPlace(block, count, sizeof(Entry), uint16_t(index));
}

void AreaChanges::markTaken(int16_t index) {
  if (index >= newCount) {
    // The bits grow with the records, in steps of 512, so that a short text
    // leaves the heap to its lines.
    size_t had = (size_t(newCount) + 4095) / 4096 * 512;
    size_t need = (size_t(index) + 4096) / 4096 * 512;
    if (need > had) {
      uint8_t* grown = static_cast<uint8_t*>(memResize(taken, need));
      if (grown == nullptr) outOfMemory();
      memFill(grown + had, 0, need - had);
      taken = grown;
    }
    newCount = int16_t(index + 1);
  }
  taken[index / 8] = uint8_t(taken[index / 8] | 1 << (index % 8));
}

uint32_t AreaChanges::codeOf(int16_t index, const MsgArea& area) {
  if (area.Description[0] == 0) return kUndefined;
  if (readOld(index)) return differences(area, *old);
  return kAdded;
}

AreaChanges::Entry& AreaChanges::entryAt(uint16_t place, bool found, int16_t index) {
  if (!found) {
    makeRoom(sizeof(Entry));
    Entry* at = entries() + place;
    memMove(at + 1, at, (count - place) * sizeof(Entry));
    ++count;
    at->index = index;
    at->code = 0;
  }
  return entries()[place];
}

void AreaChanges::dropDescription(const Entry& entry) {
  memCopy(block + size - entry.fromEnd, &freeSlot, sizeof freeSlot);
  freeSlot = entry.fromEnd;
}

void AreaChanges::keepDescription(uint16_t place, const MsgArea& area) {
  if (entries()[place].code != kAdded) {
    uint32_t slot = freeSlot;
    if (slot != 0) {
      memCopy(&freeSlot, block + size - slot, sizeof freeSlot);
    } else {
      makeRoom(kSlot);
      poolUsed += kSlot;
      slot = poolUsed;
    }
    entries()[place].fromEnd = slot;
  }
  memCopy(block + size - entries()[place].fromEnd, area.Description, kSlot);
}

void AreaChanges::take(int16_t index, const MsgArea& area) {
  markTaken(index);
  uint32_t code = codeOf(index, area);
  uint16_t place = placeOf(index);
  bool found = place < count && entries()[place].index == index;
  if (found && entries()[place].code == kAdded && code != kAdded)
    dropDescription(entries()[place]);
  if (code == 0) {
    // An entry from an earlier block of the same number goes.
    if (found) {
      Entry* at = entries() + place;
      memMove(at, at + 1, (count - place - 1) * sizeof(Entry));
      --count;
    }
    return;
  }
  entryAt(place, found, index);
  if (code == kAdded) keepDescription(place, area);
  entries()[place].code = code;
  if (code != kAdded) entries()[place].fromEnd = 0;
}

void AreaChanges::reportArea(int16_t index, const Entry* entry, uint32_t totals[4]) {
  enum { added, removed, changed, unchanged };
  if (entry != nullptr && entry->code == kAdded) {
    showArea(index, " added: ");
    showText(areaFields[idDescription],
             reinterpret_cast<const uint8_t*>(block + size - entry->fromEnd));
    consoleText(consoleOut, "\n");
    ++totals[added];
    return;
  }
  bool written = index < newCount && (taken[index / 8] >> (index % 8) & 1) != 0;
  // A record taken without an entry changes nothing.
  if (written && entry == nullptr) {
    ++totals[unchanged];
    return;
  }
  // A record that the import would not write is an empty one, or none.
  if (!written || entry->code == kUndefined) {
    if (readOld(index)) {
      showArea(index, " removed: ");
      showText(areaFields[idDescription], reinterpret_cast<const uint8_t*>(old->Description));
      consoleText(consoleOut, "\n");
      ++totals[removed];
    }
    return;
  }
  showArea(index, " changed: ");
  const char* separator = "";
  for (int16_t id = 0; id < areaKeywordCount; ++id) {
    if (!(entry->code & uint32_t(1) << id)) continue;
    consoleText(consoleOut, separator);
    consoleText(consoleOut, areaFields[id].text);
    separator = ", ";
  }
  consoleText(consoleOut, "\n");
  ++totals[changed];
}

void AreaChanges::report() {
  // Added, removed, changed and unchanged, in the order the last line gives
  // them.
  uint32_t totals[4] = {0, 0, 0, 0};
  int16_t last = newCount > oldCount ? newCount : oldCount;
  uint16_t next = 0;
  for (int16_t index = 0; index < last; ++index) {
    const Entry* entry = nullptr;
    if (next < count && entries()[next].index == index) entry = &entries()[next++];
    reportArea(index, entry, totals);
  }
  static const char* const names[4] = {" added, ", " removed, ", " changed, ", " unchanged\n"};
  for (int16_t kind = 0; kind < 4; ++kind) {
    consoleText(consoleOut, numText("%lu", static_cast<unsigned long>(totals[kind])));
    consoleText(consoleOut, names[kind]);
  }
}
