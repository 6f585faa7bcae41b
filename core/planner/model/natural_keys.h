// Natural keys: the field sets that are unique within one workspace besides the id
// (TableDef::naturalKey in table_registry.h), as a value that two rows share exactly when they
// collide.
//
// uniqueKeyText(table, row) is that value, or nullopt when the row takes no part:
//   kExact       the key fields' canonical JSON joined by NUL; a field that is absent or null
//                leaves the row unchecked;
//   kFoldedText  the one text field after foldForComparison (Unicode NFC, then lower-casing);
//                a field that is not text is compared as its JSON; absent or null: unchecked;
//   kTrueOnly    only a row whose field is the boolean true takes part (at most one person is
//                the user); every other row is unchecked;
//   kSingleRow   every row has the same key: the table holds one row per workspace;
//   kNone        no natural key.
//
// foldForComparison is the JavaScript client's `text.normalize("NFC").toLowerCase()` exactly:
// it works on UTF-16 code units (a lone surrogate stays as it is, see core/platform/js/utf.h),
// normalises with ICU's NFC and lower-cases with the locale-independent full mapping, final
// sigma included, which is what toLowerCase applies.
//
// All functions are pure and thread-safe.
#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/planner/model/table_registry.h"

namespace bw::planner {

// text.normalize("NFC").toLowerCase(), as UTF-8.
std::string foldForComparison(std::string_view text);

// The value two colliding rows of `table` share; nullopt when the row is not checked.
std::optional<std::string> uniqueKeyText(const TableDef& table, const boost::json::object& row);

// The user-facing refusal of a write that would give `row` the natural key another row of
// `table` already holds; it says that nothing was changed.
std::string naturalKeyRefusal(const TableDef& table, const boost::json::object& row);

}  // namespace bw::planner
