/*
 * Converts between "YYYY-MM-DD" text and a count of days since 1970-01-01, and derives weekdays,
 * Monday-to-Sunday weeks and local dates from that count. dayNumber checks shape and calendar
 * validity before converting, and dateOfDay is its inverse. weekOf and localDateOf go through the
 * count and back. dayContextNow is the only function here that reads the clock.
 */
#include "core/planner/projects/day.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace bw::planner {
namespace {

// Days from civil (Howard Hinnant's algorithm).
long daysFromCivil(long y, unsigned m, unsigned d) {
  // Counts the year from March so the leap day falls last. For example, 1970-01-01 is taken as
  // year 1969 with doy 306 and doe 135080, and the final offset of 719468 brings it to day 0.
  y -= m <= 2;
  // Floors the division for negative years so that era counts whole 400-year blocks below zero.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

void civilFromDays(long z, long& y, unsigned& m, unsigned& d) {
  // Shifts day 0 from 1970-01-01 to 0000-03-01 so the steps below work on a non-negative offset
  // within the era.
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the era's leap days to get the year of era, from 0 to 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Maps the March-based month back to January as 1: mp 0 is March and mp 10 is January, which is
  // why January and February bump the year below.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Callers check digits() first, so there is no sign handling, and the inputs are at most four
// characters.
int toInt(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

bool leap(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<long> dayNumber(std::string_view date) {
  // Anything past the tenth character is ignored, so a timestamp such as "1970-01-01T09:30" gives
  // the day of its date part.
  if (date.size() < 10) return std::nullopt;
  date = date.substr(0, 10);
  if (date[4] != '-' || date[7] != '-') return std::nullopt;
  if (!digits(date.substr(0, 4)) || !digits(date.substr(5, 2)) || !digits(date.substr(8, 2))) {
    return std::nullopt;
  }
  const long y = toInt(date.substr(0, 4));
  const int m = toInt(date.substr(5, 2));
  const int d = toInt(date.substr(8, 2));
  // February is 28 here and gains a day in leap years, so 2024-02-29 passes while 2023-02-29 reads
  // as nullopt.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  const int maxDay = kDays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
  if (d > maxDay) return std::nullopt;
  return daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

std::string dateOfDay(long day) {
  long y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civilFromDays(day, y, m, d);
  char buf[16];
  // %04ld zero-pads the year to at least four digits, so years below 1000 still come out in the
  // stored shape.
  std::snprintf(buf, sizeof buf, "%04ld-%02u-%02u", y, m, d);
  return buf;
}

int weekdayOfDay(long day) {
  // 1970-01-01 was a Thursday (3 when Monday is 0).
  long w = (day + 3) % 7;
  // C++ % keeps the sign of the dividend: day -4 gives -1, which becomes 6 (Sunday). Day -1 gives
  // 2 (Wednesday).
  if (w < 0) w += 7;
  return static_cast<int>(w);
}

WeekRange weekOf(std::string_view today) {
  const auto day = dayNumber(today);
  // Invalid text yields empty monday and sunday, which setDeadline checks before comparing.
  if (!day) return {};
  // Subtracting the weekday steps back to Monday. For example, day 0 (Thursday, weekday 3) gives
  // Monday 1969-12-29 and Sunday 1970-01-04.
  const long monday = *day - weekdayOfDay(*day);
  return {dateOfDay(monday), dateOfDay(monday + 6)};
}

std::optional<std::string> localDateOf(std::string_view utcTimestamp, int utcOffsetMinutes) {
  const auto day = dayNumber(utcTimestamp);
  // Needs 'T' at index 10 and ':' at index 13. Seconds and any zone suffix are not read, and the
  // time is always taken as UTC.
  if (!day || utcTimestamp.size() < 16 || utcTimestamp[10] != 'T' || utcTimestamp[13] != ':' ||
      !digits(utcTimestamp.substr(11, 2)) || !digits(utcTimestamp.substr(14, 2))) {
    return std::nullopt;
  }
  long minutes = *day * 1440 + toInt(utcTimestamp.substr(11, 2)) * 60 +
                 toInt(utcTimestamp.substr(14, 2)) + utcOffsetMinutes;
  // Floor division, so a negative minute total falls on the previous day: -1 minute gives day -1
  // (1969-12-31) rather than day 0.
  long localDay = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
  return dateOfDay(localDay);
}

DayContext dayContextNow() {
  using namespace std::chrono;
  const auto nowPoint = system_clock::now();
  const std::time_t t = system_clock::to_time_t(nowPoint);
  // The milliseconds come from the same time point as t, so the fraction matches the whole seconds
  // printed below.
  const long ms = static_cast<long>(
      duration_cast<milliseconds>(nowPoint.time_since_epoch()).count() % 1000);
  std::tm utc{};
  std::tm local{};
  gmtime_r(&t, &utc);
  localtime_r(&t, &local);
  DayContext day;
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  day.today = buf;
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03ldZ", buf, ms);
  day.now = full;
  // tm_gmtoff is in seconds east of UTC, so a zone one hour ahead gives 60.
  day.utcOffsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
  return day;
}

}  // namespace bw::planner
