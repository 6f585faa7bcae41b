/*
 * Checks the UUID shape and the spread of its variant digit, the length of random byte buffers,
 * and the JSON form of Error.
 */
#include "core/platform/crypto.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <regex>
#include <set>

#include "core/platform/error.h"

namespace bw::platform {
namespace {

TEST(Crypto, RandomUuidsAreLowercaseVersion4WithTheRfcVariant) {
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 500; ++i) {
    std::string id = randomUuidV4();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    // Index 19 is the first digit of the fourth group (8+1+4+1+4+1), which holds the variant bits.
    variants.insert(id[19]);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 500u);
  EXPECT_GT(variants.size(), 1u) << "the variant nibble keeps its two random bits";
}

TEST(Crypto, SecureRandomBytesHaveTheAskedLength) {
  EXPECT_TRUE(secureRandomBytes(0).empty());
  auto a = secureRandomBytes(32), b = secureRandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two separate 32-byte draws are expected to differ.
  EXPECT_NE(a, b);
}

TEST(Error, CarriesMessageReasonAndDetailForTheBridge) {
  Error plain("just text");
  // reason and detail are left out of the JSON when not given; with them, the object holds
  // message, reason and detail in that order.
  EXPECT_EQ(boost::json::serialize(plain.toJson()), R"({"message":"just text"})");
  Error full("full", "storage_full", boost::json::object{{"code", 13}});
  EXPECT_STREQ(full.what(), "full");
  EXPECT_EQ(boost::json::serialize(full.toJson()),
            R"({"message":"full","reason":"storage_full","detail":{"code":13}})");
}

}  // namespace
}  // namespace bw::platform
