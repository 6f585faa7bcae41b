/*
 * Converts between stored text and the store's value types: change-type names, grouped row-change
 * lists, and `mutations` rows answered as JSON objects. mutationsFromRows passes each object row
 * to mutationFromRow, which reads text columns with optionalText and JSON columns with
 * parsedColumn, so a missing or wrongly typed column becomes an empty or absent field rather than
 * an error.
 */
#include "core/store/store_types.h"

#include <algorithm>

#include "core/platform/js/json_parse.h"
#include "core/platform/js/json_writer.h"

namespace bw::store {

namespace json = boost::json;

std::optional<ChangeType> changeTypeFromText(std::string_view text) {
  if (text == "upsert") return ChangeType::kUpsert;
  if (text == "delete") return ChangeType::kDelete;
  return std::nullopt;
}

std::string_view changeTypeText(ChangeType type) {
  // Any value other than kUpsert is written as "delete", so both enumerators round-trip through
  // changeTypeFromText.
  return type == ChangeType::kUpsert ? "upsert" : "delete";
}

std::vector<RowChange>& changesFor(RowChangeSet& set, std::string_view table) {
  // A linear search keeps groups in first-insertion order and finds a known table again instead of
  // adding it twice.
  auto it = std::find_if(set.begin(), set.end(),
                         [&](const TableChanges& group) { return group.table == table; });
  if (it != set.end()) return it->changes;
  // The reference points into `set`, so a later push_back on the same set may reallocate and
  // invalidate it.
  set.push_back({std::string(table), {}});
  return set.back().changes;
}

namespace {

std::optional<std::string> optionalText(const json::object& row, std::string_view column) {
  const json::value* v = row.if_contains(column);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

json::value parsedColumn(const json::object& row, std::string_view column) {
  const json::value* v = row.if_contains(column);
  // Absent and JSON null both give null, which mutationFromRow reads as "no errors".
  if (v == nullptr || v->is_null()) return nullptr;
  // A value that is not text is already parsed, so it is returned as is; only strings go through
  // parseJson.
  if (!v->is_string()) return *v;
  try {
    return platform::js::parseJson(v->get_string());
  } catch (const std::exception&) {
    return *v;  // kept as its text: a damaged column must not hide the rest of the queue
  }
}

}  // namespace

std::vector<Mutation> mutationsFromRows(const json::array& rows) {
  std::vector<Mutation> out;
  out.reserve(rows.size());
  for (const json::value& row : rows) {
    // Non-object entries are skipped, so the result can be shorter than `rows`.
    if (row.is_object()) out.push_back(mutationFromRow(row.get_object()));
  }
  return out;
}

Mutation mutationFromRow(const json::object& row) {
  Mutation m;
  m.id = optionalText(row, "id").value_or("");
  // seq is read only when it is numeric; otherwise it keeps its default of 0.
  if (const json::value* seq = row.if_contains("seq"); seq != nullptr && seq->is_number()) {
    m.seq = platform::js::toJsNumber(*seq);
  }
  m.action = optionalText(row, "action").value_or("");
  m.args = parsedColumn(row, "args");
  m.clientMutatedAt = optionalText(row, "client_mutated_at").value_or("");
  m.status = optionalText(row, "status").value_or("");
  m.dedupeKey = optionalText(row, "dedupe_key");
  m.error = optionalText(row, "error");
  if (json::value errors = parsedColumn(row, "errors"); !errors.is_null()) m.errors = errors;
  m.blockedBy = optionalText(row, "blocked_by");
  m.sentMutationId = optionalText(row, "sent_mutation_id");
  return m;
}

}  // namespace bw::store
