#include "core/sync/local_writes/local_writes.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/planner/model/table_registry.h"

namespace bw::sync {
namespace json = boost::json;

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string_view textOf(const json::object& row, std::string_view field) {
  const json::value* v = row.if_contains(field);
  return v != nullptr && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

// A reference that names a row by value and follows `rule` when that row is destroyed.
struct RefSite {
  const planner::TableDef* table;
  const planner::FieldDef* field;
};

std::vector<RefSite> referencesTo(std::string_view target, planner::OnDestroy rule, bool joins) {
  std::vector<RefSite> out;
  for (const planner::TableDef& t : planner::tables()) {
    if (t.isJoin != joins) continue;
    for (const planner::FieldDef& f : t.fields) {
      if (f.references == target && f.onDestroy == rule && f.refForm == planner::RefForm::kValue) {
        out.push_back({&t, &f});
      }
    }
  }
  return out;
}

// Index of one reference field: referenced id -> rows holding it, built once per cascade.
class RefIndex {
 public:
  explicit RefIndex(const planner::PlannerRoot& root) : root_(root) {}
  const std::vector<const json::object*>& rowsNaming(const RefSite& site, std::string_view id) {
    auto& index = indexes_[site.field];
    if (!index.built) {
      for (const json::object* row : rowsOf(*site.table)) {
        std::string_view value = textOf(*row, site.field->name);
        if (!value.empty()) index.byId[std::string(value)].push_back(row);
      }
      index.built = true;
    }
    auto it = index.byId.find(std::string(id));
    return it == index.byId.end() ? empty_ : it->second;
  }

 private:
  std::vector<const json::object*> rowsOf(const planner::TableDef& t) {
    return t.isJoin ? root_.join(t.name).all() : root_.table(t.name).all();
  }
  struct Index {
    bool built = false;
    std::unordered_map<std::string, std::vector<const json::object*>> byId;
  };
  const planner::PlannerRoot& root_;
  std::map<const planner::FieldDef*, Index> indexes_;
  std::vector<const json::object*> empty_;
};

void putIfSet(json::object& input, std::string_view key, const json::object& row,
              std::string_view column) {
  const json::value* v = row.if_contains(column);
  if (v != nullptr && !v->is_null()) input[key] = *v;
}

json::value valueOr(const json::object& row, std::string_view column, json::value fallback) {
  const json::value* v = row.if_contains(column);
  return v == nullptr || v->is_null() ? fallback : *v;
}

}  // namespace

std::string inputKeyOf(std::string_view column) {
  std::string out;
  for (std::size_t i = 0; i < column.size(); ++i) {
    char c = column[i];
    if (c == '_' && i + 1 < column.size() && column[i + 1] >= 'a' && column[i + 1] <= 'z') {
      out.push_back(static_cast<char>(column[++i] - 'a' + 'A'));
    } else if (c == '?' && i + 1 == column.size()) {
      break;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string oppositeActionByName(std::string_view action) {
  static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
      {"unarchive", "archive"}, {"archive", "unarchive"}, {"complete", "reopen"},
      {"reopen", "complete"},   {"pause", "resume"},      {"resume", "pause"}};
  for (const auto& [from, to] : kPairs) {
    if (startsWith(action, from) && action.size() > from.size() && action[from.size()] >= 'A' &&
        action[from.size()] <= 'Z') {
      return std::string(to) + std::string(action.substr(from.size()));
    }
  }
  return std::string(action);
}

std::string columnOfInput(std::string_view table, std::string_view inputKey) {
  if (const planner::TableDef* def = planner::findTable(table)) {
    for (const planner::FieldDef& f : def->fields) {
      if (inputKeyOf(f.name) == inputKey) return std::string(f.name);
    }
  }
  return planner::camelToSnake(inputKey);
}

store::RowChangeSet deletionSet(const planner::PlannerRoot& root, std::string_view table,
                                std::string_view id) {
  store::RowChangeSet set;
  const planner::TableDef& rootDef = planner::tableOrThrow(table);
  if (rootDef.isJoin || root.table(table).getById(id) == nullptr) return set;

  RefIndex index(root);
  std::set<std::pair<std::string, std::string>> deleted;  // (table, id)
  std::vector<std::pair<std::string, std::string>> order;
  deleted.emplace(std::string(table), std::string(id));
  order.emplace_back(std::string(table), std::string(id));
  // Rule 1: children, breadth first.
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto [t, rowId] = order[i];
    for (const RefSite& site : referencesTo(t, planner::OnDestroy::kDestroy, false)) {
      for (const json::object* child : index.rowsNaming(site, rowId)) {
        std::pair<std::string, std::string> entry(std::string(site.table->name),
                                                  std::string(textOf(*child, "id")));
        if (deleted.insert(entry).second) order.push_back(std::move(entry));
      }
    }
  }
  for (const auto& [t, rowId] : order) {
    store::changesFor(set, t).push_back({store::ChangeType::kDelete,
                                         planner::documentKeyFor(t, rowId),
                                         json::object{{"id", rowId}}});
  }
  // Rule 2: join rows naming a deleted row, each once.
  std::unordered_set<std::string> joinKeys;
  for (const auto& [t, rowId] : order) {
    for (const RefSite& site : referencesTo(t, planner::OnDestroy::kDestroy, true)) {
      for (const json::object* link : index.rowsNaming(site, rowId)) {
        const planner::TableDef& j = *site.table;
        std::string a(textOf(*link, j.joinA().name));
        std::string b(textOf(*link, j.joinB().name));
        std::string key = planner::joinKeyFor(j.name, a, b);
        if (!joinKeys.insert(key).second) continue;
        json::object doc;
        doc[j.joinA().name] = a;
        doc[j.joinB().name] = b;
        store::changesFor(set, j.name).push_back({store::ChangeType::kDelete, key, std::move(doc)});
      }
    }
  }
  // Rule 3: set-null references of surviving rows, one upsert per row.
  std::map<std::pair<std::string, std::string>, json::object> nulled;
  std::vector<std::pair<std::string, std::string>> nulledOrder;
  for (const auto& [t, rowId] : order) {
    for (const RefSite& site : referencesTo(t, planner::OnDestroy::kSetNull, false)) {
      for (const json::object* holder : index.rowsNaming(site, rowId)) {
        std::pair<std::string, std::string> entry(std::string(site.table->name),
                                                  std::string(textOf(*holder, "id")));
        if (deleted.count(entry)) continue;
        auto [it, inserted] = nulled.try_emplace(entry, *holder);
        if (inserted) nulledOrder.push_back(entry);
        it->second[site.field->name] = nullptr;
      }
    }
  }
  for (const auto& entry : nulledOrder) {
    store::changesFor(set, entry.first)
        .push_back({store::ChangeType::kUpsert, planner::documentKeyFor(entry.first, entry.second),
                    std::move(nulled[entry])});
  }
  return set;
}

bool hasChildRows(const planner::PlannerRoot& root, std::string_view table, std::string_view id) {
  RefIndex index(root);
  for (const RefSite& site : referencesTo(table, planner::OnDestroy::kDestroy, false)) {
    if (!index.rowsNaming(site, id).empty()) return true;
  }
  return false;
}

std::optional<InverseOp> inverseOfWrite(const MutateRequest& request, const json::object* before,
                                        const ActionTraits& traits) {
  InverseOp op;
  op.table = request.table;
  if (before == nullptr) {
    if (!traits.destroyAction) return std::nullopt;
    std::optional<std::string> destroy = traits.destroyAction(request.table);
    if (!destroy) return std::nullopt;
    op.kind = InverseOp::Kind::kRemove;
    op.id = std::string(textOf(request.doc, "id"));
    op.action = *destroy;
    return op;
  }
  op.kind = InverseOp::Kind::kMutate;
  op.doc = *before;
  op.action =
      traits.opposite ? traits.opposite(request.action) : oppositeActionByName(request.action);
  for (const auto& [key, value] : request.input) {
    const json::value* old = before->if_contains(columnOfInput(request.table, key));
    op.input[key] = old != nullptr ? *old : json::value(nullptr);
  }
  return op;
}

namespace {

std::optional<InverseOp> recreation(std::string_view table, const json::object& row,
                                    const ActionTraits& traits) {
  if (!traits.createAction) return std::nullopt;
  std::optional<std::string> create = traits.createAction(table);
  if (!create) return std::nullopt;
  InverseOp op;
  op.kind = InverseOp::Kind::kCreate;
  op.table = std::string(table);
  op.doc = row;
  op.action = *create;
  op.id = std::string(textOf(row, "id"));
  if (table == "actions") {
    op.input["title"] = valueOr(row, "title", json::string());
    op.input["sortOrder"] = valueOr(row, "sort_order", 0);
    putIfSet(op.input, "zovBlockId", row, "zov_block_id");
    putIfSet(op.input, "categoryId", row, "category_id");
    putIfSet(op.input, "parentActionId", row, "parent_action_id");
    json::object follow;
    follow["done"] = valueOr(row, "done", false);
    follow["important"] = valueOr(row, "important", false);
    follow["weekly"] = valueOr(row, "weekly", false);
    follow["deadline"] = valueOr(row, "deadline", nullptr);
    follow["timeEstimate"] = valueOr(row, "time_estimate", nullptr);
    follow["notes"] = valueOr(row, "notes", nullptr);
    putIfSet(follow, "priorityNumber", row, "priority_number");
    op.followUp.emplace("updateAction", std::move(follow));
    return op;
  }
  const planner::TableDef& def = planner::tableOrThrow(table);
  for (const planner::FieldDef& f : def.fields) {
    if (const json::value* v = row.if_contains(f.name)) {
      op.input[inputKeyOf(f.name)] = *v;
    }
  }
  if (table == "events" || table == "event_series") op.input["source"] = "restore";
  return op;
}

}  // namespace

std::vector<InverseOp> inverseOfRemoval(std::string_view table, const json::object& row,
                                        const RemoveOptions& options, const ActionTraits& traits) {
  std::vector<InverseOp> ops;
  bool calendar = std::find(std::begin(kCalendarTables), std::end(kCalendarTables), table) !=
                  std::end(kCalendarTables);
  if (table != "actions" && !calendar) return ops;
  if (calendar) {
    for (const auto& [childTable, childRow] : options.childResurrects) {
      std::optional<InverseOp> child = recreation(childTable, childRow, traits);
      if (!child) return {};
      ops.push_back(std::move(*child));
    }
  }
  std::optional<InverseOp> own = recreation(table, row, traits);
  if (!own) return {};
  ops.push_back(std::move(*own));
  return ops;
}

}  // namespace bw::sync
