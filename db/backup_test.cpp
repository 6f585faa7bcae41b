/*
 * Tests the database service's backup, restore and remove commands for id "u1" in a temporary
 * folder. Each command answers null on success. The fixture reads results in two ways: rows() goes
 * through the service, while countRows() opens another file directly. failure() turns a thrown
 * runtime_error into its text. Lock cases hold an outside sqlite3 connection open to provoke busy
 * errors. Leftover cases plant a file or a symlink at replacementTempPath before restoring.
 */
#include "db/backup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <stdexcept>

#include "db/connection.h"
#include "db/file_replace.h"
#include "db/service.h"
#include "db/test_folder.h"

namespace bw::db {
namespace {

namespace json = boost::json;
using testing::readBytes;
using testing::TestFolder;
using testing::writeBytes;

class DbBackupTest : public ::testing::Test {
 protected:
  // Repeats the folder and file names the service uses for "u1". The tests check these paths
  // directly, so they must match the service's naming.
  DatabaseFiles files() const {
    return DatabaseFiles{tmp_.path() / "sqlite", tmp_.path() / "sqlite" / "zov_u1.db"};
  }
  json::value rows() { return service_.all("u1", "SELECT a FROM t ORDER BY a", {}); }
  void insert(int value) { service_.run("u1", "INSERT INTO t VALUES (?)", json::array{value}); }
  // Rows of table t in another database file, read with a plain connection (a read-write one,
  // so that closing it removes the log files a WAL-mode copy gets when opened).
  static int countRows(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &statement, nullptr), SQLITE_OK);
    // -1 when no row comes back, so a broken file shows up as a count mismatch instead of a crash.
    int count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
  }
  // Answers "<no failure>" when the call returns, so EXPECT_EQ prints a readable mismatch.
  // Exceptions of other types propagate and fail the test.
  static std::string failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "<no failure>";
  }

  TestFolder tmp_;
  // Declared after tmp_, so the folder exists first; the lambda reads tmp_'s path each time it is
  // called.
  DatabaseService service_{[this] { return tmp_.path(); }};
};

TEST_F(DbBackupTest, BackupOfMissingDatabaseCreatesNothing) {
  // Backup answers null even when it does nothing, and no file appears.
  EXPECT_EQ(service_.backup("u1"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(files().database));
  EXPECT_FALSE(std::filesystem::exists(files().backup()));
}

TEST_F(DbBackupTest, SecondBackupReplacesTheFirst) {
  service_.exec("u1", "CREATE TABLE t(a)");
  insert(1);
  service_.backup("u1");
  EXPECT_EQ(countRows(files().backup()), 1);
  insert(2);
  service_.backup("u1");
  EXPECT_EQ(countRows(files().backup()), 2);
  // Two entries means the database and its safety copy only; a leftover -wal or -shm file would
  // make it three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files().folder), {}), 2)
      << "only the database and its one safety copy remain";
}

TEST_F(DbBackupTest, BackupIncludesWhatIsStillInTheLog) {
  service_.exec("u1", "CREATE TABLE t(a)");
  // An outside reader keeps the log from being folded back when the service closes.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(files().database.c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "SELECT count(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
  insert(1);
  insert(2);
  // A non-empty log proves the inserted rows are still outside the main file, so the count of 2
  // below shows the backup copied them from the log.
  EXPECT_GT(std::filesystem::file_size(files().wal()), 0u);
  service_.backup("u1");
  // The reader is closed only after the backup, so the log stays in place throughout the copy.
  sqlite3_close(reader);
  EXPECT_EQ(countRows(files().backup()), 2);
}

// A database another connection holds exclusively: the backup waits out the busy time-out and
// answers SQLite's text; the database and any earlier safety copy stay exactly as they were, and
// no safety copy appears where there was none (restore would put an empty one back).
class DbBusyBackupTest : public DbBackupTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DbBusyBackupTest, FailsCleanlyAfterTheBusyTimeout) {
  // true: an earlier safety copy must stay byte for byte the same after the failure. false: no
  // safety copy may appear at all.
  const bool earlierCopy = GetParam();
  service_.exec("u1", "CREATE TABLE t(a)");
  insert(1);
  if (earlierCopy) service_.backup("u1");
  const std::string copyBefore = earlierCopy ? readBytes(files().backup()) : "";
  insert(2);
  sqlite3* outside = nullptr;
  ASSERT_EQ(sqlite3_open(files().database.c_str(), &outside), SQLITE_OK);
  // The exclusive transaction with an uncommitted insert holds the database's lock until COMMIT,
  // so the service's backup cannot read the source.
  ASSERT_EQ(
      sqlite3_exec(outside,
                   "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO t VALUES (3)",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);

  const auto started = std::chrono::steady_clock::now();
  const std::string error = failure([&] { service_.backup("u1"); });
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(error, "database is locked");
  // Scheduling can stretch the wait, so only the busy time-out as a minimum is checked.
  EXPECT_GE(waited, std::chrono::milliseconds(kBusyTimeoutMs));  // a lower bound only
  if (earlierCopy) {
    EXPECT_EQ(readBytes(files().backup()), copyBefore);
  } else {
    EXPECT_FALSE(std::filesystem::exists(files().backup()));
  }

  ASSERT_EQ(sqlite3_exec(outside, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(outside);
  // Once the lock is released, the outside row 3 is committed. A fresh backup then succeeds with 3
  // rows, showing the failed attempt left nothing behind that blocks.
  EXPECT_EQ(rows(), json::parse(R"j([{"a":1},{"a":2},{"a":3}])j"));
  service_.backup("u1");
  EXPECT_EQ(countRows(files().backup()), 3);
}

INSTANTIATE_TEST_SUITE_P(Busy, DbBusyBackupTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OverAnEarlierSafetyCopy" : "WithoutSafetyCopy";
                         });

// The safety copy held by another connection: the copy step finds it locked and the backup
// answers SQLite's busy text at once (the copy is opened with default settings, without a busy
// time-out); the earlier safety copy stays as it was.
TEST_F(DbBackupTest, BackupOntoASafetyCopyInUseAnswersTheBusyText) {
  service_.exec("u1", "CREATE TABLE t(a)");
  insert(1);
  service_.backup("u1");
  insert(2);
  const std::string copyBefore = readBytes(files().backup());
  sqlite3* outside = nullptr;
  ASSERT_EQ(sqlite3_open(files().backup().c_str(), &outside), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(outside, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  // No timing is checked here, since the target connection has no busy time-out.
  EXPECT_EQ(failure([&] { service_.backup("u1"); }), "database is locked");
  EXPECT_EQ(readBytes(files().backup()), copyBefore);

  ASSERT_EQ(sqlite3_exec(outside, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(outside);
  EXPECT_EQ(rows(), json::parse(R"j([{"a":1},{"a":2}])j"));
  service_.backup("u1");
  EXPECT_EQ(countRows(files().backup()), 2);
}

TEST_F(DbBackupTest, RestorePutsBackTheStateAtBackupTime) {
  service_.exec("u1", "CREATE TABLE t(a)");
  insert(1);
  service_.backup("u1");
  insert(2);
  service_.exec("u1", "CREATE TABLE later(x)");

  EXPECT_EQ(service_.restore("u1"), nullptr);
  EXPECT_EQ(rows(), json::parse("[{\"a\":1}]"));
  // Table "later" is gone too, so the whole file was replaced, not just rows.
  EXPECT_EQ(service_.all("u1", "SELECT name FROM sqlite_master WHERE name = 'later'", {}),
            json::array());
  EXPECT_TRUE(std::filesystem::exists(files().backup()));
  // The temporary copy written during restore does not outlive a successful restore.
  EXPECT_FALSE(std::filesystem::exists(replacementTempPath(files().database)));
  // The safety copy can be used again.
  insert(3);
  service_.restore("u1");
  // Row 3 is dropped again, because the safety copy stays and still holds only row 1.
  EXPECT_EQ(rows(), json::parse("[{\"a\":1}]"));
}

TEST_F(DbBackupTest, RestoreDropsTheOldLogInsteadOfReplayingIt) {
  service_.exec("u1", "CREATE TABLE t(a)");
  insert(1);
  service_.backup("u1");
  // Capture a log holding a later change, as a crash would leave it behind.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(files().database.c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "SELECT count(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
  insert(2);
  std::string log = readBytes(files().wal());
  std::string index = readBytes(files().shm());
  ASSERT_FALSE(log.empty());
  // Closing the reader may fold in and remove the log, so the saved bytes are written back
  // afterwards to stand as a crash leftover.
  sqlite3_close(reader);
  writeBytes(files().wal(), log);
  writeBytes(files().shm(), index);

  service_.restore("u1");
  EXPECT_FALSE(std::filesystem::exists(files().wal()));
  EXPECT_FALSE(std::filesystem::exists(files().shm()));
  // Only row 1 remains; replaying the planted log would have brought back row 2.
  EXPECT_EQ(rows(), json::parse("[{\"a\":1}]"));
}

TEST_F(DbBackupTest, RestoreWithoutSafetyCopyChangesNothing) {
  service_.exec("u1", "CREATE TABLE t(a)");
  insert(1);
  std::string before = readBytes(files().database);
  EXPECT_EQ(service_.restore("u1"), nullptr);
  EXPECT_EQ(readBytes(files().database), before);
  EXPECT_EQ(rows(), json::parse("[{\"a\":1}]"));
}

TEST_F(DbBackupTest, FailedRestoreLeavesDatabaseAndSafetyCopyInPlace) {
  service_.exec("u1", "CREATE TABLE t(a)");
  service_.backup("u1");
  insert(1);
  std::string before = readBytes(files().database);
  // Something that cannot be written where the copy is prepared.
  std::filesystem::create_directories(replacementTempPath(files().database) / "blocker");
  EXPECT_EQ(failure([&] { service_.restore("u1"); }),
            std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_EQ(readBytes(files().database), before);
  EXPECT_TRUE(std::filesystem::exists(files().backup()));
  std::filesystem::remove_all(replacementTempPath(files().database));
  service_.restore("u1");  // the restore can simply be tried again
  // Empty, because the safety copy was taken before insert(1).
  EXPECT_EQ(rows(), json::array());
}

TEST_F(DbBackupTest, DeleteRemovesDatabaseCompanionsAndSafetyCopy) {
  service_.exec("u1", "CREATE TABLE t(a)");
  service_.backup("u1");
  // Empty companion files are enough to check that remove deletes them.
  writeBytes(files().wal(), "");
  writeBytes(files().shm(), "");
  // A second id's database in the same folder must survive the removal of "u1".
  service_.exec("other", "CREATE TABLE t(a)");

  EXPECT_EQ(service_.remove("u1"), nullptr);
  for (const auto& file : {files().database, files().backup(), files().wal(), files().shm()}) {
    EXPECT_FALSE(std::filesystem::exists(file)) << file;
  }
  EXPECT_TRUE(std::filesystem::is_directory(files().folder));
  EXPECT_TRUE(std::filesystem::exists(files().folder / "zov_other.db"));
}

TEST_F(DbBackupTest, DeleteAlsoRemovesTheLeftoverOfACrashedRestore) {
  service_.exec("u1", "CREATE TABLE t(a)");
  insert(1);
  service_.backup("u1");
  // A restore that died before its rename leaves the copy it was writing beside the database.
  const auto leftover = replacementTempPath(files().database);
  // The first 1024 bytes of the safety copy stand for a copy cut short before its rename.
  writeBytes(leftover, readBytes(files().backup()).substr(0, 1024));

  EXPECT_EQ(service_.remove("u1"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_FALSE(std::filesystem::exists(files().database));
  EXPECT_FALSE(std::filesystem::exists(files().backup()));
  // is_empty also confirms that no other file was left beside them.
  EXPECT_TRUE(std::filesystem::is_empty(files().folder));
}

// Whatever a crashed restore left under the temporary name, the next restore writes a fresh copy
// of the safety copy and only that becomes the database.
struct RestoreLeftover {
  // Used as the test-case name and by PrintTo.
  const char* name;
  std::function<void(const std::filesystem::path& leftover, const std::filesystem::path& outside)>
      make;
};

void PrintTo(const RestoreLeftover& c, std::ostream* os) { *os << c.name; }

class DbRestoreLeftoverTest : public DbBackupTest,
                              public ::testing::WithParamInterface<RestoreLeftover> {};

TEST_P(DbRestoreLeftoverTest, NeverStandsInForTheDatabase) {
  service_.exec("u1", "CREATE TABLE t(a)");
  insert(1);
  service_.backup("u1");
  insert(2);
  const auto outside = tmp_.path() / "elsewhere.db";
  // The outside file's text is checked at the end to show the restore never wrote through a
  // planted link.
  writeBytes(outside, "not a database of this workspace");
  GetParam().make(replacementTempPath(files().database), outside);

  EXPECT_EQ(service_.restore("u1"), nullptr);
  EXPECT_FALSE(std::filesystem::is_symlink(files().database));
  // Equal to the safety copy byte for byte: a 300000-byte stale file overwritten without
  // truncation would keep its trailing 'x' bytes and fail this check.
  EXPECT_EQ(readBytes(files().database), readBytes(files().backup()));
  // symlink_status also catches a link left at the temporary path, even if its target is gone.
  EXPECT_FALSE(std::filesystem::exists(
      std::filesystem::symlink_status(replacementTempPath(files().database))));
  EXPECT_EQ(readBytes(outside), "not a database of this workspace");
  EXPECT_EQ(rows(), json::parse("[{\"a\":1}]"));
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, DbRestoreLeftoverTest,
    ::testing::Values(RestoreLeftover{"LongerStaleCopy",
                                      [](const std::filesystem::path& leftover,
                                         const std::filesystem::path&) {
                                        // Far longer than the small safety copy, so any reuse
                                        // without truncation shows.
                                        writeBytes(leftover, std::string(300000, 'x'));
                                      }},
                      RestoreLeftover{"LinkToAnotherFile",
                                      [](const std::filesystem::path& leftover,
                                         const std::filesystem::path& outside) {
                                        std::filesystem::create_symlink(outside, leftover);
                                      }}),
    [](const ::testing::TestParamInfo<RestoreLeftover>& info) { return info.param.name; });

TEST_F(DbBackupTest, DeleteOfUnknownIdAnswersNullAndCreatesTheFolder) {
  // An unknown id answers null and leaves the folder created but empty.
  EXPECT_EQ(service_.remove("never"), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(files().folder));
  EXPECT_TRUE(std::filesystem::is_empty(files().folder));
}

TEST_F(DbBackupTest, DeleteStopsAtTheFirstFailure) {
  service_.exec("u1", "CREATE TABLE t(a)");
  // A directory with content at the safety copy's path cannot be removed. The database, removed
  // first, goes, but the later -wal file stays.
  std::filesystem::create_directories(files().backup() / "inner");  // cannot be removed
  writeBytes(files().wal(), "");
  EXPECT_EQ(failure([&] { service_.remove("u1"); }),
            std::make_error_code(std::errc::directory_not_empty).message());
  EXPECT_FALSE(std::filesystem::exists(files().database));
  EXPECT_TRUE(std::filesystem::exists(files().wal())) << "files after the failure stay";
}

}  // namespace
}  // namespace bw::db
