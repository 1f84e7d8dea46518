// Whether a replacement would go, asked before it is begun (dosReplaceProbe,
// platform/platform.h): the decisions of posix_replace.cpp and
// posix_put_in_place.cpp that can be told from what stands on the disk,
// taken without making, changing or holding anything.
#pragma once

#include <stdint.h>

namespace posix {

// True when beginReplacement(dosPath) would give a handle (finish false), or
// when finishReplacement of such a handle would put the new file in place
// with the old contents kept under the DOS name backup (finish true). False
// with dosError and the failure's reason as the refusing step would set
// them. A lock that another run holds is not asked about, nor what only the
// writing tells (a full disk).
bool probeReplacement(const char* dosPath, const char* backup, bool finish);

}  // namespace posix
