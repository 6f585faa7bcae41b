#include "core/platform/js/utf.h"

#include <gtest/gtest.h>

namespace bw::platform::js {
namespace {

struct DecodeCase {
  std::string bytes;
  std::u16string units;
};

TEST(Utf, DecodesUtf8WtfSurrogatesAndIllFormedBytes) {
  const DecodeCase cases[] = {
      {"", u""},
      {"a\xC3\xA9", u"a\u00e9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      // A WTF-8 lone surrogate reads as that code unit.
      {"x\xED\xA0\x80y", std::u16string{u'x', 0xD800, u'y'}},
      {"\xED\xBF\xBF", std::u16string{0xDFFF}},
      // Two WTF-8 halves that pair up are the supplementary character.
      {"\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},
      // ED A0 without its last byte: one replacement, then the next byte.
      {"\xED\xA0z", u"\ufffdz"},
      // Truncated at the end of input.
      {"\xF0\x9F\x98", u"\ufffd"},
      // Overlong and out-of-range lead bytes: one replacement per byte.
      {"\xC0\xAF", u"\ufffd\ufffd"},
      {"\xF5\x80", u"\ufffd\ufffd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8ToUtf16(c.bytes), c.units) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf, EncodesPairsAsFourBytesAndLoneSurrogatesAsWtf8) {
  EXPECT_EQ(utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16ToUtf8(std::u16string{0xD83D}), "\xED\xA0\xBD");
  // A low surrogate before a high one is two lone surrogates, not a pair.
  EXPECT_EQ(utf16ToUtf8(std::u16string{0xDE00, 0xD83D}), "\xED\xB8\x80\xED\xA0\xBD");
  EXPECT_EQ(utf16ToUtf8(u"\u007f\u0080\u07ff\u0800\uffff"),
            "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF");
}

TEST(Utf, RoundTripsEveryCodeUnitSequence) {
  const std::u16string samples[] = {
      std::u16string{0xD800, 0xD800, 0xDC00, 0xDC00},
      std::u16string{0, 0x7F, 0x80, 0xFFFF, 0xDBFF, 0xDFFF},
      u"plain \U0010FFFF",
  };
  for (const auto& units : samples) EXPECT_EQ(utf8ToUtf16(utf16ToUtf8(units)), units);
}

}  // namespace
}  // namespace bw::platform::js
