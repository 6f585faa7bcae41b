/*
 * Checks mathRound, toIsoString and parseIsoString against fixed inputs: how halves round and
 * whether a zero keeps its sign, how years print at both ends of the time range, the exact text of
 * the range error, and that parsing accepts only one exact form. Each test is independent and
 * needs no input file.
 */
#include "core/platform/js/js_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace bw::platform::js {
namespace {

TEST(MathRound, RoundsHalvesUpAndKeepsTheSignOfZero) {
  // Halves round toward positive infinity, so -2.5 gives -2, not -3. A naive floor(x + 0.5) fails
  // on 0.49999999999999994, because adding 0.5 rounds to exactly 1. The last case is 2^52 - 0.5,
  // the largest range where doubles still hold halves.
  const std::pair<double, double> cases[] = {
      {2.5, 3},
      {-2.5, -2},
      {0.5, 1},
      {-0.5, -0.0},
      {-0.4, -0.0},
      {0.49999999999999994, 0},
      {1.5, 2},
      {-1.5, -1},
      {-1.6, -2},
      {1e300, 1e300},
      {4503599627370495.5, 4503599627370496},
  };
  for (const auto& [x, expected] : cases) {
    const double r = mathRound(x);
    EXPECT_EQ(r, expected) << x;
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is compared separately. This is what
    // requires -0.5 and -0.4 to give -0.
    EXPECT_EQ(std::signbit(r), std::signbit(expected)) << x;
  }
  EXPECT_TRUE(std::isnan(mathRound(std::nan(""))));
  EXPECT_TRUE(std::signbit(mathRound(-0.0)));
}

TEST(IsoString, WritesFourOrSignedSixDigitYears) {
  EXPECT_EQ(toIsoString(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(toIsoString(-1), "1969-12-31T23:59:59.999Z");
  // Fractional times are cut toward zero: 1.9 becomes 1 ms and -1.9 becomes -1 ms. So both land on
  // the same side of the epoch as their input.
  EXPECT_EQ(toIsoString(1.9), "1970-01-01T00:00:00.001Z");
  EXPECT_EQ(toIsoString(-1.9), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(toIsoString(951782400000), "2000-02-29T00:00:00.000Z");
  // Years outside 0 to 9999 take an explicit sign and six digits, so year 10000 is "+010000" and
  // year -1 is "-000001".
  EXPECT_EQ(toIsoString(253402300800000), "+010000-01-01T00:00:00.000Z");
  EXPECT_EQ(toIsoString(-62198755200000), "-000001-01-01T00:00:00.000Z");
  EXPECT_EQ(toIsoString(-8.64e15), "-271821-04-20T00:00:00.000Z");
}

TEST(IsoString, RefusesTimesOutsideTheDateRange) {
  for (double t :
       {8.64e15 + 1, -8.64e15 - 1, std::numeric_limits<double>::infinity(), std::nan("")}) {
    try {
      toIsoString(t);
      ADD_FAILURE() << t;
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "Invalid time value");
    }
  }
}

TEST(IsoString, ParsesOnlyTheExactForm) {
  EXPECT_EQ(parseIsoString("2024-02-29T23:59:59.999Z"), 1709251199999);
  EXPECT_EQ(parseIsoString("-000001-12-31T23:59:59.999Z"), -62167219200001);
  EXPECT_EQ(parseIsoString("+275760-09-13T00:00:00.000Z"), 8640000000000000);
  // Refused forms include a year written "-000000", hour 24, a second of 60, missing milliseconds,
  // any offset other than "Z", a space for "T", trailing text and unpadded fields.
  for (const char* text :
       {"", "2024-02-30T00:00:00.000Z", "2023-02-29T00:00:00.000Z", "2024-13-01T00:00:00.000Z",
        "2024-00-01T00:00:00.000Z", "2024-01-01T24:00:00.000Z", "2024-01-01T00:60:00.000Z",
        "2024-01-01T00:00:60.000Z", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00.000",
        "2024-01-01T00:00:00.000+00:00", "2024-01-01 00:00:00.000Z", "-000000-01-01T00:00:00.000Z",
        "+275760-09-13T00:00:00.001Z", "2024-01-01T00:00:00.000Zx", "20240-01-01T00:00:00.000Z",
        "2024-1-01T00:00:00.000Z"}) {
    EXPECT_EQ(parseIsoString(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace bw::platform::js
