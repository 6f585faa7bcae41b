/*
 * Hashes text the way a JavaScript client does, over UTF-16 code units. cyrb53 mixes each unit
 * into two 32-bit lanes and folds them into one 53-bit value; rowFingerprint applies it to a row's
 * canonical JSON and writes the result in base 36. stableUuid hashes four prefixed copies of
 * ns:key with fnv1a32 and lays out the 32 hex digits as a UUID.
 */
#include "core/platform/js/hashes.h"

#include "core/platform/js/json_writer.h"
#include "core/platform/js/number_format.h"
#include "core/platform/js/utf.h"

namespace bw::platform::js {
namespace {

// Math.imul: the low 32 bits of the product. Unsigned arithmetic gives the same bits.
std::uint32_t imul(std::uint32_t a, std::uint32_t b) { return a * b; }

constexpr char kHex[] = "0123456789abcdef";

// Always writes eight zero-padded hex digits, most significant first, so each of stableUuid's four
// hashes adds exactly 8 characters to h.
void appendHex8(std::string& out, std::uint32_t value) {
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

}  // namespace

std::uint64_t cyrb53(std::u16string_view units, std::uint32_t seed) {
  std::uint32_t h1 = 0xdeadbeefu ^ seed;
  std::uint32_t h2 = 0x41c6ce57u ^ seed;
  for (const char16_t ch : units) {
    h1 = imul(h1 ^ ch, 2654435761u);
    h2 = imul(h2 ^ ch, 1597334677u);
  }
  h1 = imul(h1 ^ (h1 >> 16), 2246822507u);
  h1 ^= imul(h2 ^ (h2 >> 13), 3266489909u);
  h2 = imul(h2 ^ (h2 >> 16), 2246822507u);
  h2 ^= imul(h1 ^ (h1 >> 13), 3266489909u);
  // The low 21 bits of h2 sit above the 32 bits of h1, which keeps the result below 2^53 so a
  // JavaScript number holds it exactly.
  return (std::uint64_t{h2 & 2097151u} << 32) + h1;
}

std::string rowFingerprint(const boost::json::value& row) {
  return toBase36(cyrb53(utf8ToUtf16(canonicalJson(row))));
}

std::uint32_t fnv1a32(std::u16string_view units) {
  std::uint32_t h = 2166136261u;
  for (const char16_t unit : units) {
    h ^= unit;
    h = imul(h, 16777619u);
  }
  return h;
}

std::string stableUuid(std::string_view ns, std::string_view key) {
  std::u16string s = utf8ToUtf16(ns);
  s.push_back(u':');
  s.append(utf8ToUtf16(key));
  std::string h;
  h.reserve(32);
  // The prefixes "0|" to "3|" give four different hashes of the same text, 32 hex digits in all.
  for (char16_t i = 0; i < 4; ++i) {
    std::u16string text;
    text.reserve(s.size() + 2);
    text.push_back(static_cast<char16_t>(u'0' + i));
    text.push_back(u'|');
    text.append(s);
    appendHex8(h, fnv1a32(text));
  }
  // Example: h[16] = 'e' is 14, and (14 & 3) | 8 = 10, so the variant digit is 'a'. It is always
  // one of 8, 9, a, b.
  const int nibble = h[16] <= '9' ? h[16] - '0' : h[16] - 'a' + 10;
  const char variant = kHex[(nibble & 3) | 8];
  std::string id;
  id.reserve(36);
  id.append(h, 0, 8).push_back('-');
  id.append(h, 8, 4).push_back('-');
  id.push_back('4');
  // The copy resumes at index 13, so h[12] is replaced by the version digit 4.
  id.append(h, 13, 3).push_back('-');
  id.push_back(variant);
  id.append(h, 17, 3).push_back('-');
  id.append(h, 20, 12);
  return id;
}

}  // namespace bw::platform::js
