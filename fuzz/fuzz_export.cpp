// Arbitrary bytes as MsgAreas.Ts for the export. Beyond what the sanitizers
// catch: the export writes its whole text from any area file, closes every
// file, shows its message and check mark, reports exactly the values and the
// part record it cannot carry, fails exactly when it reports one, and writes
// a text that begins with the header and ends every line in CR LF. (Reading such texts back is the import target's
// part: most damaged records carry a Number that makes the import pad a file
// of megabytes, which would cost this target most of its runs.)
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string areaFile(reinterpret_cast<const char*>(data), size);
  fuzz::checkExport(fuzz::runExport(areaFile));
  return 0;
}
