// What an import would change in the area file (CHECK).
#include "driver/area_changes.h"

#include "areas/exchange_format.h"
#include "areas/field_text.h"
#include "driver/commands.h"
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
// the keyword table's order.
uint32_t differences(const MsgArea& now, const MsgArea& then) {
  uint32_t mask = 0;
  char mine[kLongestValue];
  char theirs[kLongestValue];
  for (int16_t id = 0; id < areaKeywordCount; ++id) {
    const AreaField& field = areaFields[id];
    size_t length = valueText(field, now, mine);
    if (length != valueText(field, then, theirs) || memCompare(mine, theirs, length) != 0)
      mask |= uint32_t(1) << id;
  }
  return mask;
}

// Writes the description of record to standard output.
void showDescription(const MsgArea& record) {
  char text[kLongestValue];
  consoleWrite(consoleOut, text, valueText(areaFields[idDescription], record, text));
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
  // No import puts a new area file in place while it is read.
  // Unbuffered: it is read a record at a time, and the heap is left to the
  // text and to what the check keeps.
  if (old->open(fileRead | fileDenyNone | fileHeld, 0)) {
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
  // A text that numbers its areas upward adds each at the end.
  const Entry* table = entries();
  uint16_t low = count;
  if (count != 0 && table[count - 1].index >= index) {
    uint16_t high = low;
    low = 0;
    while (low < high) {
      uint16_t middle = uint16_t((low + high) / 2);
      if (table[middle].index < index) {
        low = uint16_t(middle + 1);
      } else {
        high = middle;
      }
    }
  }
  return low;
}

void AreaChanges::take(int16_t index, const MsgArea& area) {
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
  uint32_t code;
  if (area.Description[0] == 0) {
    code = kUndefined;
  } else if (readOld(index)) {
    code = differences(area, *old);
  } else {
    code = kAdded;
  }
  uint16_t place = placeOf(index);
  bool found = place < count && entries()[place].index == index;
  if (code == 0) {
    // An entry from an earlier block of the same number goes.
    if (found) {
      Entry* at = entries() + place;
      memMove(at, at + 1, (count - place - 1) * sizeof(Entry));
      --count;
    }
    return;
  }
  uint32_t fromEnd = 0;
  if (code == kAdded) {
    // A description given again for the same area leaves the earlier one
    // unused in the block.
    char text[kLongestValue];
    size_t length = valueText(areaFields[idDescription], area, text);
    makeRoom(uint32_t(length + 1 + (found ? 0 : sizeof(Entry))));
    poolUsed += uint32_t(length + 1);
    char* into = block + size - poolUsed;
    memCopy(into, text, length);
    into[length] = 0;
    fromEnd = poolUsed;
  }
  if (!found) {
    makeRoom(sizeof(Entry));
    Entry* at = entries() + place;
    memMove(at + 1, at, (count - place) * sizeof(Entry));
    ++count;
    at->index = index;
  }
  Entry& entry = entries()[place];
  entry.code = code;
  entry.fromEnd = fromEnd;
}

void AreaChanges::report() {
  uint32_t added = 0;
  uint32_t removed = 0;
  uint32_t changed = 0;
  uint32_t unchanged = 0;
  int16_t last = newCount > oldCount ? newCount : oldCount;
  uint16_t next = 0;
  for (int16_t index = 0; index < last; ++index) {
    const Entry* entry = nullptr;
    if (next < count && entries()[next].index == index) entry = &entries()[next++];
    if (entry != nullptr && entry->code == kAdded) {
      showArea(index, " added: ");
      consoleText(consoleOut, description(*entry));
      consoleText(consoleOut, "\n");
      ++added;
      continue;
    }
    bool written = index < newCount && (taken[index / 8] >> (index % 8) & 1) != 0;
    // A record taken without an entry changes nothing.
    if (written && entry == nullptr) {
      ++unchanged;
      continue;
    }
    // A record that the import would not write is an empty one, or none.
    if (!written || entry->code == kUndefined) {
      if (readOld(index)) {
        showArea(index, " removed: ");
        showDescription(*old);
        consoleText(consoleOut, "\n");
        ++removed;
      }
      continue;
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
    ++changed;
  }
  consoleText(consoleOut, numText("%lu", static_cast<unsigned long>(added)));
  consoleText(consoleOut, " added, ");
  consoleText(consoleOut, numText("%lu", static_cast<unsigned long>(removed)));
  consoleText(consoleOut, " removed, ");
  consoleText(consoleOut, numText("%lu", static_cast<unsigned long>(changed)));
  consoleText(consoleOut, " changed, ");
  consoleText(consoleOut, numText("%lu", static_cast<unsigned long>(unchanged)));
  consoleText(consoleOut, " unchanged\n");
}
