// The areas that EXPORT --areas names: numbers from 1 to 32767 and ranges of
// them, "5", "1-10,15", "100-".
#pragma once

#include <stdint.h>

class AreaList {
 public:
  // Reads list: numbers from 1 to 32767 and ranges lo-hi (lo at most hi) or
  // lo- (to 32767), joined by commas without blanks. False when list is no
  // such list; what was listed before the fault then stays listed.
  bool read(const char* list);
  // Whether area number is listed, alone or in a range; false for a number
  // outside 1 to 32767.
  bool has(int32_t number) const;
  // Whether area number was listed as a number of its own, not only inside
  // a range.
  bool alone(int32_t number) const;

 private:
  // A bit an area number, 0 unused.
  uint8_t listed_[32768 / 8] = {};
  uint8_t alone_[32768 / 8] = {};
};

// True when list is a list that AreaList::read takes.
bool isAreaList(const char* list);
