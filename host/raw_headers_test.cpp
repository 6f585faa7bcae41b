/*
 * Table-driven tests pin the header helpers: percent decoding with its UTF-8 repair, replacement
 * of invalid UTF-8, unsigned index parsing, and the rule for when a header counts as present. Each
 * row compares the whole output and prints its input on a mismatch.
 */
#include "host/raw_headers.h"

#include <gtest/gtest.h>

namespace bw::host {
namespace {

// Only a sign followed by exactly two hex digits decodes, so in "%%41" the first sign stays and
// the second decodes together with its pair.
TEST(PercentDecode, DecodesHexPairsAndKeepsStrayPercents) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"%41", "A"},
      {"a%2Fb", "a/b"},
      {"%4", "%4"},         // one character after the sign
      {"%zz", "%zz"},       // not hexadecimal
      {"%", "%"},
      {"100%", "100%"},
      {"%%41", "%A"},
      {"%e2%82%ac", "\xE2\x82\xAC"},      // euro sign, lower-case hex
      {"%FF", "\xEF\xBF\xBD"},            // invalid UTF-8 becomes U+FFFD
      {"%C3", "\xEF\xBF\xBD"},            // truncated sequence
      {"caf%C3%A9.json", "caf\xC3\xA9.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in), c.out) << c.in;
}

// The count of replacements shows where each maximal invalid subpart ends: a truncated prefix
// collapses into one, while bytes that can never start or continue a valid sequence get one each.
TEST(ToValidUtf8, ReplacesEachMaximalInvalidSubpart) {
  EXPECT_EQ(toValidUtf8("\xE2\x82"), "\xEF\xBF\xBD");                  // one subpart
  EXPECT_EQ(toValidUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");      // overlong: two
  EXPECT_EQ(toValidUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(toValidUtf8("ok\xF0\x9F\x98\x80"), "ok\xF0\x9F\x98\x80");  // valid emoji kept
}

// The two 20-digit rows bracket overflow: the largest 64-bit value parses, and one more answers
// nullopt.
TEST(ParseIndex, AcceptsUnsignedDecimalOnly) {
  struct Case {
    std::string in;
    std::optional<std::uint64_t> out;
  } cases[] = {
      {"0", 0},
      {"+7", 7},
      {"0012", 12},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"1.0", std::nullopt},
      {" 1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIndex(c.in), c.out) << c.in;
}

// The case of the requested name is ignored, while a newline, non-ASCII bytes or DEL each make the
// header absent.
TEST(PresentHeader, RequiresVisibleAsciiOrTabs) {
  Headers headers{{"x-token", "abc"}, {"x-tab", "a\tb"}, {"x-nl", "a\nb"}, {"x-utf8", "caf\xC3\xA9"},
                  {"x-del", "a\x7f"}};
  EXPECT_EQ(presentHeader(headers, "X-Token"), "abc");
  EXPECT_EQ(presentHeader(headers, "x-tab"), "a\tb");
  EXPECT_EQ(presentHeader(headers, "x-nl"), std::nullopt);
  EXPECT_EQ(presentHeader(headers, "x-utf8"), std::nullopt);
  EXPECT_EQ(presentHeader(headers, "x-del"), std::nullopt);
  EXPECT_EQ(presentHeader(headers, "x-missing"), std::nullopt);
}

}  // namespace
}  // namespace bw::host
