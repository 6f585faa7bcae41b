// Numbers written exactly as JavaScript writes them.
//
// JavaScript has one number type, the IEEE-754 double. Every number this module prints is that
// double: callers holding an int64 or uint64 convert it first (round to nearest, ties to even,
// the same rounding JSON.parse applies to long integer text), so 9007199254740993 prints as
// 9007199254740992, as a JavaScript client would print it.
//
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace bw::platform::js {

// Number.prototype.toString() with radix 10 (also String(x)): the shortest digit string that
// reads back as `x`; exponent form when the decimal exponent is >= 21 or <= -7 ("1e+21",
// "1e-7", "5e-324"); -0 prints "0"; NaN, Infinity and -Infinity print as those words.
std::string numberToString(double x);

// The JSON.stringify form: numberToString for finite numbers, "null" for NaN and infinities.
std::string jsonNumber(double x);

// Appends jsonNumber(x) to `out`.
void appendJsonNumber(std::string& out, double x);

// Number.prototype.toString(36) for an integer value below 2^53 (lowercase digits), the form
// in which cyrb53 results are written.
std::string toBase36(std::uint64_t value);

}  // namespace bw::platform::js
