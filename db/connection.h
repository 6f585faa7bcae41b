// One SQLite connection, opened for a single command and closed when it goes out of scope.
//
// No connection outlives the command that opened it: there is no pool and no cache. A
// Connection is used by one thread only (SQLite's per-connection mutex is switched off).
#ifndef BW_DB_CONNECTION_H_
#define BW_DB_CONNECTION_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

struct sqlite3;

namespace bw::db {

// How long a statement that meets another connection's lock retries before failing as busy.
inline constexpr int kBusyTimeoutMs = 5000;

// The failure text of the last error on `db`. When SQLite reports a byte position in the SQL
// it reads "<message> in <sql> at offset <offsetBase + position>"; otherwise it is SQLite's
// message alone. `offsetBase` is the position in `sql` where the failing prepare started, so
// that the offset always points into the text as the caller gave it.
std::string errorText(sqlite3* db, std::string_view sql, std::size_t offsetBase = 0);

class Connection {
 public:
  // Opens read-write, creating the file when missing, URI names allowed, no library mutex;
  // then busy timeout 5000 ms, journal_mode WAL, foreign_keys ON. Throws SQLite's text; a
  // connection that failed any step is closed before the throw.
  static Connection openForWriting(const std::filesystem::path& file);

  enum class QueryOnly { kNo, kYes };
  // Opens an existing file read-only (never creates it) with the busy timeout; with
  // QueryOnly::kYes also sets query_only ON. Journal mode and foreign keys are left as they are.
  static Connection openReadOnly(const std::filesystem::path& file, QueryOnly queryOnly);

  // Opens read-write, creating the file when missing, with SQLite's default settings. Used for
  // the target of an online backup.
  static Connection openDefault(const std::filesystem::path& file);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const noexcept { return db_; }

  // Runs a fixed SQL text of the service's own (settings, BEGIN, COMMIT, ROLLBACK); rows are
  // discarded. Throws errorText().
  void execute(const char* sql);

 private:
  explicit Connection(sqlite3* db) noexcept : db_(db) {}
  static Connection open(const std::filesystem::path& file, int flags);

  sqlite3* db_ = nullptr;
};

}  // namespace bw::db

#endif  // BW_DB_CONNECTION_H_
