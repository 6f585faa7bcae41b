#include "core/platform/js/json_parse.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/platform/js/hashes.h"
#include "core/platform/js/json_writer.h"
#include "core/platform/js/utf.h"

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
       {"", "{", "[1,]", "{\"a\":1} x", "nul", "\"\xFF\"", "01",
        // Raw surrogate bytes are not UTF-8; only an escape may carry a lone surrogate.
        "\"\xED\xA0\x80\"", "[\"\\ud800\", \"\xED\xA0\x80\"]",
        // A lone surrogate escape does not excuse a broken string.
        "\"\\ud800", "\"\\ud800\\x\""}) {
    try {
      parseJson(text);
      ADD_FAILURE() << "accepted " << testing::PrintToString(std::string(text));
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind("invalid JSON: ", 0), 0u) << e.what();
    }
  }
}

// Escaped lone surrogates, as JSON.stringify writes strings holding them. The texts, their
// canonical form and the fingerprints are what a JavaScript client computes (Node 20):
// JSON.stringify(JSON.parse(text)) === text, and cyrb53 over the canonical JSON.
struct LoneSurrogateCase {
  const char* name;
  const char* text;
  std::u16string units;  // the title (or key) as JavaScript holds it
  const char* canonical;
  const char* fingerprint;
};

class JsonParseLoneSurrogate : public ::testing::TestWithParam<LoneSurrogateCase> {};

TEST_P(JsonParseLoneSurrogate, KeepsTheCodeUnitAndWritesTheSameTextBack) {
  const LoneSurrogateCase& c = GetParam();
  const boost::json::value v = parseJson(c.text);
  EXPECT_EQ(jsonStringify(v), c.text);
  EXPECT_EQ(canonicalJson(v), c.canonical);
  EXPECT_EQ(rowFingerprint(v), c.fingerprint);
  // The code units are the JavaScript string's: the title, or in the last case the key.
  const boost::json::object& row = v.as_object();
  const boost::json::value* title = row.if_contains("title");
  std::u16string held =
      title != nullptr ? utf8ToUtf16(title->as_string()) : utf8ToUtf16(row.begin()->key());
  EXPECT_EQ(held, c.units);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, JsonParseLoneSurrogate,
    ::testing::Values(LoneSurrogateCase{"HighInText", R"({"id":"1","title":"a\ud800b"})",
                                        (std::u16string{u'a', 0xD800, u'b'}),
                                        R"({"id":"1","title":"a\ud800b"})", "19kggb8rgrf"},
                      LoneSurrogateCase{"LowAlone", R"({"id":"2","title":"\udfff"})",
                                        std::u16string(1, char16_t(0xDFFF)),
                                        R"({"id":"2","title":"\udfff"})", "aocmhvyskm"},
                      // A pair followed by a lone high surrogate: the pair is one character.
                      LoneSurrogateCase{
                          "AfterAPair", "{\"id\":\"3\",\"title\":\"\xF0\x9F\x98\x80\\ud83d\"}",
                          u"\U0001F600\xD83D",
                          "{\"id\":\"3\",\"title\":\"\xF0\x9F\x98\x80\\ud83d\"}", "199k7f7fy7x"},
                      // In a key; sorted by UTF-16 code units, after "id".
                      LoneSurrogateCase{"InAKey", R"({"\udc00k":"x","id":"4"})", u"\xDC00k",
                                        R"({"id":"4","\udc00k":"x"})", "10n9er1trf9"}),
    [](const ::testing::TestParamInfo<LoneSurrogateCase>& info) { return info.param.name; });

TEST(JsonParse, EscapesOfLoneSurrogatesReadInAnyCaseAndPairsStayOneCharacter) {
  EXPECT_EQ(jsonStringify(parseJson(R"("\uD800")")), R"("\ud800")");
  EXPECT_EQ(parseJson(R"("\uD800")").as_string(), "\xED\xA0\x80");
  EXPECT_EQ(parseJson(R"("\ud800\udc00")").as_string(), "\xF0\x90\x80\x80");
  // Two high surrogates, then a low one: the first is lone, the second pairs.
  EXPECT_EQ(utf8ToUtf16(parseJson(R"("\ud800\ud801\udc00x")").as_string()),
            (std::u16string{0xD800, 0xD801, 0xDC00, u'x'}));
  // An escaped backslash before "ud800" is no escape; other escapes stay as they were.
  EXPECT_EQ(parseJson(R"(["\\ud800","\n\u00e9","\udc00"])"),
            (boost::json::array{"\\ud800", "\n\xC3\xA9", "\xED\xB0\x80"}));
}

}  // namespace
}  // namespace bw::platform::js
