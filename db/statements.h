// Preparing, binding and stepping the pages' SQL on one connection.
//
// Every failure is thrown as std::runtime_error with the exact failure text: SQLite's message
// (with " in <sql> at offset <n>" when SQLite reports a position) or the service's own texts.
//
// Thread rules: a Statement belongs to the thread of its connection and must be destroyed
// before the connection is closed.
#ifndef BW_DB_STATEMENTS_H_
#define BW_DB_STATEMENTS_H_

#include <boost/json/array.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace bw::db {

// The longest SQL text handed to SQLite; SQLite takes its length as an int.
inline constexpr std::size_t kMaxSqlBytes = 2147483646;

// Throws when an SQL text of `bytes` bytes is too long to be prepared.
void checkSqlLength(std::size_t bytes);

class Statement {
 public:
  // Prepares the first complete statement of `sql`; any text after it is ignored. A text that
  // holds no statement (only blanks or comments) gives an empty Statement, which has no
  // parameters, changes nothing and yields no rows. `sql` must outlive the Statement: failure
  // texts quote it.
  static Statement prepareFirst(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // True when the statement does not write to the database (SQLite's own judgement).
  bool readOnly() const;

  // Binds args[0..] to parameters 1..N. When args.size() != N fails with "Wrong number of
  // parameters passed to query. Got G, needed N", G = min(args.size(), N + 1).
  void bind(const boost::json::array& args);

  // Steps once. A row fails with "Execute returned results - did you mean to call query?" and
  // undoes the statement's own changes (as with INSERT ... RETURNING); otherwise answers the
  // rows the statement inserted, updated or deleted.
  std::int64_t execute();

  // Steps to the end; one object per row, named by the column names (a later column with the
  // same name wins).
  boost::json::array readAll();

 private:
  Statement(sqlite3* db, sqlite3_stmt* statement, std::string_view sql) noexcept
      : db_(db), statement_(statement), sql_(sql) {}
  [[noreturn]] void fail() const;

  sqlite3* db_;
  sqlite3_stmt* statement_;  // null for an empty statement
  std::string_view sql_;
};

// Runs every statement of `sql` in turn: prepare from the remaining text, step once, discard
// any row. The first failure ends the batch; statements before it stay done.
void executeBatch(sqlite3* db, std::string_view sql);

}  // namespace bw::db

#endif  // BW_DB_STATEMENTS_H_
