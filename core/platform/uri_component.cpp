/*
 * Percent-encodes UTF-8 text the way JavaScript's encodeURIComponent does. The encoder walks the
 * input one UTF-8 sequence at a time and asks sequenceLength whether the sequence at the current
 * position is well formed. It throws on the first sequence that is not. A single-byte sequence
 * from the unreserved set is copied as it is, and every byte of any other sequence becomes %XX. No
 * state is kept between calls.
 */
#include "core/platform/uri_component.h"

#include <cstdint>

#include "core/platform/error.h"

namespace bw::platform {

namespace {

// The caller checks this set only for one-byte sequences, so a lead or continuation byte is never
// copied through unescaped.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' ||
         c == ')';
}

// Length of the well-formed UTF-8 sequence at text[i] (RFC 3629: no overlongs, no surrogates,
// nothing above U+10FFFF), or 0.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  // Reads byte k past i as 0..255, or -1 past the end, so a sequence that is cut short fails every
  // range check below instead of reading out of bounds.
  auto at = [&](std::size_t k) -> int {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : -1;
  };
  // Narrower ranges for the second byte after E0, ED, F0 and F4 reject overlong forms, surrogates
  // and code points above U+10FFFF.
  auto cont = [&](std::size_t k, int lo = 0x80, int hi = 0xBF) {
    int c = at(k);
    return c >= lo && c <= hi;
  };
  int b0 = at(0);
  // Lead bytes 0x80 to 0xC1 (stray continuation bytes and overlong two-byte leads) and 0xF5 to
  // 0xFF match no branch and reach the final return 0.
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2) ? 3 : 0;
  if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  // Example: E2 82 AC takes this branch because both continuation bytes lie in 80 to BF, so the
  // length is 3.
  if (b0 >= 0xE1 && b0 <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xF0) return cont(1, 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

}  // namespace

std::string encodeUriComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // A zero length throws before anything is returned, so a partly built string is never handed
    // out.
    std::size_t n = sequenceLength(text, i);
    if (n == 0) throw Error("URI malformed", "uri_malformed");
    for (std::size_t k = 0; k < n; ++k, ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      // Every byte of a multi-byte sequence is escaped, so C3 A9 becomes %C3%A9.
      if (n == 1 && unreserved(c)) {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back('%');
        // The high nibble comes first, then the low one, both in uppercase: a space (0x20) gives
        // %20.
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0f]);
      }
    }
  }
  return out;
}

}  // namespace bw::platform
