#include "core/planner/model/graph_rules.h"

#include <unordered_map>
#include <unordered_set>

#include "core/planner/model/natural_keys.h"

namespace bw::planner {
namespace {

namespace json = boost::json;

constexpr std::string_view kParentField = "parent_action_id";

std::string_view textField(const Row& row, std::string_view field) {
  const json::value* v = row.if_contains(field);
  return v != nullptr && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

bool hasTextField(const Row& row, std::string_view field) {
  const json::value* v = row.if_contains(field);
  return v != nullptr && v->is_string();
}

// Calls `visit` with every id the field of `row` refers to, as its RefForm says.
template <class Visit>
void forEachReference(const FieldDef& field, const Row& row, Visit&& visit) {
  const json::value* value = row.if_contains(field.name);
  if (value == nullptr) return;
  switch (field.refForm) {
    case RefForm::kValue:
      if (value->is_string()) visit(std::string_view(value->get_string()));
      break;
    case RefForm::kEachElement:
      if (const json::array* list = value->if_array()) {
        for (const json::value& e : *list) {
          if (e.is_string()) visit(std::string_view(e.get_string()));
        }
      }
      break;
    case RefForm::kEachTextValue:
      if (const json::object* object = value->if_object()) {
        for (const auto& member : *object) {
          if (member.value().is_string()) visit(std::string_view(member.value().get_string()));
        }
      }
      break;
  }
}

std::string keyOf(const TableDef& table, const Row& row) {
  return documentKey(table, json::value(row));
}

}  // namespace

RowSet::RowSet(const PlannerRoot& root) : rows_(tables().size()), byId_(tables().size()) {
  for (const TableDef& table : tables()) {
    if (table.isJoin) {
      for (const Row& row : root.join(table.name)) add(table, row);
    } else {
      for (const Row& row : root.table(table.name)) add(table, row);
    }
  }
}

RowSet::RowSet(const json::object& data) : rows_(tables().size()), byId_(tables().size()) {
  for (const auto& member : data) {
    const TableDef* table = findTable(member.key());
    const json::array* list = member.value().if_array();
    if (table == nullptr || list == nullptr) continue;
    for (const json::value& row : *list) {
      const json::object* object = row.if_object();
      if (object == nullptr || !isPresentRow(row) || !tryDocumentKey(*table, row)) continue;
      add(*table, *object);
    }
  }
}

void RowSet::add(const TableDef& table, const Row& row) {
  const std::size_t at = registryIndex(table);
  rows_[at].push_back(&row);
  if (!table.isJoin) byId_[at].try_emplace(std::string(textField(row, "id")), &row);
}

std::span<const Row* const> RowSet::rows(const TableDef& table) const {
  return rows_[registryIndex(table)];
}

const Row* RowSet::find(const TableDef& table, std::string_view id) const {
  const auto& map = byId_[registryIndex(table)];
  const auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}

std::vector<std::string> graphViolations(const RowSet& set) {
  std::vector<std::string> out;

  // 1. References name present rows.
  for (const TableDef& table : tables()) {
    for (const Row* row : set.rows(table)) {
      std::optional<std::string> key;
      for (const FieldDef& field : table.fields) {
        if (!field.isReference()) continue;
        const TableDef& target = tableOrThrow(field.references);
        forEachReference(field, *row, [&](std::string_view id) {
          if (set.find(target, id) != nullptr) return;
          if (!key) key = keyOf(table, *row);
          out.push_back(*key + " -> " + documentKeyFor(target.name, id));
        });
      }
    }
  }

  // 2. Versions stay with their template.
  const TableDef& versions = tableOrThrow("review_template_versions");
  for (const TableDef& table : tables()) {
    for (const FieldDef& field : table.fields) {
      if (field.versionOfTemplate.empty()) continue;
      for (const Row* row : set.rows(table)) {
        if (!hasTextField(*row, field.name)) continue;
        const Row* version = set.find(versions, textField(*row, field.name));
        if (version == nullptr) continue;  // rule 1 reports it
        const bool same =
            hasTextField(*row, field.versionOfTemplate) && hasTextField(*version, "template_id") &&
            textField(*row, field.versionOfTemplate) == textField(*version, "template_id");
        if (!same) out.push_back(keyOf(table, *row) + " uses a version from another template");
      }
    }
  }

  // 3. Parent chains end. Each action is walked once: a walk stops at an action whose outcome
  // is known, at the end of the chain, or on meeting its own path again (a loop).
  const TableDef& actions = tableOrThrow("actions");
  enum class State : std::uint8_t { kOnPath, kEnds, kLoops };
  std::unordered_map<const Row*, State> state;
  std::vector<const Row*> path;
  for (const Row* start : set.rows(actions)) {
    if (state.count(start)) continue;
    path.clear();
    State outcome = State::kEnds;
    for (const Row* at = start; at != nullptr;) {
      const auto known = state.find(at);
      if (known != state.end()) {
        outcome = known->second == State::kOnPath ? State::kLoops : known->second;
        break;
      }
      state.emplace(at, State::kOnPath);
      path.push_back(at);
      at = hasTextField(*at, kParentField) ? set.find(actions, textField(*at, kParentField))
                                           : nullptr;
    }
    for (const Row* row : path) state[row] = outcome;
  }
  for (const Row* row : set.rows(actions)) {
    if (state[row] == State::kLoops) out.push_back(keyOf(actions, *row) + " has a parent cycle");
  }
  return out;
}

std::vector<std::string> naturalKeyCollisions(const RowSet& set) {
  std::vector<std::string> out;
  for (const TableDef& table : documentTables()) {
    if (table.naturalKey.mode == NaturalKeyMode::kNone) continue;
    std::unordered_map<std::string, const Row*> first;
    for (const Row* row : set.rows(table)) {
      std::optional<std::string> key = uniqueKeyText(table, *row);
      if (!key) continue;
      const auto [it, added] = first.try_emplace(std::move(*key), row);
      if (!added) {
        out.push_back(keyOf(table, *row) + " repeats the natural key of " +
                      keyOf(table, *it->second));
      }
    }
  }
  return out;
}

bool parentChainLoops(const PlannerRoot& root, std::string_view actionId,
                      std::string_view parentId) {
  if (parentId.empty()) return false;
  const TableView& actions = root.table("actions");
  std::unordered_set<std::string_view> passed{actionId};
  std::string_view at = parentId;
  while (true) {
    if (!passed.insert(at).second) return true;
    const Row* row = actions.getById(at);
    if (row == nullptr || !hasTextField(*row, kParentField)) return false;
    at = textField(*row, kParentField);
  }
}

std::optional<WriteRefusal> writeRefusal(const PlannerRoot& root, const TableDef& table,
                                         const Row* before, const Row& after) {
  const std::string_view id = textField(after, "id");
  if (table.name == "actions" && hasTextField(after, kParentField)) {
    const std::string_view parent = textField(after, kParentField);
    const bool changed = before == nullptr || !hasTextField(*before, kParentField) ||
                         textField(*before, kParentField) != parent;
    if (changed && parentChainLoops(root, id, parent)) {
      return WriteRefusal{std::string(kParentCycleRefusal), "parent_cycle", {}};
    }
  }
  if (table.isJoin || table.naturalKey.mode == NaturalKeyMode::kNone) return std::nullopt;
  const std::optional<std::string> key = uniqueKeyText(table, after);
  if (!key) return std::nullopt;
  if (before != nullptr && uniqueKeyText(table, *before) == key) return std::nullopt;
  for (const Row& other : root.table(table.name)) {
    if (textField(other, "id") == id) continue;
    if (uniqueKeyText(table, other) == key) {
      return WriteRefusal{naturalKeyRefusal(table, after), "natural_key_collision",
                          keyOf(table, other)};
    }
  }
  return std::nullopt;
}

}  // namespace bw::planner
