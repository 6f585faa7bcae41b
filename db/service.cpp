/*
 * Implements each command as a fresh connection that is opened, used and closed inside one call.
 * Most commands resolve paths with filesForWriting and open with openForWriting. readExisting and
 * vaultState use the reading path, so they create nothing. transaction runs runOne for each entry
 * between BEGIN DEFERRED and COMMIT, and rollbackIfOpen undoes what is still open when anything
 * throws.
 */
#include "db/service.h"

#include <sqlite3.h>

#include <boost/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>

#include "db/backup.h"
#include "db/connection.h"
#include "db/statements.h"
#include "db/vault_state.h"

namespace bw::db {
namespace {

namespace json = boost::json;

constexpr const char* kReadOnlyRefusal = "Recovery storage is read only";

// Undoes the open transaction, if SQLite has not already done so itself (some errors such as
// SQLITE_FULL or SQLITE_BUSY on commit end the transaction on their own).
void rollbackIfOpen(Connection& connection) {
  // sqlite3_get_autocommit answers 0 only while a transaction is open, so no ROLLBACK is sent
  // after SQLite has ended the transaction itself. The ROLLBACK result is ignored so that the
  // original exception is the one rethrown.
  if (sqlite3_get_autocommit(connection.handle()) == 0) {
    sqlite3_exec(connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void runOne(Connection& connection, const json::value& entry) {
  // A static empty array gives `args` a target that outlives this line when an entry has no "args"
  // key.
  static const json::array kNoArgs;
  const json::object* object = entry.if_object();
  const json::value* sql = object != nullptr ? object->if_contains("sql") : nullptr;
  // An entry that is not an object, lacks "sql" or holds non-text there gets this one message.
  if (sql == nullptr || !sql->is_string()) {
    throw std::runtime_error("transaction statement needs sql text");
  }
  const json::array* args = &kNoArgs;
  if (const json::value* given = object->if_contains("args")) {
    // A present "args" must be an array. Null or an object is refused, not treated as no
    // arguments.
    args = given->if_array();
    if (args == nullptr) throw std::runtime_error("transaction statement args must be an array");
  }
  Statement statement = Statement::prepareFirst(connection.handle(), sql->get_string());
  statement.bind(*args);
  statement.execute();
}

}  // namespace

DatabaseService::DatabaseService(AppDataResolver appData) : appData_(std::move(appData)) {}

json::value DatabaseService::exec(std::string_view userId, std::string_view sql) {
  DatabaseFiles files = filesForWriting(appData_, userId);
  Connection connection = Connection::openForWriting(files.database);
  executeBatch(connection.handle(), sql);
  return nullptr;
}

json::value DatabaseService::run(std::string_view userId, std::string_view sql,
                                 const json::array& args) {
  DatabaseFiles files = filesForWriting(appData_, userId);
  Connection connection = Connection::openForWriting(files.database);
  Statement statement = Statement::prepareFirst(connection.handle(), sql);
  statement.bind(args);
  return json::value(statement.execute());
}

json::value DatabaseService::all(std::string_view userId, std::string_view sql,
                                 const json::array& args) {
  // Reads also go through the writing path, so all() on an unknown id creates the folder and an
  // empty database file.
  DatabaseFiles files = filesForWriting(appData_, userId);
  Connection connection = Connection::openForWriting(files.database);
  Statement statement = Statement::prepareFirst(connection.handle(), sql);
  statement.bind(args);
  return json::value(statement.readAll());
}

json::value DatabaseService::first(std::string_view userId, std::string_view sql,
                                   const json::array& args) {
  // Reads every row through all() and keeps the first. The SQL itself is not limited to one row.
  json::value rows = all(userId, sql, args);
  json::array& array = rows.get_array();
  if (array.empty()) return nullptr;
  return std::move(array.front());
}

json::value DatabaseService::transaction(std::string_view userId, const json::array& statements) {
  DatabaseFiles files = filesForWriting(appData_, userId);
  Connection connection = Connection::openForWriting(files.database);
  // DEFERRED takes no lock at BEGIN. A writer elsewhere that holds the lock therefore makes the
  // first write statement wait out the busy timeout, not BEGIN.
  connection.execute("BEGIN DEFERRED");
  try {
    for (const json::value& entry : statements) runOne(connection, entry);
    connection.execute("COMMIT");
  } catch (...) {
    rollbackIfOpen(connection);
    throw;
  }
  return nullptr;
}

json::value DatabaseService::readExisting(std::string_view userId, std::string_view sql,
                                          const json::array& args) {
  DatabaseFiles files = filesForReading(appData_, userId);
  Connection connection = Connection::openReadOnly(files.database, Connection::QueryOnly::kYes);
  Statement statement = Statement::prepareFirst(connection.handle(), sql);
  // Checked after prepare and before bind, so a statement that writes is refused with the fixed
  // text and never steps.
  if (!statement.readOnly()) throw std::runtime_error(kReadOnlyRefusal);
  statement.bind(args);
  return json::value(statement.readAll());
}

json::value DatabaseService::vaultState(std::string_view userId) {
  return readVaultState(filesForReading(appData_, userId));
}

json::value DatabaseService::backup(std::string_view userId) {
  backupDatabase(filesForWriting(appData_, userId));
  return nullptr;
}

json::value DatabaseService::restore(std::string_view userId) {
  restoreDatabase(filesForWriting(appData_, userId));
  return nullptr;
}

json::value DatabaseService::remove(std::string_view userId) {
  removeDatabase(filesForWriting(appData_, userId));
  return nullptr;
}

}  // namespace bw::db
