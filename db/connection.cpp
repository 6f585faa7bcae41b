#include "db/connection.h"

#include <sqlite3.h>

#include <stdexcept>
#include <utility>

namespace bw::db {

// sqlite3_error_offset answers -1 when the error has no byte position, and then the message stands
// alone. Example: "SELECT nope FROM sqlite_master" reports position 7, so with offsetBase 0 the
// text ends " at offset 7".
std::string errorText(sqlite3* db, std::string_view sql, std::size_t offsetBase) {
  std::string text = sqlite3_errmsg(db);
  int offset = sqlite3_error_offset(db);
  if (offset >= 0) {
    text += " in ";
    text += sql;
    text += " at offset ";
    text += std::to_string(offsetBase + static_cast<std::size_t>(offset));
  }
  return text;
}

Connection Connection::open(const std::filesystem::path& file, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A handle is usually allocated even when the open fails; it carries the message and must
    // be closed either way.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw std::runtime_error(message);
  }
  return Connection(db);
}

Connection Connection::openForWriting(const std::filesystem::path& file) {
  Connection connection = open(
      file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  // A failure here throws while `connection` still owns the handle, so its destructor closes it.
  if (sqlite3_busy_timeout(connection.db_, kBusyTimeoutMs) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(connection.db_));
  }
  connection.execute("PRAGMA journal_mode = WAL");
  connection.execute("PRAGMA foreign_keys = ON");
  return connection;
}

Connection Connection::openReadOnly(const std::filesystem::path& file, QueryOnly queryOnly) {
  Connection connection = open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (sqlite3_busy_timeout(connection.db_, kBusyTimeoutMs) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(connection.db_));
  }
  if (queryOnly == QueryOnly::kYes) connection.execute("PRAGMA query_only = ON");
  return connection;
}

Connection Connection::openDefault(const std::filesystem::path& file) {
  return open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

// Closes the handle this object held before taking the other's. The self check stops a self-move
// from closing the handle it would then keep.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// sqlite3_close_v2 never fails on a valid handle; an open transaction is rolled back and the
// last connection to a WAL database checkpoints the log.
Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::execute(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(errorText(db_, sql));
  }
}

}  // namespace bw::db
