/*
 * Computes store keys and natural keys of JSON rows from the planner's table registry. A
 * registered table takes its key from the registry's key builder, and any other table falls back
 * to its "id" field. A natural key joins a row's identity fields with NUL separators.
 */
#include "core/store/document_key.h"

namespace bw::store {

std::optional<std::string> rowKey(std::string_view table, const boost::json::value& row) {
  // A registered table's key comes only from the registry, so a join row is keyed by its two join
  // columns even when it also carries an "id".
  if (const planner::TableDef* def = planner::findTable(table)) {
    return planner::tryDocumentKey(*def, row);
  }
  const boost::json::object* object = row.if_object();
  const boost::json::value* id = object != nullptr ? object->if_contains("id") : nullptr;
  // A non-object row, an absent id, or a non-string id such as 7 yields no key.
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return planner::documentKeyFor(table, id->get_string());
}

std::string_view idOfKey(std::string_view key) {
  std::size_t slash = key.find('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

bool hasNaturalIdentity(const planner::TableDef& table) {
  return table.naturalKey.identifiesRow &&
         (table.naturalKey.mode == planner::NaturalKeyMode::kSingleRow ||
          table.naturalKey.mode == planner::NaturalKeyMode::kExact);
}

std::optional<std::string> naturalKey(const planner::TableDef& table,
                                      const boost::json::object& row) {
  // A table with natural identity but no fields gets the empty string, because the loop adds
  // nothing.
  if (!hasNaturalIdentity(table)) return std::nullopt;
  std::string key;
  bool first = true;
  for (std::string_view field : table.naturalKey.fields) {
    const boost::json::value* value = row.if_contains(field);
    if (value == nullptr || !value->is_string() || value->get_string().empty()) {
      return std::nullopt;
    }
    // The NUL separator keeps ("ab","c") and ("a","bc") apart: "ab\0c" differs from "a\0bc".
    if (!first) key.push_back('\0');
    key.append(value->get_string());
    first = false;
  }
  return key;
}

}  // namespace bw::store
