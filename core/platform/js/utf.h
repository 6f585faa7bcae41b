// UTF-8 <-> UTF-16 conversion with the rules a JavaScript client implies.
//
// JavaScript strings are sequences of UTF-16 code units and may hold lone surrogates; our
// strings are UTF-8 bytes. The bridge between the two:
//
//   - A lone surrogate travels in UTF-8 as its three-byte "generalised UTF-8" form (WTF-8):
//     ED A0..BF 80..BF. Decoding such a sequence yields that surrogate code unit. Two of them in
//     a row that form a high/low pair (CESU-8 style) decode to the pair, which is then one
//     supplementary character, exactly as the same two code units are in JavaScript.
//   - Any other byte sequence that is not UTF-8 decodes as U+FFFD, one replacement per maximal
//     ill-formed subpart, the rule a JavaScript TextDecoder applies to such bytes.
//   - Encoding to UTF-8 writes a well-formed pair as one four-byte sequence and a lone
//     surrogate in its WTF-8 form, so utf16ToUtf8(utf8ToUtf16(s)) == s for every s made of
//     UTF-8 and WTF-8 surrogates that are not paired.
//
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bw::platform::js {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes one unit of `text` at `pos` and advances `pos` past it (at least one byte).
// Returns a Unicode scalar value, a surrogate code unit (0xD800..0xDFFF) for a WTF-8
// surrogate sequence, or kReplacementCharacter for an ill-formed subpart.
// Precondition: pos < text.size().
char32_t decodeUtf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp` (a scalar value or a lone surrogate, written as WTF-8).
// Precondition: cp <= 0x10FFFF.
void appendUtf8(std::string& out, char32_t cp);

// The JavaScript string (UTF-16 code units) that `text` stands for.
std::u16string utf8ToUtf16(std::string_view text);

// The UTF-8 (WTF-8 for lone surrogates) form of `units`.
std::string utf16ToUtf8(std::u16string_view units);

inline bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace bw::platform::js
