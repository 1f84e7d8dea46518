// The calendar clock of the DOS program as one count of seconds: DOS gives
// the date (INT 21h 2Ah) and the time of day (2Ch) apart, and a count must
// not step back at midnight, nor at the end of a month or a year.
#pragma once

#include <stdint.h>

// Seconds from 1 January 1980, 00:00:00 (the first moment DOS knows), to the
// given local date and time; DOS's years are 1980 to 2099. Past 2048 the count
// wraps to negative numbers, and differences over a few seconds stay right.
int32_t secondsSince1980(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                         uint8_t second);
