/*
 * Checks the JSON writer against the text a JavaScript client produces: which keys count as array
 * indexes, the key order of canonicalJson and jsonStringify, number output and string escapes.
 * objectOf keeps members in the listed order, so the order tests can tell insertion order from
 * sorted order.
 */
#include "core/platform/js/json_writer.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>

namespace bw::platform::js {
namespace {

boost::json::value objectOf(std::initializer_list<std::pair<std::string, boost::json::value>> m) {
  boost::json::object o;
  for (const auto& [k, v] : m) o[k] = v;  // Insertion order as listed.
  return o;
}

// 4294967294 is the largest index; leading zeros, signs, fractions, exponents, spaces and the
// empty key make ordinary keys.
TEST(JsonWriter, ArrayIndexIsACanonicalIntegerBelow2To32Minus1) {
  const std::pair<const char*, bool> cases[] = {
      {"0", true},          {"9", true},           {"10", true},
      {"4294967294", true}, {"4294967295", false}, {"99999999999", false},
      {"01", false},        {"-1", false},         {"1.5", false},
      {"", false},          {"1e3", false},        {" 1", false},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(isArrayIndex(key), expected) << key;
  std::uint32_t index = 0;
  ASSERT_TRUE(isArrayIndex("4294967294", &index));
  EXPECT_EQ(index, 4294967294u);
}

TEST(JsonWriter, CanonicalOrderPutsIndexesFirstThenUtf16Order) {
  const auto value = objectOf({{"a", 1},
                               {"\xEE\x80\x80", 2},      // U+E000
                               {"\xF0\x9F\x98\x80", 3},  // U+1F600: UTF-16 D83D sorts first
                               {"4294967295", 4},
                               {"10", 5},
                               {"9", 6},
                               {"01", 7}});
  // 9 and 10 are indexes and sort numerically; 01 and 4294967295 are not, so they join the other
  // keys in UTF-16 order, where digits precede letters.
  EXPECT_EQ(canonicalJson(value),
            "{\"9\":6,\"10\":5,\"01\":7,\"4294967295\":4,\"a\":1,"
            "\"\xF0\x9F\x98\x80\":3,\"\xEE\x80\x80\":2}");
  EXPECT_TRUE(canonicalKeyLess("\xF0\x9F\x98\x80", "\xEF\xBF\xBD"));
  // Indexes compare as numbers, not text, so 9 precedes 10 although '1' < '9'.
  EXPECT_TRUE(canonicalKeyLess("9", "10"));
  EXPECT_FALSE(canonicalKeyLess("10", "9"));
}

// Objects nested inside arrays are sorted too, while array elements keep their positions.
TEST(JsonWriter, CanonicalSortsAtEveryDepthAndKeepsArrayOrder) {
  const boost::json::value value =
      objectOf({{"z", boost::json::array{objectOf({{"b", 1}, {"a", 2}}), 3, nullptr}},
                {"a", objectOf({{"y", true}, {"x", objectOf({{"2", "two"}, {"1", "one"}})}})}});
  EXPECT_EQ(canonicalJson(value),
            R"({"a":{"x":{"1":"one","2":"two"},"y":true},"z":[{"a":2,"b":1},3,null]})");
}

// Index keys 2 and 10 move to the front in numeric order; b stays before a as inserted.
TEST(JsonWriter, StringifyKeepsInsertionOrderAfterIndexes) {
  const auto value = objectOf({{"b", 1}, {"10", 2}, {"a", 3}, {"2", 4}});
  EXPECT_EQ(jsonStringify(value), R"({"2":4,"10":2,"b":1,"a":3})");
}

// 2^53 + 1 rounds to 2^53, UINT64_MAX becomes 2^64 in JavaScript's shortest digits, -0 prints 0
// and an infinity is null.
TEST(JsonWriter, EveryNumberIsTheDoubleItConvertsTo) {
  EXPECT_EQ(jsonStringify(boost::json::value(std::int64_t{9007199254740993})), "9007199254740992");
  EXPECT_EQ(jsonStringify(boost::json::value(UINT64_MAX)), "18446744073709552000");
  EXPECT_EQ(jsonStringify(boost::json::value(-0.0)), "0");
  EXPECT_EQ(jsonStringify(boost::json::value(1e21)), "1e+21");
  EXPECT_EQ(jsonStringify(boost::json::array{std::numeric_limits<double>::infinity()}), "[null]");
}

TEST(JsonWriter, EscapesLikeJsonStringify) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},  // U+2028 stays raw
      {"a\xED\xA0\x80"
       "b",
       R"("a\ud800b")"},                                     // lone high surrogate
      {"\xED\xBF\xBF", R"("\udfff")"},                       // lone low surrogate
      {"\xED\xA0\xBD\xED\xB8\x80", "\"\xF0\x9F\x98\x80\""},  // paired halves: one emoji
      {"\xFF"
       "ok",
       "\"\xEF\xBF\xBDok\""},  // invalid byte: U+FFFD
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(jsonString(input), expected) << testing::PrintToString(input);
  }
}

}  // namespace
}  // namespace bw::platform::js
