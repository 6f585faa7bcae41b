// JSON text read as JSON.parse reads it.
//
// Boost.JSON's own parser in the Boost version we build with does not round every decimal to
// the nearest double (about a quarter of random 17-digit numbers come out one unit off), so a
// number read with it can print, hash and fingerprint differently from the same text read by a
// JavaScript client. parseJson keeps Boost's tokenizer but converts every number itself:
//
//   - an integer literal that fits int64 (or uint64) is kept as that integer; note that it
//     still stands for the double it converts to (json_writer.h), as in JavaScript;
//   - "-0" becomes the double -0.0;
//   - every other number becomes the nearest double (ties to even), infinities for overflow;
//   - a key given twice keeps the position of its first occurrence and the value of the last;
//   - nesting is allowed up to 512 levels.
//
//   - a string escape of a lone surrogate ("\ud800", as JSON.stringify writes a string that
//     holds one) keeps that code unit, in its WTF-8 form (utf.h); jsonStringify writes it back
//     as the same escape, and the hashes read it as that one code unit, as JavaScript does.
//     An escaped high surrogate directly followed by an escaped low one is one character.
//
// Refused, with the exception text "invalid JSON: " followed by the tokenizer's reason: any
// text that is not one JSON value, and text that is not UTF-8 (raw WTF-8 bytes included: only
// an escape may carry a lone surrogate).
//
// Pure and thread-safe.
#pragma once

#include <boost/json/value.hpp>
#include <string_view>

namespace bw::platform::js {

boost::json::value parseJson(std::string_view text);

}  // namespace bw::platform::js
