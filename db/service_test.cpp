/*
 * Drives DatabaseService end to end on a scratch data folder and checks results and exact failure
 * texts. The checks cover file creation, the WAL and foreign-key settings, argument counts and
 * binding, row shape, run's refusal of rows, batch and transaction rollback, the read-only path
 * and the busy timeout. The fixture's all() and failure() helpers route queries through the
 * service and turn a thrown runtime_error into its text.
 */
#include "db/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "db/connection.h"
#include "db/test_folder.h"

namespace bw::db {
namespace {

namespace json = boost::json;
using testing::TestFolder;

// The service on a fresh data folder, with helpers that read the files from outside it.
class DbServiceTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return tmp_.path() / "sqlite"; }
  // Spells out the "zov_" naming independently of paths.cpp, so the tests confirm where the file
  // really lands.
  std::filesystem::path databasePath(const std::string& id) const {
    return folder() / ("zov_" + id + ".db");
  }

  // The failure text of `call`, or a marker when it did not fail.
  static std::string failure(const std::function<void()>& call) {
    // Only runtime_error is caught; any other exception escapes and fails the test.
    try {
      call();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "<no failure>";
  }

  json::value all(const std::string& sql, json::array args = {}) {
    return service_.all("u1", sql, args);
  }

  TestFolder tmp_;
  // tmp_ is declared before service_, so the folder exists before the service and outlives it. The
  // resolver answers the folder on every call.
  DatabaseService service_{[this] { return tmp_.path(); }};
};

// all() uses the writing path, so even a read on a new id leaves a database file behind.
TEST_F(DbServiceTest, AllOnNewIdCreatesTheFileAndAnswersEmptyRows) {
  EXPECT_EQ(service_.all("fresh", "SELECT * FROM sqlite_master", {}), json::array());
  EXPECT_TRUE(std::filesystem::is_regular_file(databasePath("fresh")));
}

TEST_F(DbServiceTest, DatabaseIsInWalModeWithForeignKeysEnforced) {
  service_.exec("u1",
                "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
                "CREATE TABLE child(p INTEGER REFERENCES parent(id));");
  // foreign_keys is a per-connection setting, so reading 1 here shows that openForWriting set it
  // on this fresh connection.
  EXPECT_EQ(all("PRAGMA foreign_keys"), json::parse(R"j([{"foreign_keys":1}])j"));
  EXPECT_EQ(failure([&] { service_.run("u1", "INSERT INTO child VALUES (7)", {}); }),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(all("SELECT count(*) AS n FROM child"), json::parse(R"j([{"n":0}])j"));

  // The journal mode is stored in the file: a plain outside connection sees it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(databasePath("u1").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

struct ParameterCase {
  const char* sql;
  const char* args;
  const char* error;  // empty: runs
};

class DbParameterCountTest : public DbServiceTest,
                             public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(DbParameterCountTest, ArgsMustMatchTheParameters) {
  const ParameterCase& c = GetParam();
  service_.exec("u1", "CREATE TABLE t(a, b)");
  // The insert runs through run() with the case's arguments, and the row count is read back
  // through all() afterwards.
  std::string got = failure([&] { service_.run("u1", c.sql, json::parse(c.args).as_array()); });
  json::value count = all("SELECT count(*) AS n FROM t").as_array()[0].at("n");
  // Empty expected text means success and one inserted row. Otherwise nothing may have been
  // inserted.
  if (*c.error == '\0') {
    EXPECT_EQ(got, "<no failure>");
    EXPECT_EQ(count, 1);
  } else {
    EXPECT_EQ(got, c.error);
    EXPECT_EQ(count, 0);  // nothing ran
  }
}

// The cases cover too many, too few and unexpected arguments. They also show that named and
// numbered parameters accept an array when the counts match.
INSTANTIATE_TEST_SUITE_P(
    Cases, DbParameterCountTest,
    ::testing::Values(ParameterCase{"INSERT INTO t(a) VALUES (?)", "[1, 2]",
                                    "Wrong number of parameters passed to query. Got 2, needed 1"},
                      ParameterCase{"INSERT INTO t(a) VALUES (?)", "[1, 2, 3, 4]",
                                    "Wrong number of parameters passed to query. Got 2, needed 1"},
                      ParameterCase{"INSERT INTO t VALUES (?, ?)", "[1]",
                                    "Wrong number of parameters passed to query. Got 1, needed 2"},
                      ParameterCase{"INSERT INTO t VALUES (1, 2)", "[1]",
                                    "Wrong number of parameters passed to query. Got 1, needed 0"},
                      ParameterCase{"INSERT INTO t VALUES (?, ?)", "[1, 2]", ""},
                      ParameterCase{"INSERT INTO t VALUES (:a, :b)", "[1, 2]", ""},
                      ParameterCase{"INSERT INTO t VALUES (?2, ?1)", "[1, 2]", ""}));

// ?2 takes the second element, so column a gets "two" and b gets "one".
TEST_F(DbServiceTest, NumberedParametersTakeTheirPositions) {
  service_.exec("u1", "CREATE TABLE t(a, b)");
  service_.run("u1", "INSERT INTO t VALUES (?2, ?1)",
               json::parse(R"j(["one", "two"])j").as_array());
  EXPECT_EQ(all("SELECT a, b FROM t"), json::parse(R"j([{"a":"two","b":"one"}])j"));
}

// exec ignores rows a statement yields, while run refuses them. The RETURNING insert is refused
// and, per the final check, leaves only the original row 1.
TEST_F(DbServiceTest, RunRefusesStatementsThatYieldRows) {
  service_.exec("u1", "CREATE TABLE t(a); INSERT INTO t VALUES (1)");
  const std::string kRefusal = "Execute returned results - did you mean to call query?";
  EXPECT_EQ(failure([&] { service_.run("u1", "SELECT a FROM t", {}); }), kRefusal);
  EXPECT_EQ(service_.exec("u1", "SELECT a FROM t"), nullptr);
  // A write that answers rows is refused too, and its change does not stay.
  EXPECT_EQ(failure([&] { service_.run("u1", "INSERT INTO t VALUES (2) RETURNING a", {}); }),
            kRefusal);
  EXPECT_EQ(all("SELECT a FROM t"), json::parse(R"j([{"a":1}])j"));
}

TEST_F(DbServiceTest, RunAnswersChangesOfTheFirstStatementOnly) {
  service_.exec("u1", "CREATE TABLE t(a); INSERT INTO t VALUES (1), (2), (3)");
  // The UPDATE hits rows 2 and 3, so it answers 2 and they become 12 and 13. The DELETE after it
  // never runs.
  EXPECT_EQ(service_.run("u1", "UPDATE t SET a = a + 10 WHERE a > 1; DELETE FROM t", {}), 2);
  EXPECT_EQ(all("SELECT a FROM t ORDER BY a"), json::parse(R"j([{"a":1},{"a":12},{"a":13}])j"));
  // Text after the first statement is ignored even when it is not valid SQL.
  EXPECT_EQ(service_.run("u1", "DELETE FROM t WHERE a = 1; this is not sql", {}), 1);
  // A schema statement changes no rows, so it answers 0.
  EXPECT_EQ(service_.run("u1", "CREATE TABLE other(x)", {}), 0);
}

// Both columns are named "a", and the row object keeps one key, holding the later value 2.
TEST_F(DbServiceTest, DuplicateColumnNamesKeepTheLaterValue) {
  json::value rows = all("SELECT 1 AS a, 2 AS a");
  EXPECT_EQ(rows, json::parse(R"j([{"a":2}])j"));
  EXPECT_EQ(rows.at(0).as_object().size(), 1u);
}

TEST_F(DbServiceTest, RowsUseColumnNamesAndAliasesInQueryOrder) {
  // The blob X'00FF' comes back as the array of its byte values [0,255], and the key is the alias
  // b.
  service_.exec("u1", "CREATE TABLE t(id, body); INSERT INTO t VALUES (2, X'00FF'), (1, 'x')");
  EXPECT_EQ(all("SELECT id, body AS b FROM t ORDER BY id"),
            json::parse(R"j([{"id":1,"b":"x"},{"id":2,"b":[0,255]}])j"));
}

// The object argument is stored as JSON text with keys in sorted order ("a" before "b", "c" before
// "d"). true is stored as integer 1.
TEST_F(DbServiceTest, ArgumentsAreStoredAsDescribedByTheValueMapping) {
  service_.exec("u1", "CREATE TABLE t(v)");
  service_.run("u1", "INSERT INTO t VALUES (?), (?)",
               json::parse(R"j([{"b":[1,{"d":2,"c":3}],"a":null}, true])j").as_array());
  EXPECT_EQ(all("SELECT typeof(v) AS t, v FROM t ORDER BY rowid"),
            json::parse(R"j([{"t":"text","v":"{\"a\":null,\"b\":[1,{\"c\":3,\"d\":2}]}"},
                            {"t":"integer","v":1}])j"));
}

TEST_F(DbServiceTest, FirstAnswersTheFirstRowOrNull) {
  service_.exec("u1", "CREATE TABLE t(a); INSERT INTO t VALUES (5), (6)");
  EXPECT_EQ(service_.first("u1", "SELECT a FROM t ORDER BY a DESC", {}),
            json::parse(R"j({"a":6})j"));
  EXPECT_EQ(service_.first("u1", "SELECT a FROM t WHERE a > ?", json::array{100}), nullptr);
}

// "nope" starts 7 bytes into "SELECT nope ...", which gives offset 7. The GROUP BY error carries
// no position, so no SQL is appended.
TEST_F(DbServiceTest, ErrorTextsCarryTheSqlAndOffsetWhenSqliteReportsOne) {
  EXPECT_EQ(failure([&] { all("SELEC 1"); }),
            R"j(near "SELEC": syntax error in SELEC 1 at offset 0)j");
  EXPECT_EQ(failure([&] { all("SELECT nope FROM sqlite_master"); }),
            "no such column: nope in SELECT nope FROM sqlite_master at offset 7");
  // Without a position the text is SQLite's message alone.
  EXPECT_EQ(failure([&] { all("SELECT 1 GROUP BY 5"); }),
            "1st GROUP BY term out of range - should be between 1 and 1");
  service_.exec("u1", "CREATE TABLE t(a NOT NULL)");
  EXPECT_EQ(failure([&] { service_.run("u1", "INSERT INTO t VALUES (NULL)", {}); }),
            "NOT NULL constraint failed: t.a");
}

// The offset is found with batch.find, which shows it is counted from the start of the whole text.
// CREATE and the first INSERT stay done, and the INSERT of 3 never runs.
TEST_F(DbServiceTest, ExecRunsTheBatchAndKeepsWhatRanBeforeAFailure) {
  const std::string batch =
      "CREATE TABLE t(a);\n-- comment\nINSERT INTO t VALUES (1); SELEC 2; INSERT INTO t VALUES "
      "(3);";
  // The offset points into the text as given, not into the remainder being prepared.
  EXPECT_EQ(failure([&] { service_.exec("u1", batch); }), R"j(near "SELEC": syntax error in )j" +
                                                              batch + " at offset " +
                                                              std::to_string(batch.find("SELEC")));
  EXPECT_EQ(all("SELECT a FROM t"), json::parse(R"j([{"a":1}])j"));

  // Trailing whitespace and a comment after the last statement are accepted, and so is an empty
  // batch.
  EXPECT_EQ(service_.exec("u1", "PRAGMA user_version = 7;  /* trailing */  "), nullptr);
  EXPECT_EQ(all("PRAGMA user_version"), json::parse(R"j([{"user_version":7}])j"));
  EXPECT_EQ(service_.exec("u1", ""), nullptr);
}

TEST_F(DbServiceTest, TransactionCommitsAllStatements) {
  service_.exec("u1", "CREATE TABLE t(a PRIMARY KEY)");
  // The second entry has no "args" key and runs with no arguments.
  EXPECT_EQ(service_.transaction("u1", json::parse(R"j([
      {"sql": "INSERT INTO t VALUES (?)", "args": [1]},
      {"sql": "INSERT INTO t VALUES (2)"}])j")
                                           .as_array()),
            nullptr);
  EXPECT_EQ(all("SELECT a FROM t ORDER BY a"), json::parse(R"j([{"a":1},{"a":2}])j"));
  // An empty statement list still runs BEGIN and COMMIT and answers null.
  EXPECT_EQ(service_.transaction("u1", {}), nullptr);
}

TEST_F(DbServiceTest, TransactionRollsBackOnTheFirstFailure) {
  service_.exec("u1", "CREATE TABLE t(a PRIMARY KEY); INSERT INTO t VALUES (1)");
  const auto attempt = [&](const char* statements) {
    return failure([&] { service_.transaction("u1", json::parse(statements).as_array()); });
  };
  // Each attempt inserts 2 before failing. The final check finds only 1, so the earlier insert was
  // rolled back each time.
  EXPECT_EQ(attempt(R"j([{"sql": "INSERT INTO t VALUES (2)"},
                        {"sql": "INSERT INTO t VALUES (1)"},
                        {"sql": "INSERT INTO t VALUES (3)"}])j"),
            "UNIQUE constraint failed: t.a");
  EXPECT_EQ(attempt(R"j([{"sql": "INSERT INTO t VALUES (2)"}, {"sql": "SELECT 1"}])j"),
            "Execute returned results - did you mean to call query?");
  EXPECT_EQ(
      attempt(R"j([{"sql": "INSERT INTO t VALUES (2)"}, {"sql": "INSERT INTO t VALUES (?)"}])j"),
      "Wrong number of parameters passed to query. Got 0, needed 1");
  EXPECT_EQ(all("SELECT a FROM t"), json::parse(R"j([{"a":1}])j"));
}

// The child row passes its statement, but the deferred key fails at COMMIT. The rollback then
// leaves the table empty.
TEST_F(DbServiceTest, FailedCommitIsRolledBackAndAnswersItsError) {
  // A deferred foreign key is checked only at COMMIT.
  service_.exec("u1",
                "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
                "CREATE TABLE child(p REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
  EXPECT_EQ(failure([&] {
              service_.transaction(
                  "u1", json::parse(R"j([{"sql": "INSERT INTO child VALUES (9)"}])j").as_array());
            }),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(all("SELECT count(*) AS n FROM child"), json::parse(R"j([{"n":0}])j"));
  // The file is not left locked by a dangling transaction.
  EXPECT_EQ(service_.run("u1", "INSERT INTO parent VALUES (9)", {}), 1);
}

TEST_F(DbServiceTest, ReadExistingReadsButNeverWritesOrCreates) {
  // The reading path creates nothing, so opening an absent id fails with SQLite's open text, and
  // the folder stays missing.
  EXPECT_EQ(failure([&] { service_.readExisting("absent", "SELECT 1", {}); }),
            "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(folder()));

  service_.exec("u1", "CREATE TABLE t(a); INSERT INTO t VALUES (1), (2)");
  EXPECT_EQ(service_.readExisting("u1", "SELECT a FROM t WHERE a > ?", json::array{1}),
            json::parse(R"j([{"a":2}])j"));
  for (const char* write : {"UPDATE t SET a = 3", "INSERT INTO t VALUES (4)", "CREATE TABLE u(x)",
                            "PRAGMA user_version = 4"}) {
    EXPECT_EQ(failure([&] { service_.readExisting("u1", write, {}); }),
              "Recovery storage is read only")
        << write;
  }
  // Whether SQLite reports a position for a missing table depends on its version.
  std::string missingTable =
      failure([&] { service_.readExisting("u1", "SELECT * FROM gone", {}); });
  EXPECT_THAT(missingTable,
              ::testing::AnyOf("no such table: gone",
                               "no such table: gone in SELECT * FROM gone at offset 14"));
  EXPECT_EQ(all("SELECT a FROM t ORDER BY a"), json::parse(R"j([{"a":1},{"a":2}])j"));
  EXPECT_EQ(all("PRAGMA user_version"), json::parse(R"j([{"user_version":0}])j"));
}

// An outside connection holding the write lock: the service waits out the busy time-out, then
// answers SQLite's own text; the outside transaction and the data are untouched.
TEST_F(DbServiceTest, WriteLockedByAnOutsideConnectionAnswersSqlitesTextAfterTheTimeout) {
  service_.exec("u1", "CREATE TABLE t(a)");
  sqlite3* outside = nullptr;
  // The outside connection opens the file with no busy timeout of its own. BEGIN IMMEDIATE takes
  // the write lock at once and holds row 9 uncommitted.
  ASSERT_EQ(sqlite3_open(databasePath("u1").c_str(), &outside), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(outside, "BEGIN IMMEDIATE; INSERT INTO t VALUES (9)", nullptr, nullptr, nullptr),
      SQLITE_OK);

  const auto started = std::chrono::steady_clock::now();
  // BEGIN DEFERRED takes no lock, so it is the INSERT that waits kBusyTimeoutMs and then fails.
  // The rollback leaves the outside transaction alone.
  const std::string error = failure([&] {
    service_.transaction("u1", json::parse(R"j([{"sql":"INSERT INTO t VALUES (1)"}])j").as_array());
  });
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(error, "database is locked");
  // A lower bound only: a busy machine can only make the wait longer.
  EXPECT_GE(waited, std::chrono::milliseconds(kBusyTimeoutMs));
  // In WAL mode a read does not wait for the writer, and it does not see the uncommitted row 9.
  EXPECT_EQ(all("SELECT a FROM t"), json::array()) << "readers are not held up by the writer";

  // Once the lock is released, the committed row appears, and the service can write again.
  EXPECT_EQ(sqlite3_exec(outside, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(outside);
  EXPECT_EQ(all("SELECT a FROM t"), json::parse(R"j([{"a":9}])j"));
  EXPECT_EQ(service_.run("u1", "INSERT INTO t VALUES (1)", {}), json::value(1));
}

// Both ids fail after filesForWriting has created the folder and before any database file is
// opened, so the folder exists but stays empty.
TEST_F(DbServiceTest, InvalidIdFailsBeforeAnyFileButAfterTheFolder) {
  EXPECT_EQ(failure([&] { service_.run("a.b", "SELECT 1", {}); }),
            "database id contains unsupported characters");
  EXPECT_EQ(failure([&] { service_.exec("", "SELECT 1"); }), "missing database id");
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  EXPECT_TRUE(std::filesystem::is_empty(folder()));
}

// A folder at the database path makes sqlite3_open_v2 fail, and SQLite's own text is answered.
TEST_F(DbServiceTest, OpenFailureAnswersSqliteText) {
  std::filesystem::create_directories(databasePath("dir"));  // a folder where the file goes
  EXPECT_EQ(failure([&] { service_.all("dir", "SELECT 1", {}); }), "unable to open database file");
}

}  // namespace
}  // namespace bw::db
