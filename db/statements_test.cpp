#include "db/statements.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/json.hpp>
#include <memory>
#include <stdexcept>

namespace bw::db {
namespace {

namespace json = boost::json;

class DbStatementTest : public ::testing::Test {
 protected:
  DbStatementTest() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    db_.reset(db);
  }
  sqlite3* db() { return db_.get(); }

  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db_{nullptr, &sqlite3_close};
};

TEST_F(DbStatementTest, TextWithoutAStatementDoesNothing) {
  for (const char* sql : {"", "   ", "-- only a comment", "/* c */ ;"}) {
    Statement statement = Statement::prepareFirst(db(), sql);
    EXPECT_TRUE(statement.readOnly()) << sql;
    EXPECT_EQ(statement.readAll(), json::array()) << sql;
    EXPECT_EQ(statement.execute(), 0) << sql;
    try {
      statement.bind(json::array{1});
      FAIL() << sql;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Wrong number of parameters passed to query. Got 1, needed 0");
    }
  }
}

TEST_F(DbStatementTest, ChangesCountOnlyThisStatement) {
  // SQLite reports the count of the connection's latest INSERT, UPDATE or DELETE; the service
  // runs one such statement per fresh connection, so a schema statement answers 0.
  Statement create = Statement::prepareFirst(db(), "CREATE TABLE t(a)");
  EXPECT_EQ(create.execute(), 0);
  executeBatch(db(), "INSERT INTO t VALUES (1), (2), (3);");
  Statement update = Statement::prepareFirst(db(), "UPDATE t SET a = 0 WHERE a >= ?");
  update.bind(json::array{2});
  EXPECT_EQ(update.execute(), 2);
}

TEST_F(DbStatementTest, BatchStepsEachStatementOnceAndDiscardsRows) {
  executeBatch(db(), "CREATE TABLE t(a);");
  // The SELECT yields a row that is dropped; the statements around it still run.
  executeBatch(db(), "INSERT INTO t VALUES (1); SELECT a FROM t; INSERT INTO t VALUES (2)");
  Statement count = Statement::prepareFirst(db(), "SELECT count(*) AS n FROM t");
  EXPECT_EQ(count.readAll(), json::parse(R"([{"n":2}])"));
}

TEST(DbSqlLengthTest, TextsLongerThanTheLimitAreRefused) {
  EXPECT_NO_THROW(checkSqlLength(kMaxSqlBytes));
  EXPECT_THROW(checkSqlLength(kMaxSqlBytes + 1), std::runtime_error);
}

}  // namespace
}  // namespace bw::db
