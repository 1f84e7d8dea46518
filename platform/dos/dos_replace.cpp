// Putting a new file in place with delete and rename (dos_replace.h).
#include "platform/dos/dos_replace.h"

namespace {

const uint16_t kAccessDenied = 5;
// 10 seconds of BIOS ticks at 1193182 / 65536 ticks a second.
const uint16_t kRetryTicks = 182;

// Renames from to to, or removes from when to is null; a refusal with access
// denied is tried again until 10 seconds have passed, with one to two ticks
// between tries (until the count has changed twice) and the processor given
// away meanwhile. The count goes back to 0 at midnight: a step back counts as
// one tick. 0, or the last code.
uint16_t step(const char* from, const char* to) {
  uint16_t waited = 0;
  for (;;) {
    uint16_t code = to != nullptr ? dosRename(from, to) : dosRemove(from);
    if (code != kAccessDenied) return code;
    uint16_t last = dosTicks();
    for (int changes = 0; changes < 2;) {
      uint16_t passed = static_cast<uint16_t>(dosTicks() - last);
      if (passed == 0) {
        dosGiveAway();
        continue;
      }
      last = static_cast<uint16_t>(last + passed);
      waited = static_cast<uint16_t>(waited + (passed < 0x8000 ? passed : 1));
      ++changes;
    }
    if (waited >= kRetryTicks) return code;
  }
}

uint16_t putInPlace(const char* temp, const char* target, const char* backup, char* spare) {
  int16_t old = dosAttributes(target);
  if (old < 0) return dosDropBreak() ? step(temp, target) : kDosBreakWaiting;
  int16_t held = backup != nullptr ? dosAttributes(backup) : -1;
  if (dosUntouchable(old) || dosUntouchable(held)) return kAccessDenied;
  if (!dosDropBreak()) return kDosBreakWaiting;
  // The spare name: the temporary file's own with the last character
  // changed, beside it; rename never lets it take an existing file's place.
  uint16_t last = 0;
  while ((spare[last] = temp[last]) != '\0') ++last;
  --last;
  spare[last] = spare[last] == '$' ? '!' : '$';

  // An older backup goes to the spare name; the old file to the backup name,
  // or to the spare one when no backup is kept; the new file to the old
  // one's name. A failure undoes what was done, last first.
  const char* aside = spare;
  bool spareUsed = backup == nullptr;
  uint16_t code;
  if (backup != nullptr) {
    if (held >= 0) {
      code = step(backup, spare);
      if (code != 0) return code;
      spareUsed = true;
    }
    aside = backup;
  }
  code = step(target, aside);
  if (code == 0) {
    code = step(temp, target);
    if (code == 0) {
      if (spareUsed) step(spare, nullptr);
      return 0;
    }
    step(aside, target);
  }
  if (aside != spare && spareUsed) step(spare, backup);
  return code;
}

}  // namespace

bool dosTempDirectory(const char* path, char* temp) {
  uint16_t length = 0;
  while (path[length] != '\0') {
    if (++length >= kDosNameMax) return false;
  }
  uint16_t dir = length;
  while (dir > 0 && path[dir - 1] != '\\' && path[dir - 1] != '/' && path[dir - 1] != ':') --dir;
  bool here = dir == 0 || path[dir - 1] == ':';
  // The name 5Ah appends: 8 characters, a dot, 3 more and the NUL.
  if (dir + (here ? 2 : 0) + 13 > kDosNameMax) return false;
  for (uint16_t i = 0; i < dir; ++i) temp[i] = path[i];
  if (here) {
    temp[dir++] = '.';
    temp[dir++] = '\\';
  }
  temp[dir] = '\0';
  return true;
}

uint16_t dosFinishReplacement(const char* temp, const char* target, const char* backup,
                              char* spare) {
  uint16_t code = putInPlace(temp, target, backup, spare);
  if (code != 0) step(temp, nullptr);
  return code;
}
