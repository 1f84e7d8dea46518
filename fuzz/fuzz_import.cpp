// Arbitrary bytes as the import's exchange text. Beyond what the sanitizers
// catch: every file is closed, the area file holds whole records and no more
// than 32,767 of them, the console shows the progress message and a check
// mark exactly when nothing failed, an import that fails leaves the old area
// file and its backup as they were and no temporary file, and once a text has been through the
// import, exporting and importing it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"

namespace {

const size_t recordSize = 300;

void checkImport(const fuzz::Run& run) {
  if (!run.hasAreaFile) fuzz::finding("the import left no area file");
  if (run.areaFile.size() % recordSize != 0) fuzz::finding("the area file holds a part record");
  if (run.areaFile.size() > 32767 * recordSize) fuzz::finding("more than 32,767 records");
  const std::string head =
      std::string("\xFE Importing Tessarin message area's from ") + fuzz::textName + "... ";
  if (!fuzz::startsWith(run.out, head)) fuzz::finding("no progress message", run.out);
  bool failed = fuzz::hasMessage(run.err, "\xFE Error: ");
  bool checked = run.out.size() > head.size() && run.out.back() == '\xFB';
  if (failed == checked) fuzz::finding("check mark and error disagree", run.out + run.err);
  bool refused = fuzz::hasMessage(run.err, "Can't do anything with \"") ||
                 fuzz::hasMessage(run.err, "Area number ");
  if (run.result == (failed || refused))
    fuzz::finding("the result does not follow the messages", run.err);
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
  if (run.result || checked) fuzz::finding("an import with a failing step succeeded", run.out);
  if (run.areaFile != oldAreaFile || run.backup != oldBackup || run.text != text)
    fuzz::finding("a failed import changed the old files");
}

// A value cut to its field may end in a blank that the next import trims.
bool cut(const fuzz::Run& run) { return fuzz::hasMessage(run.err, "Value of \""); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  fuzz::Run first = fuzz::runImport(text);
  checkImport(first);
  checkReplacing(text, first);
  // Such a text is no fixed point.
  if (cut(first)) return 0;

  fuzz::Run exported = fuzz::runExport(first.areaFile);
  fuzz::checkExport(exported);
  fuzz::Run again = fuzz::runImport(exported.text);
  checkImport(again);
  if (!again.result || !again.err.empty())
    fuzz::finding("the import refused the export's own text", again.err);
  fuzz::Run reexported = fuzz::runExport(again.areaFile);
  fuzz::checkExport(reexported);
  if (reexported.text != exported.text)
    fuzz::finding("export and import again changed the text");
  return 0;
}
