// SHA-256 as the pages compute it, and the digest of a value's canonical JSON.
//
// Sha256 is incremental: feed byte chunks with update(), then take hexDigest() once. The
// digest is 64 lowercase hexadecimal characters. After hexDigest() the object is spent: a
// second hexDigest() or another update() throws std::logic_error("digest already finalized").
// A total input above 2^53 - 1 bytes (the largest count a JavaScript client can track exactly)
// throws std::length_error("digest size overflow") from the update() that would pass it, and
// that update() leaves the state unchanged.
//
// A Sha256 is used by one thread at a time; the free functions are thread-safe.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace bw::platform::js {

inline constexpr std::uint64_t kMaxDigestBytes = (std::uint64_t{1} << 53) - 1;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  std::string hexDigest();

  std::uint64_t bytesSeen() const { return total_; }

 private:
  evp_md_ctx_st* ctx_;
  std::uint64_t total_ = 0;
  bool finalized_ = false;
};

// The running total after adding `more` bytes to `total`; throws "digest size overflow" past
// kMaxDigestBytes. Exposed so the limit is testable without feeding 8 PiB.
std::uint64_t addDigestBytes(std::uint64_t total, std::uint64_t more);

// Lowercase hex SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

// Lowercase hex SHA-256 of the UTF-8 canonical JSON of `value` (json_writer.h).
std::string canonicalDigest(const boost::json::value& value);

}  // namespace bw::platform::js
