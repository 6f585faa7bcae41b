/*
 * Computes Math.round and converts between epoch milliseconds and toISOString text using integer
 * calendar arithmetic. toIsoString splits a time into floor days and the milliseconds within the
 * day, converts the days to a proleptic Gregorian date, and formats it. parseIsoString reads that
 * same layout field by field, checks the ranges, and converts back through daysFromCivil. Both
 * reject times beyond kMaxTimeMillis, so every accepted value round-trips.
 */
#include "core/platform/js/js_math.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace bw::platform::js {
namespace {

constexpr std::int64_t kMillisPerDay = 86'400'000;

// Rounds toward minus infinity, unlike `/`: floorDiv(-1, 86400000) is -1 where -1 / 86400000 is 0.
// This places times before the epoch on the previous day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1-12).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, so a leap day falls at the end of its year; January and February
  // belong to the previous year.
  y -= m <= 2;
  // Eras are 400-year cycles of 146097 days. Subtracting 399 makes the division floor for negative
  // years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

// The inverse of daysFromCivil. It finds the era, the year within it and the March-based day of
// the year, then maps back to months 1-12, adding one to the year for January and February.
CivilDate civilFromDays(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

bool isLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` decimal digits at `pos`.
std::optional<std::int64_t> readDigits(std::string_view text, std::size_t& pos, int count) {
  // A short remainder fails before any read. On a non-digit, pos is left partly advanced, which
  // callers ignore because they return nullopt.
  if (pos + static_cast<std::size_t>(count) > text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (int i = 0; i < count; ++i, ++pos) {
    const char c = text[pos];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

double mathRound(double x) {
  if (!std::isfinite(x) || x == 0) return x;
  if (std::fabs(x) >= 4503599627370496.0) return x;  // 2^52: already an integer.
  const double down = std::floor(x);
  // x - floor(x) is exact (Sterbenz) except on (-0.5, 0), where its rounding still keeps it
  // at or above 0.5; so the half comparison sees the true fraction.
  const double rounded = x - down >= 0.5 ? down + 1 : down;
  // Example: -0.4 has floor -1 and fraction 0.6, so it rounds to 0 and is returned as -0. -2.5 has
  // fraction exactly 0.5 and gives -2.
  return rounded == 0 ? std::copysign(0.0, x) : rounded;
}

std::string toIsoString(double epochMillis) {
  if (!std::isfinite(epochMillis) || std::fabs(epochMillis) > static_cast<double>(kMaxTimeMillis)) {
    throw std::range_error("Invalid time value");
  }
  const auto ms = static_cast<std::int64_t>(std::trunc(epochMillis));
  // Example: -1 ms gives days = -1 and inDay = 86399999, which is 1969-12-31T23:59:59.999Z. inDay
  // is never negative.
  const std::int64_t days = floorDiv(ms, kMillisPerDay);
  const std::int64_t inDay = ms - days * kMillisPerDay;
  const CivilDate date = civilFromDays(days);
  const int hours = static_cast<int>(inDay / 3'600'000);
  const int minutes = static_cast<int>(inDay / 60'000 % 60);
  const int seconds = static_cast<int>(inDay / 1000 % 60);
  const int millis = static_cast<int>(inDay % 1000);

  char year[24];
  // Years outside 0..9999 take a sign and six digits; year 10000 is written +010000.
  if (date.year >= 0 && date.year <= 9999) {
    std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year));
  } else {
    std::snprintf(year, sizeof year, "%c%06lld", date.year < 0 ? '-' : '+',
                  static_cast<long long>(date.year < 0 ? -date.year : date.year));
  }
  char out[64];
  std::snprintf(out, sizeof out, "%s-%02d-%02dT%02d:%02d:%02d.%03dZ", year, date.month, date.day,
                hours, minutes, seconds, millis);
  return out;
}

std::optional<std::int64_t> parseIsoString(std::string_view text) {
  std::size_t pos = 0;
  std::optional<std::int64_t> year;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    const bool negative = text[0] == '-';
    pos = 1;
    year = readDigits(text, pos, 6);
    // Year zero is always written 0000, so a signed "-000000" is refused.
    if (!year || (negative && *year == 0)) return std::nullopt;
    if (negative) *year = -*year;
  } else {
    year = readDigits(text, pos, 4);
    if (!year) return std::nullopt;
  }
  std::optional<std::int64_t> month, day, hours, minutes, seconds, millis;
  if (!expect(text, pos, '-') || !(month = readDigits(text, pos, 2)) || !expect(text, pos, '-') ||
      !(day = readDigits(text, pos, 2)) || !expect(text, pos, 'T') ||
      !(hours = readDigits(text, pos, 2)) || !expect(text, pos, ':') ||
      !(minutes = readDigits(text, pos, 2)) || !expect(text, pos, ':') ||
      !(seconds = readDigits(text, pos, 2)) || !expect(text, pos, '.') ||
      !(millis = readDigits(text, pos, 3)) || !expect(text, pos, 'Z') || pos != text.size()) {
    return std::nullopt;
  }
  if (*month < 1 || *month > 12) return std::nullopt;
  // The leap check uses the parsed year: 2023-02-29 fails, 2024-02-29 passes.
  if (*day < 1 || *day > daysInMonth(*year, static_cast<int>(*month))) return std::nullopt;
  if (*hours > 23 || *minutes > 59 || *seconds > 59) return std::nullopt;
  const std::int64_t days = daysFromCivil(*year, static_cast<int>(*month), static_cast<int>(*day));
  const std::int64_t ms =
      days * kMillisPerDay + ((*hours * 60 + *minutes) * 60 + *seconds) * 1000 + *millis;
  // Six-digit years can reach past ±kMaxTimeMillis, so the range is checked on the assembled
  // value.
  if (ms > kMaxTimeMillis || ms < -kMaxTimeMillis) return std::nullopt;
  return ms;
}

}  // namespace bw::platform::js
