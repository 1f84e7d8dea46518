// What an import would change in the area file (CHECK).
#include "driver/area_changes.h"

#include "areas/exchange_format.h"
#include "areas/field_text.h"
#include "driver/commands.h"
#include "lib/progress.h"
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
  for (uint16_t at = 0; at < count; ++at) memRelease(entries[at].description);
  memRelease(entries);
  delete old;
}

bool AreaChanges::open() {
  // No import puts a new area file in place while it is read.
  if (old->open(fileRead | fileDenyNone | fileHeld, preferredBufferSize())) {
    oldCount = old->count();
    return true;
  }
  if (old->error() == dosFileNotFound) return true;
  reportFile("\xFE Error: can't open ", old->getFileName(), " for reading!\n\a");
  return false;
}

bool AreaChanges::readOld(int16_t index) {
  return index < oldCount && old->read(index) && old->hasDescription();
}

AreaChanges::Entry& AreaChanges::entryFor(int16_t index) {
  // The first entry whose index is not below index; a text that numbers its
  // areas upward adds each at the end.
  uint16_t low = count;
  if (count != 0 && entries[count - 1].index >= index) {
    uint16_t high = low;
    low = 0;
    while (low < high) {
      uint16_t middle = uint16_t((low + high) / 2);
      if (entries[middle].index < index) {
        low = uint16_t(middle + 1);
      } else {
        high = middle;
      }
    }
  }
  if (low < count && entries[low].index == index) return entries[low];
  if (count == room) {
    uint16_t larger = uint16_t(room == 0 ? 16 : room < 32768 - room ? 2 * room : 32768);
    Entry* grown = static_cast<Entry*>(memResize(entries, larger * sizeof *entries));
    if (grown == nullptr) outOfMemory();
    entries = grown;
    room = larger;
  }
  Entry* at = entries + low;
  memMove(at + 1, at, (count - low) * sizeof *entries);
  ++count;
  at->index = index;
  at->code = 0;
  at->description = nullptr;
  return *at;
}

void AreaChanges::take(int16_t index, const MsgArea& area) {
  Entry& entry = entryFor(index);
  memRelease(entry.description);
  entry.description = nullptr;
  if (area.Description[0] == 0) {
    entry.code = kUndefined;
    return;
  }
  if (readOld(index)) {
    entry.code = differences(area, *old);
    return;
  }
  entry.code = kAdded;
  char text[kLongestValue];
  size_t length = valueText(areaFields[idDescription], area, text);
  entry.description = static_cast<char*>(memAllocate(length + 1));
  if (entry.description == nullptr) outOfMemory();
  memCopy(entry.description, text, length);
  entry.description[length] = 0;
}

void AreaChanges::report() {
  uint32_t added = 0;
  uint32_t removed = 0;
  uint32_t changed = 0;
  uint32_t unchanged = 0;
  int16_t newCount = count == 0 ? 0 : int16_t(entries[count - 1].index + 1);
  int16_t last = newCount > oldCount ? newCount : oldCount;
  uint16_t next = 0;
  for (int16_t index = 0; index < last; ++index) {
    const Entry* entry = nullptr;
    if (next < count && entries[next].index == index) entry = &entries[next++];
    if (entry != nullptr && entry->code == kAdded) {
      showArea(index, " added: ");
      consoleText(consoleOut, entry->description);
      consoleText(consoleOut, "\n");
      ++added;
      continue;
    }
    // A record that the import would not write is an empty one, or none.
    bool defined = entry != nullptr && entry->code != kUndefined;
    if (!defined) {
      if (readOld(index)) {
        showArea(index, " removed: ");
        showDescription(*old);
        consoleText(consoleOut, "\n");
        ++removed;
      }
      continue;
    }
    if (entry->code == 0) {
      ++unchanged;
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
