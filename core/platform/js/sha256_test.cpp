/*
 * Checks a known digest, chunked against one-shot input, the spent state after hexDigest, the
 * byte-count limit through addDigestBytes, and that canonicalDigest ignores member order but not
 * array order.
 */
#include "core/platform/js/sha256.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <stdexcept>

#include "core/platform/js/json_parse.h"

namespace bw::platform::js {
namespace {

// Lowercase hex SHA-256 of "abc", as the first test checks through sha256Hex.
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256, ChunkedUpdatesEqualOneShot) {
  Sha256 hash;
  hash.update("a");
  // An empty chunk changes neither the digest nor the count.
  hash.update("");
  const std::uint8_t bc[] = {'b', 'c'};
  hash.update(std::span<const std::uint8_t>(bc));
  EXPECT_EQ(hash.bytesSeen(), 3u);
  EXPECT_EQ(hash.hexDigest(), kAbc);
  EXPECT_EQ(sha256Hex("abc"), kAbc);
}

TEST(Sha256, IsSpentAfterTheDigest) {
  Sha256 hash;
  hash.update("abc");
  hash.hexDigest();
  try {
    hash.hexDigest();
    ADD_FAILURE() << "second digest accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "digest already finalized");
  }
  try {
    hash.update("more");
    ADD_FAILURE() << "update after digest accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "digest already finalized");
  }
}

TEST(Sha256, RefusesMoreThanASafeIntegerOfBytes) {
  EXPECT_EQ(addDigestBytes(kMaxDigestBytes - 10, 10), kMaxDigestBytes);
  EXPECT_EQ(addDigestBytes(0, kMaxDigestBytes), kMaxDigestBytes);
  // Each pair would pass kMaxDigestBytes; addDigestBytes tests more on its own first, so more =
  // UINT64_MAX is refused without computing kMaxDigestBytes - more, which would wrap.
  for (const auto& [total, more] : {std::pair<std::uint64_t, std::uint64_t>{kMaxDigestBytes, 1},
                                    {1, kMaxDigestBytes},
                                    {0, UINT64_MAX},
                                    {UINT64_MAX, 0}}) {
    try {
      addDigestBytes(total, more);
      ADD_FAILURE() << total << " + " << more << " accepted";
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), "digest size overflow");
    }
  }
}

TEST(Sha256, CanonicalDigestIgnoresMemberOrder) {
  const auto a = parseJson(R"({"b":[1,{"y":2,"x":1}],"a":"t"})");
  const auto b = parseJson(R"({"a":"t","b":[1,{"x":1,"y":2}]})");
  const auto c = parseJson(R"({"a":"t","b":[{"x":1,"y":2},1]})");
  EXPECT_EQ(canonicalDigest(a), canonicalDigest(b));
  EXPECT_NE(canonicalDigest(a), canonicalDigest(c));  // Array order counts.
  // The digest equals sha256Hex of the sorted text without white space, so canonicalDigest hashes
  // exactly canonicalJson's output.
  EXPECT_EQ(canonicalDigest(a), sha256Hex(R"({"a":"t","b":[1,{"x":1,"y":2}]})"));
}

}  // namespace
}  // namespace bw::platform::js
