// EXPORT: every defined area of MsgAreas.Ts into the exchange text.
#include "areas/exchange_format.h"
#include "areas/field_text.h"
#include "areas/msg_area.h"
#include "driver/area_list.h"
#include "driver/commands.h"
#include "driver/program_files.h"
#include "driver/reports.h"
#include "lib/num_text.h"
#include "lib/progress.h"
#include "platform/platform.h"

namespace {

// The longest block: the separator, each keyword's line with its value at its
// longest, and the two empty lines.
constexpr size_t kLongestBlock = areaSeparatorLength +
#define AREA_FIELD(keyword, offset, width, kind, min, max) \
  keywordLabelLength + longestValueText(field##kind, width) + 2 +
#include "areas/area_fields.def"
#undef AREA_FIELD
                                 4;
// No buffer of the platform is smaller: a block is handed on in at most two
// writes (see hand).
static_assert(kLongestBlock <= 4096, "a block fits in the text file's buffer");

// The text being written: its file, the keyword labels (made once for the whole export: made anew for
// every line they cost more than the rest of the line) and the room in which
// a block is laid out.
struct ExportText {
  explicit ExportText(File& text) : file(text) {
    for (int16_t id = 0; id < areaKeywordCount; ++id)
      memCopy(labels[id], keywordLabel(id), keywordLabelLength);
  }
  File& file;
  char labels[areaKeywordCount][keywordLabelLength];
  char block[kLongestBlock];
};

// Writes one piece of the text; false after the first write that failed or
// came out short.
bool put(File& text, const char* bytes, size_t length) {
  text.write(bytes, uint16_t(length));
  return text.error() == 0;
}

// Hands length bytes (at most a buffer's) to the file. The file writes out
// its buffer before bytes that it cannot hold as well: bytes that go beyond
// the buffer go in two writes, the first filling it, so that every write of
// the file but the last is a whole buffer, and a write that fails stops the
// export at the same byte for any layout of the blocks. False after a write
// that failed or came out short.
bool hand(ExportText& text, const char* bytes, size_t length) {
  size_t room = text.file.bufferRoom();
  if (length > room && room != 0) {
    if (!put(text.file, bytes, room)) return false;
    bytes += room;
    length -= room;
  }
  return length == 0 || put(text.file, bytes, length);
}

void reportUncarried(const AreaField& field, const MsgArea& area) {
  char number[longestValueText(fieldWord, 2) + 1];
  bool carried;
  number[writeValue(areaFields[idNumber], reinterpret_cast<const uint8_t*>(&area), number,
                    carried)] = 0;
  showError("Value of \"");
  showError(field.text);
  showError("\" of area ");
  showError(number);
  showError(" holds a byte the text cannot carry\n\a");
}

// Lays out the block of one area and hands it to the file, in one write
// where it can; a text value that the text cannot carry back is written all
// the same, reported, and lost set.
bool writeBlock(ExportText& text, const MsgArea& area, bool& lost) {
  char* block = text.block;
  const uint8_t* record = reinterpret_cast<const uint8_t*>(&area);
  memCopy(block, areaSeparator, areaSeparatorLength);
  size_t length = areaSeparatorLength;
  size_t handed = 0;
  for (int16_t id = 0; id < areaKeywordCount; ++id) {
    const AreaField& field = areaFields[id];
    memCopy(block + length, text.labels[id], keywordLabelLength);
    length += keywordLabelLength;
    bool carried;
    size_t value = writeValue(field, record + field.offset, block + length, carried);
    if (!carried) {
      // What comes before the value goes to the file first: a write that
      // fails there ends the export before the value was handed on.
      if (!hand(text, block + handed, length - handed)) return false;
      handed = length;
      reportUncarried(field, area);
      lost = true;
    }
    length += value;
    block[length++] = '\r';
    block[length++] = '\n';
  }
  memCopy(block + length, "\r\n\r\n", 4);
  length += 4;
  return hand(text, block + handed, length - handed);
}

// Opens both files, saying why when one cannot be opened.
bool openFiles(MsgAreaFile& areas, File& text, const char* fileName) {
  // No import puts a new area file in place while it is read.
  if (!areas.open(fileRead | fileDenyNone | fileHeld, preferredBufferSize())) {
    reportAreaFailure("\xFE Error: can't open ", areas.getFileName(), " for reading!\n\a",
                      areas.error());
    return false;
  }
  // Creating the text would empty the area file before a record is read.
  // Where names keep their letter case, a text named as the area file in
  // another case is refused all the same: it would stand beside the area
  // file, and the next run would take either for the other.
  if (dosSameFile(fileName, areas.getFileName()) ||
      (onPosix && dosSameEntry(fileName, areas.getFileName()))) {
    reportBoardFile(fileName, true, false);
    return false;
  }
  // Nor may it take the place of the backup, which may be all that is left of
  // the areas as they were before the last import.
  if (namesBackup(fileName)) {
    reportBoardFile(fileName, true, true);
    return false;
  }
  // The old text stays as it was until the new one is whole.
  if (!text.open(fileName, fileReplace, preferredBufferSize())) {
    reportFailure("\xFE Error: can't open ", fileName, " for writing!\n\a");
    return false;
  }
  return true;
}

// Says what of the area file lies beyond the records that were exported: a
// part record at its end, records past the count that a record file holds.
// False when there was any.
bool reportUnexported(MsgAreaFile& areas) {
  int32_t size = areas.size();
  if (size < 0) return true;
  const int32_t width = sizeof(MsgArea);
  int32_t tail = size % width;
  // A file that reaches the last 32-bit position may go on beyond it: its
  // true end, and so its part record, lies out of sight.
  bool hidden = size == 0x7FFFFFFF;
  if (tail != 0 && !hidden) {
    showError("The last ");
    showError(numText("%ld", long(tail)));
    reportFile(" bytes of ", areas.getFileName(), " are no whole record and are not exported\n\a");
  }
  bool past = size / width > 32767;
  if (past) reportFile("Records past 32767 in ", areas.getFileName(), " are not exported\n\a");
  return (tail == 0 || hidden) && !past;
}

// Names each area that was listed alone and is not defined: its record lies
// past the file's end, cannot be read or has no Description. False when
// there was any.
bool reportUndefined(MsgAreaFile& areas, const AreaList& listed) {
  bool all = true;
  for (int32_t number = 1; number <= 32767; ++number) {
    if (!listed.alone(number)) continue;
    int16_t index = int16_t(number - 1);
    if (index < areas.count() && areas.read(index) && areas.hasDescription()) continue;
    String head("Area ");
    head << numText("%ld", long(number)) << " is not defined in ";
    reportFile(head, areas.getFileName(), "\n\a");
    all = false;
  }
  return all;
}

// The header and a block for every defined area (of those listed, where
// listed is not null); not done after a record that could not be read or a
// write that failed, which it reports,
// done with messages after a value or a part of the area file that the text
// does not carry, or an area listed alone that is not defined.
RunStatus writeText(MsgAreaFile& areas, File& text, const char* fileName,
                    const AreaList* listed) {
  showProgress("\xFE Exporting Tessarin message area's to ", fileName);

  ExportText* out = new ExportText(text);
  bool written = hand(*out, areaHeader, textLength(areaHeader));
  bool lost = false;
  bool unread = false;
  int16_t count = areas.count();
  for (int16_t index = 0; written && !unread && index < count; ++index) {
    spinProgress();
    if (listed != nullptr && !listed->has(index + 1)) continue;
    // A record that cannot be read is no area to leave out: the text would
    // lack it, and its import would remove it. One that comes out short
    // (the file cut meanwhile) has no reason of the system's.
    unread = !areas.read(index);
    if (unread && areas.error() == 0) dosOwnFailure();
    if (unread || !areas.hasDescription()) continue;
    written = writeBlock(*out, areas, lost);
  }
  delete out;
  if (unread) {
    reportFailure("\xFE Error: can't read ", areas.getFileName(), "!\n\a");
    return RunStatus::notDone;
  }
  // The text in place of the old one; a text that cannot be put there is
  // not written.
  if (written) written = text.replace(nullptr) == ReplaceResult::replaced;
  if (!written) {
    reportFailure("\xFE Error: can't write ", fileName, "!\n\a");
    return RunStatus::notDone;
  }
  showCheckMark("\xFB\n");
  bool whole = reportUnexported(areas);
  bool defined = listed == nullptr || reportUndefined(areas, *listed);
  return whole && defined && !lost ? RunStatus::done : RunStatus::doneWithMessages;
}

}  // namespace

RunStatus exportAreas(const char* fileName) {
  MsgAreaFile* areas = new MsgAreaFile(systemDir, areaFileName);
  // The text is written under its name as typed.
  dosNameText(fileName, dosTextWritten);
  // Only the areas listed (POSIX: --areas), or all.
  AreaList* listed = nullptr;
  if (onPosix && runOptions.areas != nullptr) {
    listed = new AreaList;
    listed->read(runOptions.areas);
  }
  File text;
  RunStatus status = RunStatus::notDone;
  if (putBackStopped(areas->getFileName(), false) && putBackStopped(fileName, true) &&
      openFiles(*areas, text, fileName)) {
    status = writeText(*areas, text, fileName, listed);
  }
  delete listed;
  delete areas;
  text.close();
  return status;
}
