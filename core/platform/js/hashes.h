// The two non-cryptographic hashes the pages compute over UTF-16 code units: cyrb53 (row
// fingerprints) and 32-bit FNV-1a (stableUuid). Text arguments are UTF-8 and are hashed as the
// JavaScript string they stand for (utf.h), so ids and fingerprints match a JavaScript
// client's for the same text.
//
// All functions are pure and thread-safe.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace bw::platform::js {

// The public cyrb53 hash: a 53-bit integer (below 2^53).
std::uint64_t cyrb53(std::u16string_view units, std::uint32_t seed = 0);

// Row fingerprint: cyrb53 (seed 0) of the row's canonical JSON, written in base 36 as
// Number#toString(36) writes it. An absent row has no fingerprint; callers write null.
std::string rowFingerprint(const boost::json::value& row);

// 32-bit FNV-1a (offset basis 2166136261, prime 16777619) over UTF-16 code units.
std::uint32_t fnv1a32(std::u16string_view units);

// A deterministic id shaped like a version-4 UUID, so that the same thing gets the same id on
// every device. With s = ns + ":" + key and h the concatenation, for i = 0..3, of the
// 8-hex-digit FNV-1a of i + "|" + s, the id is
//   h[0..8] - h[8..12] - "4" h[13..16] - v h[17..20] - h[20..32]
// where v is the hex digit of ((h[16] as a number) & 3) | 8.
std::string stableUuid(std::string_view ns, std::string_view key);

}  // namespace bw::platform::js
