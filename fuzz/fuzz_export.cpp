// Arbitrary bytes as MsgAreas.Ts for the export. Beyond what the sanitizers
// catch: the export writes its whole text from any area file, closes every
// file, shows its message and check mark, reports exactly the values and the
// part record it cannot carry, is done with messages exactly when it reports
// one, and writes a text that begins with the header and ends every line in
// CR LF; an export
// whose text cannot be replaced leaves the old text as it was and no
// temporary file. (Reading such texts back is the import target's
// part: most damaged records carry a Number that makes the import pad a file
// of megabytes, which would cost this target most of its runs.)
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string areaFile(reinterpret_cast<const char*>(data), size);
  fuzz::Run run = fuzz::runExport(areaFile);
  fuzz::checkExport(run);
  // Again over an old text, with one step of replacing it made to fail as
  // the area file's length chooses: the old text stays, and no temporary
  // file is left (runCommand checks).
  const std::string oldText = "; an old text\r\n";
  fuzz::Fault fault = static_cast<fuzz::Fault>(size % fuzz::faultCount);
  if (fault == fuzz::backupFails) fault = fuzz::noFault;  // the text has no backup
  fuzz::Run over = fuzz::runCommand(true, areaFile, true, oldText, true, fault);
  if (fault == fuzz::noFault) {
    if (over.text != run.text) fuzz::finding("an old text changed what the export wrote");
  } else if (over.result != RunStatus::notDone || over.text != oldText || over.areaFile != areaFile) {
    fuzz::finding("a failed export changed the old files", over.err);
  }
  return 0;
}
