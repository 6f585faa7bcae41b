// Equality of two versions of one row, as the merge checks compare them.
//
// Two versions are equal when their comparable forms have the same canonical JSON
// (core/platform/js/json_writer.h: keys sorted, numbers printed as JavaScript prints them, so
// 1 and 1.0 are equal). The comparable form of a row is built in this order:
//
//   1. every bookkeeping field (isBookkeepingField: id, user_id, workspace_id and the time
//      stamps the server keeps) is dropped, and so is every field whose value is null: a null
//      field and an absent field are the same thing;
//   2. every top-level field whose name ends in "_at" and whose value is text of the form
//      YYYY-MM-DDTHH:MM:SS, an optional fraction (a dot and digits) and an optional "Z" or
//      "+00:00" is normalised: trailing zeros of the fraction are dropped, a fraction left
//      empty is dropped, and the zone is written "Z". Any other zone (a non-UTC offset) and any
//      other shape is left as it is;
//   3. every field the table gives a default (table_registry.h) that is now absent gets that
//      default, so a row written without `done` equals one the server filled with false. A
//      null therefore also reads as the default where the field has one.
//
// A value that is not an object is compared as it is.
//
// All functions are pure and thread-safe.
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "core/planner/model/table_registry.h"

namespace bw::planner {

// The "_at" normal form described above; text of any other shape comes back unchanged.
std::string normaliseTimestamp(std::string_view text);

// The comparable form of `row` for `table` (see above).
boost::json::value comparableRow(const TableDef& table, const boost::json::value& row);

// True when the two versions of a row of `table` are equal for the merge checks.
bool rowsEqual(const TableDef& table, const boost::json::value& a, const boost::json::value& b);
// The same by table name; throws std::invalid_argument("unknown table: NAME").
bool rowsEqual(std::string_view table, const boost::json::value& a, const boost::json::value& b);

}  // namespace bw::planner
