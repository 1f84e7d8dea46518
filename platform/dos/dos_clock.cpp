// Calendar arithmetic for the DOS clock.
#include "platform/dos/dos_clock.h"

int32_t secondsSince1980(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                         uint8_t second) {
  static const uint16_t daysBeforeMonth[12] = {0,   31,  59,  90,  120, 151,
                                               181, 212, 243, 273, 304, 334};
  if (month < 1 || month > 12) month = 1;
  if (day < 1) day = 1;
  uint32_t years = year >= 1980 ? year - 1980u : 0u;
  // 1980 is a leap year and DOS ends in 2099, so every fourth year is one.
  uint32_t days = years * 365 + (years + 3) / 4 + daysBeforeMonth[month - 1] + day - 1u;
  if (years % 4 == 0 && month > 2) ++days;
  return static_cast<int32_t>(((days * 24 + hour) * 60 + minute) * 60 + second);
}
