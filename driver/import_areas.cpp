// IMPORT: MsgAreas.Ts anew from the exchange text.
#include "areas/cp437_text.h"
#include "areas/exchange_format.h"
#include "areas/field_text.h"
#include "areas/msg_area.h"
#include "driver/area_changes.h"
#include "driver/commands.h"
#include "driver/merge_source.h"
#include "driver/program_files.h"
#include "driver/reports.h"
#include "driver/sorted_table.h"
#include "lib/num_text.h"
#include "lib/progress.h"
#include "platform/memory_limits.h"
#include "platform/platform.h"

uint32_t importNotesMostHeld = heapBytes;

namespace {

// Counts every line read; not limited to 16 bits, so that a long text still
// names the right line.
uint32_t lineNumber = 0;

// False once the import has said anything about the text: a run that is
// done is then done with messages, whether the area file is replaced or not.
bool takenAsWritten = true;

// True while a check reads the text again: its messages were said at the
// first reading.
bool readingAgain = false;

// In a check's readings again on POSIX: the line of each number's last
// Number line in the first reading, indexed by the number, so that every
// block of a number before its last is passed over. Null otherwise.
uint32_t* lastLineOf = nullptr;

// A message to standard error is gathered here and goes out at its bell in
// one write: a text full of faulty values has a message on many lines. A
// piece that does not fit (a long key) sends what came before and goes out
// as it is.
char gathered[96];
size_t gatheredUsed;

void sendGathered() {
  if (gatheredUsed != 0) consoleWrite(consoleErr, gathered, gatheredUsed);
  gatheredUsed = 0;
}

// Adds text to the message being gathered; every message ends in a bell,
// which sends it.
void addToMessage(const char* text) {
  takenAsWritten = false;
  if (readingAgain) return;
  size_t length = textLength(text);
  if (length > sizeof gathered - gatheredUsed) {
    sendGathered();
    consoleWrite(consoleErr, text, length);
    return;
  }
  memCopy(gathered + gatheredUsed, text, length);
  gatheredUsed += length;
  if (length != 0 && text[length - 1] == '\a') sendGathered();
}

// The number of the line being read, in decimal.
const char* lineText() { return numText("%lu", static_cast<unsigned long>(lineNumber)); }

// Begins a message about the value of field on the line being read.
void valueReport(const AreaField& field, const char* rest) {
  addToMessage("Value of \"");
  addToMessage(field.text);
  addToMessage("\" on line ");
  addToMessage(lineText());
  addToMessage(rest);
}

// Says what storing the value of field on the line being read did not keep
// as written.
void reportStored(const AreaField& field, ValueStored stored) {
  switch (stored) {
    case storedAsWritten: return;
    case storedCut:
      valueReport(field, " cut to ");
      addToMessage(numText("%u", unsigned(field.max)));
      addToMessage(" characters\n\a");
      return;
    case storedNoNumber:
      valueReport(field, " is not a number from ");
      addToMessage(numText("%u", unsigned(field.min)));
      addToMessage(" to ");
      addToMessage(numText("%u", unsigned(field.max)));
      addToMessage("\n\a");
      return;
    case storedNeitherYesNorNo: valueReport(field, " is neither YES nor NO\n\a"); return;
    case storedStrayCharacters:
      valueReport(field, " holds characters that are no flags\n\a");
      return;
  }
}

// What NumberLines::replaceLine answers where it cannot tell the line.
constexpr uint32_t kLineUnknown = 0xFFFFFFFFu;

// The line that last gave each area number: in one table indexed by the
// number where the heap is large, else in a table sorted by number, six bytes
// an area, to which a text that numbers its areas upward adds each at the end.
class NumberLines {
 public:
  NumberLines() = default;
  NumberLines(const NumberLines&) = delete;
  NumberLines& operator=(const NumberLines&) = delete;
  ~NumberLines() {
    memRelease(entries);
    memRelease(byNumber);
  }

  // The table indexed by the number, which lastLineOf becomes; null where
  // the heap holds the sorted table (DOS). The NumberLines keeps no table.
  uint32_t* handOver() {
    uint32_t* table = byNumber;
    byNumber = nullptr;
    return table;
  }

  // Records line as the latest to give number (1 to 32767) and returns the
  // line it replaces, the one that gave the number before, or 0. Where the
  // heap holds an entry for each of 32768 numbers (heapHolds), the lines
  // stand in one table indexed by the number, of the same size for any text;
  // otherwise (DOS) a sorted table holds the numbers met. The sorted table
  // alone would serve both, but its memory grows with the areas, where the
  // indexed table's stays the same for any text. When
  // the heap cannot hold the sorted table (a text of thousands of areas), it
  // is given up and its room left to the lines: from then on a number above
  // every one given before is new (0), and of any other the table cannot
  // tell (kLineUnknown).
  uint32_t replaceLine(uint16_t number, uint32_t line) {
    bool above = number > highest;
    if (above) highest = number;
    if (byNumber == nullptr && !triedByNumber) allocateByNumber();
    if (byNumber != nullptr) {
      uint32_t before = byNumber[number];
      byNumber[number] = line;
      return before;
    }
    if (givenUp) return above ? 0 : kLineUnknown;
    uint16_t low = sortedPlace(entries, count, sizeof *entries, number);
    Entry* at = entries + low;
    if (low < count && at->number == number) {
      uint32_t before = uint32_t(at->line[0]) | uint32_t(at->line[1]) << 16;
      store(*at, number, line);
      return before;
    }
    if (count == room) {
      // A text of few areas leaves the heap to its lines.
      uint16_t larger = uint16_t(room == 0 ? 8 : room + 64);
      Entry* grown = larger * sizeof *entries > importNotesMostHeld
                         ? nullptr
                         : static_cast<Entry*>(memResize(entries, larger * sizeof *entries));
      if (grown == nullptr) {
        memRelease(entries);
        entries = nullptr;
        count = room = 0;
        givenUp = true;
        return 0;
      }
      entries = grown;
      room = larger;
      at = entries + low;
    }
    memMove(at + 1, at, (count - low) * sizeof *entries);
    ++count;
    store(*at, number, line);
    return 0;
  }

 private:
  // The line in two halves, so that an entry takes six bytes.
  struct Entry {
    uint16_t number;
    uint16_t line[2];
  };
  static void store(Entry& entry, uint16_t number, uint32_t line) {
    entry.number = number;
    entry.line[0] = uint16_t(line);
    entry.line[1] = uint16_t(line >> 16);
  }

  static constexpr size_t kNumbers = 32768;
  void allocateByNumber() {
    triedByNumber = true;
    if (!heapHolds(kNumbers, sizeof *byNumber) || kNumbers * sizeof *byNumber > importNotesMostHeld)
      return;
    byNumber = static_cast<uint32_t*>(memAllocateZeroed(kNumbers * sizeof *byNumber));
  }

  Entry* entries = nullptr;
  uint16_t count = 0;
  uint16_t room = 0;
  bool givenUp = false;
  uint32_t* byNumber = nullptr;
  bool triedByNumber = false;
  uint16_t highest = 0;
};

// Where the record being built goes: nowhere yet, to a record index, or
// nowhere because its number names no record (it is cleared all the same at
// the next Number line, as after a refused write).
struct Pending {
  bool write = false;
  bool clear = false;
  int16_t index = -1;
};

// One import: the area file being written (or, for a check, the record
// buffer alone, each record going to changes instead), the record being
// built in it, whether a Number line came yet and one named a record, the
// lines of the numbers given and how the text's characters are read.
struct Import {
  Import(MsgAreaFile& file, AreaChanges* check) : areas(file), changes(check) {}
  MsgAreaFile& areas;
  AreaChanges* changes;
  Pending pending;
  bool numbered = false;
  bool anyArea = false;
  NumberLines lines;
  Cp437Text text;
  // The line being read (readText's).
  LineBuffer* line = nullptr;
};

// For an import or a check that merges the text into the area file (POSIX
// alone: the DOS program takes no options), the area file as it is, which
// each area starts from; else null.
MergeSource* merging = nullptr;
MergeSource* mergeSource() { return onPosix ? merging : nullptr; }

// Writes the record built as the pending one; false when that failed.
bool writePending(Import& run) {
  MergeSource* source = mergeSource();
  // A merged area left without a description is removed: its record is
  // written cleared, as a board's file holds no area.
  if (source != nullptr && !run.areas.hasDescription()) run.areas.clearArea();
  if (run.changes == nullptr) {
    if (source != nullptr && !source->fillTo(run.pending.index, run.areas)) return false;
    return run.areas.write(run.pending.index);
  }
  run.changes->take(run.pending.index, run.areas);
  return true;
}

// noArea: the text named no record to write; cutShort: a 0x1A ended the
// text before more of it; noText: a NUL byte before the text's end (and
// before any 0x1A that cut it short) showed a file that is no text;
// replaceRefused: the backup or
// the new file could not be put in place; heldElsewhere: another run of the
// program held the area file all the time the import waited for it.
enum Outcome : uint8_t {
  imported,
  readFailed,
  writeFailed,
  noArea,
  cutShort,
  noText,
  replaceRefused,
  heldElsewhere,
  // A merge could not read a record of the area file.
  areaReadFailed,
};

// Begins a message about the area number shown on the line being read.
void areaReport(const char* shown, const char* rest) {
  addToMessage("Area number ");
  addToMessage(shown);
  addToMessage(" on line ");
  addToMessage(lineText());
  addToMessage(rest);
}

void unknownKey(const char* key) {
  addToMessage("Can't do anything with \"");
  addToMessage(key);
  addToMessage("\" on line ");
  addToMessage(lineText());
  addToMessage("\n\a");
}

// The area number as a message shows it: its digits, with the minus sign
// when it has one and is not 0.
const char* shownNumber(WrittenNumber written) {
  return numText(written.negative && written.digits != 0 ? "-%lu" : "%lu",
                 static_cast<unsigned long>(written.digits));
}

// True when the written number names an area: decimal digits alone, with no
// minus, from 1 to 32767.
bool namesArea(const WrittenNumber& written) {
  const AreaField& field = areaFields[idNumber];
  return written.digitsAfterMinus && !written.negative && written.digits >= field.min &&
         written.digits <= field.max;
}

// True when text begins with the byte-order mark that some editors put before
// a UTF-8 text. The NUL after a shorter text stops the test within it.
bool startsWithMark(const char* text) {
  return text[0] == '\xEF' && text[1] == '\xBB' && text[2] == '\xBF';
}

// True when a block before this one went to record index: in the check's
// changes, or in the new area file, where a block's record holds its number
// and one of the padding 0. (A merge, whose new file holds the old records
// too, is POSIX's alone, where the notes of every number are held.)
bool blockWentTo(Import& run, int16_t index) {
  if (run.changes != nullptr) return run.changes->isTaken(index);
  uint16_t stored = 0;
  File& file = run.areas;
  int32_t at = int32_t(index) * int32_t(sizeof(MsgArea)) + areaFields[idNumber].offset;
  return file.seek(at, 0) >= 0 && file.read(&stored, sizeof stored) == sizeof stored &&
         stored == index + 1;
}

// While the text is read again for an earlier line of an area number
// (earlierLine): that number, and the latest line that gave it so far.
uint16_t soughtNumber = 0;
uint32_t soughtLine = 0;

bool takeLine(Import& run, char* text, int16_t length, LineNote note);

// The latest line before this one that gave number, where the table of
// lines cannot tell (0 when none did): found by reading the text again from
// its start to this line, which leaves the text file as the first reading
// left it. Only where the heap is small (DOS) and an earlier block went to
// the number's record. A failed reading leaves the text file's error.
__attribute__((noinline)) uint32_t earlierLine(Import& run, uint16_t number) {
  if (!blockWentTo(run, int16_t(number - 1))) return 0;
  uint32_t at = lineNumber;
  soughtNumber = number;
  soughtLine = 0;
  // What the lines say was said at the first reading.
  readingAgain = true;
  if (textFile.seek(0, 0) == 0) {
    for (lineNumber = 1; lineNumber <= at; ++lineNumber) {
      LineBuffer& line = *run.line;
      textFile.readLine(line);
      char* text = line.chars;
      int16_t length = line.length;
      if (lineNumber == 1 && startsWithMark(text)) {
        text += 3;
        length = int16_t(length - 3);
      }
      if (lineNumber < at) takeLine(run, text, length, lineAsRead);
    }
  }
  readingAgain = false;
  soughtNumber = 0;
  lineNumber = at;
  return soughtLine;
}

// A Number line: the record built so far goes where it was to go, and a new
// one begins. False when writing the record failed.
bool startArea(Import& run, const char* value) {
  // A value that is not decimal digits alone, with at most a minus before
  // them, names no area, whatever number its first digits make.
  WrittenNumber written = writtenNumber(value);
  if (soughtNumber != 0) {
    if (namesArea(written) && written.digits == soughtNumber) soughtLine = lineNumber;
    return true;
  }
  MsgAreaFile& areas = run.areas;
  Pending& pending = run.pending;
  if (pending.clear) {
    if (pending.write && !writePending(run)) return false;
    areas.clearArea();
  }
  // The record buffer follows the number's low 16 bits, as any number field
  // does; which record it names follows the number as written, so that 65537
  // does not land on area 1.
  bool isNumber = written.digitsAfterMinus;
  uint16_t number = storedNumber(written);
  areas.Number = number;
  const AreaField& field = areaFields[idNumber];
  pending.clear = number != 0;
  pending.write = namesArea(written);
  pending.index = int16_t(number - 1);
  run.numbered = true;
  // A merge builds the area on its record as the area file holds it, with
  // the number the line gives.
  MergeSource* source = mergeSource();
  if (source != nullptr && pending.write) {
    if (!source->load(pending.index, areas)) return false;
    areas.Number = number;
  }
  if (!pending.write) {
    if (isNumber) {
      areaReport(shownNumber(written), " is out of range\n\a");
    } else {
      // Said as of any number field: from the field's 1 to its 32767.
      reportStored(field, storedNoNumber);
    }
    return true;
  }
  run.anyArea = true;
  if (onPosix && lastLineOf != nullptr) {
    // Its messages were said at the first reading.
    pending.write = lastLineOf[number] == lineNumber;
    return true;
  }
  uint32_t before = run.lines.replaceLine(number, lineNumber);
  // A check's later readings say nothing.
  if (before == kLineUnknown) before = readingAgain ? 0 : earlierLine(run, number);
  if (before != 0) {
    areaReport(shownNumber(written), " was given before on line ");
    addToMessage(numText("%lu", static_cast<unsigned long>(before)));
    addToMessage("\n\a");
  }
  return true;
}

// What a line's note says after its number.
const char* const noteTexts[] = {
    nullptr,
    " holds characters that code page 437 lacks\n\a",
    " is not UTF-8 and is read as code page 437\n\a",
    " holds UTF-8 read as code page 437\n\a",
};

// One line of the text, length characters at text, which are cut in place;
// note: what the reading of its characters says of it, which counts for a
// line that is no comment. False when writing a record failed.
bool takeLine(Import& run, char* text, int16_t length, LineNote note) {
  LineParts parts;
  if (!splitLine(text, length, parts)) return true;
  if (note != lineAsRead) {
    addToMessage("Line ");
    addToMessage(lineText());
    addToMessage(noteTexts[note]);
  }
  int16_t id = findKeyword(parts.key, parts.keyLength);
  if (id < 0) {
    unknownKey(parts.key);
    return true;
  }
  const char* value = parts.value;
  if (id == idNumber) return startArea(run, value);
  if (soughtNumber != 0) return true;
  // Such a value goes into the first block, whatever it holds.
  if (!run.numbered) valueReport(areaFields[id], " comes before the first Number line\n\a");
  const AreaField& field = areaFields[id];
  uint8_t* record = reinterpret_cast<uint8_t*>(static_cast<MsgArea*>(&run.areas));
  ValueStored stored = storeValue(field, value, size_t(parts.valueLength), record + field.offset);
  // Most values are stored as written: no call to say nothing.
  if (stored != storedAsWritten) reportStored(field, stored);
  return true;
}

// Where the lines of the text ended: at its end, or at a 0x1A (which the
// text file stops at, moving past it) that only what DOS editors leave
// behind follows: more 0x1A bytes, NULs, line ends, blanks and tabs. Else
// the 0x1A cut the text short (cutShort), or reading on failed.
Outcome restOfText() {
  while (textFile.atEndOfText()) {
    int16_t byte;
    do {
      byte = textFile.readByte();
      if (byte > 0 && byte != '\n' && byte != ' ' && byte != '\t') return cutShort;
    } while (byte >= 0);
    if (textFile.error() != 0) return readFailed;
  }
  return imported;
}

// Every line of the text, then the last record and the flush.
Outcome readText(Import& run) {
  run.areas.clearArea();
  LineBuffer line;
  run.line = &line;
  while (!textFile.atEnd()) {
    spinProgress();
    // Comment lines are passed over as they stand (POSIX; the DOS program
    // keeps its one reading of lines).
    if constexpr (onPosix) {
      textFile.readLineOrComment(line);
    } else {
      textFile.readLine(line);
    }
    ++lineNumber;
    if (textFile.error() != 0) return readFailed;
    if (line.heldNul) return noText;
    char* text = line.chars;
    int16_t length = line.length;
    // A UTF-8 text becomes code page 437 here, before its lengths count. A
    // line that the read found to hold no byte from 0x80 up is the same in
    // either.
    LineNote note = lineAsRead;
    if (!line.lowOnly) {
      // The mark is bytes from 0x80 up.
      if (lineNumber == 1 && startsWithMark(text)) {
        text += 3;
        length = int16_t(length - 3);
        run.text.markedUtf8();
      }
      note = run.text.takeLine(text, &length);
    }
    if (!takeLine(run, text, length, note)) return writeFailed;
    // A reading again for an earlier line (earlierLine) that failed.
    if (textFile.error() != 0) return readFailed;
  }
  Outcome rest = restOfText();
  if (rest != imported) return rest;
  if (run.pending.write && !writePending(run)) return writeFailed;
  run.areas.flush();
  if (run.areas.error() != 0) return writeFailed;
  return run.anyArea ? imported : noArea;
}

// True where the import makes no area file: on POSIX, where no variable
// names the board's directory (an installed program's directory is no
// board's) and none stands under name beside the program. The system's
// reason is then that of a file not found.
bool noAreaFileBesideProgram(const char* name) {
  return onPosix && systemDirValue() == nullptr && dosFileLength(name) < 0 &&
         dosError == dosFileNotFound;
}

// Says that the area file named name could not be made anew: code is the
// DOS error of the failure.
void refuseAreaFile(const char* name, uint16_t code) {
  reportAreaFailure("\xFE Error: can't open ", name, " for writing!\n\a", code);
}

// The area file, made anew beside the old one, which stays as it was until
// the new one is put in its place; null, said why, when it cannot be.
MsgAreaFile* createAreaFile() {
  MsgAreaFile* areas = new MsgAreaFile(systemDir, areaFileName);
  bool refused = noAreaFileBesideProgram(areas->getFileName());
  if (refused || !areas->open(fileReplace | fileDenyNone, preferredBufferSize())) {
    refuseAreaFile(areas->getFileName(), refused ? uint16_t(dosFileNotFound) : areas->error());
    delete areas;
    return nullptr;
  }
  return areas;
}

// True when the new area file, written out and still pending, holds the
// same bytes as the old one under name. begunLength is the old file's length
// as it stood once the new one was begun: 0 where the new bytes go into the
// old file itself (emptied then), which thus never counts as unchanged.
// Lengths first, then the bytes, in pieces that the stack holds
// (stackBufferBytes), through each File's buffer. Whatever keeps a byte from
// being compared (no old file, one not opened at the first try, a failed
// read or move) counts as a difference, and the new file goes in place as it
// would have; nothing is waited for here, the replacement waits where
// waiting can help. Out of line: its two buffers, together what one function
// may keep (stackBufferBytes), are on the stack only while it compares, not
// in importAreas' frame under the whole reading of the text; inlined there,
// it also makes the DOS program some 300 bytes larger.
__attribute__((noinline)) bool sameAsOld(File& made, const char* name, int32_t begunLength) {
  int32_t length = made.size();
  // The length by name first: on DOS an open at the first try, so that a
  // file another process holds is a difference, not waited for here.
  if (length <= 0 || length != begunLength || dosFileLength(name) != length) return false;
  File old;
  if (!old.open(name, fileRead | fileDenyNone, preferredBufferSize())) return false;
  bool same = old.size() == length && made.seek(0, 0) == 0;
  const uint16_t kPiece = stackBufferBytes / 2;
  uint8_t mine[kPiece];
  uint8_t theirs[kPiece];
  for (int32_t left = length; same && left > 0;) {
    uint16_t count = left < kPiece ? uint16_t(left) : kPiece;
    same = made.read(mine, count) == count && old.read(theirs, count) == count &&
           memCompare(mine, theirs, count) == 0;
    left -= count;
  }
  old.close();
  return same;
}

// The new area file in place of the old one, whose contents are kept as
// MsgAreas.Bak beside it. A new file that equals the old one byte for byte
// is dropped instead: the area file and its backup stay as they are, and
// the import has done what it was to do. begunLength: see sameAsOld.
Outcome putInPlace(MsgAreaFile& areas, int32_t begunLength) {
  // Where the replacement compares the files itself, it does so under the
  // lock that keeps other runs from changing the old one meanwhile.
  if (!dosReplaceCompares() && sameAsOld(areas, areas.getFileName(), begunLength)) {
    areas.close();
    return imported;
  }
  ReplaceResult result = areas.replace(backupName());
  if (result == ReplaceResult::writeFailed) return writeFailed;
  if (result == ReplaceResult::replaced) return imported;
  return areas.error() == dosLockViolation ? heldElsewhere : replaceRefused;
}

}  // namespace

namespace {

// The refusals and failures of an import or a check, as they end the run.
void reportOutcome(Outcome outcome, const char* fileName, const char* areaName) {
  if (outcome == readFailed) reportFailure("\xFE Error: can't read ", fileName, "!\n\a");
  if (outcome == writeFailed) reportFailure("\xFE Error: can't write ", areaName, "!\n\a");
  if (outcome == noArea) reportFile("\xFE Error: no area to import in ", fileName, "!\n\a");
  if (outcome == cutShort || outcome == noText) {
    bool cut = outcome == cutShort;
    consoleText(consoleErr, "\xFE Error: the byte 0x");
    consoleText(consoleErr, cut ? "1A on line " : "00 on line ");
    consoleText(consoleErr, lineText());
    reportFile(cut ? " ends " : " shows that ", fileName, cut ? " before its end!\n\a" : " is no text!\n\a");
  }
  if (outcome == replaceRefused) reportFailure("\xFE Error: can't replace ", areaName, "!\n\a");
  if (outcome == heldElsewhere)
    reportFailure("\xFE Error: can't open ", areaName, " for writing!\n\a");
  if (onPosix && outcome == areaReadFailed)
    reportFailure("\xFE Error: can't read ", areaName, "!\n\a");
}

// Closes the area file that a merge reads, giving up its hold on it.
void closeMerging() {
  if (!onPosix) return;
  delete merging;
  merging = nullptr;
}

// Where the run merges its text into the area file (--merge), opens the
// area file as it is for reading; false, said why, when it stands but cannot
// be opened. True for a run that does not merge.
bool openMerging() {
  if (!onPosix || !runOptions.merge) return true;
  merging = new MergeSource;
  if (merging->open()) return true;
  closeMerging();
  return false;
}

// The end of a merge's new area file: the records of the area file after
// those the blocks reached, all of them written out.
Outcome carryRest(MergeSource& source, MsgAreaFile& areas) {
  if (!source.finish(areas)) return writeFailed;
  areas.flush();
  return areas.error() == 0 ? imported : writeFailed;
}

// A merge that could not read a record of the area file failed there, not
// in writing the new one.
Outcome mergeOutcome(Outcome outcome) {
  MergeSource* source = mergeSource();
  bool unread = source != nullptr && source->readFailed();
  return outcome == writeFailed && unread ? areaReadFailed : outcome;
}

// A check that could not read a record of the area file, for the records a
// merge starts from or for those it compares with, failed there.
Outcome checkOutcome(Outcome outcome, const AreaChanges& changes) {
  outcome = mergeOutcome(outcome);
  return outcome == imported && changes.readFailed() ? areaReadFailed : outcome;
}

// What an import or a check that came to outcome did.
RunStatus runStatus(Outcome outcome) {
  if (outcome != imported) return RunStatus::notDone;
  return takenAsWritten ? RunStatus::done : RunStatus::doneWithMessages;
}

// Puts back what a stopped run was copying over the area file or the text,
// then opens the text for reading; false, said why, when it cannot be
// (importing: the area file is to be written, else only read). The
// area file (one file under two names) and its backup (its name in the
// board's directory, in any letter case) are no texts: the area file read as
// one would be emptied by the import's new file, and the backup may be all
// that is left of the areas before the last import.
bool openText(const char* fileName, bool importing) {
  // Named as the area file names itself (RecordFile::setName).
  FilePath areaName = systemDir;
  areaName << areaFileName;
  areaName.properCaseOnDos();
  if (!putBackStopped(areaName, importing)) return false;
  dosNameText(fileName, dosTextRead);
  if (!putBackStopped(fileName, false)) return false;
  lineNumber = 0;
  takenAsWritten = true;
  if (dosSameFile(areaName, fileName)) {
    reportBoardFile(fileName, false, false);
    return false;
  }
  // The backup under another name of its own (a hard link) is the backup.
  if (namesBackup(fileName) || dosSameFile(backupName(), fileName)) {
    reportBoardFile(fileName, false, true);
    consoleText(consoleErr, onPosix ? "  To go back to the backup, see the manual\n"
                                    : "  To go back to the backup, see TSAREAP.DOC\n");
    return false;
  }
  if (textFile.open(fileName, fileText, preferredBufferSize())) return true;
  reportFailure("\xFE Error: can't open ", fileName, " for reading!\n\a");
  return false;
}

}  // namespace

RunStatus importAreas(const char* fileName) {
  if (!openText(fileName, true) || !openMerging()) return RunStatus::notDone;
  MsgAreaFile* areas = createAreaFile();
  if (areas == nullptr) {
    closeMerging();
    return RunStatus::notDone;
  }
  // Where the new bytes go into the area file itself, it stands emptied now.
  // Only an import that compares the files itself needs it.
  int32_t begunLength = dosReplaceCompares() ? 0 : dosFileLength(areas->getFileName());
  if (MergeSource* source = mergeSource()) source->buildsOn(*areas);
  showProgress("\xFE Importing Tessarin message area's from ", fileName);

  Import run(*areas, nullptr);
  Outcome outcome = readText(run);
  if (MergeSource* source = mergeSource()) {
    outcome = mergeOutcome(outcome == imported ? carryRest(*source, *areas) : outcome);
    // Its hold on the area file goes before the new file takes that file's
    // place, which waits for every run that holds it; another run may come
    // between, and the new file then goes nowhere (buildsOn).
    closeMerging();
  }
  if (outcome == imported) outcome = putInPlace(*areas, begunLength);
  reportOutcome(outcome, fileName, areas->getFileName());
  if (outcome == imported) {
    showCheckMark("\xFB");
    if (dosReplaceNoBackup()) {
      showCheckMark("\n");
      reportFile("No backup of ", areas->getFileName(), " could be made\n");
    }
  }
  // A file not put in place is dropped here, and the old one stays.
  delete areas;
  textFile.close();
  return runStatus(outcome);
}

namespace {

// Where the import would make no area file, or could not begin making it
// anew, the check fails as the import does, before a line is read; false,
// said why, then. The file that the import misses beside the program is one
// for the check to read.
bool checkMayBegin(const char* areaName) {
  if (noAreaFileBesideProgram(areaName)) {
    reportAreaFailure("\xFE Error: can't open ", areaName, " for reading!\n\a", dosFileNotFound);
    return false;
  }
  if (dosReplaceProbe(areaName, nullptr, false)) return true;
  refuseAreaFile(areaName, dosError);
  return false;
}

// What putInPlace would come to for the new area file that changes knows,
// once the text was read: a new file equal to the old one is put nowhere;
// a backup or a new file that could not be put in place is refused.
Outcome wouldPutInPlace(AreaChanges& changes, const char* areaName) {
  bool merged = mergeSource() != nullptr;
  if (changes.sameAsOld(merged) || dosReplaceProbe(areaName, backupName(), true)) return imported;
  return replaceRefused;
}

// After the check mark: the summary of what the import would change, the
// text read again for what the heap could not hold at once. Its outcome.
Outcome reportChanges(AreaChanges& changes, MsgAreaFile& areas, const char* fileName,
                      const char* areaName) {
  Outcome outcome = imported;
  while (outcome == imported && changes.report()) {
    readingAgain = true;
    lineNumber = 0;
    Import again(areas, &changes);
    outcome = textFile.seek(0, 0) == 0 ? readText(again) : readFailed;
    readingAgain = false;
    if constexpr (onPosix) outcome = checkOutcome(outcome, changes);
    reportOutcome(outcome, fileName, areaName);
  }
  // A record that the summary's lines could not read ends them.
  if (onPosix && outcome == imported && changes.readFailed()) {
    outcome = areaReadFailed;
    reportOutcome(outcome, fileName, areaName);
  }
  return outcome;
}

}  // namespace

RunStatus checkAreas(const char* fileName) {
  if (!openText(fileName, false)) return RunStatus::notDone;
  // The records are built in the buffer of an area file that is never
  // opened: each goes to changes instead.
  MsgAreaFile* areas = new MsgAreaFile(systemDir, areaFileName);
  FilePath areaName = areas->getFileName();
  AreaChanges* changes = checkMayBegin(areaName) ? new AreaChanges : nullptr;
  // A text on the disk keeps the changes held within a buffer's worth,
  // however many areas it adds: the lines beyond them come from reading it
  // again, as where the DOS heap runs out. A text from a pipe is read once,
  // its changes held whole.
  if (onPosix && changes != nullptr && textFile.readsAgain()) {
    changes->holdAtMost(preferredBufferSize());
  }
  RunStatus status = RunStatus::notDone;
  // A check of a merge reads the area file twice over: for the records its
  // areas start from and for those it compares them with. Only POSIX merges;
  // there alone is the code compiled (the DOS program stays as it was).
  bool opened = changes != nullptr && changes->open();
  if constexpr (onPosix) opened = opened && openMerging();
  if (opened) {
    showProgress("\xFE Checking Tessarin message area's in ", fileName);
    Outcome outcome;
    {
      Import run(*areas, changes);
      outcome = readText(run);
      // On POSIX the lines of the numbers stay for the readings again, which
      // take only the last block of each number and so write the changes as
      // they read, however often the text gives a number; on DOS their room
      // goes to the changes.
      if (onPosix) lastLineOf = run.lines.handOver();
    }
    if (onPosix && lastLineOf != nullptr) changes->lastBlocksOnly();
    if constexpr (onPosix) outcome = checkOutcome(outcome, *changes);
    if (outcome == imported) outcome = wouldPutInPlace(*changes, areaName);
    if constexpr (onPosix) outcome = checkOutcome(outcome, *changes);
    reportOutcome(outcome, fileName, areaName);
    if (outcome == imported) {
      showCheckMark("\xFB\n");
      outcome = reportChanges(*changes, *areas, fileName, areaName);
    }
    if (onPosix) {
      memRelease(lastLineOf);
      lastLineOf = nullptr;
    }
    status = runStatus(outcome);
  }
  closeMerging();
  delete changes;
  delete areas;
  textFile.close();
  return status;
}
