/*
 * Fills buffers from OpenSSL's RAND_bytes and formats 16 random bytes as a version 4 UUID string.
 */
#include "core/platform/crypto.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "core/platform/error.h"

namespace bw::platform {

namespace {

void fillRandom(std::uint8_t* out, std::size_t count) {
  while (count > 0) {
    // RAND_bytes takes an int length, so larger requests are filled in chunks of at most INT_MAX;
    // a count of zero makes no call.
    int step = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
    if (RAND_bytes(out, step) != 1) {
      char text[256];
      ERR_error_string_n(ERR_get_error(), text, sizeof text);
      // The OpenSSL error text is added to the message, and the Error carries the reason "crypto".
      throw Error(std::string("secure random bytes are unavailable: ") + text, "crypto");
    }
    out += step;
    count -= static_cast<std::size_t>(step);
  }
}

}  // namespace

std::vector<std::uint8_t> secureRandomBytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  fillRandom(out.data(), count);
  return out;
}

std::string randomUuidV4() {
  std::uint8_t b[16];
  fillRandom(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  // Only the top two bits are set, to 10, so this hex digit is 8, 9, a or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hex digits: 36
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace bw::platform
