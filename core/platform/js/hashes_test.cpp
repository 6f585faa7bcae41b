/*
 * Checks the hashes by their properties rather than stored outputs: cyrb53's 53-bit range and its
 * dependence on the seed, that a fingerprint depends only on a row's canonical form (key order and
 * escape spelling don't matter), stableUuid's shape and determinism, and two FNV-1a values.
 */
#include "core/platform/js/hashes.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/platform/js/json_parse.h"
#include "core/platform/js/number_format.h"

namespace bw::platform::js {
namespace {

TEST(Hashes, Cyrb53StaysBelow2To53AndDependsOnSeed) {
  for (const std::u16string& text : {std::u16string(), std::u16string(u"a"),
                                     std::u16string(u"\U0001F600"), std::u16string(1000, u'x')}) {
    EXPECT_LT(cyrb53(text), std::uint64_t{1} << 53);
    EXPECT_NE(cyrb53(text, 0), cyrb53(text, 1));
  }
}

TEST(Hashes, FingerprintIsOverCanonicalJsonInUtf16) {
  const auto row = parseJson(R"({"title":"caf\u00e9","id":"1"})");
  EXPECT_EQ(rowFingerprint(row), toBase36(cyrb53(u"{\"id\":\"1\",\"title\":\"caf\u00e9\"}")));
  EXPECT_EQ(rowFingerprint(row), rowFingerprint(parseJson(R"({"id":"1","title":"café"})")));
  EXPECT_NE(rowFingerprint(row), rowFingerprint(parseJson(R"({"id":"1","title":"cafe"})")));
}

TEST(Hashes, StableUuidHasVersion4ShapeAndIsDeterministic) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 50; ++i) {
    const std::string key = "series-1:2024-01-" + std::to_string(i);
    const std::string id = stableUuid("series-override", key);
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    EXPECT_EQ(id, stableUuid("series-override", key));
    EXPECT_NE(id, stableUuid("series-occurrence", key));
  }
}

TEST(Hashes, Fnv1aKnownValues) {
  // Empty input leaves the offset basis unchanged.
  EXPECT_EQ(fnv1a32(u""), 2166136261u);
  EXPECT_EQ(fnv1a32(u"a"), 0xe40c292cu);  // Published FNV-1a 32 of "a".
}

}  // namespace
}  // namespace bw::platform::js
