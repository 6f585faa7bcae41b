/*
 * Engine-independent helpers for local writes: conversion between stored columns and camel-case
 * input keys, naming of opposite actions, the local deletion cascade, and the undo records of
 * writes and removals. deletionSet and hasChildRows both read planner::destroyCascade over the
 * same PlannerRoot; deletionSet turns it into ordered store changes, while hasChildRows only
 * checks it for document rows. inverseOfWrite and inverseOfRemoval take the ActionTraits they are
 * given, and a missing trait yields no record. Removals are undone through recreation, which
 * builds a create input for each table: an action gets a follow-up update for its flags, and other
 * tables use the planner's resend rule.
 */
#include "core/sync/local_writes/local_writes.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/planner/actions/action_catalogue.h"
#include "core/planner/actions/action_plan.h"
#include "core/planner/model/table_registry.h"

namespace bw::sync {
namespace json = boost::json;

namespace {

// substr clamps to the text's length, so a text shorter than the prefix compares unequal and
// yields false.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Gives an empty view when the field is absent or not a string. A non-empty result points into
// `row`, so the row must outlive it.
std::string_view textOf(const json::object& row, std::string_view field) {
  const json::value* v = row.if_contains(field);
  return v != nullptr && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

// An absent or null column leaves `input` untouched, so the key is omitted rather than sent as
// null.
void putIfSet(json::object& input, std::string_view key, const json::object& row,
              std::string_view column) {
  const json::value* v = row.if_contains(column);
  if (v != nullptr && !v->is_null()) input[key] = *v;
}

// Calendar fields a device never writes: an occurrence's link to the series it was
// materialised from, its date and edited flag, and a series' materialisation horizon.
struct ServerMaintained {
  std::string_view table;
  std::string_view column;
};
// Both spellings of the edited column are listed; erasing a column the row lacks does nothing.
constexpr ServerMaintained kServerMaintainedFields[] = {{"events", "series_id"},
                                                        {"events", "occurrence_date"},
                                                        {"events", "edited"},
                                                        {"events", "edited?"},
                                                        {"event_series", "materialized_until"}};

// A stored null also yields the fallback: a row with "done": null gives false.
json::value valueOr(const json::object& row, std::string_view column, json::value fallback) {
  const json::value* v = row.if_contains(column);
  return v == nullptr || v->is_null() ? fallback : *v;
}

}  // namespace

// Each underscore followed by a lowercase letter is consumed together with that letter, which is
// pushed in upper case ("zov_block_id" -> "zovBlockId"). An underscore before a digit or at the
// end is kept ("a_1" stays "a_1"), and '?' is dropped only when it is the last character
// ("edited?" -> "edited").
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

// The prefix must be followed by an upper-case letter, so "pausedThing" and a bare "archive" come
// back unchanged, and so does any name matching no pair, such as "updateAction".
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

// Searching the registered fields first recovers columns that camelToSnake cannot rebuild, such as
// "edited?" from "edited". An unknown table or key falls back to the snake-case form.
std::string columnOfInput(std::string_view table, std::string_view inputKey) {
  if (const planner::TableDef* def = planner::findTable(table)) {
    for (const planner::FieldDef& f : def->fields) {
      if (inputKeyOf(f.name) == inputKey) return std::string(f.name);
    }
  }
  return planner::camelToSnake(inputKey);
}

// An unknown table throws through tableOrThrow. A join table, or an id not in memory, gives an
// empty set.
store::RowChangeSet deletionSet(const planner::PlannerRoot& root, std::string_view table,
                                std::string_view id) {
  store::RowChangeSet set;
  const planner::TableDef& rootDef = planner::tableOrThrow(table);
  if (rootDef.isJoin || root.table(table).getById(id) == nullptr) return set;
  planner::DestroyCascade cascade = planner::destroyCascade(root, table, id);
  auto keyOf = [](const planner::RowChange& change) {
    return planner::documentKey(planner::tableOrThrow(change.table), json::value(change.row));
  };
  // Deletes of document rows first (the row, then its dependents in discovery order), then of
  // join rows, then the upserts of the rows whose references are nulled.
  store::changesFor(set, table)
      .push_back({store::ChangeType::kDelete, planner::documentKeyFor(table, id),
                  json::object{{"id", id}}});
  // Two passes over the same list: document rows on the first pass, join rows on the second, so
  // every document delete precedes every join delete.
  for (bool joins : {false, true}) {
    for (const planner::RowChange& change : cascade.removed) {
      const planner::TableDef& def = planner::tableOrThrow(change.table);
      if (def.isJoin != joins) continue;
      json::object doc;
      // A join delete carries only the two joined columns, and a document delete carries only its
      // id.
      if (joins) {
        doc[def.joinA().name] = change.row.at(def.joinA().name);
        doc[def.joinB().name] = change.row.at(def.joinB().name);
      } else {
        doc["id"] = change.row.at("id");
      }
      store::changesFor(set, change.table)
          .push_back({store::ChangeType::kDelete, keyOf(change), std::move(doc)});
    }
  }
  // Nulled rows are upserted as the cascade returns them, so their other fields stay and only the
  // reference is null.
  for (const planner::RowChange& change : cascade.nulled) {
    store::changesFor(set, change.table)
        .push_back({store::ChangeType::kUpsert, keyOf(change), change.row});
  }
  return set;
}

// Join rows do not count: a row that is only tagged has no children.
bool hasChildRows(const planner::PlannerRoot& root, std::string_view table, std::string_view id) {
  planner::DestroyCascade cascade = planner::destroyCascade(root, table, id);
  return std::any_of(
      cascade.removed.begin(), cascade.removed.end(),
      [](const planner::RowChange& change) { return !planner::tableOrThrow(change.table).isJoin; });
}

// When `before` is null the write created the row, and it is undone by the table's destroy action
// addressed to the id in `request.doc`. There is no record when the traits have no destroyAction
// or it gives nothing for the table.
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
  // Empty traits fall back to the by-name pairs.
  op.action =
      traits.opposite ? traits.opposite(request.action) : oppositeActionByName(request.action);
  // Each changed input key is mapped back to its column to read the old value. A column absent
  // from `before` restores null, so `deadline: "d"` over a row without a deadline undoes to
  // `deadline: null`.
  for (const auto& [key, value] : request.input) {
    const json::value* old = before->if_contains(columnOfInput(request.table, key));
    op.input[key] = old != nullptr ? *old : json::value(nullptr);
  }
  return op;
}

namespace {

// Gives nothing when the traits cannot name a create action for the table, or when a non-action
// table has no resend rule.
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
    // Title and sort order always get a value (an empty string or 0 when missing or null), while
    // optional references are sent only when set.
    op.input["title"] = valueOr(row, "title", json::string());
    op.input["sortOrder"] = valueOr(row, "sort_order", 0);
    putIfSet(op.input, "zovBlockId", row, "zov_block_id");
    putIfSet(op.input, "categoryId", row, "category_id");
    putIfSet(op.input, "parentActionId", row, "parent_action_id");
    // The flags travel in a separate "updateAction" follow-up, with false or null defaults, so a
    // re-created action gets back its done, important and weekly state.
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
  // A calendar create carries exactly the table's calendar fields present on the row (the
  // fields its create sends when a row is sent again); the fields only the server maintains
  // (an occurrence's series link, date and edited flag, a series' materialisation horizon) are
  // neither sent nor put back in memory: the row comes back as the plain row the create makes.
  std::optional<planner::ResendRule> rule = planner::resendRuleFor(table);
  if (!rule) return std::nullopt;
  for (std::string_view column : rule->fields) {
    // if_contains also matches a stored null, so a present null column is sent as null, while an
    // absent column is not sent.
    if (const json::value* v = row.if_contains(column)) op.input[inputKeyOf(column)] = *v;
  }
  for (const ServerMaintained& field : kServerMaintainedFields) {
    if (field.table == table) op.doc.erase(field.column);
  }
  if (table == "events" || table == "event_series") op.input["source"] = "restore";
  return op;
}

}  // namespace

// Tables other than actions and the calendar tables give an empty list, that is, no undo.
std::vector<InverseOp> inverseOfRemoval(std::string_view table, const json::object& row,
                                        const RemoveOptions& options, const ActionTraits& traits) {
  std::vector<InverseOp> ops;
  bool calendar = std::find(std::begin(kCalendarTables), std::end(kCalendarTables), table) !=
                  std::end(kCalendarTables);
  if (table != "actions" && !calendar) return ops;
  if (calendar) {
    // Rows to bring back are honoured only for calendar tables. If any one of them cannot be
    // re-created, the whole removal becomes non-undoable.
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
