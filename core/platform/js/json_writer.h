// JSON text exactly as a JavaScript client writes it.
//
// Values are Boost.JSON values standing for JavaScript data: objects are plain objects whose
// insertion order is their creation order, numbers are doubles (int64 and uint64 values are
// converted to the nearest double first, see number_format.h), strings are UTF-8 with lone
// surrogates in WTF-8 form (see utf.h for how other invalid UTF-8 reads).
//
// Property order. A JavaScript object lists its own keys with the array indexes first
// (canonical decimal integers 0..4294967294: "0", "10", but not "01", "-1" or "4294967295"),
// in numeric order, then every other key in insertion order. jsonStringify keeps that order.
// canonicalJson sorts every object at every depth by UTF-16 code units and then applies the same
// rule, which yields: array indexes numerically, then the rest by UTF-16 code units. UTF-16
// order is not UTF-8 byte order: U+E000..U+FFFF sort after supplementary characters in UTF-8
// bytes but before them in UTF-16 code units, and JavaScript's order is the latter.
//
// Strings are escaped as JSON.stringify does: '"' and '\\' backslashed; \b \f \n \r \t;
// other characters below U+0020 as \u00xx with lowercase hex; lone surrogates as \udxxx;
// everything else (U+007F, U+2028, non-ASCII) written as UTF-8.
//
// No white space anywhere. Writing recurses once per nesting level. All functions are pure and
// thread-safe.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace bw::platform::js {

// The double a JavaScript client holds for a number value. Precondition: v.is_number().
double toJsNumber(const boost::json::value& v);

// True when `key` is an array index (canonical decimal integer below 4294967295); stores its
// value in *index when given.
bool isArrayIndex(std::string_view key, std::uint32_t* index = nullptr);

// The order canonicalJson puts keys in: array indexes first, numerically, then UTF-16 order.
bool canonicalKeyLess(std::string_view a, std::string_view b);

// JSON.stringify of a string, with the quotes.
std::string jsonString(std::string_view text);
void appendJsonString(std::string& out, std::string_view text);

// JSON.stringify(value) for an object built in the value's member order.
std::string jsonStringify(const boost::json::value& value);

// JSON.stringify of the value with the keys of every object sorted (see above): the text over
// which every digest and row fingerprint is taken.
std::string canonicalJson(const boost::json::value& value);

}  // namespace bw::platform::js
