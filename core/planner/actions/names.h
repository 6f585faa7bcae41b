// Name conversions of the write actions.
//
// Inside the core an action is named in camelCase (`createZovBlock`) and its input object is
// keyed by the camelCase form of the column names (`zov_block_id` travels as `zovBlockId`). On
// the wire each action is named by its snake_case form (`create_zov_block`). The rules are the
// ones a JavaScript client applies with a regular-expression replace, so both sides agree:
//
//   columnToInputKey   an underscore followed by a lower-case ASCII letter becomes that letter
//                      in upper case; a trailing "?" is dropped (`edited?` -> `edited`). Any
//                      other underscore (before a digit, a capital, another underscore, or at
//                      the end) is kept as it is.
//   camelToSnake       every upper-case ASCII letter becomes "_" and its lower-case form, even
//                      the first character (`Create` -> `_create`); nothing else changes.
//   snakeToCamel       the inverse for wire names: columnToInputKey without the "?" rule.
//
// The two directions are inverses for names made of lower-case words joined by single
// underscores, which is what every column and action name is. The one exception is a column
// whose name ends in "?": its input key has no "?", so the column is found again by looking the
// key up in the table (columnForInputKey), never by converting it back.
//
// All functions are pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/planner/model/table_registry.h"

namespace bw::planner {

std::string columnToInputKey(std::string_view column);
std::string snakeToCamel(std::string_view name);

// The wire name of an action (`createZovBlock` -> "create_zov_block").
inline std::string actionWireName(std::string_view action) { return camelToSnake(action); }

// The own field of `table` whose input key is `key`, or nullptr (`edited` finds `edited?`).
const FieldDef* columnForInputKey(const TableDef& table, std::string_view key);

}  // namespace bw::planner
