// The mapping between the pages' JSON values and SQLite values.
//
// JSON -> SQLite (parameters): null -> NULL; true/false -> INTEGER 1/0; integers that fit in
// int64 -> INTEGER; larger unsigned integers -> REAL (nearest double); other numbers -> REAL;
// strings -> TEXT; arrays and objects -> TEXT holding canonicalJson() of the value.
//
// SQLite -> JSON (result columns): NULL -> null; INTEGER -> int64; REAL -> double, except a
// non-finite value -> null; TEXT -> string with invalid UTF-8 replaced (toValidUtf8); BLOB ->
// array of the byte values 0-255.
//
// Thread rules: pure functions over the statement handed in; no state.
#ifndef BW_DB_VALUES_H_
#define BW_DB_VALUES_H_

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

struct sqlite3_stmt;

namespace bw::db {

// Binds `value` to parameter `index` (1-based). Answers SQLite's result code; on failure the
// message is on the statement's connection.
int bindValue(sqlite3_stmt* statement, int index, const boost::json::value& value);

// Reads column `column` (0-based) of the current row. Throws std::runtime_error "out of
// memory" when SQLite cannot produce the text or blob.
boost::json::value columnValue(sqlite3_stmt* statement, int column);

// Compact JSON (no spaces) with the members of every object in ascending byte order of their
// keys; array order is kept. Numbers: integers in decimal, doubles in their shortest
// round-trip form, non-finite doubles as null. Strings are escaped as JSON requires
// (", \ and control characters); other bytes are written as they are.
std::string canonicalJson(const boost::json::value& value);

// `bytes` with each maximal subpart of an ill-formed UTF-8 sequence replaced by U+FFFD, as
// the WHATWG UTF-8 decoder does. Valid input comes back unchanged.
std::string toValidUtf8(std::string_view bytes);

}  // namespace bw::db

#endif  // BW_DB_VALUES_H_
