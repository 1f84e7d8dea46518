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

struct TextField {
  char* field;
  size_t width;
};

TextField textField(MsgArea& area, int16_t id) {
  switch (id) {
    case idDescription: return TextField{area.Description, sizeof area.Description};
    case idPath: return TextField{area.Path, sizeof area.Path};
    case idOriginLine: return TextField{area.OriginLine, sizeof area.OriginLine};
    case idSysopName: return TextField{area.SysopName, sizeof area.SysopName};
    case idEchoTag: return TextField{area.EchoTag, sizeof area.EchoTag};
    case idQWKTag: return TextField{area.QWKTag, sizeof area.QWKTag};
    default: return TextField{nullptr, 0};
  }
}

// Stores a keyword line's value in the record being built.
void storeValue(MsgArea& area, int16_t id, const String& value) {
  TextField text = textField(area, id);
  if (text.field != nullptr) {
    if (!storeText(text.field, text.width, value)) {
      err("Value of \"");
      err(areaKeywords[id].text);
      err("\" on line ");
      err(lineText());
      err(" cut to ");
      err(numText("%u", unsigned(text.width - 1)));
      err(" characters\n\a");
    }
    return;
  }
  uint16_t number = valueNumber(value);
  uint8_t low = uint8_t(number);
  switch (id) {
    case idAttribute: area.Attribute = low; break;
    case idBaseType: area.BaseType = low; break;
    case idKind: area.Kind = low; break;
    case idAlias: area.Alias = low; break;
    case idGroup1: area.Group1 = low; break;
    case idGroup2: area.Group2 = low; break;
    case idGroup3: area.Group3 = low; break;
    case idGroup4: area.Group4 = low; break;
    case idReadLevel: area.ReadLevel = number; break;
    case idWriteLevel: area.WriteLevel = number; break;
    case idSysopLevel: area.SysopLevel = number; break;
    case idAka: area.Aka = number; break;
    case idKillReceived: area.KillReceived = number; break;
    case idKillAll: area.KillAll = number; break;
    case idMaxMsg: area.MaxMsg = number; break;
    case idReplyBoard: area.ReplyBoard = number; break;
    case idReadFlags: area.ReadFlags.fromText(value); break;
    case idWriteFlags: area.WriteFlags.fromText(value); break;
    case idSysopFlags: area.SysopFlags.fromText(value); break;
    case idAllGroups: area.AllGroups = (value == "YES") ? 1 : 0; break;
  }
}

}  // namespace

// Where the record being built goes: nowhere yet, to a record index, or
// nowhere because its number names no record (it is cleared all the same at
// the next Number line, as after a refused write).
struct Pending {
  bool write = false;
  bool clear = false;
  int16_t index = -1;
};

bool importAreas(const char* fileName) {
  bool result = true;
  lineNumber = 0;
  if (!textFile.open(fileName, fileText, 4096)) {
    reportFile("\xFE Error: can't open ", fileName, " for reading!\n\a");
    return false;
  }
  MsgAreaFile* areas = new MsgAreaFile(systemDir, areaFileName);
  // Creating the area file would empty the text before a line is read.
  if (dosSameFile(areas->getFileName(), fileName)) {
    reportFile("\xFE Error: can't open ", areas->getFileName(),
               " for writing: it is the text file!\n\a");
    delete areas;
    return false;
  }
  if (!areas->open(fileCreate | fileDenyNone, 4096)) {
    reportFile("\xFE Error: can't open ", areas->getFileName(), " for writing!\n\a");
    delete areas;
    return false;
  }
  consoleText(consoleOut, "\xFE Importing Tessarin message area's from ");
  consoleText(consoleOut, fileName);
  consoleText(consoleOut, "... ");

  Pending pending;
  areas->clearArea();
  bool failedWrite = false;
  bool failedRead = false;
  while (!textFile.atEnd()) {
    spinProgress();
    String line = textFile.readLine();
    ++lineNumber;
    if (textFile.error != 0) {
      failedRead = true;
      break;
    }
    line.trim();
    if (line.firstChar() == ';') line = "";
    if (line.length() == 0) continue;
    const char* key = lineKey(line);
    int16_t id = findKeyword(key);
    if (id < 0) {
      err("Can't do anything with \"");
      err(key);
      err("\" on line ");
      err(lineText());
      err("\n\a");
      result = false;
      continue;
    }
    const String& value = lineValue(line);
    if (id != idNumber) {
      storeValue(*areas, id, value);
      continue;
    }
    if (pending.clear) {
      if (pending.write && !areas->write(pending.index)) {
        failedWrite = true;
        break;
      }
      areas->clearArea();
    }
    uint16_t number = valueNumber(value);
    areas->Number = number;
    pending.clear = number != 0;
    pending.write = number >= 1 && number <= 32767;
    pending.index = int16_t(number - 1);
    if (!pending.write) {
      err("Area number ");
      err(numText("%u", unsigned(number)));
      err(" on line ");
      err(lineText());
      err(" is out of range\n\a");
      result = false;
    }
  }
  if (!failedRead && !failedWrite && pending.write) failedWrite = !areas->write(pending.index);
  if (!failedRead && !failedWrite) {
    areas->flush();
    failedWrite = areas->error != 0;
  }
  if (failedRead) reportFile("\xFE Error: can't read ", fileName, "!\n\a");
  if (failedWrite) reportFile("\xFE Error: can't write ", areas->getFileName(), "!\n\a");
  if (!failedRead && !failedWrite) consoleText(consoleOut, "\xFB");
  delete areas;
  textFile.close();
  return result && !failedRead && !failedWrite;
}
