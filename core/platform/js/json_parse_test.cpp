#include "core/platform/js/json_parse.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/platform/js/json_writer.h"

namespace bw::platform::js {
namespace {

TEST(JsonParse, RoundsEveryDecimalToTheNearestDouble) {
  // Texts that the stock Boost.JSON parser reads one unit off.
  for (const char* text : {"1.3927926388013963e-143", "1.8088101387491814e-140",
                           "5.409760742964738e+124", "-2.128409656321987e-239"}) {
    double expected = 0;
    std::from_chars(text, text + std::strlen(text), expected);
    const boost::json::value v = parseJson(text);
    ASSERT_TRUE(v.is_double()) << text;
    EXPECT_EQ(v.get_double(), expected) << text;
    EXPECT_EQ(jsonStringify(v), text);
  }
}

TEST(JsonParse, KeepsJavaScriptNumberEdgeCases) {
  const boost::json::value negativeZero = parseJson("-0");
  ASSERT_TRUE(negativeZero.is_double());
  EXPECT_TRUE(std::signbit(negativeZero.get_double()));
  EXPECT_EQ(parseJson("9007199254740993").as_int64(), 9007199254740993);
  EXPECT_EQ(parseJson("18446744073709551615").as_uint64(), UINT64_MAX);
  EXPECT_EQ(parseJson("1e400").as_double(), HUGE_VAL);
  EXPECT_EQ(parseJson("-1e400").as_double(), -HUGE_VAL);
  const boost::json::value tiny = parseJson("-1e-400");
  EXPECT_EQ(tiny.as_double(), 0.0);
  EXPECT_TRUE(std::signbit(tiny.as_double()));
  EXPECT_EQ(parseJson("123456789012345678901234567890").as_double(), 1.2345678901234568e29);
}

TEST(JsonParse, RepeatedKeyKeepsFirstPositionAndLastValue) {
  EXPECT_EQ(jsonStringify(parseJson(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
}

TEST(JsonParse, BuildsNestedValuesInOrder) {
  const std::string text = R"({"z":[1,{"y":"\u00e9\ud83d\ude00","x":[]}],"a":{"k":null,"t":true}})";
  EXPECT_EQ(
      jsonStringify(parseJson(text)),
      "{\"z\":[1,{\"y\":\"\xC3\xA9\xF0\x9F\x98\x80\",\"x\":[]}],\"a\":{\"k\":null,\"t\":true}}");
  std::string deep(300, '[');
  deep += std::string(300, ']');
  EXPECT_EQ(jsonStringify(parseJson(deep)), deep);
}

TEST(JsonParse, RefusesWhatIsNotOneJsonValue) {
  for (const char* text :
       {"", "{", "[1,]", "{\"a\":1} x", "nul", "\"\\ud800\"", "\"\xFF\"", "01"}) {
    try {
      parseJson(text);
      ADD_FAILURE() << "accepted " << testing::PrintToString(std::string(text));
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind("invalid JSON: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace bw::platform::js
