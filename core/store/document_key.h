// Document keys and natural identities as the store uses them.
//
// Key of a row: "<table>/<id>" for a document table, "<table>/<a>/<b>" for a join table (the
// two join columns of table_registry.h). The `id` column of `docs` is the key after its first
// "/", so a join row's id is "<a>/<b>".
//
// Natural identity: three tables name a row by content as well as by id, because two devices
// may each create "the same" row with different ids (registry NaturalKey::identifiesRow):
// `user_settings` (one row per workspace; natural key ""), `habit_logs` (habit_id, date) and
// `review_sections` (review_id, section_key), whose natural key is the values joined with NUL.
//
// All functions are pure and thread-safe.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/planner/model/table_registry.h"

namespace bw::store {

// The key of `row` in `table`, or nullopt when the row's identifying values are not all text
// (such a row is skipped wherever keys are computed from rows). A table outside the registry
// is keyed as a document table.
std::optional<std::string> rowKey(std::string_view table, const boost::json::value& row);

// Everything after the first "/" of `key`; the whole key when it has none.
std::string_view idOfKey(std::string_view key);

// True for the tables whose rows have a natural identity besides the id.
bool hasNaturalIdentity(const planner::TableDef& table);

// The natural key of `row`, or nullopt when the table has no natural identity or the row's
// identity values are not all non-empty strings.
std::optional<std::string> naturalKey(const planner::TableDef& table,
                                      const boost::json::object& row);

// "clientMutatedAt" -> "client_mutated_at": every capital letter becomes "_" and its lower case.
using planner::camelToSnake;

}  // namespace bw::store
