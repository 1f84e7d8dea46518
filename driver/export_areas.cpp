// EXPORT: every defined area of MsgAreas.Ts into the exchange text.
#include "areas/exchange_format.h"
#include "areas/msg_area.h"
#include "driver/commands.h"
#include "lib/progress.h"
#include "platform/platform.h"

namespace {

void err(const char* text) { consoleText(consoleErr, text); }

struct Value {
  const char* text;
  size_t length;
};

// The decimal digits of number, below 100000, at text without a NUL;
// returns how many.
size_t putDigits(char* text, unsigned number) {
  size_t length = number >= 10000 ? 5 : number >= 1000 ? 4 : number >= 100 ? 3 : number >= 10 ? 2 : 1;
  for (size_t i = length; i-- > 0; number /= 10) text[i] = char('0' + number % 10);
  return length;
}

Value fieldValue(const char* field, size_t width) {
  return Value{field, fieldLength(field, width)};
}

// Writes one piece of the text; false after the first write that failed or
// came out short.
bool put(File& text, const char* bytes, size_t length) {
  text.write(bytes, uint16_t(length));
  return text.error() == 0;
}

bool put(File& text, const char* bytes) { return put(text, bytes, textLength(bytes)); }

// The pieces of a block gathered into runs, each run one write: a line is a
// label, a value and a line feed, and a write of a few bytes costs far more
// than its bytes. The file takes the same bytes in the same order, and a
// write that fails stops at the same byte as a write of each piece would;
// what is gathered behind it is never written, as the pieces behind a failed
// one are not.
class Pieces {
 public:
  explicit Pieces(File& file) : text(file), used(0) {}

  // False after the first write that failed or came out short.
  bool put(const char* bytes, size_t length) {
    if (length > sizeof run - used && !send()) return false;
    if (length > sizeof run) return ::put(text, bytes, length);
    memCopy(run + used, bytes, length);
    used += length;
    return true;
  }
  bool put(const char* bytes) { return put(bytes, textLength(bytes)); }
  // One byte, as put of it would take it, without a copy call.
  bool put(char byte) {
    if (used == sizeof run && !send()) return false;
    run[used++] = byte;
    return true;
  }

  // A 16-bit number in decimal and the 32 letters of a flag set, made in
  // the run: a number text or a letters String would cost more than the
  // rest of the line.
  bool putNumber(unsigned number) {
    if (sizeof run - used < 5 && !send()) return false;
    used += putDigits(run + used, number);
    return true;
  }
  bool putFlags(const FlagSet& flags) {
    if (sizeof run - used < 32 && !send()) return false;
    flags.toLetters(run + used);
    used += 32;
    return true;
  }

  // Writes what is gathered.
  bool send() {
    size_t length = used;
    used = 0;
    return length == 0 || ::put(text, run, length);
  }

 private:
  File& text;
  size_t used;
  char run[256];
};

// The labels, made once for the whole export: made anew for every line they
// cost more than the rest of the line.
struct Labels {
  String text[areaKeywordCount];
  Labels() {
    for (int16_t id = 0; id < areaKeywordCount; ++id) text[id] = keywordLabel(id);
  }
};

// Whether a text value holds a byte that the import would take apart: a line
// feed ends its line, a carriage return is dropped and 0x1A ends the text.
bool carried(const Value& value) {
  for (size_t i = 0; i < value.length; ++i) {
    char c = value.text[i];
    if (c == '\n' || c == '\r' || c == '\x1A') return false;
  }
  return true;
}

// Writes the value of one field of the block of area number; a text value
// that the text cannot carry back is written all the same, said and counted
// in lost.
bool putValue(Pieces& text, const AreaField& field, const uint8_t* at, const char* number,
              bool& lost) {
  Value value;
  switch (field.kind) {
    case fieldWord: return text.putNumber(unsigned(at[0] | at[1] << 8));
    case fieldByte: return text.putNumber(at[0]);
    case fieldText:
      value = fieldValue(reinterpret_cast<const char*>(at), field.width);
      if (!carried(value)) {
        // What is gathered before the value goes to the file first: a write
        // that fails there ends the export before the value was handed on.
        if (!text.send()) return false;
        err("Value of \"");
        err(field.text);
        err("\" of area ");
        err(number);
        err(" holds a byte the text cannot carry\n\a");
        lost = true;
      }
      break;
    case fieldFlags: return text.putFlags(*reinterpret_cast<const FlagSet*>(at));
    default:  // fieldYesNo
      value = at[0] == 1 ? Value{"YES", 3} : Value{"NO", 2};
      break;
  }
  return value.length == 0 || text.put(value.text, value.length);
}

// Writes the block of one area; lost is set when a value of it cannot come back.
bool writeBlock(File& file, const MsgArea& area, const Labels& labels, bool& lost) {
  Pieces text(file);
  if (!text.put(areaSeparator)) return false;
  const uint8_t* record = reinterpret_cast<const uint8_t*>(&area);
  // The number that the messages name.
  char number[8];
  number[putDigits(number, area.Number)] = 0;
  for (int16_t id = 0; id < areaKeywordCount; ++id) {
    const String& label = labels.text[id];
    if (!text.put(label, size_t(label.length()))) return false;
    if (!putValue(text, areaFields[id], record + areaFields[id].offset, number, lost))
      return false;
    if (!text.put('\n')) return false;
  }
  return text.put("\n\n", 2) && text.send();
}

// Opens both files, saying why when one cannot be opened.
bool openFiles(MsgAreaFile& areas, File& text, const char* fileName) {
  if (!areas.open(fileRead | fileDenyNone, preferredBufferSize())) {
    reportFile("\xFE Error: can't open ", areas.getFileName(), " for reading!\n\a");
    return false;
  }
  // Creating the text would empty the area file before a record is read.
  if (dosSameFile(fileName, areas.getFileName())) {
    reportFile("\xFE Error: can't open ", fileName, " for writing: it is the area file!\n\a");
    return false;
  }
  // The old text stays as it was until the new one is whole.
  if (!text.open(fileName, fileText | fileReplace, preferredBufferSize())) {
    reportFile("\xFE Error: can't open ", fileName, " for writing!\n\a");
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
    err("The last ");
    err(numText("%ld", long(tail)));
    reportFile(" bytes of ", areas.getFileName(), " are no whole record and are not exported\n\a");
  }
  bool past = size / width > 32767;
  if (past) reportFile("Records past 32767 in ", areas.getFileName(), " are not exported\n\a");
  return (tail == 0 || hidden) && !past;
}

// The header and a block for every defined area; false after a write that
// failed, which it reports.
bool writeText(MsgAreaFile& areas, File& text, const char* fileName) {
  consoleText(consoleOut, "\xFE Exporting Tessarin message area's to ");
  consoleText(consoleOut, dosShownName(fileName));
  consoleText(consoleOut, "... ");

  Labels labels;
  bool written = put(text, areaHeader);
  bool lost = false;
  int16_t count = areas.count();
  for (int16_t index = 0; written && index < count; ++index) {
    spinProgress();
    if (!areas.read(index) || !areas.hasDescription()) continue;
    written = writeBlock(text, areas, labels, lost);
  }
  // The text in place of the old one; a text that cannot be put there is
  // not written.
  if (written) written = text.replace(nullptr) == ReplaceResult::replaced;
  if (!written) {
    reportFile("\xFE Error: can't write ", fileName, "!\n\a");
    return false;
  }
  consoleText(consoleOut, "\xFB\n");
  return reportUnexported(areas) && !lost;
}

}  // namespace

bool exportAreas(const char* fileName) {
  MsgAreaFile* areas = new MsgAreaFile(systemDir, areaFileName);
  File text;
  bool done = openFiles(*areas, text, fileName) && writeText(*areas, text, fileName);
  delete areas;
  text.close();
  return done;
}
