/*
 * Reads one text value from the `meta` table of a SQLite database without changing it.
 * readVaultState first checks that the file exists, then opens a read-only connection. It asks
 * sqlite_master whether `meta` exists and only then selects the row, so a missing file, table or
 * key each answer null. SingleRow owns one prepared statement from prepare through a single step
 * to finalize, and its errors carry SQLite's message.
 */
#include "db/vault_state.h"

#include <sqlite3.h>

#include <boost/json.hpp>
#include <stdexcept>
#include <string>
#include <system_error>

#include "db/connection.h"
#include "db/values.h"

namespace bw::db {
namespace {

constexpr std::string_view kMetaExistsSql =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'meta')";
constexpr std::string_view kStateSql = "SELECT value FROM meta WHERE key = 'vault_client_v2'";

// Names a column type for the error text; SQLITE_TEXT is the one fundamental type left for the
// default.
const char* typeName(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_BLOB:
      return "BLOB";
    case SQLITE_NULL:
      return "NULL";
    default:
      return "TEXT";
  }
}

// Prepares `sql` and steps it once; the caller reads column 0 when it answers true.
class SingleRow {
 public:
  SingleRow(sqlite3* db, std::string_view sql) : db_(db), sql_(sql) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) !=
        SQLITE_OK) {
      throw std::runtime_error(errorText(db, sql));
    }
  }
  SingleRow(const SingleRow&) = delete;
  SingleRow& operator=(const SingleRow&) = delete;
  // sqlite3_finalize accepts a null statement, and the deleted copies keep one owner per
  // statement.
  ~SingleRow() { sqlite3_finalize(statement_); }

  bool step() {
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any result other than ROW or DONE, such as SQLITE_BUSY, becomes an exception carrying
    // SQLite's text.
    throw std::runtime_error(errorText(db_, sql_));
  }
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3* db_;
  std::string_view sql_;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

boost::json::value readVaultState(const DatabaseFiles& files) {
  std::error_code error;
  // The error_code overload makes a failing stat answer false, so that case also reads as null
  // instead of throwing.
  if (!std::filesystem::exists(files.database, error)) return nullptr;
  Connection connection = Connection::openReadOnly(files.database, Connection::QueryOnly::kNo);
  {
    SingleRow exists(connection.handle(), kMetaExistsSql);
    if (!exists.step() || sqlite3_column_int64(exists.get(), 0) == 0) return nullptr;
  }
  SingleRow state(connection.handle(), kStateSql);
  if (!state.step()) return nullptr;
  int type = sqlite3_column_type(state.get(), 0);
  if (type != SQLITE_TEXT) {
    throw std::runtime_error(std::string("vault state value has type ") + typeName(type) +
                             ", expected TEXT");
  }
  boost::json::value value = columnValue(state.get(), 0);
  return value;
}

}  // namespace bw::db
