/*
 * Reads action, project and category rows through lenient field readers, then ranks and lists open
 * actions. `ListIndex` wraps a `PlannerIndex` (either an owned snapshot built from the root, or a
 * caller's live index refreshed at construction) and answers sub-actions, project facts, category
 * importance and skip counts. `listActions` takes one of two paths: flat lists filter the index's
 * action facts and sort by score, while manual lists gather members, pick top-level rows, promote
 * rows caught in parent loops and then walk descendants depth first. Results hold pointers and
 * views into the root's rows.
 */
#include "core/planner/projects/lists.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace bw::planner {
namespace {

namespace json = boost::json;

// A missing or non-boolean "done" counts as open, because `boolOf` falls back to false.
bool isOpen(const Row& action) { return !boolOf(action, "done"); }

}  // namespace

// ---- Field readers. ----

std::string_view textOf(const Row& row, std::string_view field) {
  // The result views the row's own JSON string, so it lives only as long as that row.
  const json::value* v = row.if_contains(field);
  if (v == nullptr || !v->is_string()) return {};
  return v->get_string();
}

bool boolOf(const Row& row, std::string_view field, bool fallback) {
  const json::value* v = row.if_contains(field);
  if (v == nullptr || !v->is_bool()) return fallback;
  return v->get_bool();
}

double numberOf(const Row& row, std::string_view field, double fallback) {
  const json::value* v = row.if_contains(field);
  if (v == nullptr) return fallback;
  // Integers are converted to double, so values beyond 2^53 lose precision.
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  if (v->is_double() && std::isfinite(v->get_double())) return v->get_double();
  return fallback;
}

std::optional<long> intOf(const Row& row, std::string_view field) {
  const json::value* v = row.if_contains(field);
  // The `is_number` check makes a missing or non-numeric field nullopt; `lround` then rounds
  // halves away from zero, so 2.5 becomes 3.
  if (v == nullptr || !(v->is_number())) return std::nullopt;
  const double d = numberOf(row, field, NAN);
  if (!std::isfinite(d)) return std::nullopt;
  return std::lround(d);
}

std::optional<int> importanceOf(const Row& row) {
  const auto v = intOf(row, "importance");
  if (!v) return std::nullopt;
  // 0 becomes 1, 150 becomes 99, 7.6 becomes 8.
  return static_cast<int>(std::clamp<long>(*v, 1, 99));
}

// ---- Per-action rules. ----

Scope scopeOf(const Row& action) {
  // A project wins over a category when an action has both.
  if (!textOf(action, "zov_block_id").empty()) return Scope::kBlock;
  if (!textOf(action, "category_id").empty()) return Scope::kCategory;
  return Scope::kInbox;
}

std::string_view scopeName(Scope scope) {
  switch (scope) {
    case Scope::kBlock:
      return "block";
    case Scope::kCategory:
      return "category";
    case Scope::kInbox:
      // `kInbox` breaks out so the return after the switch covers it and every path returns.
      break;
  }
  return "inbox";
}

std::string_view firstCategoryOf(const PlannerRoot& root, std::string_view projectId) {
  const TableView& categories = root.table("categories");
  // Category ids come in the join's order for this project; the first that names a present
  // category wins, and dangling ids are skipped.
  for (const std::string& id : root.join("category_zov_blocks").aFor(projectId)) {
    if (categories.getById(id) != nullptr) return id;
  }
  return {};
}

// Reads the root directly; `ListIndex::effectiveCategory` follows the same order using the
// project's `firstCategory` from the index.
std::string_view effectiveCategoryOf(const PlannerRoot& root, const Row& action) {
  const std::string_view own = textOf(action, "category_id");
  if (!own.empty()) return own;
  const std::string_view project = textOf(action, "zov_block_id");
  if (project.empty()) return {};
  return firstCategoryOf(root, project);
}

bool isArchived(const Row& row) { return !textOf(row, "archived_at").empty(); }

// An action without a project, or whose project row is absent, is not treated as archived.
bool inArchivedProject(const PlannerRoot& root, const Row& action) {
  const std::string_view project = textOf(action, "zov_block_id");
  if (project.empty()) return false;
  const Row* row = root.table("zov_blocks").getById(project);
  return row != nullptr && isArchived(*row);
}

double priorityScore(std::optional<int> categoryImportance, std::optional<int> projectImportance,
                     bool starred, std::string_view deadline, std::string_view today,
                     bool skipped) {
  // A missing importance counts as 99, so an action with neither scores 9801. Example: category 3
  // times project 5 gives 15, starred gives 4.5, due today gives 1.8.
  double score = static_cast<double>(categoryImportance.value_or(99)) *
                 static_cast<double>(projectImportance.value_or(99));
  if (starred) score *= 0.3;
  // Dates compare as text, which orders correctly for "YYYY-MM-DD"; equal and less-than are
  // exclusive, so at most one of the two deadline factors applies.
  if (!deadline.empty() && deadline == today) score *= 0.4;
  if (!deadline.empty() && deadline < today) score *= 0.8;
  if (skipped) score *= 0.7;
  return score;
}

// ---- ListIndex. ----

ListIndex::ListIndex(const PlannerRoot& root)
    : owned_(std::make_unique<PlannerIndex>(root, PlannerIndex::kSnapshot)), index_(owned_.get()) {}

// The live index is brought up to date here, so every later read sees the current rows.
ListIndex::ListIndex(const PlannerIndex& index) : index_(&index) { index.refresh(); }

ListIndex::~ListIndex() = default;

// Counts every direct child, done or not; an action without children gives 0 of 0.
ListIndex::SubProgress ListIndex::subProgress(std::string_view actionId) const {
  SubProgress progress;
  for (const Row* child : childrenOf(actionId)) {
    ++progress.total;
    if (boolOf(*child, "done")) ++progress.done;
  }
  return progress;
}

std::string_view ListIndex::effectiveCategory(const Row& action) const {
  const std::string_view own = textOf(action, "category_id");
  if (!own.empty()) return own;
  // With no own category the project's cached first category is used; no project facts means no
  // category.
  const ProjectFacts* facts = project(textOf(action, "zov_block_id"));
  return facts == nullptr ? std::string_view{} : facts->firstCategory;
}

bool ListIndex::hidden(const Row& action) const {
  const ProjectFacts* facts = project(textOf(action, "zov_block_id"));
  return facts != nullptr && facts->archived;
}

double ListIndex::score(const Row& action, const DayContext& day) const {
  return score(action, project(textOf(action, "zov_block_id")), day);
}

// The category comes from the action's own field first and from the project's first category
// otherwise; any recorded skip counts as skipped.
double ListIndex::score(const Row& action, const ProjectFacts* facts,
                        const DayContext& day) const {
  std::string_view categoryId = textOf(action, "category_id");  // lives in the root
  if (categoryId.empty() && facts != nullptr) categoryId = facts->firstCategory;
  return priorityScore(categoryImportance(categoryId), facts ? facts->importance : std::nullopt,
                       boolOf(action, "important"), textOf(action, "deadline"), day.today,
                       skipCount(textOf(action, "id")) > 0);
}

// Uses the index's precomputed rank inputs, so no fields are parsed from the row.
double ListIndex::score(const ActionFacts& action, const DayContext& day) const {
  const PlannerIndex::RankInputs& rank = index_->rankInputs(action);
  return priorityScore(rank.categoryImportance,
                       rank.project ? rank.project->importance : std::nullopt, action.important,
                       action.deadline, day.today, rank.skipped);
}

// ---- Lists. ----

std::optional<ListKind> listKindFromName(std::string_view name) {
  // Names match exactly and are case-sensitive; unknown names give nullopt.
  if (name == "inbox") return ListKind::kInbox;
  if (name == "today") return ListKind::kToday;
  if (name == "todayOnly") return ListKind::kTodayOnly;
  if (name == "weekly") return ListKind::kWeekly;
  if (name == "all") return ListKind::kAll;
  if (name == "project") return ListKind::kProject;
  if (name == "category") return ListKind::kCategory;
  return std::nullopt;
}

std::string_view listKindName(ListKind kind) {
  switch (kind) {
    case ListKind::kInbox:
      return "inbox";
    case ListKind::kToday:
      return "today";
    case ListKind::kTodayOnly:
      return "todayOnly";
    case ListKind::kWeekly:
      return "weekly";
    case ListKind::kAll:
      return "all";
    case ListKind::kProject:
      return "project";
    case ListKind::kCategory:
      // `kCategory` breaks out to the final return, keeping the switch total.
      break;
  }
  return "category";
}

bool isManualList(ListKind kind) {
  return kind == ListKind::kInbox || kind == ListKind::kProject || kind == ListKind::kCategory;
}

namespace {

// Done actions never match; Today takes deadlines on or before today, todayOnly only today, and
// All takes every open action. The archived-project test is left to the caller.
bool flatMatch(ListKind kind, const ActionFacts& f, const DayContext& day) {
  if (f.done) return false;
  switch (kind) {
    case ListKind::kToday:
      return !f.deadline.empty() && f.deadline <= day.today;
    case ListKind::kTodayOnly:
      return f.deadline == day.today;
    case ListKind::kWeekly:
      return f.weekly;
    default:
      return true;
  }
}

// The manual lists' own condition on an action's facts (open, and the list's rule); the
// archived project test is left to the caller.
bool manualMatch(ListKind kind, std::string_view id, const ActionFacts& f) {
  if (f.done) return false;
  switch (kind) {
    case ListKind::kInbox:
      return f.project.empty() && f.category.empty();
    case ListKind::kProject:
      // An empty id never matches, because a listed action must have a project.
      return !f.project.empty() && f.project == id;
    case ListKind::kCategory:
      // An action with both a project and a category lists under its project only, never under the
      // category.
      return f.project.empty() && !id.empty() && f.category == id;
    default:
      return false;
  }
}

// The list's own condition on the action's fields (open, and the list's rule); the archived
// project test is left to the caller.
bool fieldsMatch(ListKind kind, std::string_view id, const Row& action, const DayContext& day) {
  // The same rules as `flatMatch` and `manualMatch`, read straight from the row's fields.
  if (!isOpen(action)) return false;
  const std::string_view project = textOf(action, "zov_block_id");
  switch (kind) {
    case ListKind::kInbox:
      if (!project.empty() || !textOf(action, "category_id").empty()) return false;
      break;
    case ListKind::kProject:
      if (project.empty() || project != id) return false;
      break;
    case ListKind::kCategory:
      if (!project.empty() || textOf(action, "category_id") != id || id.empty()) return false;
      break;
    case ListKind::kToday: {
      const std::string_view deadline = textOf(action, "deadline");
      if (deadline.empty() || deadline > day.today) return false;
      break;
    }
    case ListKind::kTodayOnly:
      if (textOf(action, "deadline") != day.today) return false;
      break;
    case ListKind::kWeekly:
      if (!boolOf(action, "weekly")) return false;
      break;
    case ListKind::kAll:
      break;
  }
  return true;
}
// Listed actions whose parent links loop (data from another device or an older build) reach no
// top-level row and would drop out of the list while still counted. The first action of each
// loop in list order (starred first, then sort_order) joins the top level, so the loop and
// everything under it are listed beneath it.
void promoteLoops(const ListIndex& index, const std::vector<const ActionFacts*>& members,
                  const std::unordered_map<std::string_view, const ActionFacts*>& byId,
                  std::vector<const ActionFacts*>& top) {
  // Collects every member reachable from the top level, following children only through members.
  std::unordered_set<std::string_view> reached;
  std::vector<std::string_view> stack;
  auto reach = [&](std::string_view from) {
    stack.assign(1, from);
    while (!stack.empty()) {
      const std::string_view id = stack.back();
      stack.pop_back();
      // `insert` fails for an id already reached, which stops the walk on a loop.
      if (!reached.insert(id).second) continue;
      for (const Row* child : index.childrenOf(id)) {
        const std::string_view childId = textOf(*child, "id");
        if (byId.count(childId) && !reached.count(childId)) stack.push_back(childId);
      }
    }
  };
  for (const ActionFacts* f : top) reach(f->id);
  // When every member is reached there are no loops to repair.
  if (reached.size() == members.size()) return;

  // Every member not reached has a parent chain that loops; keep those on a loop.
  std::vector<const ActionFacts*> onLoop;
  for (const ActionFacts* f : members) {
    if (reached.count(f->id)) continue;
    std::string_view at = f->parent;
    // Walks up at most `members.size()` parents; returning to the start proves a loop. Example:
    // A's parent B and B's parent A both lead back, so both go on the loop list.
    for (std::size_t steps = 0; steps < members.size() && at != f->id; ++steps) {
      const auto up = byId.find(at);
      if (up == byId.end()) break;
      at = up->second->parent;
    }
    // Members that only hang below a loop are left out here; they are reached from the promoted
    // loop member.
    if (at == f->id) onLoop.push_back(f);
  }
  std::stable_sort(onLoop.begin(), onLoop.end(), [](const ActionFacts* a, const ActionFacts* b) {
    if (a->important != b->important) return a->important;
    return a->sortOrder < b->sortOrder;
  });
  for (const ActionFacts* f : onLoop) {
    // Another member of the same loop may already have been reached from an earlier promotion, so
    // it is not promoted twice.
    if (reached.count(f->id)) continue;
    top.push_back(f);
    reach(f->id);
  }
}

}  // namespace

bool isListed(const ListIndex& index, ListKind kind, std::string_view id, const Row& action,
              const DayContext& day) {
  return fieldsMatch(kind, id, action, day) && !index.hidden(action);
}

std::vector<ListedAction> listActions(const ListIndex& index, ListKind kind, std::string_view id,
                                      const DayContext& day) {
  const PlannerIndex& facts = index.planner();
  std::vector<ListedAction> out;
  if (!isManualList(kind)) {
    // Flat lists: one project lookup per candidate serves both the archived test and the score.
    for (const ActionFacts& f : facts.actionSlots()) {
      if (!f.present || !flatMatch(kind, f, day)) continue;
      const PlannerIndex::RankInputs& rank = facts.rankInputs(f);
      // One `rankInputs` lookup serves both the archived test and the score.
      if (rank.project != nullptr && rank.project->archived) continue;
      const double score = priorityScore(
          rank.categoryImportance, rank.project ? rank.project->importance : std::nullopt,
          f.important, f.deadline, day.today, rank.skipped);
      // Flat lists are always depth 0.
      out.push_back(ListedAction{f.row, f.rowId, score, f.sortOrder, 0});
    }
    // Ascending score, then `sort_order`; the stable sort keeps the slot order for full ties.
    std::stable_sort(out.begin(), out.end(), [](const ListedAction& a, const ListedAction& b) {
      if (a.score != b.score) return a.score < b.score;
      return a.sortOrder < b.sortOrder;
    });
    return out;
  }

  std::vector<const ActionFacts*> members;
  for (const ActionFacts& f : facts.actionSlots()) {
    if (!f.present || !manualMatch(kind, id, f)) continue;
    const auto* project = facts.rankInputs(f).project;
    if (project != nullptr && project->archived) continue;
    members.push_back(&f);
  }
  out.reserve(members.size());
  auto listed = [&](const ActionFacts& f, int depth) {
    out.push_back(
        ListedAction{f.row, f.rowId, index.score(f, day), f.sortOrder, depth});
  };

  // Manual lists: top-level rows (no parent, or a parent that is not listed) starred first then
  // sort_order; under each, its listed descendants depth-first, each level in sort_order.
  std::unordered_map<std::string_view, const ActionFacts*> byId;
  for (const ActionFacts* f : members) byId.emplace(f->id, f);
  std::vector<const ActionFacts*> top;
  for (const ActionFacts* f : members) {
    // A parent that is absent, unlisted or filtered out puts the action at top level.
    if (f->parent.empty() || !byId.count(f->parent)) top.push_back(f);
  }
  // Promotion runs before sorting, so promoted rows take their place in the same order as the
  // others.
  promoteLoops(index, members, byId, top);
  // Starred first, then sort_order; stable (table order breaks ties).
  std::stable_sort(top.begin(), top.end(), [](const ActionFacts* a, const ActionFacts* b) {
    if (a->important != b->important) return a->important;
    return a->sortOrder < b->sortOrder;
  });
  // Guards against listing an action twice when links loop or repeat.
  std::unordered_map<std::string_view, bool> placed;
  std::vector<const Row*> stack;
  for (const ActionFacts* f : top) {
    listed(*f, 0);
    placed[f->id] = true;
    // Depth-first over listed descendants; children come in sort_order from the index.
    stack.clear();
    const auto& kids = index.childrenOf(f->id);
    // Children are pushed in reverse so the first in `sort_order` is popped first.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    while (!stack.empty()) {
      const Row* child = stack.back();
      stack.pop_back();
      const auto member = byId.find(textOf(*child, "id"));
      // An unlisted child's subtree is not followed; its listed descendants are already top-level
      // rows, because their parent is not a member.
      if (member == byId.end()) continue;  // not listed
      const ActionFacts& childFacts = *member->second;
      if (placed[childFacts.id]) continue;  // a cycle
      placed[childFacts.id] = true;
      // Every descendant is depth 1, whatever its real level.
      listed(childFacts, 1);
      const auto& grandKids = index.childrenOf(childFacts.id);
      for (auto it = grandKids.rbegin(); it != grandKids.rend(); ++it) stack.push_back(*it);
    }
  }
  return out;
}

std::vector<ListedAction> listActions(const PlannerRoot& root, ListKind kind, std::string_view id,
                                      const DayContext& day) {
  // Builds a fresh snapshot on every call, which means one walk over every row.
  const ListIndex index(root);
  return listActions(index, kind, id, day);
}

std::vector<ListedAction> listActions(const PlannerIndex& index, ListKind kind, std::string_view id,
                                      const DayContext& day) {
  // The view refreshes the live index before reading it.
  const ListIndex view(index);
  return listActions(view, kind, id, day);
}

std::vector<const Row*> skipsOf(const PlannerRoot& root, std::string_view actionId) {
  std::vector<const Row*> out;
  for (const Row& skip : root.table("action_skips")) {
    // A linear scan of every skip row.
    if (textOf(skip, "action_id") == actionId) out.push_back(&skip);
  }
  auto when = [](const Row* r) {
    const std::string_view at = textOf(*r, "occurred_at");
    // A skip without `occurred_at` sorts by `inserted_at`; both are compared as text, newest
    // first, and the stable sort keeps the table order for equal times.
    return at.empty() ? textOf(*r, "inserted_at") : at;
  };
  std::stable_sort(out.begin(), out.end(),
                   [&](const Row* a, const Row* b) { return when(a) > when(b); });
  return out;
}

}  // namespace bw::planner
