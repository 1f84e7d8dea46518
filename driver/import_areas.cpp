// IMPORT: MsgAreas.Ts anew from the exchange text.
#include "areas/exchange_format.h"
#include "areas/msg_area.h"
#include "driver/commands.h"
#include "lib/progress.h"
#include "platform/platform.h"

namespace {

// Counts every line read; not limited to 16 bits, so that a long text still
// names the right line.
uint32_t lineNumber = 0;

void err(const char* text) { consoleText(consoleErr, text); }

// The number of the line being read, in decimal.
const char* lineText() { return numText("%lu", static_cast<unsigned long>(lineNumber)); }

// Stores a keyword line's value in the record being built.
void storeValue(MsgArea& area, int16_t id, const String& value) {
  const AreaField& field = areaFields[id];
  uint8_t* at = reinterpret_cast<uint8_t*>(&area) + field.offset;
  uint16_t number;
  switch (field.kind) {
    case fieldText:
      if (!storeText(reinterpret_cast<char*>(at), field.width, value)) {
        err("Value of \"");
        err(field.text);
        err("\" on line ");
        err(lineText());
        err(" cut to ");
        err(numText("%u", unsigned(field.max)));
        err(" characters\n\a");
      }
      break;
    case fieldWord:
      number = valueNumber(value);
      at[0] = uint8_t(number);
      at[1] = uint8_t(number >> 8);
      break;
    case fieldByte: at[0] = uint8_t(valueNumber(value)); break;
    case fieldFlags: reinterpret_cast<FlagSet*>(at)->fromText(value); break;
    default:  // fieldYesNo
      at[0] = (value == "YES") ? 1 : 0;
      break;
  }
}

// Where the record being built goes: nowhere yet, to a record index, or
// nowhere because its number names no record (it is cleared all the same at
// the next Number line, as after a refused write).
struct Pending {
  bool write = false;
  bool clear = false;
  int16_t index = -1;
};

// One import: the area file being written, the record being built in it, and
// whether every line was understood.
struct Import {
  explicit Import(MsgAreaFile& file) : areas(file) {}
  MsgAreaFile& areas;
  Pending pending;
  bool understood = true;
};

enum Outcome : uint8_t { imported, readFailed, writeFailed, replaceRefused };

void unknownKey(Import& run, const char* key) {
  err("Can't do anything with \"");
  err(key);
  err("\" on line ");
  err(lineText());
  err("\n\a");
  run.understood = false;
}

// A Number line: the record built so far goes where it was to go, and a new
// one begins. False when writing the record failed.
bool startArea(Import& run, const String& value) {
  MsgAreaFile& areas = run.areas;
  Pending& pending = run.pending;
  if (pending.clear) {
    if (pending.write && !areas.write(pending.index)) return false;
    areas.clearArea();
  }
  uint16_t number = valueNumber(value);
  areas.Number = number;
  const AreaField& field = areaFields[idNumber];
  pending.clear = number != 0;
  pending.write = number >= field.min && number <= field.max;
  pending.index = int16_t(number - 1);
  if (!pending.write) {
    err("Area number ");
    err(numText("%u", unsigned(number)));
    err(" on line ");
    err(lineText());
    err(" is out of range\n\a");
    run.understood = false;
  }
  return true;
}

// One line of the text. False when writing a record failed.
bool takeLine(Import& run, String& line) {
  line.trim();
  if (line.length() == 0 || line.firstChar() == ';') return true;
  const char* key = lineKey(line);
  int16_t id = findKeyword(key);
  if (id < 0) {
    unknownKey(run, key);
    return true;
  }
  const String& value = lineValue(line);
  if (id == idNumber) return startArea(run, value);
  storeValue(run.areas, id, value);
  return true;
}

// Every line of the text, then the last record and the flush.
Outcome readText(Import& run) {
  run.areas.clearArea();
  while (!textFile.atEnd()) {
    spinProgress();
    String line = textFile.readLine();
    ++lineNumber;
    if (textFile.error != 0) return readFailed;
    if (!takeLine(run, line)) return writeFailed;
  }
  if (run.pending.write && !run.areas.write(run.pending.index)) return writeFailed;
  run.areas.flush();
  return run.areas.error != 0 ? writeFailed : imported;
}

// The area file, made anew beside the old one, which stays as it was until
// the new one is put in its place; null, said why, when it cannot be.
MsgAreaFile* createAreaFile(const char* fileName) {
  MsgAreaFile* areas = new MsgAreaFile(systemDir, areaFileName);
  // Creating the area file would empty the text before a line is read.
  if (dosSameFile(areas->getFileName(), fileName)) {
    reportFile("\xFE Error: can't open ", areas->getFileName(),
               " for writing: it is the text file!\n\a");
    delete areas;
    return nullptr;
  }
  if (!areas->open(fileReplace | fileDenyNone, 4096)) {
    reportFile("\xFE Error: can't open ", areas->getFileName(), " for writing!\n\a");
    delete areas;
    return nullptr;
  }
  return areas;
}

// The new area file in place of the old one, whose contents are kept as
// Msgareas.Bak beside it.
Outcome putInPlace(MsgAreaFile& areas) {
  FilePath backup = systemDir;
  backup << "Msgareas.Bak";
  ReplaceResult result = areas.replace(backup);
  if (result == replaceWriteFailed) return writeFailed;
  return result == replaced ? imported : replaceRefused;
}

}  // namespace

bool importAreas(const char* fileName) {
  lineNumber = 0;
  if (!textFile.open(fileName, fileText, 4096)) {
    reportFile("\xFE Error: can't open ", fileName, " for reading!\n\a");
    return false;
  }
  MsgAreaFile* areas = createAreaFile(fileName);
  if (areas == nullptr) return false;
  consoleText(consoleOut, "\xFE Importing Tessarin message area's from ");
  consoleText(consoleOut, fileName);
  consoleText(consoleOut, "... ");

  Import run(*areas);
  Outcome outcome = readText(run);
  if (outcome == imported) outcome = putInPlace(*areas);
  if (outcome == readFailed) reportFile("\xFE Error: can't read ", fileName, "!\n\a");
  if (outcome == writeFailed) reportFile("\xFE Error: can't write ", areas->getFileName(), "!\n\a");
  if (outcome == replaceRefused)
    reportFile("\xFE Error: can't replace ", areas->getFileName(), "!\n\a");
  if (outcome == imported) consoleText(consoleOut, "\xFB");
  // A file not put in place is dropped here, and the old one stays.
  delete areas;
  textFile.close();
  return run.understood && outcome == imported;
}
