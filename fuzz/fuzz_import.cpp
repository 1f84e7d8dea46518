// Arbitrary bytes as the import's exchange text. Beyond what the sanitizers
// catch: every file is closed, the area file holds whole records and no more
// than 32,767 of them, the console shows the progress message and a check
// mark exactly when nothing failed, a text that names no area writes none,
// an import that fails leaves the old area file and its backup as they were
// and no temporary file, and once a text has been through the import,
// exporting and importing it again changes nothing and reports nothing but
// stored values outside their range and numbers given twice. Some inputs
// are drawn as UTF-8: after a byte-order mark, or with each byte from 0x80 up
// turned into its character in UTF-8, which must import exactly as the code
// page 437 text did; others are merged into an old area file as well.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "areas/cp437_text.h"
#include "fuzz/fuzz_support.h"

namespace {

const size_t recordSize = 300;

const char* const noArea = "\xFE Error: no area to import in ";
const char* const cutShort = "\xFE Error: the byte 0x1A on line ";
const char* const noText = "\xFE Error: the byte 0x00 on line ";

void checkImport(const fuzz::Run& run) {
  // A refused import (no area, a 0x1A before more of the text, a NUL before
  // its end) leaves
  // the area file as it was, here none, or at most empty where it was made
  // before the first line was read.
  bool refusedWhole = fuzz::hasMessage(run.err, noArea) || fuzz::hasMessage(run.err, cutShort) ||
                      fuzz::hasMessage(run.err, noText);
  if (!run.hasAreaFile && !refusedWhole) fuzz::finding("the import left no area file");
  if (refusedWhole && !run.areaFile.empty())
    fuzz::finding("an import that named no area wrote records");
  if (run.areaFile.size() % recordSize != 0) fuzz::finding("the area file holds a part record");
  if (run.areaFile.size() > 32767 * recordSize) fuzz::finding("more than 32,767 records");
  const std::string head =
      std::string("\xFE Importing Tessarin message area's from ") + fuzz::textName + "... ";
  if (!fuzz::startsWith(run.out, head)) fuzz::finding("no progress message", run.out);
  bool failed = fuzz::hasMessage(run.err, "\xFE Error: ");
  bool checked = run.out.size() > head.size() && run.out.back() == '\xFB';
  if (failed == checked) fuzz::finding("check mark and error disagree", run.out + run.err);
  // A refusal or a failure leaves the import not done, messages alone leave
  // it done with messages.
  RunStatus expected = run.err.empty() ? RunStatus::done
                       : failed        ? RunStatus::notDone
                                       : RunStatus::doneWithMessages;
  if (run.result != expected) fuzz::finding("the status does not follow the messages", run.err);
}

// The import again, over an old area file and backup, with one step of
// replacing the area file made to fail (or none) as the text's length
// chooses: a run that shows its check mark has put the new area file in
// place and kept the old one as the backup; any other leaves both as they
// were. No run leaves a temporary file (runCommand checks).
void checkReplacing(const std::string& text, const fuzz::Run& first) {
  const std::string oldAreaFile(recordSize, 'o'), oldBackup = "an older backup";
  fuzz::Fault fault = static_cast<fuzz::Fault>(text.size() % fuzz::faultCount);
  // A new area file of no records is never written to.
  if (fault == fuzz::firstWriteFails && first.areaFile.empty()) fault = fuzz::noFault;
  fuzz::Run run = fuzz::runImportOver(text, oldAreaFile, oldBackup, fault);
  bool checked = !run.out.empty() && run.out.back() == '\xFB';
  if (fault == fuzz::noFault) {
    if (run.result != first.result || run.err != first.err)
      fuzz::finding("an old area file changed the import's messages", run.err);
    if (checked && (run.areaFile != first.areaFile || run.backup != oldAreaFile))
      fuzz::finding("the import did not replace the area file keeping its backup");
    if (!checked && (run.areaFile != oldAreaFile || run.backup != oldBackup))
      fuzz::finding("an import without its check mark changed the old files");
    return;
  }
  if (run.result != RunStatus::notDone || checked) fuzz::finding("an import with a failing step succeeded", run.out);
  if (run.areaFile != oldAreaFile || run.backup != oldBackup || run.text != text)
    fuzz::finding("a failed import changed the old files");
}

// A value cut to its field may end in a blank that the next import trims.
bool cut(const fuzz::Run& run) { return fuzz::hasMessageEnding(run.err, " characters"); }

// The reports that the import of an export may give: a stored number outside
// its field's range, an area number given twice, a line whose code page 437
// bytes happen to read as UTF-8.
void checkReimport(const fuzz::Run& run, bool blocks) {
  if (!blocks) {
    // A header alone names no area.
    if (run.result != RunStatus::notDone || !fuzz::hasMessage(run.err, noArea) ||
        run.err.find("\n\a") + 2 != run.err.size())
      fuzz::finding("a text of the header alone was not refused alone", run.err);
    return;
  }
  if (fuzz::hasMessage(run.err, "\xFE Error: "))
    fuzz::finding("the import refused the export's own text", run.err);
  for (size_t start = 0; start < run.err.size();) {
    size_t stop = run.err.find("\n\a", start);
    if (stop == std::string::npos) fuzz::finding("a message without its end", run.err);
    std::string message = run.err.substr(start, stop + 2 - start);
    bool range = fuzz::startsWith(message, "Value of \"") &&
                 message.find("\" on line ") != std::string::npos &&
                 message.find(" is not a number from 0 to ") != std::string::npos;
    bool twice = fuzz::startsWith(message, "Area number ") &&
                 message.find(" was given before on line ") != std::string::npos;
    bool utf8 = fuzz::startsWith(message, "Line ") &&
                message.find(" holds UTF-8 read as code page 437\n\a") != std::string::npos;
    if (!(range || twice || utf8))
      fuzz::finding("the import of an export reported something else", message);
    start = stop + 2;
  }
}

// True when the import reads text as UTF-8: its first line begins with the
// byte-order mark, or the first line with a byte from 0x80 up is UTF-8, the
// lines taken as they reach the import (up to a 0x1A, without CR and NUL,
// at most 32,752 bytes).
bool readAsUtf8(const std::string& text) {
  std::string lines = text.substr(0, text.find('\x1a'));
  for (size_t start = 0; start < lines.size();) {
    size_t lf = lines.find('\n', start);
    if (lf == std::string::npos) lf = lines.size();
    std::string line;
    for (size_t i = start; i < lf; ++i) {
      if (lines[i] != '\r' && lines[i] != '\0') line += lines[i];
    }
    if (line.size() > 32752) line.resize(32752);
    if (start == 0 && fuzz::startsWith(line, "\xEF\xBB\xBF")) return true;
    bool high = false;
    for (char c : line) high = high || static_cast<unsigned char>(c) >= 0x80;
    if (high) {
      Cp437Text reading;
      int16_t length = static_cast<int16_t>(line.size());
      line += '\0';
      reading.takeLine(&line[0], &length);
      return reading.isUtf8();
    }
    start = lf + 1;
  }
  return false;
}

// text with each byte from 0x80 up written as its code page 437 character in
// UTF-8.
std::string asUtf8(const std::string& text) {
  std::string out;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
      continue;
    }
    unsigned code = cp437UpperHalf[byte - 0x80];
    if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
    } else {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    }
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// The same text in UTF-8 gives the same area file, messages and status; not
// where a line, up to three times as long in UTF-8, could be cut at another
// character.
void checkAsUtf8(const std::string& text, const fuzz::Run& first) {
  if (readAsUtf8(text) || text.size() > 10000) return;
  fuzz::Run run = fuzz::runImport(asUtf8(text));
  if (run.result != first.result || run.err != first.err || run.areaFile != first.areaFile)
    fuzz::finding("the text in UTF-8 imported otherwise", first.err + run.err);
}

// The text merged (--merge) into an area file of 50 records and a part
// record: the messages and the status are the import's; a merge that shows
// its check mark holds as many whole records as the old file or the
// import's file, whichever holds more, every record from the import's last
// on as the old file held it, and keeps the old file as the backup; any
// other leaves the old files as they were. Merging the text again into what
// the merge made changes not a byte, and puts nothing in place.
void checkMerge(const std::string& text, const fuzz::Run& first) {
  std::string old;
  for (int i = 0; i < 50; ++i) old += std::string(recordSize, static_cast<char>('a' + i % 26));
  const std::string oldBackup = "an older backup";
  runOptions.merge = true;
  fuzz::Run run = fuzz::runImportOver(text, old + "tail", oldBackup, fuzz::noFault);
  fuzz::Run again = fuzz::runImportOver(text, run.areaFile, oldBackup, fuzz::noFault);
  runOptions = RunOptions();
  if (run.result != first.result || run.err != first.err)
    fuzz::finding("the merge's messages are not the import's", first.err + run.err);
  bool checked = !run.out.empty() && run.out.back() == '\xFB';
  if (!checked) {
    if (run.areaFile != old + "tail" || run.backup != oldBackup)
      fuzz::finding("a merge without its check mark changed the old files");
    return;
  }
  size_t from = first.areaFile.size();
  if (run.areaFile.size() != std::max(old.size(), from) || run.backup != old + "tail")
    fuzz::finding("the merge did not replace the area file keeping its backup");
  if (from < old.size() && run.areaFile.compare(from, std::string::npos, old, from) != 0)
    fuzz::finding("the merge changed a record that no block named");
  if (again.areaFile != run.areaFile || again.backup != oldBackup || again.err != first.err)
    fuzz::finding("merging the text again changed the area file", again.err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // A quarter of the inputs after a byte-order mark, a quarter also in UTF-8.
  uint8_t drawn = static_cast<uint8_t>(size / fuzz::faultCount % 4);
  if (drawn == 1) text.insert(0, "\xEF\xBB\xBF");
  fuzz::Run first = fuzz::runImport(text);
  checkImport(first);
  checkReplacing(text, first);
  if (drawn == 2) checkAsUtf8(text, first);
  if (drawn == 3) checkMerge(text, first);
  // Such a text is no fixed point.
  if (cut(first)) return 0;

  fuzz::Run exported = fuzz::runExport(first.areaFile);
  fuzz::checkExport(exported);
  fuzz::Run again = fuzz::runImport(exported.text);
  checkImport(again);
  // The export writes code page 437; where its bytes happen to read as UTF-8
  // (C3 A9 is both "├⌐" and "é"), the import takes them as UTF-8, as it
  // must take any text that reads so.
  if (readAsUtf8(exported.text)) return 0;
  checkReimport(again, exported.text.size() > std::string(areaHeader).size());
  fuzz::Run reexported = fuzz::runExport(again.areaFile);
  fuzz::checkExport(reexported);
  if (reexported.text != exported.text)
    fuzz::finding("export and import again changed the text");
  return 0;
}
