/*
 * Turns planner edits into ActionCall records and hands them to an ActionSink. Each edit reads
 * current rows from sink.root(), skips ids whose row is gone, and drops updates that would change
 * nothing. When more than one call results, performGrouped runs them inside asOneUndoStep so the
 * whole edit undoes at once. Sort orders come from the rows as listActions shows them and from the
 * ordering helpers; any renumber writes those helpers return join the same undo step, queued
 * before the create or update that needs them. New ids come from sink.newId() before the create
 * call is built.
 */
#include "core/planner/projects/edits.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include "core/planner/model/graph_rules.h"
#include "core/planner/model/natural_keys.h"
#include "core/planner/projects/ordering.h"
#include "core/planner/projects/tree.h"
#include "core/platform/error.h"

namespace bw::planner {
namespace {

namespace json = boost::json;
using Work = std::function<EditTask<void>()>;

// Note for the coroutines below: g++ 12 mishandles string literals, braced lists and capturing
// lambdas inside a co_await expression, so every call is built into a local first.

std::string trimmed(std::string_view text) {
  // Only ASCII space, tab, newline and carriage return count; other whitespace is kept.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

ActionCall makeCall(std::string_view action, std::string id, json::object input = {}) {
  ActionCall call;
  call.action = std::string(action);
  call.id = std::move(id);
  call.input = std::move(input);
  return call;
}

// The update of a present row that writes `changes` (snake_case), or nullopt when the row is
// gone or nothing would change.
std::optional<ActionCall> updateCall(const PlannerRoot& root, std::string_view action,
                                     std::string_view table, std::string_view id,
                                     const json::object& changes) {
  // A missing row gives nullopt, so callers quietly skip ids that are gone.
  const Row* row = root.table(table).getById(id);
  if (row == nullptr) return std::nullopt;
  Row after = *row;
  // Applies the changes over a copy so updateInput can compare the row before and after.
  for (const auto& field : changes) after[field.key()] = field.value();
  json::object input = updateInput(action, *row, after);
  // An empty input means every change matched the stored value. For example, setting a deadline to
  // the date already stored makes no call.
  if (input.empty()) return std::nullopt;
  return makeCall(action, std::string(id), std::move(input));
}

std::optional<ActionCall> actionUpdate(const PlannerRoot& root, std::string_view id,
                                       const json::object& changes) {
  return updateCall(root, "updateAction", "actions", id, changes);
}

// Performs each call in order.
EditTask<void> performAll(ActionSink& sink, std::vector<ActionCall> calls) {
  // Each call is awaited before the next starts, so calls run strictly in list order.
  for (ActionCall& call : calls) co_await sink.perform(std::move(call));
}

// Performs the calls, as one undo step when there is more than one.
EditTask<void> performGrouped(ActionSink& sink, std::vector<ActionCall> calls) {
  // No calls means nothing is performed and no empty undo step is opened.
  if (calls.empty()) co_return;
  if (calls.size() == 1) {
    ActionCall only = std::move(calls.front());
    co_await sink.perform(std::move(only));
    co_return;
  }
  // Moving the calls into a shared vector means copies of the std::function share them rather than
  // copying each call. The lambda moves them out when it runs.
  auto shared = std::make_shared<std::vector<ActionCall>>(std::move(calls));
  Work work = [&sink, shared]() { return performAll(sink, std::move(*shared)); };
  co_await sink.asOneUndoStep(std::move(work));
}

const Row* selfPerson(const PlannerRoot& root) {
  for (const Row& person : root.table("people")) {
    // Takes the first person flagged is_self in table order. updatePerson clears the flag on the
    // others when one is set.
    if (boolOf(person, "is_self")) return &person;
  }
  return nullptr;
}

// The parent a listed row is shown under: none at depth 0, else its own parent.
std::string_view shownParent(const ListedAction& a) {
  // A depth-0 row gets an empty parent even when parent_action_id is set, because a flat list can
  // show sub-actions at top level.
  return a.depth == 0 ? std::string_view{} : textOf(*a.row, "parent_action_id");
}

std::vector<std::size_t> siblingsOf(const std::vector<ListedAction>& rows,
                                    const ListedAction& of) {
  std::vector<std::size_t> out;
  const std::string_view parent = shownParent(of);
  const bool top = of.depth == 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // All top-level rows are siblings of each other. A depth-1 row's siblings are the depth-1 rows
    // under the same shown parent. The returned indices point into rows, in list order.
    if (top ? rows[i].depth == 0 : (rows[i].depth == 1 && shownParent(rows[i]) == parent)) {
      out.push_back(i);
    }
  }
  return out;
}

std::vector<double> sortOrders(const std::vector<ListedAction>& rows,
                               const std::vector<std::size_t>& at) {
  std::vector<double> out;
  for (std::size_t i : at) out.push_back(numberOf(*rows[i].row, "sort_order"));
  return out;
}

json::value jsonNumber(double v) {
  // Whole numbers below 9e15 are stored as int64, so the JSON holds 3 rather than 3.0, while 2.5
  // stays a double. The bound keeps the cast within the range where doubles are exact integers.
  if (v == std::floor(v) && std::abs(v) < 9e15) return json::value(static_cast<std::int64_t>(v));
  return json::value(v);
}

void addRenumber(const PlannerRoot& root, const std::vector<ListedAction>& rows,
                 const std::vector<std::size_t>& siblings, const std::vector<SortWrite>& writes,
                 std::vector<ActionCall>& calls) {
  // w.index is a position in siblings, not in rows: 0 means the first sibling. A write that
  // matches the stored order makes no call.
  for (const SortWrite& w : writes) {
    json::object changes;
    changes["sort_order"] = jsonNumber(w.value);
    if (auto call = actionUpdate(root, rows[siblings[w.index]].id, changes)) {
      calls.push_back(std::move(*call));
    }
  }
}

int openActionsOf(const PlannerRoot& root, std::string_view projectId) {
  int open = 0;
  for (const Row& action : root.table("actions")) {
    // Counts undone actions whose zov_block_id is the project, whatever list they show in.
    if (!boolOf(action, "done") && textOf(action, "zov_block_id") == projectId) ++open;
  }
  return open;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters are lowered; every other byte keeps its value.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Copies the listed fields of `fields` into `changes`, reading importance as typed.
json::object pick(const json::object& fields, std::initializer_list<std::string_view> allowed) {
  json::object out;
  for (std::string_view name : allowed) {
    const json::value* v = fields.if_contains(name);
    if (v == nullptr) continue;
    // importanceFromInput can throw on text that is not a number. Names outside allowed, and
    // allowed names absent from fields, are left out.
    out[name] = name == "importance" ? importanceFromInput(*v) : *v;
  }
  return out;
}

}  // namespace

// ---- Actions. ----

std::optional<ActionEdit> actionEditFromName(std::string_view name) {
  // Names must match exactly, including case; any other text gives nullopt.
  if (name == "toggleDone") return ActionEdit::kToggleDone;
  if (name == "toggleStar") return ActionEdit::kToggleStar;
  if (name == "toggleWeekly") return ActionEdit::kToggleWeekly;
  if (name == "today") return ActionEdit::kToday;
  if (name == "mustToday") return ActionEdit::kMustToday;
  if (name == "clearPlan") return ActionEdit::kClearPlan;
  if (name == "clearDeadline") return ActionEdit::kClearDeadline;
  if (name == "skip") return ActionEdit::kSkip;
  if (name == "assignMe") return ActionEdit::kAssignMe;
  return std::nullopt;
}

EditTask<void> editActions(ActionSink& sink, std::vector<std::string> ids, ActionEdit edit,
                           DayContext day) {
  const PlannerRoot& root = sink.root();
  std::vector<ActionCall> calls;
  // Ids whose action is gone are skipped, and the remaining calls share one undo step when there
  // are two or more.
  for (const std::string& id : ids) {
    const Row* action = root.table("actions").getById(id);
    if (action == nullptr) continue;
    json::object changes;
    switch (edit) {
      case ActionEdit::kToggleDone:
        changes["done"] = !boolOf(*action, "done");
        break;
      case ActionEdit::kToggleStar:
        changes["important"] = !boolOf(*action, "important");
        break;
      case ActionEdit::kToggleWeekly:
        changes["weekly"] = !boolOf(*action, "weekly");
        break;
      // Must-today sets important and then falls through, so it also sets today's deadline and
      // weekly.
      case ActionEdit::kMustToday:
        changes["important"] = true;
        [[fallthrough]];
      case ActionEdit::kToday:
        changes["deadline"] = day.today;
        changes["weekly"] = true;
        break;
      // Clearing the plan turns weekly off and falls through to clear the deadline too.
      case ActionEdit::kClearPlan:
        changes["weekly"] = false;
        [[fallthrough]];
      case ActionEdit::kClearDeadline:
        changes["deadline"] = nullptr;
        break;
      // A skip creates a new action_skips row instead of updating the action, so continue bypasses
      // the update at the end of the loop.
      case ActionEdit::kSkip: {
        json::object input;
        input["actionId"] = id;
        // The input carries the action's id and the current time; the call itself gets a fresh id
        // for the skip row.
        input["occurredAt"] = sink.now();
        calls.push_back(makeCall("createActionSkip", sink.newId(), std::move(input)));
        continue;
      }
      case ActionEdit::kAssignMe: {
        const Row* me = selfPerson(root);
        // With no self person the coroutine returns before performGrouped, so no call in this
        // batch is performed, including any built for earlier ids.
        if (me == nullptr) co_return;
        const std::string_view personId = textOf(*me, "id");
        // An action already assigned to the self person is skipped, so no duplicate link call is
        // made.
        if (root.join("action_assignees").has(id, personId)) continue;
        json::object input;
        input["personId"] = personId;
        calls.push_back(makeCall("addAssigneeToAction", id, std::move(input)));
        continue;
      }
    }
    // A toggle always differs from the stored value. A today edit on an action already due today
    // and weekly makes no call.
    if (auto call = actionUpdate(root, id, changes)) calls.push_back(std::move(*call));
  }
  co_await performGrouped(sink, std::move(calls));
}

EditTask<void> setDeadline(ActionSink& sink, std::vector<std::string> ids,
                           std::optional<std::string> deadline, DayContext day) {
  const PlannerRoot& root = sink.root();
  // Computed once from day.today. Invalid text gives empty bounds, and the weekly check below is
  // then never true.
  const WeekRange week = weekOf(day.today);
  std::vector<ActionCall> calls;
  for (const std::string& id : ids) {
    const Row* action = root.table("actions").getById(id);
    if (action == nullptr) continue;
    json::object changes;
    if (deadline) {
      changes["deadline"] = *deadline;
      // Plain string comparison orders dates because both sides are zero-padded YYYY-MM-DD. For
      // example, with today 1970-01-01 the week is 1969-12-29 to 1970-01-04, so a deadline of
      // 1970-01-02 also sets weekly while 1970-01-05 does not. Weekly is only ever set here, never
      // cleared.
      if (!week.monday.empty() && *deadline >= week.monday && *deadline <= week.sunday &&
          !boolOf(*action, "weekly")) {
        changes["weekly"] = true;
      }
    } else {
      // Clearing the deadline leaves weekly as it is.
      changes["deadline"] = nullptr;
    }
    if (auto call = actionUpdate(root, id, changes)) calls.push_back(std::move(*call));
  }
  co_await performGrouped(sink, std::move(calls));
}

EditTask<void> updateActionFields(ActionSink& sink, std::string id, json::object fields) {
  // Fields are written as given, using snake_case keys, with no filtering. An id that is gone
  // makes no call.
  if (auto call = actionUpdate(sink.root(), id, fields)) co_await sink.perform(std::move(*call));
}

EditTask<void> setPriorityNumber(ActionSink& sink, std::string id, std::string text) {
  // Unlike most edits here, a missing action is refused with not_found.
  if (sink.root().table("actions").getById(id) == nullptr) {
    throw Error(std::string(kActionGone), "not_found");
  }
  const std::string typed = trimmed(text);
  json::object changes;
  if (typed.empty()) {
    changes["priority_number"] = nullptr;
  } else {
    // At most two ASCII digits, so the accepted values run from 1 to 99. For example, "07" gives
    // 7, while "0", "100" and "-1" are refused. Blank text clears the number instead.
    const bool digits = typed.size() <= 2 && std::all_of(typed.begin(), typed.end(), [](char c) {
                          return c >= '0' && c <= '9';
                        });
    const int value = digits ? std::stoi(typed) : 0;
    if (!digits || value < 1 || value > 99) throw Error(std::string(kPriorityRefusal), "invalid");
    changes["priority_number"] = value;
  }
  if (auto call = actionUpdate(sink.root(), id, changes)) co_await sink.perform(std::move(*call));
}

EditTask<void> moveActions(ActionSink& sink, std::vector<std::string> ids, std::string kind,
                           std::string targetId) {
  const PlannerRoot& root = sink.root();
  json::object changes;
  // A project or category move sets one home and clears the other. Any other kind moves the
  // actions to the Inbox by clearing both. A target that is gone stops the whole move.
  if (kind == "project") {
    if (root.table("zov_blocks").getById(targetId) == nullptr) co_return;
    changes["zov_block_id"] = targetId;
    changes["category_id"] = nullptr;
  } else if (kind == "category") {
    if (root.table("categories").getById(targetId) == nullptr) co_return;
    changes["zov_block_id"] = nullptr;
    changes["category_id"] = targetId;
  } else {
    changes["zov_block_id"] = nullptr;
    changes["category_id"] = nullptr;
  }
  std::vector<ActionCall> calls;
  for (const std::string& id : ids) {
    // The same changes go to every listed id. Their sub-actions are not touched by this edit.
    if (auto call = actionUpdate(root, id, changes)) calls.push_back(std::move(*call));
  }
  co_await performGrouped(sink, std::move(calls));
}

namespace {
// The hand-ordered list an action lives in: its project's, its category's or the Inbox.
std::pair<ListKind, std::string> homeListOf(const Row& action) {
  // The home list follows scopeOf. The Inbox case falls through to the return below with an empty
  // list id.
  switch (scopeOf(action)) {
    case Scope::kBlock:
      return {ListKind::kProject, std::string(textOf(action, "zov_block_id"))};
    case Scope::kCategory:
      return {ListKind::kCategory, std::string(textOf(action, "category_id"))};
    case Scope::kInbox:
      break;
  }
  return {ListKind::kInbox, {}};
}

// The sort orders of the sub-actions listed under `parentId` in the parent's own list.
std::vector<double> subActionOrders(const PlannerRoot& root, const Row& parent,
                                    const DayContext& day) {
  const auto [kind, listId] = homeListOf(parent);
  const std::string_view parentId = textOf(parent, "id");
  std::vector<double> out;
  // Lists the parent's own home list, not the list being edited, so the new order is placed after
  // the sub-actions as that list shows them.
  for (const ListedAction& a : listActions(root, kind, listId, day)) {
    if (a.id != parentId && textOf(*a.row, "parent_action_id") == parentId) {
      out.push_back(numberOf(*a.row, "sort_order"));
    }
  }
  return out;
}
}  // namespace

std::optional<std::string_view> reorderHintOf(ListKind list) {
  // Manual lists accept a reorder. Ranked lists return the hint, which reorderAction throws as a
  // refusal.
  if (isManualList(list)) return std::nullopt;
  return kRankedReorderHint;
}

EditTask<std::string> createActionIn(ActionSink& sink, NewActionRequest request, DayContext day) {
  const PlannerRoot& root = sink.root();
  // A project or category that is gone is refused before anything is listed or created.
  if (request.list == ListKind::kProject &&
      root.table("zov_blocks").getById(request.listId) == nullptr) {
    throw Error("That project is no longer available; no action was made.", "not_found");
  }
  if (request.list == ListKind::kCategory &&
      root.table("categories").getById(request.listId) == nullptr) {
    throw Error("That category is no longer available; no action was made.", "not_found");
  }
  const ListIndex index(root);
  const std::vector<ListedAction> rows = listActions(index, request.list, request.listId, day);

  std::optional<std::size_t> at;
  if (request.after) {
    // If the after id appears more than once, the last index wins. An id that is not listed leaves
    // at empty, and the new action is then appended.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].id == *request.after) at = i;
    }
  }
  // A new action after the last row is a new action at the end of the list: the keyboard names
  // the row it was on, and the empty-last-action rule holds for it too. A sub-action under that
  // row is something else and is still made.
  if (at && *at + 1 == rows.size() && !request.sub &&
      trimmed(textOf(*rows.back().row, "title")).empty()) {
    co_return std::string(rows.back().id);
  }

  Row row;
  std::vector<ActionCall> calls;
  const Row* parent = nullptr;
  double sortOrder = 0;
  const bool ranked = !isManualList(request.list);
  // Ranked lists use the anchor row only to place a sub-action. Otherwise, both ranked lists and
  // manual lists with no anchor append at the end.
  if (ranked && at && request.sub) {
    // Under the row, or under its parent when it is itself a sub-action; at the end of the
    // parent's sub-actions as its own list shows them.
    parent = rows[*at].row;
    // Climbs one level only: when the anchor has a parent that exists, that parent takes the new
    // sub-action.
    if (const Row* up = root.table("actions").getById(textOf(*parent, "parent_action_id"))) {
      parent = up;
    }
    sortOrder = endSortOrder(subActionOrders(root, *parent, day), false);
  } else if (ranked) {
    // Reusing an empty last row keeps the list from gaining a second blank action, and its id is
    // returned as if it were newly made.
    if (!rows.empty() && trimmed(textOf(*rows.back().row, "title")).empty()) {
      co_return std::string(rows.back().id);
    }
    std::vector<double> all;
    for (const ListedAction& a : rows) all.push_back(numberOf(*a.row, "sort_order"));
    // endSortOrder works only from the orders of rows listed here; rows this list does not show
    // are not considered.
    sortOrder = endSortOrder(all, false);
  } else if (!at) {
    if (!rows.empty() && trimmed(textOf(*rows.back().row, "title")).empty()) {
      co_return std::string(rows.back().id);
    }
    std::vector<double> all;
    for (const ListedAction& a : rows) all.push_back(numberOf(*a.row, "sort_order"));
    sortOrder = endSortOrder(all, false);
  } else if (request.sub && rows[*at].depth == 0) {
    // A new sub-action at the end of the action's listed sub-actions.
    parent = rows[*at].row;
    // Children are matched against the anchor's id among the listed depth-1 rows, so the new
    // sub-action goes after the last listed child rather than right after the anchor.
    std::vector<double> kids;
    for (const ListedAction& a : rows) {
      if (a.depth == 1 && textOf(*a.row, "parent_action_id") == rows[*at].id) {
        kids.push_back(numberOf(*a.row, "sort_order"));
      }
    }
    sortOrder = endSortOrder(kids, false);
  } else {
    // After the action among its siblings; a sub-action of a sub-action goes under that
    // sub-action's parent, which is where its siblings are.
    const std::vector<std::size_t> siblings = siblingsOf(rows, rows[*at]);
    // pos is the anchor's place among its siblings; siblingsOf includes the anchor itself when its
    // depth is 0 or 1.
    const auto pos = static_cast<std::size_t>(
        std::find(siblings.begin(), siblings.end(), *at) - siblings.begin());
    const Insertion ins = insertAfter(sortOrders(rows, siblings), pos, false);
    sortOrder = ins.value;
    // Any renumber writes that insertAfter returns are queued before the create, so they run first
    // within the same undo step.
    addRenumber(root, rows, siblings, ins.renumber, calls);
    if (rows[*at].depth == 1) {
      parent = root.table("actions").getById(textOf(*rows[*at].row, "parent_action_id"));
    }
  }

  // The id is taken from the sink before the create so it can go into the row and be returned.
  const std::string id = sink.newId();
  row["id"] = id;
  row["title"] = request.title;
  row["sort_order"] = jsonNumber(sortOrder);
  switch (request.list) {
    case ListKind::kProject:
      row["zov_block_id"] = request.listId;
      break;
    case ListKind::kCategory:
      row["category_id"] = request.listId;
      break;
    case ListKind::kToday:
    case ListKind::kTodayOnly:
      // Today lists stamp today's deadline and weekly, and the weekly list stamps weekly,
      // presumably so the new action lands in the list it was made from.
      row["deadline"] = day.today;
      row["weekly"] = true;
      break;
    case ListKind::kWeekly:
      row["weekly"] = true;
      break;
    case ListKind::kInbox:
    case ListKind::kAll:
      break;
  }
  if (parent != nullptr) {
    row["parent_action_id"] = textOf(*parent, "id");
    // A sub-action lives where its parent lives.
    if (!isManualList(request.list)) {
      const std::string_view project = textOf(*parent, "zov_block_id");
      const std::string_view category = textOf(*parent, "category_id");
      if (!project.empty()) row["zov_block_id"] = project;
      if (!category.empty()) row["category_id"] = category;
    }
  }
  // createInput builds the create action's input from the snake_case row, and any renumber calls
  // queued earlier run before it.
  calls.push_back(makeCall("createAction", id, createInput("createAction", row)));
  co_await performGrouped(sink, std::move(calls));
  co_return id;
}

EditTask<std::string> captureToInbox(ActionSink& sink, std::string title, DayContext day) {
  // Always appends at the Inbox end. Unlike createActionIn, it does not reuse an empty last row,
  // and a blank title still creates an action.
  const std::vector<ListedAction> rows = listActions(sink.root(), ListKind::kInbox, {}, day);
  std::vector<double> all;
  for (const ListedAction& a : rows) all.push_back(numberOf(*a.row, "sort_order"));
  const std::string id = sink.newId();
  Row row;
  row["title"] = trimmed(title);
  row["sort_order"] = jsonNumber(endSortOrder(all, false));
  ActionCall call = makeCall("createAction", id, createInput("createAction", row));
  co_await sink.perform(std::move(call));
  co_return id;
}

EditTask<void> reorderAction(ActionSink& sink, std::string id, int direction, ListKind list,
                             std::string listId, DayContext day) {
  const PlannerRoot& root = sink.root();
  // Ranked lists are refused with the hint before anything is listed.
  if (auto hint = reorderHintOf(list)) throw Error(std::string(*hint), "ranked_list");
  const std::vector<ListedAction> rows = listActions(root, list, listId, day);
  const auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const ListedAction& a) { return a.id == id; });
  if (it == rows.end()) co_return;
  const std::vector<std::size_t> siblings = siblingsOf(rows, *it);
  const auto pos = static_cast<std::size_t>(
      std::find(siblings.begin(), siblings.end(), static_cast<std::size_t>(it - rows.begin())) -
      siblings.begin());
  // Manual lists sort their top level starred first.
  std::unique_ptr<bool[]> flags;
  std::span<const bool> starredSpan;
  // Only the top level of a manual list passes starred flags; sub-actions and ranked-list rows
  // pass an empty span.
  if (isManualList(list) && it->depth == 0) {
    // The flags use unique_ptr<bool[]> because std::vector<bool> cannot hand out a span of bool.
    flags = std::make_unique<bool[]>(siblings.size());
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      flags[i] = boolOf(*rows[siblings[i]].row, "important");
    }
    starredSpan = std::span<const bool>(flags.get(), siblings.size());
  }
  const auto writes =
      moveAmongSiblings(sortOrders(rows, siblings), starredSpan, pos, direction, false);
  // A nullopt result means no move was made, so no calls are built.
  if (!writes) co_return;
  std::vector<ActionCall> calls;
  addRenumber(root, rows, siblings, *writes, calls);
  co_await performGrouped(sink, std::move(calls));
}

EditTask<void> indentAction(ActionSink& sink, std::string id, ListKind list, std::string listId,
                            DayContext day) {
  const PlannerRoot& root = sink.root();
  const std::vector<ListedAction> rows = listActions(root, list, listId, day);
  std::size_t i = 0;
  while (i < rows.size() && rows[i].id != id) ++i;
  // Only a top-level row whose row above is also top level can indent, so the first row and rows
  // already indented are left alone. The row above becomes the parent.
  if (i == 0 || i >= rows.size() || rows[i].depth != 0 || rows[i - 1].depth != 0) co_return;
  // A flat list shows sub-actions at top level, so the row above may be one of this action's
  // own sub-actions: going under it would loop the two.
  if (parentChainLoops(root, id, rows[i - 1].id)) {
    throw Error(std::string(kParentCycleRefusal), "parent_cycle");
  }
  json::object changes;
  changes["parent_action_id"] = rows[i - 1].id;
  // Only parent_action_id changes; the sort order is kept.
  if (auto call = actionUpdate(root, id, changes)) co_await sink.perform(std::move(*call));
}

EditTask<void> outdentAction(ActionSink& sink, std::string id, DayContext day) {
  const PlannerRoot& root = sink.root();
  const Row* action = root.table("actions").getById(id);
  if (action == nullptr) co_return;
  // An action without a parent has nothing to outdent.
  const std::string parentId(textOf(*action, "parent_action_id"));
  if (parentId.empty()) co_return;
  json::object changes;
  changes["parent_action_id"] = nullptr;
  std::vector<ActionCall> calls;
  // Placed right after the former parent among the top-level rows of the parent's list.
  if (const Row* parent = root.table("actions").getById(parentId)) {
    ListKind kind = ListKind::kInbox;
    std::string listId;
    switch (scopeOf(*parent)) {
      case Scope::kBlock:
        kind = ListKind::kProject;
        listId = textOf(*parent, "zov_block_id");
        break;
      case Scope::kCategory:
        kind = ListKind::kCategory;
        listId = textOf(*parent, "category_id");
        break;
      case Scope::kInbox:
        break;
    }
    // Lists the parent's home list, which may differ from the list shown on screen.
    const std::vector<ListedAction> rows = listActions(root, kind, listId, day);
    std::vector<std::size_t> top;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The action itself is left out, so its old order does not count among the top-level orders.
      if (rows[i].depth == 0 && rows[i].id != id) top.push_back(i);
    }
    // If the parent is not listed at top level there, or is gone, no sort order is written and the
    // action keeps its old one.
    for (std::size_t pos = 0; pos < top.size(); ++pos) {
      if (rows[top[pos]].id != parentId) continue;
      const Insertion ins = insertAfter(sortOrders(rows, top), pos, false);
      addRenumber(root, rows, top, ins.renumber, calls);
      changes["sort_order"] = jsonNumber(ins.value);
    }
  }
  // The update is queued after any renumber writes and shares their undo step.
  if (auto call = actionUpdate(root, id, changes)) calls.push_back(std::move(*call));
  co_await performGrouped(sink, std::move(calls));
}

namespace {
EditTask<void> deleteEach(ActionSink& sink, std::vector<std::string> ids,
                          std::shared_ptr<std::vector<Refusal>> refused) {
  for (std::string& id : ids) {
    if (sink.root().table("actions").getById(id) == nullptr) continue;  // gone, or went with its parent
    ActionCall call = makeCall("destroyAction", id);
    try {
      co_await sink.perform(std::move(call));
    } catch (const Error& e) {
      // A local_mode_unavailable error is reworded to kNeedsAccountRefusal, while other Error
      // messages pass through unchanged. Each refusal is recorded and the remaining deletes still
      // run.
      const bool needsAccount = e.reason() == "local_mode_unavailable";
      refused->push_back({id, needsAccount ? std::string(kNeedsAccountRefusal) : e.message()});
    }
  }
}
}  // namespace

EditTask<std::vector<Refusal>> deleteActions(ActionSink& sink, std::vector<std::string> ids) {
  auto refused = std::make_shared<std::vector<Refusal>>();
  // A single delete runs without an undo group. refused is shared so the work lambda and this
  // coroutine fill and read the same list.
  if (ids.size() == 1) {
    co_await deleteEach(sink, std::move(ids), refused);
  } else {
    // ids is copied into the lambda, so the work runs on its own copy of the list.
    Work work = [&sink, ids, refused]() { return deleteEach(sink, ids, refused); };
    co_await sink.asOneUndoStep(std::move(work));
  }
  co_return *refused;
}

EditTask<void> tagAction(ActionSink& sink, std::string actionId, std::string tagId, bool on) {
  const PlannerRoot& root = sink.root();
  if (root.table("actions").getById(actionId) == nullptr) {
    // Tagging an action that is gone is an error, while untagging one is a no-op.
    if (on) throw Error(std::string(kTagActionGone), "not_found");
    co_return;
  }
  const bool linked = root.join("action_tags").has(actionId, tagId);
  // No call when the link is already as wanted. A tag that is gone is skipped only when adding.
  if (on == linked) co_return;
  if (on && root.table("tags").getById(tagId) == nullptr) co_return;
  json::object input;
  input["tagId"] = tagId;
  ActionCall call = makeCall(on ? "addTagToAction" : "removeTagFromAction", actionId,
                             std::move(input));
  co_await sink.perform(std::move(call));
}

namespace {
// Tag names compare as the data model's natural key compares them (NFC, then lower-case).
const Row* tagNamed(const PlannerRoot& root, std::string_view name) {
  // A linear scan that returns the first match in table order, so of two tags that fold to the
  // same key, the first one wins.
  const std::string wanted = foldForComparison(name);
  for (const Row& tag : root.table("tags")) {
    if (foldForComparison(textOf(tag, "name")) == wanted) return &tag;
  }
  return nullptr;
}

// The id of the tag named `name`, created with `color` when missing.
EditTask<std::string> tagWithName(ActionSink& sink, std::string name, std::string color) {
  // An existing tag keeps its own name and colour; color only applies when the tag is created.
  if (const Row* tag = tagNamed(sink.root(), name)) co_return std::string(textOf(*tag, "id"));
  const std::string id = sink.newId();
  json::object input;
  input["name"] = name;
  input["color"] = color;
  ActionCall call = makeCall("createTag", id, std::move(input));
  co_await sink.perform(std::move(call));
  co_return id;
}
}  // namespace

EditTask<std::string> createTagFor(ActionSink& sink, std::string name,
                                   std::optional<std::string> actionId) {
  const std::string clean = trimmed(name);
  // Only the trimmed name is checked and stored. An action that is gone is refused before the tag
  // is made, so no tag is left behind.
  if (clean.empty()) throw Error("A tag needs a name; nothing was created.", "bad_args");
  if (actionId && sink.root().table("actions").getById(*actionId) == nullptr) {
    throw Error(std::string(kTagActionGone), "not_found");
  }
  std::string color = "blue";
  // New tags are blue. The tag and the link are two separate performs, not one undo step.
  std::string tagId = co_await tagWithName(sink, clean, std::move(color));
  if (actionId) co_await tagAction(sink, *actionId, tagId, true);
  co_return tagId;
}

EditTask<std::string> ensureFlagTag(ActionSink& sink, std::string name) {
  // Flag tags are stored in ASCII lower case, so "Must" and " must " both find or make "must",
  // coloured danger. Any other name gets info.
  const std::string key = lowered(trimmed(name));
  std::string color = key == "must" ? "danger" : "info";
  std::string id = co_await tagWithName(sink, key, std::move(color));
  co_return id;
}

EditTask<void> assignAction(ActionSink& sink, std::string actionId, std::string personId,
                            bool on) {
  const PlannerRoot& root = sink.root();
  if (root.table("actions").getById(actionId) == nullptr) co_return;
  if (on && root.table("people").getById(personId) == nullptr) co_return;
  // The link already matches on, so no call is made.
  if (root.join("action_assignees").has(actionId, personId) == on) co_return;
  json::object input;
  input["personId"] = personId;
  ActionCall call = makeCall(on ? "addAssigneeToAction" : "removeAssigneeFromAction", actionId,
                             std::move(input));
  co_await sink.perform(std::move(call));
}

EditTask<void> setSkipReason(ActionSink& sink, std::string skipId, std::string reason) {
  json::object changes;
  changes["reason"] = reason;
  // A skip row that is gone, or a reason that is unchanged, makes no call.
  if (auto call = updateCall(sink.root(), "updateActionSkip", "action_skips", skipId, changes)) {
    co_await sink.perform(std::move(*call));
  }
}

// ---- Turning an action into something bigger. ----

namespace {

std::string titleOrUntitled(std::string_view title) {
  std::string t = trimmed(title);
  return t.empty() ? "Untitled" : t;
}

int directChildren(const PlannerRoot& root, std::string_view id) {
  int n = 0;
  for (const Row& action : root.table("actions")) {
    // Counts every action whose parent is id, done or not.
    if (textOf(action, "parent_action_id") == id) ++n;
  }
  return n;
}

}  // namespace

EditTask<std::string> turnIntoProject(ActionSink& sink, std::string id, std::string title,
                                      std::string outcome, std::string purpose,
                                      std::string blockType) {
  const PlannerRoot& root = sink.root();
  const Row* action = root.table("actions").getById(id);
  // An action that is gone yields an empty id and no calls.
  if (action == nullptr) co_return std::string();
  const std::string projectId = sink.newId();
  std::vector<ActionCall> calls;

  Row project;
  project["title"] = titleOrUntitled(title);
  project["block_type"] = blockType == "responsibility" ? "responsibility" : "project";
  project["sort_order"] = 0;
  // A non-blank outcome wins. Otherwise, the action's notes, when they are a string, become the
  // result. Either text is stored untrimmed.
  if (!trimmed(outcome).empty()) {
    project["result"] = outcome;
  } else if (const auto* notes = action->if_contains("notes"); notes && notes->is_string()) {
    project["result"] = *notes;
  }
  if (!trimmed(purpose).empty()) project["purpose"] = purpose;
  calls.push_back(makeCall("createZovBlock", projectId, createInput("createZovBlock", project)));

  // An empty effective category means the project gets no category link.
  const std::string category(effectiveCategoryOf(root, *action));
  if (!category.empty()) {
    json::object input;
    input["categoryId"] = category;
    calls.push_back(makeCall("addCategoryToZovBlock", projectId, std::move(input)));
  }
  // Every sub-action moves to the project: direct ones become top-level there; deeper ones keep
  // their parent and move with it.
  const ListIndex index(root);
  std::vector<std::pair<const Row*, bool>> stack;  // (row, direct child)
  for (const Row* child : index.childrenOf(id)) stack.emplace_back(child, true);
  std::vector<std::string> seen;
  while (!stack.empty()) {
    const auto [row, direct] = stack.back();
    stack.pop_back();
    const std::string childId(textOf(*row, "id"));
    // seen stops a row from being moved twice, and skipping id stops a walk that leads back to the
    // action being turned.
    if (std::find(seen.begin(), seen.end(), childId) != seen.end() || childId == id) continue;
    seen.push_back(childId);
    json::object input;
    // Only direct children lose their parent; deeper rows keep parent_action_id, so their subtree
    // stays intact under the project.
    if (direct) input["parentActionId"] = nullptr;
    input["zovBlockId"] = projectId;
    input["categoryId"] = nullptr;
    // The camelCase input is built by hand instead of through updateCall, so this call is made
    // even when the stored values already match.
    calls.push_back(makeCall("updateAction", childId, std::move(input)));
    for (const Row* grand : index.childrenOf(childId)) stack.emplace_back(grand, false);
  }
  // The action is destroyed last, after its children have moved out, all within one undo step.
  calls.push_back(makeCall("destroyAction", id));

  auto shared = std::make_shared<std::vector<ActionCall>>(std::move(calls));
  Work work = [&sink, shared]() { return performAll(sink, std::move(*shared)); };
  co_await sink.asOneUndoStep(std::move(work));
  co_return projectId;
}

namespace {
EditTask<std::string> turnIntoSmall(ActionSink& sink, std::string id, bool goal) {
  const PlannerRoot& root = sink.root();
  const Row* action = root.table("actions").getById(id);
  if (action == nullptr) co_return std::string();
  // Any direct child, done or not, refuses the turn, and its count goes into the refusal text.
  if (const int n = directChildren(root, id); n > 0) {
    throw Error(convertRefusalText(n, goal ? "goal" : "experiment"), "has_sub_actions");
  }
  const std::string newId = sink.newId();
  Row row;
  row["title"] = titleOrUntitled(textOf(*action, "title"));
  const json::value* notes = action->if_contains("notes");
  // Empty notes are not copied. Non-empty notes become the goal's outcome or the experiment's
  // description.
  const bool hasNotes = notes != nullptr && notes->is_string() && !notes->get_string().empty();
  std::vector<ActionCall> calls;
  if (goal) {
    if (hasNotes) row["outcome"] = *notes;
    row["status"] = "active";
    row["sort_order"] = 0;
    calls.push_back(makeCall("createGoal", newId, createInput("createGoal", row)));
  } else {
    if (hasNotes) row["description"] = *notes;
    calls.push_back(makeCall("createExperiment", newId, createInput("createExperiment", row)));
  }
  calls.push_back(makeCall("destroyAction", id));
  auto shared = std::make_shared<std::vector<ActionCall>>(std::move(calls));
  Work work = [&sink, shared]() { return performAll(sink, std::move(*shared)); };
  co_await sink.asOneUndoStep(std::move(work));
  co_return newId;
}
}  // namespace

// Goal and experiment share turnIntoSmall and differ only in the flag passed.
EditTask<std::string> turnIntoGoal(ActionSink& sink, std::string id) {
  std::string out = co_await turnIntoSmall(sink, std::move(id), true);
  co_return out;
}

EditTask<std::string> turnIntoExperiment(ActionSink& sink, std::string id) {
  std::string out = co_await turnIntoSmall(sink, std::move(id), false);
  co_return out;
}

// ---- Projects, categories, goals, people. ----

json::value importanceFromInput(const json::value& typed) {
  // Null and blank text give null, which clears the importance. Numbers and numeric text are
  // rounded half away from zero and clamped to 1-99: " 12.6 " gives 13, 0 gives 1 and 250 gives
  // 99. Any other JSON type is refused.
  double value = 0;
  if (typed.is_null()) return nullptr;
  if (typed.is_string()) {
    const std::string text = trimmed(typed.get_string());
    if (text.empty()) return nullptr;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole trimmed text must parse, so "12abc" is refused. "inf" parses but fails isfinite.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value)) {
      throw Error(std::string(kPriorityRefusal), "bad_args");
    }
  } else if (typed.is_number()) {
    value = typed.to_number<double>();
  } else {
    throw Error(std::string(kPriorityRefusal), "bad_args");
  }
  return std::clamp<std::int64_t>(std::llround(value), 1, 99);
}

EditTask<std::string> createProject(ActionSink& sink, std::string blockType, std::string title,
                                    std::optional<std::string> categoryId,
                                    std::optional<std::string> goalId) {
  const PlannerRoot& root = sink.root();
  const std::string id = sink.newId();
  Row row;
  row["title"] = trimmed(title);
  // Any block type other than "responsibility" is stored as "project".
  row["block_type"] = blockType == "responsibility" ? "responsibility" : "project";
  row["sort_order"] = 0;
  std::vector<ActionCall> calls;
  calls.push_back(makeCall("createZovBlock", id, createInput("createZovBlock", row)));
  // A category or goal that is gone is simply not linked, and the project is still made.
  if (categoryId && root.table("categories").getById(*categoryId) != nullptr) {
    json::object input;
    input["categoryId"] = *categoryId;
    calls.push_back(makeCall("addCategoryToZovBlock", id, std::move(input)));
  }
  if (goalId && root.table("goals").getById(*goalId) != nullptr) {
    json::object input;
    input["goalId"] = *goalId;
    calls.push_back(makeCall("addGoalToZovBlock", id, std::move(input)));
  }
  co_await performGrouped(sink, std::move(calls));
  co_return id;
}

EditTask<void> updateProject(ActionSink& sink, std::string id, json::object fields) {
  // Only these fields can change here; every other key in fields is dropped.
  const json::object changes = pick(fields, {"title", "result", "purpose", "block_type",
                                             "timeframe", "due_date", "importance", "status"});
  if (auto call = updateCall(sink.root(), "updateZovBlock", "zov_blocks", id, changes)) {
    co_await sink.perform(std::move(*call));
  }
}

EditTask<std::optional<ArchivePrompt>> setProjectStatus(ActionSink& sink, std::string id,
                                                        std::string status) {
  const Row* project = sink.root().table("zov_blocks").getById(id);
  if (project == nullptr) co_return std::nullopt;
  // The status before the write is kept, so setting the same status again asks nothing.
  const std::string before(textOf(*project, "status"));
  json::object changes;
  changes["status"] = status;
  if (auto call = updateCall(sink.root(), "updateZovBlock", "zov_blocks", id, changes)) {
    co_await sink.perform(std::move(*call));
  }
  // Read again after the write, so the archived check sees the row as it stands now.
  project = sink.root().table("zov_blocks").getById(id);
  // A prompt comes back only when the project, not archived, has just moved into a final status.
  if (project == nullptr || isArchived(*project) || before == status ||
      !isFinalProjectStatus(status)) {
    co_return std::nullopt;
  }
  const std::string label = labelOf(projectStatuses(), status);
  co_return archivePrompt(projectTitle(*project), openActionsOf(sink.root(), id), label);
}

EditTask<std::optional<ArchivePrompt>> archiveFromMenu(ActionSink& sink, std::string id) {
  const Row* project = sink.root().table("zov_blocks").getById(id);
  if (project == nullptr || isArchived(*project)) co_return std::nullopt;
  const int open = openActionsOf(sink.root(), id);
  // Open actions turn the archive into a prompt that carries no status label. With none, the
  // project is archived straight away.
  if (open > 0) co_return archivePrompt(projectTitle(*project), open, std::nullopt);
  ActionCall call = makeCall("archiveZovBlock", id);
  co_await sink.perform(std::move(call));
  co_return std::nullopt;
}

EditTask<void> archiveProject(ActionSink& sink, std::string id, bool markDone) {
  const PlannerRoot& root = sink.root();
  const Row* project = root.table("zov_blocks").getById(id);
  if (project == nullptr || isArchived(*project)) co_return;
  std::vector<ActionCall> calls;
  // With markDone, every open action in the project is marked done first, then the project is
  // archived, all as one undo step.
  if (markDone) {
    json::object changes;
    changes["done"] = true;
    for (const Row& action : root.table("actions")) {
      if (boolOf(action, "done") || textOf(action, "zov_block_id") != id) continue;
      if (auto call = actionUpdate(root, textOf(action, "id"), changes)) {
        calls.push_back(std::move(*call));
      }
    }
  }
  calls.push_back(makeCall("archiveZovBlock", id));
  co_await performGrouped(sink, std::move(calls));
}

EditTask<void> unarchiveProject(ActionSink& sink, std::string id) {
  const Row* project = sink.root().table("zov_blocks").getById(id);
  if (project == nullptr || !isArchived(*project)) co_return;
  ActionCall call = makeCall("unarchiveZovBlock", id);
  co_await sink.perform(std::move(call));
}

EditTask<void> linkProject(ActionSink& sink, std::string id, std::string kind,
                           std::string otherId, bool on) {
  const PlannerRoot& root = sink.root();
  if (root.table("zov_blocks").getById(id) == nullptr) co_return;
  const bool category = kind == "category";
  // The join lookups take the other id first and the project id second.
  const bool linked = category ? root.join("category_zov_blocks").has(otherId, id)
                               : root.join("goal_zov_blocks").has(otherId, id);
  if (linked == on) co_return;
  if (on && root.table(category ? "categories" : "goals").getById(otherId) == nullptr) co_return;
  json::object input;
  input[category ? "categoryId" : "goalId"] = otherId;
  const char* action = category ? (on ? "addCategoryToZovBlock" : "removeCategoryFromZovBlock")
                                : (on ? "addGoalToZovBlock" : "removeGoalFromZovBlock");
  ActionCall call = makeCall(action, id, std::move(input));
  co_await sink.perform(std::move(call));
}

EditTask<std::string> createCategory(ActionSink& sink, std::string name) {
  const std::string id = sink.newId();
  json::object input;
  input["name"] = trimmed(name);
  ActionCall call = makeCall("createCategory", id, std::move(input));
  co_await sink.perform(std::move(call));
  co_return id;
}

EditTask<void> updateCategory(ActionSink& sink, std::string id, json::object fields) {
  const json::object changes = pick(fields, {"name", "vision", "standard", "importance"});
  if (auto call = updateCall(sink.root(), "updateCategory", "categories", id, changes)) {
    co_await sink.perform(std::move(*call));
  }
}

EditTask<std::string> createGoal(ActionSink& sink, std::string title,
                                 std::optional<std::string> categoryId) {
  const std::string id = sink.newId();
  Row row;
  row["title"] = trimmed(title);
  row["status"] = "active";
  row["sort_order"] = 0;
  std::vector<ActionCall> calls;
  calls.push_back(makeCall("createGoal", id, createInput("createGoal", row)));
  // The goal is created first. The link call then uses the category as its id and names the goal
  // in its input.
  if (categoryId && sink.root().table("categories").getById(*categoryId) != nullptr) {
    json::object input;
    input["goalId"] = id;
    calls.push_back(makeCall("addGoalToCategory", *categoryId, std::move(input)));
  }
  co_await performGrouped(sink, std::move(calls));
  co_return id;
}

EditTask<void> updateGoal(ActionSink& sink, std::string id, json::object fields) {
  const json::object changes = pick(fields, {"title", "outcome", "purpose", "strategy",
                                             "target_date", "status", "importance"});
  if (auto call = updateCall(sink.root(), "updateGoal", "goals", id, changes)) {
    co_await sink.perform(std::move(*call));
  }
}

EditTask<void> setGoalArchived(ActionSink& sink, std::string id, bool archived) {
  const Row* goal = sink.root().table("goals").getById(id);
  // No call is made when the goal is gone or is already in the wanted state.
  if (goal == nullptr || isArchived(*goal) == archived) co_return;
  ActionCall call = makeCall(archived ? "archiveGoal" : "unarchiveGoal", id);
  co_await sink.perform(std::move(call));
}

EditTask<void> linkGoal(ActionSink& sink, std::string goalId, std::string categoryId, bool on) {
  const PlannerRoot& root = sink.root();
  if (root.table("goals").getById(goalId) == nullptr) co_return;
  if (root.table("categories").getById(categoryId) == nullptr) co_return;
  // Nothing happens unless both rows exist and the link differs from on, so removing a link also
  // needs the category to be present.
  if (root.join("goal_categories").has(goalId, categoryId) == on) co_return;
  json::object input;
  input["goalId"] = goalId;
  ActionCall call =
      makeCall(on ? "addGoalToCategory" : "removeGoalFromCategory", categoryId, std::move(input));
  co_await sink.perform(std::move(call));
}

EditTask<void> deleteRecord(ActionSink& sink, std::string kind, std::string id) {
  const char* table = nullptr;
  const char* action = nullptr;
  if (kind == "category") {
    table = "categories";
    action = "destroyCategory";
  } else if (kind == "goal") {
    table = "goals";
    action = "destroyGoal";
  } else if (kind == "project") {
    table = "zov_blocks";
    action = "destroyZovBlock";
  } else if (kind == "experiment") {
    table = "experiments";
    action = "destroyExperiment";
  } else {
    // An unknown kind is refused before any lookup, while a record that is gone is a no-op.
    throw Error("Unknown kind of record: " + kind + "; nothing was deleted.", "bad_args");
  }
  if (sink.root().table(table).getById(id) == nullptr) co_return;
  ActionCall call = makeCall(action, id);
  co_await sink.perform(std::move(call));
}

EditTask<std::string> createPerson(ActionSink& sink, std::string name,
                                   std::optional<std::string> actionId) {
  const PlannerRoot& root = sink.root();
  // Starting at -1 gives the first person order 0. Otherwise the new order is one past the floor
  // of the largest: orders 0, 1 and 2.5 give 3.
  double last = -1;
  for (const Row& person : root.table("people")) {
    last = std::max(last, numberOf(person, "sort_order"));
  }
  const std::string id = sink.newId();
  json::object input;
  input["name"] = trimmed(name);
  input["sortOrder"] = jsonNumber(std::floor(last) + 1);
  std::vector<ActionCall> calls;
  calls.push_back(makeCall("createPerson", id, std::move(input)));
  if (actionId && root.table("actions").getById(*actionId) != nullptr) {
    json::object link;
    link["personId"] = id;
    calls.push_back(makeCall("addAssigneeToAction", *actionId, std::move(link)));
  }
  co_await performGrouped(sink, std::move(calls));
  co_return id;
}

EditTask<void> updatePerson(ActionSink& sink, std::string id, json::object fields) {
  const PlannerRoot& root = sink.root();
  if (root.table("people").getById(id) == nullptr) co_return;
  const json::object changes = pick(fields, {"name", "notes", "is_self"});
  std::vector<ActionCall> calls;
  const json::value* self = changes.if_contains("is_self");
  // Setting is_self to true first clears it on every other flagged person, so one person stays
  // flagged. Setting it to false touches only this person.
  if (self != nullptr && self->is_bool() && self->get_bool()) {
    json::object unset;
    unset["is_self"] = false;
    for (const Row& person : root.table("people")) {
      if (textOf(person, "id") == id || !boolOf(person, "is_self")) continue;
      if (auto call = updateCall(root, "updatePerson", "people", textOf(person, "id"), unset)) {
        calls.push_back(std::move(*call));
      }
    }
  }
  if (auto call = updateCall(root, "updatePerson", "people", id, changes)) {
    calls.push_back(std::move(*call));
  }
  co_await performGrouped(sink, std::move(calls));
}

EditTask<void> deletePerson(ActionSink& sink, std::string id) {
  if (sink.root().table("people").getById(id) == nullptr) co_return;
  ActionCall call = makeCall("destroyPerson", id);
  co_await sink.perform(std::move(call));
}

EditTask<void> markReviewed(ActionSink& sink, std::string kind, std::string id) {
  json::object changes;
  // Any kind other than "category" is treated as a project.
  changes["reviewed_at"] = sink.now();
  const bool category = kind == "category";
  if (auto call = updateCall(sink.root(), category ? "updateCategory" : "updateZovBlock",
                             category ? "categories" : "zov_blocks", id, changes)) {
    co_await sink.perform(std::move(*call));
  }
}

EditTask<void> resetReviews(ActionSink& sink, DayContext day) {
  const PlannerRoot& root = sink.root();
  json::object clear;
  clear["reviewed_at"] = nullptr;
  std::vector<ActionCall> calls;
  for (const Row& category : root.table("categories")) {
    // Only rows reviewedToday for day are cleared; older reviews stay as they are.
    if (!reviewedToday(category, day)) continue;
    if (auto call = updateCall(root, "updateCategory", "categories", textOf(category, "id"), clear)) {
      calls.push_back(std::move(*call));
    }
  }
  for (const Row& project : root.table("zov_blocks")) {
    if (!reviewedToday(project, day)) continue;
    if (auto call = updateCall(root, "updateZovBlock", "zov_blocks", textOf(project, "id"), clear)) {
      calls.push_back(std::move(*call));
    }
  }
  co_await performGrouped(sink, std::move(calls));
}

}  // namespace bw::planner
