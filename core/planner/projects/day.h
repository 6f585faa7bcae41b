// DayContext: the day the planner's rules are computed for, and the calendar arithmetic on
// "YYYY-MM-DD" dates that the lists and labels need.
//
// `today` is the device's local date, `now` the device time in UTC (ISO-8601), and
// `utcOffsetMinutes` the local zone's offset from UTC at `now` (used to find the local date of
// a stored UTC timestamp, e.g. "reviewed today"). Rules never read the clock themselves: the
// caller passes a DayContext, so tests use fixed days.
//
// Dates here are the stored "YYYY-MM-DD" text; a text that is not a valid date of that shape
// reads as no date (nullopt) rather than failing, because rows are read leniently.
//
// All functions are pure and thread-safe, except dayContextNow(), which reads the system clock
// and the local time zone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bw::planner {

struct DayContext {
  std::string today;  // local YYYY-MM-DD
  std::string now;    // ISO-8601 UTC, e.g. "2026-12-16T09:30:00.000Z"
  int utcOffsetMinutes = 0;
};

// The current day from the system clock and the local time zone.
DayContext dayContextNow();

// Days since 1970-01-01 of a valid "YYYY-MM-DD" (only the first 10 characters count), else
// nullopt.
std::optional<long> dayNumber(std::string_view date);
// The "YYYY-MM-DD" of a day number.
std::string dateOfDay(long day);
// 0 = Monday ... 6 = Sunday.
int weekdayOfDay(long day);
// The Monday and the Sunday of the week holding `today` (Monday to Sunday).
struct WeekRange {
  std::string monday;
  std::string sunday;
};
WeekRange weekOf(std::string_view today);
// The local date of a UTC timestamp ("YYYY-MM-DDTHH:MM..."), shifted by the offset; nullopt when
// the text does not start with a date and a time.
std::optional<std::string> localDateOf(std::string_view utcTimestamp, int utcOffsetMinutes);

}  // namespace bw::planner
