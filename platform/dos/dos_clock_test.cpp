// The DOS calendar clock's arithmetic, built for the host and checked against
// the host's own calendar: every day of DOS's years, and the steps of one
// second across midnight, a month's end, February 29th and a year's end.
#include "platform/dos/dos_clock.h"

#include <time.h>

#include "gtest/gtest.h"

namespace {

int64_t hostSeconds(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t)) - 315532800;  // 1980-01-01 in Unix time
}

TEST(DosClock, EveryDayOfDosYearsMatchesTheHostCalendar) {
  for (int year = 1980; year <= 2047; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= 31; ++day) {
        int64_t host = hostSeconds(year, month, day, 12, 34, 56);
        struct tm check = {};
        time_t unix = static_cast<time_t>(host + 315532800);
        gmtime_r(&unix, &check);
        if (check.tm_mday != day) continue;  // no such day in this month
        ASSERT_EQ(secondsSince1980(year, month, day, 12, 34, 56), host)
            << year << "-" << month << "-" << day;
      }
    }
  }
}

TEST(DosClock, OneSecondStepsAcrossEveryBoundary) {
  static const struct {
    int year, month, day;
  } lastDays[] = {
      {2026, 12, 23}, {2026, 1, 31},  {2024, 2, 28},  {2024, 2, 29},
      {2025, 2, 28},  {2026, 12, 31}, {1980, 12, 31}, {2000, 2, 29},
  };
  for (const auto& d : lastDays) {
    int64_t before = secondsSince1980(d.year, d.month, d.day, 23, 59, 59);
    int64_t host = hostSeconds(d.year, d.month, d.day, 23, 59, 59) + 1;
    time_t unix = static_cast<time_t>(host + 315532800);
    struct tm next = {};
    gmtime_r(&unix, &next);
    int64_t after = secondsSince1980(next.tm_year + 1900, next.tm_mon + 1, next.tm_mday,
                                     next.tm_hour, next.tm_min, next.tm_sec);
    EXPECT_EQ(after - before, 1) << d.year << "-" << d.month << "-" << d.day;
  }
}

TEST(DosClock, CountWrapsPast2048ButDifferencesHold) {
  int32_t before = secondsSince1980(2048, 1, 19, 3, 14, 7);
  int32_t after = secondsSince1980(2048, 1, 19, 3, 14, 17);
  EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(after) - static_cast<uint32_t>(before)), 10);
  EXPECT_EQ(secondsSince1980(1980, 1, 1, 0, 0, 0), 0);
}

}  // namespace
