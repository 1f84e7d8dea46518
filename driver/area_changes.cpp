// What an import would change in the area file (CHECK).
#include "driver/area_changes.h"

#include "areas/exchange_format.h"
#include "areas/field_text.h"
#include "driver/program_files.h"
#include "driver/reports.h"
#include "driver/sorted_table.h"
#include "lib/num_text.h"
#include "platform/memory_limits.h"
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

void showArea(int16_t index, const char* what) {
  consoleText(consoleOut, "Area ");
  consoleText(consoleOut, numText("%u", unsigned(index) + 1));
  consoleText(consoleOut, what);
}

// Writes the line of an added or removed area: its number, what, and its
// description as stored, the bytes before the first NUL within the field's
// longest text (all of them in a damaged record without one).
void showDescribed(int16_t index, const char* what, const char* description) {
  showArea(index, what);
  size_t longest = areaFields[idDescription].max;
  const void* end = memFind(description, 0, longest);
  consoleWrite(consoleOut, description,
               end != nullptr ? size_t(static_cast<const char*>(end) - description) : longest);
  consoleText(consoleOut, "\n");
}

// Writes the value of field in record as the export writes it, a text's
// bytes as they are stored (no carriage return before a line feed).
void showValue(const AreaField& field, const MsgArea& record) {
  const uint8_t* stored = reinterpret_cast<const uint8_t*>(&record) + field.offset;
  if (field.kind == fieldText) {
    consoleWrite(consoleOut, stored,
                 fieldLength(reinterpret_cast<const char*>(stored), field.width));
    return;
  }
  char text[kLongestValue];
  bool carried;
  consoleWrite(consoleOut, text, writeValue(field, stored, text, carried));
}

// Under an area's changed line: for each keyword of mask, in the keyword
// table's order, its line as the old record gives it and as the new one
// does, each labelled as the export labels it.
void showChangedValues(uint32_t mask, const MsgArea& then, const MsgArea& now) {
  for (int16_t id = 0; id < areaKeywordCount; ++id) {
    if (!(mask & uint32_t(1) << id)) continue;
    // The export's label without its indent, which the marks take.
    String label = keywordLabel(id);
    const char* const marks[2] = {"  - ", "  + "};
    const MsgArea* const records[2] = {&then, &now};
    for (int side = 0; side < 2; ++side) {
      consoleText(consoleOut, marks[side]);
      consoleText(consoleOut, static_cast<const char*>(label) + 2);
      showValue(areaFields[id], *records[side]);
      consoleText(consoleOut, "\n");
    }
  }
}

}  // namespace

static_assert(areaKeywordCount <= 30, "a keyword mask leaves room for two marks");

uint32_t AreaChanges::mostHeld = heapBytes;

namespace {
// The bytes of the taken bits: one for each record a file can hold.
constexpr size_t kTakenBytes = 32768 / 8;
}  // namespace

AreaChanges::AreaChanges() : old(new MsgAreaFile(systemDir, areaFileName)) {
  if (onPosix) most = mostHeld;
}

AreaChanges::~AreaChanges() {
  memRelease(block);
  memRelease(taken);
  delete old;
}

bool AreaChanges::open() {
  // All the bits at once, before the text's lines and the import's tables
  // take the heap: a whole board needs them on DOS too.
  taken = static_cast<uint8_t*>(memAllocate(kTakenBytes));
  if (taken == nullptr) outOfMemory();
  memFill(taken, 0, kTakenBytes);
  // No import puts a new area file in place while it is read. Its records
  // are asked for in the text's order, mostly one after another: a
  // read-ahead serves them where the heap holds what a whole board changes;
  // on DOS its room goes to the changes.
  bool roomy = heapHolds(32767, uint32_t(entrySize()));
  uint32_t buffer = roomy ? preferredBufferSize() : 0;
  if (old->open(fileRead | fileDenyNone | fileHeld, buffer)) {
    oldCount = old->count();
    return true;
  }
  if (old->error() == dosFileNotFound) return true;
  reportAreaFailure("\xFE Error: can't open ", old->getFileName(), " for reading!\n\a",
                    old->error());
  return false;
}

bool AreaChanges::loadOld(int16_t index) {
  if (index == oldHeld) return true;
  oldHeld = index < oldCount && old->read(index) ? index : -1;
  if (onPosix && oldHeld < 0 && index < oldCount) {
    // A record that comes out short (the file cut meanwhile) has no reason
    // of the system's.
    if (old->error() == 0) dosOwnFailure();
    failed = true;
  }
  return oldHeld >= 0;
}

bool AreaChanges::readOld(int16_t index) { return loadOld(index) && old->hasDescription(); }

bool AreaChanges::makeRoom(uint32_t bytes) {
  uint32_t need = count * entrySize() + bytes;
  if (need <= size) return true;
  uint32_t most = onPosix ? this->most : mostHeld;
  if (need > most) return false;
  // A quarter more each time: few moves for a long text; what is needed
  // alone where the heap has no more.
  uint32_t larger = size + size / 4 + 8 * entrySize();
  if (larger < need || larger > most) larger = need;
  char* grown = static_cast<char*>(memResize(block, larger));
  if (grown == nullptr && larger != need) grown = static_cast<char*>(memResize(block, larger = need));
  if (grown == nullptr) return false;
  block = grown;
  size = larger;
  return true;
}

uint16_t AreaChanges::placeOf(int16_t index) const {
  return sortedPlace(block, count, entrySize(), uint16_t(index));
}

void AreaChanges::markTaken(int16_t index) {
  if (index >= newCount) newCount = int16_t(index + 1);
  uint8_t& bits = taken[index / 8];
  uint8_t bit = uint8_t(1 << (index % 8));
  givenAgain = givenAgain || (bits & bit) != 0;
  bits = uint8_t(bits | bit);
}

uint32_t AreaChanges::codeOf(int16_t index, const MsgArea& area) {
  if (area.Description[0] == 0) return kUndefined;
  if (readOld(index)) return differences(area, *old);
  return kAdded;
}

void AreaChanges::removeAt(uint16_t place) {
  char* at = reinterpret_cast<char*>(entryAt(place));
  memMove(at, at + entrySize(), (count - place - 1) * entrySize());
  --count;
}

void AreaChanges::hold(int16_t index, uint32_t code, const MsgArea& area, bool replacing) {
  uint16_t place = placeOf(index);
  // An entry from an earlier block of the same number goes.
  if (place < count && entryAt(place)->index == index) removeAt(place);
  if (code == 0 && replacing) return;
  while (!makeRoom(entrySize())) {
    // The areas from the highest held on wait for a later reading; one that
    // no reading could take alone would never be written.
    if (count == 0 || lastEntry()->index < index) {
      if (index == next) outOfMemory();
      held = index;
      return;
    }
    held = lastEntry()->index;
    removeAt(uint16_t(count - 1));
  }
  Entry* at = entryAt(place);
  memMove(reinterpret_cast<char*>(at) + entrySize(), at, (count - place) * entrySize());
  ++count;
  at->index = index;
  at->code = code;
  if (verbose()) {
    memCopy(payload(at), &area, sizeof area);
  } else if (code == kAdded) {
    memCopy(payload(at), area.Description, sizeof area.Description);
  }
}

void AreaChanges::take(int16_t index, const MsgArea& area) {
  if (reading == 1) {
    markTaken(index);
    sameBytes = sameBytes && loadOld(index) &&
                memCompare(&area, static_cast<MsgArea*>(old), sizeof area) == 0;
  }
  if (index < next || index >= held) return;
  bool writing = writesAsItReads();
  uint32_t code = codeOf(index, area);
  if (!writing || index != next) {
    hold(index, code, area, !writing);
    return;
  }
  reportArea(index, code, area.Description);
  ++next;
  writeKnown(false);
}

void AreaChanges::reportArea(int16_t index, uint32_t code, const char* description) {
  enum { added, removed, changed, unchanged };
  if (code == kAdded) {
    showDescribed(index, " added: ", description);
    ++totals[added];
    return;
  }
  if (code == 0) {
    ++totals[unchanged];
    return;
  }
  // A record that the import would not write is an empty one, or none.
  if (code == kUndefined) {
    if (readOld(index)) {
      showDescribed(index, " removed: ", old->Description);
      ++totals[removed];
    }
    return;
  }
  showArea(index, " changed: ");
  const char* separator = "";
  for (int16_t id = 0; id < areaKeywordCount; ++id) {
    if (!(code & uint32_t(1) << id)) continue;
    consoleText(consoleOut, separator);
    consoleText(consoleOut, areaFields[id].text);
    separator = ", ";
  }
  consoleText(consoleOut, "\n");
  if (verbose() && readOld(index)) {
    // The description of a whole record (see reportArea).
    const char* record = description - offsetof(MsgArea, Description);
    showChangedValues(code, *old, *reinterpret_cast<const MsgArea*>(record));
  }
  ++totals[changed];
}

bool AreaChanges::writeKnown(bool ended) {
  int16_t last = newCount > oldCount ? newCount : oldCount;
  int16_t end = held < last ? held : last;
  uint16_t first = 0;
  for (; next < end && !(onPosix && failed); ++next) {
    uint32_t code = kUndefined;
    const char* description = nullptr;
    if (first < count && entryAt(first)->index == next) {
      code = entryAt(first)->code;
      description = payload(entryAt(first++));
      // An entry that holds the whole record: its description.
      if (verbose()) description += offsetof(MsgArea, Description);
    } else if (isTaken(next)) {
      if (!ended) break;
      // A record taken without an entry changes nothing.
      code = 0;
    } else if (merging() && readOld(next)) {
      // A merge keeps the areas its text does not name as they are.
      code = 0;
    }
    reportArea(next, code, description);
  }
  // The entries written go, all of them at the end of a reading.
  count = uint16_t(count - first);
  // No block at all where no area changed.
  if (count != 0) memMove(block, entryAt(first), count * entrySize());
  return next == last;
}

bool AreaChanges::sameAsOld(bool merged) {
  int32_t length = int32_t(oldCount) * int32_t(sizeof(MsgArea));
  if (!sameBytes || old->size() != length) return false;
  // A merge keeps the records that no block names, up to the old file's
  // end; elsewhere they are cleared ones in the new file.
  if (merged) return newCount <= oldCount;
  if (newCount != oldCount) return false;
  for (int16_t index = 0; index < oldCount; ++index) {
    if (isTaken(index)) continue;
    if (!loadOld(index)) return false;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(static_cast<MsgArea*>(old));
    for (size_t i = 0; i < sizeof(MsgArea); ++i) {
      if (bytes[i] != 0) return false;
    }
  }
  return true;
}

bool AreaChanges::report() {
  bool more = !writeKnown(true);
  if (more) {
    ++reading;
    held = 32767;
    more = !writesAsItReads() || !writeKnown(false);
  }
  if (onPosix && failed) return false;
  if (more) return true;
  static const char* const names[4] = {" added, ", " removed, ", " changed, ", " unchanged\n"};
  for (int16_t kind = 0; kind < 4; ++kind) {
    consoleText(consoleOut, numText("%lu", static_cast<unsigned long>(totals[kind])));
    consoleText(consoleOut, names[kind]);
  }
  return false;
}
