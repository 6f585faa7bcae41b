/*
 * Wraps SQLite's prepare, bind and step calls for one connection and turns each failure into a
 * std::runtime_error that carries the connection's error text. A Statement owns one prepared
 * handle from prepareFirst until it is destroyed. A caller binds it, then either executes it for a
 * change count or reads all of its rows as JSON objects, with values converted by bindValue and
 * columnValue. executeBatch instead walks a text one statement at a time, and FinalizeOnExit
 * scopes each handle so that a throw still finalizes it.
 */
#include "db/statements.h"

#include <sqlite3.h>

#include <boost/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "db/values.h"

namespace bw::db {
namespace {

namespace json = boost::json;

constexpr const char* kExecuteReturnedRows =
    "Execute returned results - did you mean to call query?";

// Finalizes the batch's current handle when the loop iteration ends or throws. SQLite accepts a
// null handle here, so blank pieces need no special case.
struct FinalizeOnExit {
  sqlite3_stmt* statement;
  ~FinalizeOnExit() { sqlite3_finalize(statement); }
};

}  // namespace

void checkSqlLength(std::size_t bytes) {
  if (bytes > kMaxSqlBytes) {
    throw std::runtime_error("SQL text is too long: " + std::to_string(bytes) + " bytes, at most " +
                             std::to_string(kMaxSqlBytes) + " allowed");
  }
}

Statement Statement::prepareFirst(sqlite3* db, std::string_view sql) {
  checkSqlLength(sql.size());
  sqlite3_stmt* statement = nullptr;
  // The int cast is exact because checkSqlLength has already refused longer texts. A text with no
  // statement succeeds with a null handle, which is what makes the empty Statement.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    throw std::runtime_error(errorText(db, sql));
  }
  return Statement(db, statement, sql);
}

// Nulls the source handle so that only the new owner finalizes it. db_ and sql_ are plain pointers
// or views and are copied.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)), sql_(other.sql_) {}

Statement::~Statement() { sqlite3_finalize(statement_); }

void Statement::fail() const { throw std::runtime_error(errorText(db_, sql_)); }

bool Statement::readOnly() const { return sqlite3_stmt_readonly(statement_) != 0; }

void Statement::bind(const json::array& args) {
  const std::size_t needed =
      statement_ == nullptr ? 0
                            : static_cast<std::size_t>(sqlite3_bind_parameter_count(statement_));
  auto wrongCount = [needed](std::size_t got) {
    throw std::runtime_error("Wrong number of parameters passed to query. Got " +
                             std::to_string(got) + ", needed " + std::to_string(needed));
  };
  std::size_t given = 0;
  for (const json::value& value : args) {
    // Stops at the first surplus argument rather than counting the rest. With needed 2 and five
    // args, the third argument triggers the throw and the message reports Got 3.
    if (given == needed) wrongCount(needed + 1);
    // Parameter positions are 1-based, so args[0] goes to parameter 1. A bind error is reported
    // with the connection's message through fail().
    if (bindValue(statement_, static_cast<int>(given + 1), value) != SQLITE_OK) fail();
    ++given;
  }
  if (given != needed) wrongCount(given);
}

std::int64_t Statement::execute() {
  if (statement_ == nullptr) return 0;
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) {
    // A writing statement that answers rows (INSERT ... RETURNING) has already made its change
    // by its first row, and finishing it normally would keep that change although the call
    // fails. Interrupting it makes SQLite abort the statement and undo its change (inside an
    // explicit transaction SQLite rolls the whole transaction back, which the caller does on
    // failure anyway).
    if (!readOnly()) {
      sqlite3_interrupt(db_);
      // This second step meets the pending interrupt and ends the statement with an error. Its
      // result is ignored because the call throws below in every case.
      sqlite3_step(statement_);
    }
    // Resetting leaves the handle reusable after the throw.
    sqlite3_reset(statement_);
    throw std::runtime_error(kExecuteReturnedRows);
  }
  // Any code other than SQLITE_DONE here is a real error, for example a constraint violation.
  if (rc != SQLITE_DONE) fail();
  // sqlite3_changes64 reports the connection's most recent INSERT, UPDATE or DELETE. A statement
  // of another kind can therefore answer a count left behind by an earlier statement.
  return sqlite3_changes64(db_);
}

json::array Statement::readAll() {
  json::array rows;
  if (statement_ == nullptr) return rows;
  // Names are read once, before stepping, and copied into strings, so every row reuses them as
  // keys.
  const int columns = sqlite3_column_count(statement_);
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(statement_, i);
    if (name == nullptr) throw std::runtime_error("out of memory");
    names.emplace_back(name);
  }
  for (;;) {
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_DONE) break;
    // An error partway through throws, and the rows gathered so far are discarded with it.
    if (rc != SQLITE_ROW) fail();
    json::object row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) row[names[i]] = columnValue(statement_, i);
    rows.emplace_back(std::move(row));
  }
  return rows;
}

void executeBatch(sqlite3* db, std::string_view sql) {
  checkSqlLength(sql.size());
  const char* const begin = sql.data();
  const char* const end = begin + sql.size();
  const char* next = begin;
  while (next < end) {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    // offsetBase is this piece's distance from the start of sql. It is handed to errorText
    // together with the full text.
    const auto offsetBase = static_cast<std::size_t>(next - begin);
    if (sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &statement, &tail) !=
        SQLITE_OK) {
      throw std::runtime_error(errorText(db, sql, offsetBase));
    }
    FinalizeOnExit finalize{statement};
    // A piece holding only blanks or comments prepares to a null handle and is skipped.
    if (statement != nullptr) {
      // One step runs a write to completion. A query's first row is left unread and dropped when
      // the handle is finalized.
      int rc = sqlite3_step(statement);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        throw std::runtime_error(errorText(db, sql, offsetBase));
      }
    }
    if (tail == nullptr || tail <= next) break;  // no progress: only blanks were left
    next = tail;
  }
}

}  // namespace bw::db
