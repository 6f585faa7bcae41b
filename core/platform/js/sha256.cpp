/*
 * Wraps an OpenSSL EVP digest context for SHA-256: the constructor initialises it, update feeds
 * bytes after checking the running total, and hexDigest finishes and hex-encodes the result. The
 * free functions run one Sha256 over a whole string, and canonicalDigest runs one over
 * canonicalJson of a value.
 */
#include "core/platform/js/sha256.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

#include "core/platform/js/json_writer.h"

namespace bw::platform::js {
namespace {

void check(int ok, const char* what) {
  if (ok != 1) throw std::runtime_error(what);
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) throw std::bad_alloc();
  if (EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    // No destructor runs when a constructor throws, so the context is freed here.
    EVP_MD_CTX_free(ctx_);
    throw std::runtime_error("SHA-256 is unavailable");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (finalized_) throw std::logic_error("digest already finalized");
  // The total is checked before hashing and stored only after the update succeeds, so a refused or
  // failed update leaves bytesSeen unchanged.
  const std::uint64_t total = addDigestBytes(total_, bytes.size());
  check(EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()), "SHA-256 update failed");
  total_ = total;
}

void Sha256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string Sha256::hexDigest() {
  if (finalized_) throw std::logic_error("digest already finalized");
  // Set before finalising, so the object is spent even when the final call fails.
  finalized_ = true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(ctx_, digest, &length), "SHA-256 final failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::uint64_t addDigestBytes(std::uint64_t total, std::uint64_t more) {
  if (more > kMaxDigestBytes || total > kMaxDigestBytes - more) {
    throw std::length_error("digest size overflow");
  }
  return total + more;
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hexDigest();
}

std::string canonicalDigest(const boost::json::value& value) {
  return sha256Hex(canonicalJson(value));
}

}  // namespace bw::platform::js
