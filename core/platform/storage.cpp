#include "core/platform/storage.h"

#include <sqlite3.h>

#include <boost/json/object.hpp>
#include <system_error>

#include "core/platform/error.h"

namespace bw::platform {

namespace {

std::vector<std::string> keysWithPrefix(
    const std::map<std::string, std::string, std::less<>>& items, std::string_view prefix) {
  std::vector<std::string> out;
  // std::less<> lets lower_bound take the string_view as is. Keys sharing a prefix are contiguous
  // in byte order, so the scan stops at the first miss. An empty prefix starts at begin() and
  // matches every key.
  for (auto it = items.lower_bound(prefix); it != items.end() && it->first.starts_with(prefix);
       ++it)
    out.push_back(it->first);
  return out;
}

[[noreturn]] void throwSqlite(std::string message, int code) {
  // The low byte of an extended result code is its primary code, so every SQLITE_FULL variant maps
  // to "storage_full".
  int primary = code & 0xff;
  std::string reason = primary == SQLITE_FULL ? "storage_full" : "storage_unavailable";
  throw Error(std::move(message), std::move(reason), boost::json::object{{"code", code}});
}

}  // namespace

// --- SessionStorage ---

std::optional<std::string> SessionStorage::getItem(std::string_view key) const {
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void SessionStorage::setItem(std::string_view key, std::string_view value) {
  items_.insert_or_assign(std::string(key), std::string(value));
}

void SessionStorage::removeItem(std::string_view key) {
  auto it = items_.find(key);
  // Removing a missing key does nothing.
  if (it != items_.end()) items_.erase(it);
}

void SessionStorage::clear() { items_.clear(); }

std::vector<std::string> SessionStorage::keys(std::string_view prefix) const {
  return keysWithPrefix(items_, prefix);
}

// --- LocalStorage ---

std::unique_ptr<LocalStorage> LocalStorage::open(const std::filesystem::path& file) {
  return open(file, Options{});
}

std::unique_ptr<LocalStorage> LocalStorage::open(const std::filesystem::path& file,
                                                 Options options) {
  // A folder that cannot be made shows up as SQLite's own open failure just below.
  std::error_code ignored;
  // A failure here is ignored on purpose; sqlite3_open_v2 then reports it.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may hand back a connection even when opening fails. Its message and extended code are
    // preferred, and the handle must still be closed.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close(db);
    throwSqlite(std::move(message), code);
  }
  // With extended result codes on, the codes reported in detail carry their extended form.
  sqlite3_extended_result_codes(db, 1);
  // From here the storage object owns db, so a throw from fail() below closes the connection
  // through the destructor.
  std::unique_ptr<LocalStorage> storage(new LocalStorage(file, db));

  std::string setup =
      "PRAGMA busy_timeout = 5000;"
      "PRAGMA journal_mode = WAL;"
      "PRAGMA synchronous = FULL;"
      "CREATE TABLE IF NOT EXISTS items (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)"
      " WITHOUT ROWID;";
  if (options.maxBytes > 0) {
    // SQLite never lowers the limit below the pages already in use.
    std::uint64_t pages = (options.maxBytes + 4095) / 4096;
    setup = "PRAGMA page_size = 4096;" + setup +
            "PRAGMA max_page_count = " + std::to_string(pages) + ";";
  }
  // sqlite3_exec runs the semicolon-separated statements in order.
  rc = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) storage->fail(rc);
  // Each of these statements is prepared once and reused by every write.
  storage->upsert_ = storage->prepare(
      "INSERT INTO items (key, value) VALUES (?1, ?2)"
      " ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  storage->remove_ = storage->prepare("DELETE FROM items WHERE key = ?1");
  storage->clear_ = storage->prepare("DELETE FROM items");
  // The load runs last, after every statement has been prepared.
  storage->load();
  return storage;
}

LocalStorage::LocalStorage(std::filesystem::path file, sqlite3* db)
    : file_(std::move(file)), db_(db) {}

LocalStorage::~LocalStorage() {
  // The statements are finalized before the connection is closed.
  sqlite3_finalize(upsert_);
  sqlite3_finalize(remove_);
  sqlite3_finalize(clear_);
  sqlite3_close_v2(db_);
}

void LocalStorage::fail(int code) const {
  int extended = sqlite3_extended_errcode(db_);
  // The connection's extended code is used when it has one; otherwise the code passed in is used.
  throwSqlite(sqlite3_errmsg(db_), extended != SQLITE_OK ? extended : code);
}

sqlite3_stmt* LocalStorage::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  return statement;
}

void LocalStorage::load() {
  sqlite3_stmt* all = prepare("SELECT key, value FROM items");
  int rc;
  while ((rc = sqlite3_step(all)) == SQLITE_ROW) {
    auto text = [all](int column) {
      // Each value is read as a blob with its byte count, so embedded NUL bytes survive. A null
      // pointer for an empty value becomes "".
      const char* p = static_cast<const char*>(sqlite3_column_blob(all, column));
      return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(all, column)));
    };
    items_.insert_or_assign(text(0), text(1));
  }
  // The statement is finalized before checking rc, so a failed scan does not leak it.
  sqlite3_finalize(all);
  if (rc != SQLITE_DONE) fail(rc);
}

void LocalStorage::write(sqlite3_stmt* statement) {
  int rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE) {
    // Read the failure before reset() can replace it.
    int extended = sqlite3_extended_errcode(db_);
    std::string message = sqlite3_errmsg(db_);
    // Reset and unbound on both paths, so the statement is ready for the next write.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    throwSqlite(std::move(message), extended);
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

std::optional<std::string> LocalStorage::getItem(std::string_view key) const {
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void LocalStorage::setItem(std::string_view key, std::string_view value) {
  // Bound as text with explicit lengths: the bytes are stored as given.
  sqlite3_bind_text64(upsert_, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  sqlite3_bind_text64(upsert_, 2, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  write(upsert_);
  // Memory changes only after the row is committed.
  items_.insert_or_assign(std::string(key), std::string(value));
}

void LocalStorage::removeItem(std::string_view key) {
  auto it = items_.find(key);
  if (it == items_.end()) return;
  sqlite3_bind_text64(remove_, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  write(remove_);
  items_.erase(it);
}

void LocalStorage::removeItemLazily(std::string_view key) {
  if (items_.find(key) == items_.end()) return;
  // Only this one removal runs at NORMAL; FULL is restored afterwards, whether the removal
  // succeeds or fails.
  int rc = sqlite3_exec(db_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  std::exception_ptr failure;
  try {
    removeItem(key);
  } catch (...) {
    failure = std::current_exception();
  }
  rc = sqlite3_exec(db_, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
  if (failure) std::rethrow_exception(failure);
  if (rc != SQLITE_OK) fail(rc);
}

void LocalStorage::clear() {
  // The table is emptied on disk first, then in memory.
  write(clear_);
  items_.clear();
}

std::vector<std::string> LocalStorage::keys(std::string_view prefix) const {
  return keysWithPrefix(items_, prefix);
}

}  // namespace bw::platform
