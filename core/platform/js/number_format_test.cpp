/*
 * Checks numberToString and jsonNumber against JavaScript output, including the edges of exponent
 * notation, and toBase36 against Number.prototype.toString(36).
 */
#include "core/platform/js/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace bw::platform::js {
namespace {

struct NumberCase {
  double value;
  const char* text;
};

TEST(NumberFormat, UsesJavaScriptDigitsAndExponentThresholds) {
  // 1e21 is the first value in exponent form and 999999999999999900000 the last plain one below
  // it; 0.000001 stays plain while 1e-7 does not.
  const NumberCase cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"},
      {123e-20, "1.23e-18"},
      {5e-324, "5e-324"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {123.456, "123.456"},
      {-42.0, "-42"},
  };
  // Every case is finite, so both functions must agree.
  for (const auto& c : cases) {
    EXPECT_EQ(numberToString(c.value), c.text);
    EXPECT_EQ(jsonNumber(c.value), c.text);
  }
}

TEST(NumberFormat, NonFiniteNumbersAreWordsOrNullInJson) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(numberToString(std::nan("")), "NaN");
  EXPECT_EQ(numberToString(inf), "Infinity");
  EXPECT_EQ(numberToString(-inf), "-Infinity");
  EXPECT_EQ(jsonNumber(std::nan("")), "null");
  EXPECT_EQ(jsonNumber(-inf), "null");
}

TEST(NumberFormat, Base36MatchesNumberToString36) {
  EXPECT_EQ(toBase36(0), "0");
  EXPECT_EQ(toBase36(35), "z");
  EXPECT_EQ(toBase36(36), "10");
  // 2^53 - 1 is the largest value toBase36 accepts.
  EXPECT_EQ(toBase36((std::uint64_t{1} << 53) - 1), "2gosa7pa2gv");
}

}  // namespace
}  // namespace bw::platform::js
