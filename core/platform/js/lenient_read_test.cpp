/*
 * Checks the lenient readers against one parsed row holding a field of every JSON kind, with two
 * traps: the text "3", which must not read as a number, and zero, which must not read as false.
 */
#include "core/platform/js/lenient_read.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/platform/js/json_parse.h"

namespace bw::platform::js {
namespace {

const boost::json::value kRow = parseJson(
    R"({"s":"text","n":2.5,"i":7,"big":18446744073709551615,"b":true,"a":[1],"o":{"k":1},
        "null":null,"numText":"3","zero":0})");

TEST(LenientRead, FieldsOfTheRightTypeReadAsThemselves) {
  EXPECT_EQ(readString(kRow, "s", "d"), "text");
  EXPECT_EQ(readNumber(kRow, "n", -1), 2.5);
  EXPECT_EQ(readNumber(kRow, "i", -1), 7);
  // 18446744073709551615 parses as uint64 and reads as the nearest double, 2^64.
  EXPECT_EQ(readNumber(kRow, "big", -1), 18446744073709551616.0);
  EXPECT_EQ(readNumber(kRow, "zero", -1), 0);
  EXPECT_TRUE(readBool(kRow, "b", false));
  EXPECT_EQ(readArray(kRow, "a"), (boost::json::array{1}));
  EXPECT_EQ(readObject(kRow, "o"), (boost::json::object{{"k", 1}}));
}

TEST(LenientRead, WrongTypeOrAbsentReadsAsTheDefault) {
  // Each loop lists every field of another kind, null and a missing key; each must give the
  // fallback.
  for (const char* key : {"n", "b", "a", "o", "null", "missing"}) {
    EXPECT_EQ(readString(kRow, key, "d"), "d") << key;
  }
  for (const char* key : {"s", "numText", "b", "a", "o", "null", "missing"}) {
    EXPECT_EQ(readNumber(kRow, key, -1), -1) << key;
  }
  // The fallback is true, so a zero wrongly read as a bool would show up as false.
  for (const char* key : {"s", "n", "zero", "a", "o", "null", "missing"}) {
    EXPECT_TRUE(readBool(kRow, key, true)) << key;
  }
  const boost::json::array fallbackArray{"x"};
  const boost::json::object fallbackObject{{"x", 1}};
  for (const char* key : {"s", "n", "b", "o", "null", "missing"}) {
    EXPECT_EQ(readArray(kRow, key, fallbackArray), fallbackArray) << key;
  }
  for (const char* key : {"s", "n", "b", "a", "null", "missing"}) {
    EXPECT_EQ(readObject(kRow, key, fallbackObject), fallbackObject) << key;
  }
}

// Null, a string and an array are not objects, so even key "0" of the array is not found.
TEST(LenientRead, RecordThatIsNotAnObjectReadsDefaults) {
  for (const boost::json::value& record : {boost::json::value(nullptr), boost::json::value("s"),
                                           boost::json::value(boost::json::array{1})}) {
    EXPECT_EQ(readString(record, "s", "d"), "d");
    EXPECT_EQ(readNumber(record, "0", 4), 4);
    EXPECT_EQ(findField(record, "s"), nullptr);
  }
}

}  // namespace
}  // namespace bw::platform::js
