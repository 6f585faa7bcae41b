/*
 * Checks the vault state read through DatabaseService for database id "u1" in a fresh temporary
 * folder. It covers null for a missing file, table or key, the stored text itself, a typed failure
 * for INTEGER, BLOB and NULL values, and the id check. Several cases also check that reading
 * creates nothing on disk.
 */
#include "db/vault_state.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <stdexcept>

#include "db/service.h"
#include "db/test_folder.h"

namespace bw::db {
namespace {

namespace json = boost::json;
using testing::TestFolder;

class DbVaultStateTest : public ::testing::Test {
 protected:
  // Answers the runtime_error's message, or "<no failure>" when the call returns, so an expected
  // message never matches a silent success.
  std::string failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "<no failure>";
  }

  TestFolder tmp_;
  // Declared after tmp_, so the folder exists before the service that resolves its path through
  // it.
  DatabaseService service_{[this] { return tmp_.path(); }};
};

TEST_F(DbVaultStateTest, MissingDatabaseAnswersNullAndCreatesNothing) {
  EXPECT_EQ(service_.vaultState("u1"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "sqlite"));
}

TEST_F(DbVaultStateTest, AnswersNullWithoutMetaTableOrKey) {
  service_.exec("u1", "CREATE TABLE other(key, value)");
  EXPECT_EQ(service_.vaultState("u1"), nullptr);
  service_.exec("u1",
                "CREATE TABLE meta(key TEXT PRIMARY KEY, value);"
                "INSERT INTO meta VALUES ('migration_in_progress', '1')");
  EXPECT_EQ(service_.vaultState("u1"), nullptr);
}

TEST_F(DbVaultStateTest, AnswersTheStoredText) {
  service_.exec("u1",
                "CREATE TABLE meta(key TEXT PRIMARY KEY, value);"
                "INSERT INTO meta VALUES ('vault_client_v2', '{\"epoch\":3}')");
  // The answer is a JSON string holding the stored text, not the parsed object, and journal_mode
  // afterwards still reads wal.
  EXPECT_EQ(service_.vaultState("u1"), json::value("{\"epoch\":3}"));
  EXPECT_EQ(service_.all("u1", "PRAGMA journal_mode", {}),
            json::parse(R"([{"journal_mode":"wal"}])"));
}

TEST_F(DbVaultStateTest, ValueOfAnotherTypeFails) {
  service_.exec("u1", "CREATE TABLE meta(key TEXT PRIMARY KEY, value)");
  // INSERT OR REPLACE on the primary key leaves one row per round; for example 42 is stored as
  // INTEGER and X'01' as BLOB.
  for (const auto& [value, type] :
       {std::pair{"42", "INTEGER"}, std::pair{"X'01'", "BLOB"}, std::pair{"NULL", "NULL"}}) {
    service_.run(
        "u1", std::string("INSERT OR REPLACE INTO meta VALUES ('vault_client_v2', ") + value + ")",
        {});
    EXPECT_EQ(failure([&] { service_.vaultState("u1"); }),
              std::string("vault state value has type ") + type + ", expected TEXT");
  }
}

TEST_F(DbVaultStateTest, InvalidIdFailsWithTheIdMessage) {
  EXPECT_EQ(failure([&] { service_.vaultState("u/1"); }),
            "database id contains unsupported characters");
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "sqlite"));
}

}  // namespace
}  // namespace bw::db
