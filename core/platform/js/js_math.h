// Math.round and the Date#toISOString timestamp form, as a JavaScript client computes them.
//
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bw::platform::js {

// Math.round: the integer nearest x, halves rounded toward +infinity (2.5 -> 3, -2.5 -> -2).
// NaN, infinities, zeros and values of magnitude 2^52 and above come back unchanged; results
// of zero keep the sign of x (-0.4 and -0.5 give -0). No intermediate x + 0.5 is formed, so
// 0.49999999999999994 rounds to 0.
double mathRound(double x);

// The largest magnitude of a JavaScript time value: 8.64e15 ms from the epoch either way.
inline constexpr std::int64_t kMaxTimeMillis = 8'640'000'000'000'000;

// Date#toISOString of new Date(epochMillis): "YYYY-MM-DDTHH:MM:SS.sssZ" in UTC (proleptic
// Gregorian calendar), or "+YYYYYY-..."/"-YYYYYY-..." for years outside 0..9999. A fraction
// of a millisecond is dropped toward zero, as the Date constructor does. Throws
// std::range_error("Invalid time value") for NaN, infinities and magnitudes above
// kMaxTimeMillis.
std::string toIsoString(double epochMillis);

// The time value of text in exactly the form toIsoString writes (four-digit years or signed
// six-digit years, milliseconds and "Z" required); nullopt for anything else, for fields out of
// range (month 1-12, the month's days, hours 0-23, minutes and seconds 0-59), for the year
// "-000000", and for times beyond kMaxTimeMillis. parseIsoString(toIsoString(t)) == t.
std::optional<std::int64_t> parseIsoString(std::string_view text);

}  // namespace bw::platform::js
