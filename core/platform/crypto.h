// Random values from OpenSSL's CSPRNG (the desktop's crypto.getRandomValues/randomUUID).
// SHA-256 lives in core/platform/js/sha256.h.
//
// Thread rules: thread-safe. Failures of the generator throw bw::Error (reason "crypto").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bw::platform {

// A version 4 UUID: 36 characters, lowercase hex, "xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx" with
// Y one of 8, 9, a, b.
std::string randomUuidV4();

std::vector<std::uint8_t> secureRandomBytes(std::size_t count);

}  // namespace bw::platform
