/*
 * Turns one action call into a planned write: the row changes it would make, an inverse call that
 * undoes it, and the rows needed to restore a destroy, all without touching the stored tables.
 * planWrite validates the call, packs it with its definition, table and write context into a Step,
 * runs the planner chosen by the action's kind, then checks every row it puts against the model's
 * structural rules. Planners share helpers that copy input and fixed values onto rows and derive
 * the inverse. destroyCascade finds the rows a destroy takes with it or nulls, and applyRowChanges
 * later applies a change list to a root.
 */
#include "core/planner/actions/action_plan.h"

#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "core/planner/actions/names.h"
#include "core/planner/model/graph_rules.h"
#include "core/planner/model/row_equality.h"
#include "core/planner/model/user_settings.h"
#include "core/platform/error.h"
#include "core/platform/js/json_writer.h"

namespace bw::planner {
namespace {

namespace json = boost::json;

// Everything one planning step works on.
struct Step {
  const PlannerRoot& root;
  const ActionDef& def;
  const TableDef& table;
  const WriteContext& context;
  // Built up by the planner: the call (an upsert may rewrite its id), the ordered changes, the
  // optional inverse call and the changes that restore rows a destroy removes or nulls.
  PlannedWrite out;
};

// Throws an Error whose message starts with the action name, carrying the reason code and a detail
// object with the action and the call id; never returns, so callers need no value after it.
[[noreturn]] void fail(const Step& step, std::string what, std::string reason) {
  throw Error(std::string(step.def.name) + ": " + what, std::move(reason),
              json::value(json::object{{"action", step.def.name}, {"id", step.out.call.id}}));
}

std::string rowWhere(const Step& step) {
  return std::string(step.table.name) + " row " + step.out.call.id;
}

// Looks the id up in the step's table and throws row_missing if absent; the reference points into
// the root's table.
const Row& existingRow(const Step& step, std::string_view id) {
  const Row* row = step.root.table(step.table.name).getById(id);
  if (row == nullptr) fail(step, "no " + rowWhere(step) + " on this device", "row_missing");
  return *row;
}

// Throws row_exists when the call's id is already stored, so a create never overwrites a row.
void requireAbsent(const Step& step) {
  if (step.root.table(step.table.name).getById(step.out.call.id) != nullptr) {
    fail(step, rowWhere(step) + " already exists", "row_exists");
  }
}

// Compares the canonical JSON texts of the two values rather than the values themselves.
bool sameJson(const json::value& a, const json::value& b) {
  return platform::js::canonicalJson(a) == platform::js::canonicalJson(b);
}

// Linear scan that returns the first field whose column maps to the input key; null means the key
// names no declared field.
const InputField* fieldForKey(const ActionDef& def, std::string_view key) {
  for (const InputField& field : def.input) {
    if (columnToInputKey(field.column) == key) return &field;
  }
  return nullptr;
}

// Also true for the empty string, since find_first_not_of then returns npos.
bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// A number typed as text becomes the number its column stores ("100" -> 100).
json::value storedValue(const TableDef& table, const InputField& field, const json::value& v) {
  // With blankAsNull a blank entry such as "  " is stored as null, whatever the column kind.
  if (field.blankAsNull && v.is_string() && isBlank(v.get_string())) return nullptr;
  const FieldDef* column = table.field(field.column);
  // Unknown columns and values that are not strings are stored as given.
  if (column == nullptr || !v.is_string()) return v;
  if (column->kind != FieldKind::kNumber && column->kind != FieldKind::kInteger) return v;
  std::string_view text = v.get_string();
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  // A whitespace-only string is stored unchanged when the field does not turn blanks into null.
  if (first == std::string_view::npos) return v;
  // Trims surrounding whitespace, so " 42 " is parsed as "42".
  text = text.substr(first, last - first + 1);
  double number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // A failed or partial parse keeps the original string: "12abc" stays text, and so does "+5",
  // because from_chars takes no leading plus.
  if (ec != std::errc() || end != text.data() + text.size()) return v;
  // Whole numbers below 9e15, which double holds exactly, become integers: "100" gives 100 and
  // "1e3" gives 1000, while "2.5" stays the double 2.5.
  if (std::trunc(number) == number && std::fabs(number) < 9.0e15) {
    return static_cast<std::int64_t>(number);
  }
  return number;
}

// The input's row fields onto `row`.
void putInput(const Step& step, const json::object& input, Row& row) {
  // Only keys mapping to a field marked toRow are written; other input keys are skipped.
  for (const auto& [key, value] : input) {
    const InputField* field = fieldForKey(step.def, key);
    if (field == nullptr || !field->toRow) continue;
    row[field->column] = storedValue(step.table, *field, value);
  }
}

// The fixed values of `def` onto `row`.
void putFixed(const Step& step, const ActionDef& def, Row& row) {
  for (const FixedField& fixed : def.sets) {
    // Such a value is written only while the column is missing or null, so an existing value is
    // kept.
    if (fixed.onlyWhenAbsent) {
      const json::value* current = row.if_contains(fixed.column);
      if (current != nullptr && !current->is_null()) continue;
    }
    json::value value;
    switch (fixed.source) {
      case FixedField::Source::kNow:
        value = step.context.now;
        break;
      case FixedField::Source::kNull:
        value = nullptr;
        break;
      case FixedField::Source::kText:
        value = fixed.text;
        break;
      case FixedField::Source::kZero:
        value = 0;
        break;
      case FixedField::Source::kNewRevision:
        // A kNewRevision value needs a revision id in the context; without one the plan fails with
        // no_revision.
        if (step.context.newRevision.empty()) fail(step, "needs a new revision id", "no_revision");
        value = step.context.newRevision;
        break;
      case FixedField::Source::kArg:
        value = step.out.call.extras.at(fixed.text);  // required by validateCall
        break;
    }
    row[fixed.column] = std::move(value);
  }
}

// A new row of the step's table for the call.
}  // namespace

// Only the actions table has this rule: done true with no completion time sets completed_at to
// now, and done false or missing with a time set clears it to null. A row that is done and already
// timed keeps its old time.
void applyRowRules(std::string_view table, Row& row, std::string_view now) {
  if (table != "actions") return;
  const json::value* done = row.if_contains("done");
  const json::value* completed = row.if_contains("completed_at");
  bool hasTime = completed != nullptr && !completed->is_null();
  if (done != nullptr && done->is_bool() && done->get_bool()) {
    if (!hasTime) row["completed_at"] = now;
  } else if (hasTime) {
    row["completed_at"] = nullptr;
  }
}

namespace {

// A restoreRow call puts the old row back whole with only its id forced, skipping input, fixed
// values, defaults and stamps. Otherwise fixed values follow the input, so they win on a shared
// column, and defaults and row rules see both.
Row newRow(const Step& step) {
  const ActionCall& call = step.out.call;
  if (call.restoreRow) {
    Row row = *call.restoreRow;
    row["id"] = call.id;
    return row;
  }
  Row row{{"id", call.id}};
  putInput(step, call.input, row);
  putFixed(step, step.def, row);
  row = applyDefaults(step.table, std::move(row));
  applyRowRules(step.table.name, row, step.context.now);
  if (step.table.deviceWritesTimestamps) {
    row["inserted_at"] = step.context.now;
    row["updated_at"] = step.context.now;
  }
  return row;
}

// Only for kDestroy undo: the inverse is the table's destroy action on the same id; a table with
// no destroy action gets no inverse.
void undoByDestroy(Step& step) {
  if (step.def.undo != UndoRule::kDestroy) return;
  const std::string_view destroy = destroyActionFor(step.table.name);
  if (!destroy.empty()) step.out.inverse = ActionCall{std::string(destroy), step.out.call.id};
}

// The value that puts `column` back as the old row had it.
json::value oldValue(const TableDef& table, const Row& old, std::string_view column) {
  // A non-null old value wins; otherwise the column's fallback is evaluated against the old row,
  // and an unknown column gives null.
  const json::value* value = old.if_contains(column);
  if (value != nullptr && !value->is_null()) return *value;
  const FieldDef* field = table.field(column);
  return field == nullptr ? json::value(nullptr) : field->fallback.toJson(&old);
}

// Writes `row` over `old` (an update of an existing row) and sets the inverse.
void finishUpdate(Step& step, const Row& old, Row row) {
  if (sameJson(row, old)) return;  // nothing changes: nothing to store, nothing to undo
  // Stamped after the equality check, so a no-op update does not bump updated_at.
  if (step.table.deviceStampsUpdates) row["updated_at"] = step.context.now;
  step.out.changes.push_back({std::string(step.table.name), RowChange::Op::kPut, row});
  switch (step.def.undo) {
    case UndoRule::kOldValues:
    case UndoRule::kDestroy: {  // an upsert onto an existing row is taken back as an update
      ActionCall inverse{std::string(step.def.name), step.out.call.id};
      // The inverse carries old values only for the input keys this call sent, so undo restores
      // just the columns the call could change.
      for (const auto& [key, value] : step.out.call.input) {
        const InputField* field = fieldForKey(step.def, key);
        if (field == nullptr || !field->toRow) continue;
        inverse.input[key] = oldValue(step.table, old, field->column);
      }
      // Extras are carried over so key columns and kArg fixed values sent as extras are still
      // available when the inverse runs.
      inverse.extras = step.out.call.extras;
      step.out.inverse = std::move(inverse);
      break;
    }
    // Plays the opposite action's fixed values onto the new row; the opposite becomes the inverse
    // only when that yields the old row, otherwise the write has no inverse.
    case UndoRule::kOpposite: {
      const ActionDef* opposite = findAction(step.def.opposite);
      Row back = row;
      putFixed(step, *opposite, back);
      // A time the partner stamps with "now" counts as restored when the old row had one too:
      // re-archiving after an unarchive cannot bring back the first archive time, and need not.
      for (const FixedField& fixed : opposite->sets) {
        const json::value* had = old.if_contains(fixed.column);
        if (fixed.source == FixedField::Source::kNow && had != nullptr && !had->is_null()) {
          back[fixed.column] = *had;
        }
      }
      if (rowsEqual(step.table, back, old)) {
        step.out.inverse = ActionCall{std::string(opposite->name), step.out.call.id};
      }
      break;
    }
    case UndoRule::kNone:
    case UndoRule::kRestore:
      break;
  }
}

// ---- One function per kind. ----

void planCreate(Step& step) {
  // Fails before building anything if the id is already stored.
  requireAbsent(step);
  step.out.changes.push_back({std::string(step.table.name), RowChange::Op::kPut, newRow(step)});
  undoByDestroy(step);
}

void planUpdate(Step& step) {
  const Row& old = existingRow(step, step.out.call.id);
  Row row = old;
  putInput(step, step.out.call.input, row);
  putFixed(step, step.def, row);
  applyRowRules(step.table.name, row, step.context.now);
  finishUpdate(step, old, std::move(row));
}

void planDestroy(Step& step) {
  const Row& old = existingRow(step, step.out.call.id);
  // The destroyed row goes first, ahead of the cascade's removals and nulls.
  step.out.changes.push_back({std::string(step.table.name), RowChange::Op::kRemove, old});
  DestroyCascade cascade = destroyCascade(step.root, step.table.name, step.out.call.id);
  // The pre-null copies of rows that keep living are recorded so their references can be put back.
  for (RowChange& change : cascade.nulledBefore) step.out.restoreWith.push_back(std::move(change));
  for (RowChange& change : cascade.removed) {
    // Each removed row is kept as a put in restoreWith and added as a removal to the changes.
    step.out.restoreWith.push_back({change.table, RowChange::Op::kPut, change.row});
    step.out.changes.push_back(std::move(change));
  }
  for (RowChange& change : cascade.nulled) step.out.changes.push_back(std::move(change));
  if (step.def.undo != UndoRule::kRestore) return;
  // No inverse when the table offers no way to recreate the row.
  std::optional<ActionCall> restore = resendAsCreate(step.table.name, old);
  if (!restore) return;
  if (step.table.name == "events" || step.table.name == "event_series") {
    restore->input["source"] = "restore";
  }
  // The old row rides along so newRow restores it whole, not just its input fields.
  restore->restoreRow = old;
  step.out.inverse = std::move(restore);
}

Row joinRow(const Step& step) {
  // The other side comes from the input key of otherField; at throws when the input lacks it.
  const json::value& other = step.out.call.input.at(columnToInputKey(step.def.otherField));
  return Row{{step.def.addressedField, step.out.call.id}, {step.def.otherField, other}};
}

bool joinHas(const Step& step, const Row& row) {
  const JoinView& view = step.root.join(step.table.name);
  // Both join columns are read as strings; the view is asked whether that pair is present.
  const std::string_view a = row.at(step.table.joinA().name).as_string();
  const std::string_view b = row.at(step.table.joinB().name).as_string();
  return view.has(a, b);
}

void planLink(Step& step) {
  Row row = joinRow(step);
  const bool add = step.def.kind == ActionKind::kLink;
  // Linking an existing pair or unlinking a missing one plans no change and no inverse.
  if (joinHas(step, row) == add) return;  // already as the action wants it
  step.out.changes.push_back(
      {std::string(step.table.name), add ? RowChange::Op::kPut : RowChange::Op::kRemove, row});
  // The inverse is the opposite action with the same id and input.
  step.out.inverse =
      ActionCall{std::string(step.def.opposite), step.out.call.id, step.out.call.input};
}

// The value of a natural-key column from the call: its input, else its args-level extras.
const json::value* keyValue(const ActionCall& call, std::string_view column) {
  // The call's input is checked before its args-level extras.
  const std::string key = columnToInputKey(column);
  if (const json::value* v = call.input.if_contains(key)) return v;
  return call.extras.if_contains(key);
}

const Row* findByKey(const Step& step) {
  const ActionCall& call = step.out.call;
  // The one preferences row is found as every reader finds it, whatever id the call carries.
  if (step.table.naturalKey.mode == NaturalKeyMode::kSingleRow) return settingsRow(step.root);
  // With no key columns the row is found by the call's id.
  if (step.def.key.empty()) return step.root.table(step.table.name).getById(call.id);
  // Linear scan for the first row whose every key column matches the call; a value missing on
  // either side counts as a mismatch.
  for (const Row& row : step.root.table(step.table.name)) {
    bool same = true;
    for (std::string_view column : step.def.key) {
      const json::value* want = keyValue(call, column);
      const json::value* have = row.if_contains(column);
      if (want == nullptr || have == nullptr || !sameJson(*want, *have)) same = false;
    }
    if (same) return &row;
  }
  return nullptr;
}

void planUpsert(Step& step) {
  const Row* existing = findByKey(step);
  if (existing == nullptr) {
    Row row = newRow(step);
    // Key fields that travel as args-level extras are columns of the new row too.
    for (std::string_view column : step.def.key) {
      if (const json::value* v = keyValue(step.out.call, column)) row[column] = *v;
    }
    step.out.changes.push_back({std::string(step.table.name), RowChange::Op::kPut, std::move(row)});
    undoByDestroy(step);
    return;
  }
  const Row& old = *existing;
  // The call now names the found row, so the change, the inverse and error details use the stored
  // id.
  step.out.call.id = std::string(old.at("id").as_string());
  // A restoreRow replaces the stored row as the base before input and fixed values are applied.
  Row row = step.out.call.restoreRow ? *step.out.call.restoreRow : old;
  row["id"] = step.out.call.id;
  putInput(step, step.out.call.input, row);
  putFixed(step, step.def, row);
  finishUpdate(step, old, std::move(row));
}

// Creates an action row from the input with defaults only (no fixed values, row rules or stamps),
// plus a tag link when tagId is not null; tagId must be present in the input.
void planCapturePlanned(Step& step) {
  requireAbsent(step);
  const ActionCall& call = step.out.call;
  Row row{{"id", call.id}};
  putInput(step, call.input, row);  // title, deadline, weekly; tagId is not a column
  row = applyDefaults(step.table, std::move(row));
  step.out.changes.push_back({"actions", RowChange::Op::kPut, std::move(row)});
  const json::value& tag = call.input.at("tagId");
  if (!tag.is_null()) {
    step.out.changes.push_back(
        {"action_tags", RowChange::Op::kPut, Row{{"action_id", call.id}, {"tag_id", tag}}});
  }
  undoByDestroy(step);
}

void planPublish(Step& step) {
  const Row& old = existingRow(step, step.out.call.id);
  // Checked after the template row is found, so a missing template is reported first.
  if (step.context.newRevision.empty()) fail(step, "needs a new revision id", "no_revision");
  const json::object& input = step.out.call.input;
  Row version{{"id", input.at("versionId")},
              {"parent_version_id", input.at("parentVersionId")},
              {"schema_version", input.at("schemaVersion")},
              {"document", input.at("document")},
              {"content_hash", input.at("contentHash")},
              {"client_published_at", input.at("clientPublishedAt")},
              {"template_id", step.out.call.id},
              {"inserted_at", step.context.now}};
  // The version id must be new; publishing twice with one version id fails with row_exists.
  if (step.root.table("review_template_versions").getById(input.at("versionId").as_string())) {
    fail(step,
         "template version " + std::string(input.at("versionId").as_string()) + " already exists",
         "row_exists");
  }
  Row row = old;
  row["published_version_id"] = input.at("versionId");
  row["head_revision"] = step.context.newRevision;
  // The version row is put before the template row that points to it.
  step.out.changes.push_back({"review_template_versions", RowChange::Op::kPut, std::move(version)});
  step.out.changes.push_back({std::string(step.table.name), RowChange::Op::kPut, std::move(row)});
}

// The data model's structural rules (graph_rules.h) hold for every row a write puts: no parent
// loop, no repeated natural key. A refusal changes nothing.
void refuseBrokenRules(const Step& step) {
  // Checks puts of non-join rows only; before is the stored row with the same id, or null for a
  // new row.
  for (const RowChange& change : step.out.changes) {
    if (change.op != RowChange::Op::kPut) continue;
    const TableDef& table = tableOrThrow(change.table);
    if (table.isJoin) continue;
    const json::value* id = change.row.if_contains("id");
    const Row* before =
        id != nullptr && id->is_string() ? step.root.table(table.name).getById(id->get_string())
                                         : nullptr;
    if (std::optional<WriteRefusal> refusal = writeRefusal(step.root, table, before, change.row)) {
      json::object detail{{"action", step.def.name}, {"id", step.out.call.id}};
      if (!refusal->conflictKey.empty()) detail["conflict"] = refusal->conflictKey;
      // The first refusal aborts the whole write; a conflict key, when given, is added to the
      // detail.
      throw Error(std::move(refusal->message), std::move(refusal->reason), json::value(detail));
    }
  }
}

using Planner = void (*)(Step&);

// Link and unlink share planLink, which tells them apart by the action's kind.
Planner plannerFor(ActionKind kind) {
  switch (kind) {
    case ActionKind::kCreate:
      return planCreate;
    case ActionKind::kUpdate:
      return planUpdate;
    case ActionKind::kDestroy:
      return planDestroy;
    case ActionKind::kLink:
    case ActionKind::kUnlink:
      return planLink;
    case ActionKind::kUpsert:
      return planUpsert;
    case ActionKind::kCapturePlanned:
      return planCapturePlanned;
    case ActionKind::kPublish:
      return planPublish;
  }
  return nullptr;
}

}  // namespace

// Walks references depth-first from the destroyed row: rows pointing at a gone row through a
// value-form field marked kDestroy are removed, and removed non-join rows are walked in turn.
// Afterwards references marked kSetNull to any gone row are nulled on rows that stay, one change
// per row even when several fields are nulled.
DestroyCascade destroyCascade(const PlannerRoot& root, std::string_view table,
                              std::string_view id) {
  DestroyCascade out;
  const TableDef& destroyedTable = tableOrThrow(table);
  // The destroyed row's own key is seeded so a reference loop cannot list it as removed again.
  std::set<std::string> removedKeys{documentKey(destroyedTable, json::value(Row{{"id", id}}))};
  std::vector<std::pair<std::string_view, std::string>> work{{destroyedTable.name,
                                                              std::string(id)}};
  std::vector<std::pair<std::string_view, std::string>> gone = work;
  while (!work.empty()) {
    // Copied out before pop_back, because the loop below pushes new entries onto work.
    const auto [tableName, rowId] = work.back();
    work.pop_back();
    for (const TableDef& other : tables()) {
      for (const FieldDef& field : other.fields) {
        if (field.references != tableName || field.onDestroy != OnDestroy::kDestroy ||
            field.refForm != RefForm::kValue) {
          continue;
        }
        auto visit = [&](const Row& row) {
          const json::value* ref = row.if_contains(field.name);
          if (ref == nullptr || !ref->is_string() || ref->get_string() != rowId) return;
          std::string key = documentKey(other, json::value(row));
          // A row reached by two paths is removed only once.
          if (!removedKeys.insert(key).second) return;
          out.removed.push_back({std::string(other.name), RowChange::Op::kRemove, row});
          // Join rows are leaves: nothing references them, so they are not walked further.
          if (!other.isJoin) {
            work.emplace_back(other.name, std::string(row.at("id").as_string()));
            gone.push_back(work.back());
          }
        };
        if (other.isJoin) {
          for (const Row& row : root.join(other.name)) visit(row);
        } else {
          for (const Row& row : root.table(other.name)) visit(row);
        }
      }
    }
  }
  // References that are set to null, on rows that stay; one change per row, in key order.
  std::map<std::string, std::pair<const TableDef*, Row>> nulled;
  for (const auto& [tableName, rowId] : gone) {
    for (const TableDef& other : documentTables()) {
      for (const FieldDef& field : other.fields) {
        if (field.references != tableName || field.onDestroy != OnDestroy::kSetNull ||
            field.refForm != RefForm::kValue) {
          continue;
        }
        for (const Row& row : root.table(other.name)) {
          const json::value* ref = row.if_contains(field.name);
          if (ref == nullptr || !ref->is_string() || ref->get_string() != rowId) continue;
          std::string key = documentKey(other, json::value(row));
          // Rows the cascade removes are not also nulled.
          if (removedKeys.count(key) != 0) continue;
          auto [it, added] = nulled.try_emplace(key, &other, row);
          // Fields are nulled on the map's copy, so a second field of the same row lands in the
          // same change.
          it->second.second[field.name] = nullptr;
          // nulledBefore gets the row as stored, in the order rows are first found.
          if (added) out.nulledBefore.push_back({std::string(other.name), RowChange::Op::kPut, row});
        }
      }
    }
  }
  // The map yields one change per row, in document-key order.
  for (auto& [key, entry] : nulled) {
    out.nulled.push_back({std::string(entry.first->name), RowChange::Op::kPut, std::move(entry.second)});
  }
  return out;
}

// validateCall runs first, so findAction is only reached for a call that passed validation; the
// root is only read, and the caller applies the result with applyRowChanges.
PlannedWrite planWrite(const PlannerRoot& root, ActionCall call, const WriteContext& context) {
  validateCall(call);
  const ActionDef& def = *findAction(call.action);
  Step step{root, def, tableOrThrow(def.table), context, PlannedWrite{std::move(call)}};
  // A write without a time fails with no_time before any planner runs.
  if (context.now.empty()) fail(step, "needs the time of the write", "no_time");
  plannerFor(def.kind)(step);
  refuseBrokenRules(step);
  return std::move(step.out);
}

// Applies changes in order; join rows are put whole and removed by their two columns, other rows
// are put whole and removed by id.
void applyRowChanges(PlannerRoot& root, std::span<const RowChange> changes) {
  for (const RowChange& change : changes) {
    const TableDef& table = tableOrThrow(change.table);
    if (table.isJoin) {
      JoinView& view = root.join(change.table);
      if (change.op == RowChange::Op::kPut) {
        view.put(change.row);
      } else {
        view.remove(change.row.at(table.joinA().name).as_string(),
                    change.row.at(table.joinB().name).as_string());
      }
    } else if (change.op == RowChange::Op::kPut) {
      root.table(change.table).put(change.row);
    } else {
      root.table(change.table).remove(change.row.at("id").as_string());
    }
  }
}

}  // namespace bw::planner
