/*
 * Reads and cleans values that arrive in request headers. presentHeader looks a name up without
 * regard to case and treats a value holding anything outside visible ASCII, tab excepted, as
 * absent. percentDecode turns %XX escapes into bytes and then passes the result through
 * toValidUtf8, so an escape such as %FF can never produce invalid UTF-8. parseIndex reads an
 * unsigned decimal number strictly.
 */
#include "host/raw_headers.h"

#include <algorithm>
#include <cctype>

namespace bw::host {

std::optional<std::string> presentHeader(const Headers& headers, std::string_view name) {
  std::string key(name);
  // The key is lowercased before the lookup, so stored names must already be lowercase, as main
  // stores them. A value such as "caf\xC3\xA9" returns nullopt, the same as a missing header.
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = headers.find(key);
  if (it == headers.end()) return std::nullopt;
  for (unsigned char c : it->second) {
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  return it->second;
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percentDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' is decoded only when the two characters after it are both hex digits; otherwise, as
    // with "%zz" or a '%' near the end, it is copied as is. Example: "%4A" gives 4*16+10 = 74.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return toValidUtf8(bytes);
}

std::optional<std::uint64_t> parseIndex(std::string_view text) {
  // One leading '+' is allowed. A '-', a space or an empty string gives nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Refuses before the value could pass 2^64-1. With value 1844674407370955161, digit 5 passes
    // and gives 18446744073709551615, while digit 6 fails.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string toValidUtf8(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    int need = 0;
    // The bounds apply to the first continuation byte only and reset after it. Per UTF-8: E0 needs
    // A0 to BF (no overlong forms), ED stops at 9F (no surrogates), F0 starts at 90 and F4 stops
    // at 8F (nothing above U+10FFFF).
    unsigned char lower = 0x80, upper = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lower = 0xA0;
      if (c == 0xED) upper = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lower = 0x90;
      if (c == 0xF4) upper = 0x8F;
    } else {
      // C0, C1, F5 to FF and stray continuation bytes each become one U+FFFD.
      out.append(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    int seen = 0;
    bool ok = true;
    while (seen < need) {
      if (j >= n || s[j] < lower || s[j] > upper) {
        ok = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    if (ok) {
      out.append(in.substr(i, j - i));
    } else {
      // The maximal subpart seen so far is replaced by one U+FFFD; decoding resumes at the
      // byte that broke the sequence.
      out.append(kReplacement);
    }
    // Example: E0 80 gives two replacements. 80 is below E0's lower bound A0, so it breaks the
    // sequence, and decoding resumes there, where 80 is then a stray byte.
    i = j;
  }
  return out;
}

}  // namespace bw::host
