/*
 * Checks the JSON and SQLite value mapping against a real in-memory SQLite database. Bound
 * parameters are inspected with typeof() and read back through columnValue. Column expressions are
 * converted directly, and canonicalJson and toValidUtf8 are tested as plain functions. Each table
 * of cases is a parameterized suite, so adding a row adds a test. Memory opens a fresh connection
 * for each test, and its query prepares the SQL, binds ?1 and steps to the first row before
 * handing over the statement.
 */
#include "db/values.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/json.hpp>
#include <memory>

namespace bw::db {
namespace {

namespace json = boost::json;

// An in-memory connection with one prepared statement, enough to see what a bound value
// becomes inside SQLite and what a column value becomes in JSON.
class Memory {
 public:
  // EXPECT is used because gtest's fatal ASSERT cannot return from a constructor. Whatever handle
  // sqlite3_open set is still handed to sqlite3_close.
  Memory() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    db_.reset(db);
  }
  // Binds `value` to ?1 of `sql`, steps to the first row and hands the statement to `read`.
  template <typename Read>
  void query(const char* sql, const json::value* value, Read read) {
    sqlite3_stmt* raw = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_.get());
    // The unique_ptr finalizes the statement even when a later ASSERT returns early from query.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
    // A null value means the SQL has no parameter to bind, as in the column tests.
    if (value != nullptr) {
      ASSERT_EQ(bindValue(raw, 1, *value), SQLITE_OK);
    }
    // Each case reads only the first row, so the statement is never stepped further.
    ASSERT_EQ(sqlite3_step(raw), SQLITE_ROW);
    read(raw);
  }

 private:
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db_{nullptr, &sqlite3_close};
};

struct BindCase {
  const char* json;      // the parameter, as the pages send it
  const char* type;      // typeof() inside SQLite
  const char* readBack;  // the same value read back as JSON
};

class DbBindTest : public ::testing::TestWithParam<BindCase> {};

TEST_P(DbBindTest, JsonParameterBecomesSqliteValue) {
  const BindCase& c = GetParam();
  json::value value = json::parse(c.json);
  Memory memory;
  // Column 0 shows the storage class SQLite chose for the bound value. Column 1 reads the same
  // value back through columnValue.
  memory.query("SELECT typeof(?1), ?1", &value, [&](sqlite3_stmt* statement) {
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), c.type);
    EXPECT_EQ(columnValue(statement, 1), json::parse(c.readBack)) << c.json;
  });
}

// 9223372036854775808 parses as a uint64 above INT64_MAX, so bindValue binds it as REAL.
// -9223372036854775809 fits neither integer type, so it parses as a double and is also bound as
// REAL. 1e2 and 2.0 parse as doubles and stay REAL. Arrays and objects come back as canonical text
// with their keys sorted.
INSTANTIATE_TEST_SUITE_P(
    Values, DbBindTest,
    ::testing::Values(BindCase{"null", "null", "null"}, BindCase{"true", "integer", "1"},
                      BindCase{"false", "integer", "0"}, BindCase{"0", "integer", "0"},
                      BindCase{"-42", "integer", "-42"},
                      BindCase{"9223372036854775807", "integer", "9223372036854775807"},
                      BindCase{"-9223372036854775808", "integer", "-9223372036854775808"},
                      BindCase{"9223372036854775808", "real", "9.223372036854775808e18"},
                      BindCase{"18446744073709551615", "real", "1.8446744073709552e19"},
                      BindCase{"-9223372036854775809", "real", "-9.223372036854775808e18"},
                      BindCase{"1.5", "real", "1.5"}, BindCase{"1e2", "real", "100.0"},
                      BindCase{"2.0", "real", "2.0"}, BindCase{R"("")", "text", R"("")"},
                      BindCase{R"("h\u00e9llo")", "text", R"("h\u00e9llo")"},
                      BindCase{R"([3,1,{"b":1,"a":2}])", "text", R"("[3,1,{\"a\":2,\"b\":1}]")"},
                      BindCase{R"({"z": {"y": [true, null], "x": "q"}, "a": -1})", "text",
                               R"("{\"a\":-1,\"z\":{\"x\":\"q\",\"y\":[true,null]}}")"}));

struct CanonicalCase {
  json::value value;
  const char* text;
};

class DbCanonicalJsonTest : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(DbCanonicalJsonTest, CompactWithKeysInByteOrder) {
  EXPECT_EQ(canonicalJson(GetParam().value), GetParam().text);
}

// Covers key byte order and escaping, where the slash stays unescaped. It also covers to_chars
// exponent forms such as 1e-07 and -1e+300, an integer that fits only uint64, infinity, and
// objects sorted at every level of nesting.
INSTANTIATE_TEST_SUITE_P(
    Values, DbCanonicalJsonTest,
    ::testing::Values(
        // Byte order: "B" (0x42) before "_" (0x5F) before "a" (0x61) before "é" (0xC3 0xA9);
        // "10" before "9" (no numeric ordering of index-like keys).
        CanonicalCase{json::parse(R"({"a":1,"\u00e9":2,"B":3,"_":4,"9":5,"10":6})"),
                      R"({"10":6,"9":5,"B":3,"_":4,"a":1,"é":2})"},
        CanonicalCase{json::parse(R"({"k":"q\"\\\n\t\u0001/"})"), R"({"k":"q\"\\\n\t\u0001/"})"},
        CanonicalCase{json::parse(R"([0.5,-1e300,1e-7,12345678901234567890,-3,[]])"),
                      R"([0.5,-1e+300,1e-07,12345678901234567890,-3,[]])"},
        CanonicalCase{json::value(std::numeric_limits<double>::infinity()), "null"},
        CanonicalCase{json::parse(R"({"b":{"d":[{"f":1,"e":2}],"c":null},"a":{}})"),
                      R"({"a":{},"b":{"c":null,"d":[{"e":2,"f":1}]}})"}));

struct ColumnCase {
  const char* expression;  // an SQL expression producing the value
  const char* json;        // what the pages receive
};

class DbColumnTest : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(DbColumnTest, SqliteValueBecomesJson) {
  const ColumnCase& c = GetParam();
  Memory memory;
  std::string sql = std::string("SELECT ") + c.expression;
  memory.query(sql.c_str(), nullptr, [&](sqlite3_stmt* statement) {
    EXPECT_EQ(columnValue(statement, 0), json::parse(c.json)) << c.expression;
  });
}

// 9e999 overflows to infinity in SQLite and comes out as null. Casting a blob to TEXT passes its
// bytes through unchecked, so ill-formed bytes reach toValidUtf8. X'' and zeroblob(3) show an
// empty blob and a zero-filled one.
INSTANTIATE_TEST_SUITE_P(
    Values, DbColumnTest,
    ::testing::Values(ColumnCase{"NULL", "null"}, ColumnCase{"42", "42"},
                      ColumnCase{"-9223372036854775808", "-9223372036854775808"},
                      ColumnCase{"1.25", "1.25"}, ColumnCase{"9e999", "null"},
                      ColumnCase{"-9e999", "null"}, ColumnCase{"'text'", R"("text")"},
                      ColumnCase{"'caf' || char(233)", R"("caf\u00e9")"},
                      ColumnCase{"CAST(X'61FF62' AS TEXT)", R"("a\ufffdb")"},
                      ColumnCase{"CAST(X'E282' AS TEXT)", R"("\ufffd")"},
                      ColumnCase{"X'00FF'", "[0,255]"}, ColumnCase{"X''", "[]"},
                      ColumnCase{"zeroblob(3)", "[0,0,0]"}));

// Checks the kind of each result, not only its value. An INTEGER column must come back as int64
// and a REAL column as double, even though both hold 3.
TEST(DbColumnTest, IntegerStaysInt64AndRealStaysDouble) {
  Memory memory;
  memory.query("SELECT 3, 3.0", nullptr, [](sqlite3_stmt* statement) {
    EXPECT_TRUE(columnValue(statement, 0).is_int64());
    EXPECT_TRUE(columnValue(statement, 1).is_double());
  });
}

struct Utf8Case {
  std::string input;
  std::string output;
};

class DbUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(DbUtf8Test, EachMaximalInvalidSubpartBecomesOneReplacement) {
  EXPECT_EQ(toValidUtf8(GetParam().input), GetParam().output);
}

// R matches kReplacement, the three bytes that toValidUtf8 inserts for each ill-formed subpart.
const std::string R = "\xEF\xBF\xBD";

// Traced through wellFormedLength: 0xC0 is not a permitted lead, so it makes one replacement and
// the continuation byte after it another. After 0xE0, the first continuation must be at least
// 0xA0, so 0x9F stops at k = 1; it and the last byte then become lone replacements, three in all.
// 0xF5 is refused as a lead outright.
INSTANTIATE_TEST_SUITE_P(
    Values, DbUtf8Test,
    ::testing::Values(Utf8Case{"", ""}, Utf8Case{"plain", "plain"},
                      Utf8Case{std::string("a\0b", 3), std::string("a\0b", 3)},
                      Utf8Case{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
                               "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
                      Utf8Case{"\xFF", R}, Utf8Case{"a\x80\x80z", "a" + R + R + "z"},
                      Utf8Case{"\xC3", R},      // truncated at the end
                      Utf8Case{"\xE2\x82", R},  // truncated 3-byte form: one replacement
                      Utf8Case{"\xE2\x82"
                               "A",
                               R + "A"},                    // the offending byte is read again
                      Utf8Case{"\xF0\x9F\x98", R},          // truncated 4-byte form
                      Utf8Case{"\xC0\xAF", R + R},          // overlong lead bytes are never valid
                      Utf8Case{"\xE0\x9F\x80", R + R + R},  // overlong 3-byte form
                      Utf8Case{"\xED\xA0\x80", R + R + R},  // surrogate
                      Utf8Case{"\xF0\x80\x80\x80", R + R + R + R},  // overlong 4-byte form
                      Utf8Case{"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
                      Utf8Case{"\xF5\xBF", R + R}, Utf8Case{"\xC3\xA9\xC3", "\xC3\xA9" + R}));

}  // namespace
}  // namespace bw::db
