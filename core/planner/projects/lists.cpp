#include "core/planner/projects/lists.h"

#include <algorithm>
#include <cmath>

namespace bw::planner {
namespace {

namespace json = boost::json;

const std::vector<const Row*> kNoRows;

bool isOpen(const Row& action) { return !boolOf(action, "done"); }

// Starred first, then sort_order; stable (table order breaks ties).
void sortManual(std::vector<const Row*>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row* a, const Row* b) {
    const bool sa = boolOf(*a, "important");
    const bool sb = boolOf(*b, "important");
    if (sa != sb) return sa;
    return numberOf(*a, "sort_order") < numberOf(*b, "sort_order");
  });
}

void sortBySortOrder(std::vector<const Row*>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row* a, const Row* b) {
    return numberOf(*a, "sort_order") < numberOf(*b, "sort_order");
  });
}

}  // namespace

// ---- Field readers. ----

std::string_view textOf(const Row& row, std::string_view field) {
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
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  if (v->is_double() && std::isfinite(v->get_double())) return v->get_double();
  return fallback;
}

std::optional<long> intOf(const Row& row, std::string_view field) {
  const json::value* v = row.if_contains(field);
  if (v == nullptr || !(v->is_number())) return std::nullopt;
  const double d = numberOf(row, field, NAN);
  if (!std::isfinite(d)) return std::nullopt;
  return std::lround(d);
}

std::optional<int> importanceOf(const Row& row) {
  const auto v = intOf(row, "importance");
  if (!v) return std::nullopt;
  return static_cast<int>(std::clamp<long>(*v, 1, 99));
}

// ---- Per-action rules. ----

Scope scopeOf(const Row& action) {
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
      break;
  }
  return "inbox";
}

std::string_view firstCategoryOf(const PlannerRoot& root, std::string_view projectId) {
  const TableView& categories = root.table("categories");
  for (const std::string& id : root.join("category_zov_blocks").aFor(projectId)) {
    if (categories.getById(id) != nullptr) return id;
  }
  return {};
}

std::string_view effectiveCategoryOf(const PlannerRoot& root, const Row& action) {
  const std::string_view own = textOf(action, "category_id");
  if (!own.empty()) return own;
  const std::string_view project = textOf(action, "zov_block_id");
  if (project.empty()) return {};
  return firstCategoryOf(root, project);
}

bool isArchived(const Row& row) { return !textOf(row, "archived_at").empty(); }

bool inArchivedProject(const PlannerRoot& root, const Row& action) {
  const std::string_view project = textOf(action, "zov_block_id");
  if (project.empty()) return false;
  const Row* row = root.table("zov_blocks").getById(project);
  return row != nullptr && isArchived(*row);
}

double priorityScore(std::optional<int> categoryImportance, std::optional<int> projectImportance,
                     bool starred, std::string_view deadline, std::string_view today,
                     bool skipped) {
  double score = static_cast<double>(categoryImportance.value_or(99)) *
                 static_cast<double>(projectImportance.value_or(99));
  if (starred) score *= 0.3;
  if (!deadline.empty() && deadline == today) score *= 0.4;
  if (!deadline.empty() && deadline < today) score *= 0.8;
  if (skipped) score *= 0.7;
  return score;
}

// ---- ListIndex. ----

ListIndex::ListIndex(const PlannerRoot& root) : root_(root) {
  for (const Row& skip : root.table("action_skips")) {
    const std::string_view action = textOf(skip, "action_id");
    if (!action.empty()) ++skips_[action];
  }
  for (const Row& action : root.table("actions")) {
    const std::string_view parent = textOf(action, "parent_action_id");
    if (!parent.empty()) children_[parent].push_back(&action);
  }
  for (auto& [parent, rows] : children_) sortBySortOrder(rows);
}

int ListIndex::skipCount(std::string_view actionId) const {
  if (skips_.empty()) return 0;
  const auto it = skips_.find(actionId);
  return it == skips_.end() ? 0 : it->second;
}

const std::vector<const Row*>& ListIndex::childrenOf(std::string_view actionId) const {
  const auto it = children_.find(actionId);
  return it == children_.end() ? kNoRows : it->second;
}

ListIndex::SubProgress ListIndex::subProgress(std::string_view actionId) const {
  SubProgress progress;
  for (const Row* child : childrenOf(actionId)) {
    ++progress.total;
    if (boolOf(*child, "done")) ++progress.done;
  }
  return progress;
}

const ListIndex::ProjectFacts* ListIndex::project(std::string_view projectId) const {
  if (projectId.empty()) return nullptr;
  auto it = projects_.find(projectId);
  if (it == projects_.end()) {
    ProjectFacts facts;
    facts.row = root_.table("zov_blocks").getById(projectId);
    if (facts.row != nullptr) {
      facts.archived = isArchived(*facts.row);
      facts.importance = importanceOf(*facts.row);
      facts.firstCategory = firstCategoryOf(root_, projectId);
      projectId = textOf(*facts.row, "id");  // a key that lives as long as the row
    }
    it = projects_.emplace(projectId, facts).first;
  }
  return it->second.row == nullptr ? nullptr : &it->second;
}

std::string_view ListIndex::effectiveCategory(const Row& action) const {
  const std::string_view own = textOf(action, "category_id");
  if (!own.empty()) return own;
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

std::optional<int> ListIndex::categoryImportance(std::string_view categoryId) const {
  if (categoryId.empty()) return std::nullopt;
  auto it = categoryImportance_.find(categoryId);
  if (it == categoryImportance_.end()) {
    const Row* category = root_.table("categories").getById(categoryId);
    std::optional<int> value;
    if (category != nullptr) value = importanceOf(*category);
    it = categoryImportance_.emplace(categoryId, value).first;
  }
  return it->second;
}

double ListIndex::score(const Row& action, const ProjectFacts* facts,
                        const DayContext& day) const {
  std::string_view categoryId = textOf(action, "category_id");  // lives in the root
  if (categoryId.empty() && facts != nullptr) categoryId = facts->firstCategory;
  return priorityScore(categoryImportance(categoryId), facts ? facts->importance : std::nullopt,
                       boolOf(action, "important"), textOf(action, "deadline"), day.today,
                       skipCount(textOf(action, "id")) > 0);
}

// ---- Lists. ----

std::optional<ListKind> listKindFromName(std::string_view name) {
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
      break;
  }
  return "category";
}

bool isManualList(ListKind kind) {
  return kind == ListKind::kInbox || kind == ListKind::kProject || kind == ListKind::kCategory;
}

namespace {

// The fields the flat lists need, read in one pass over the row's members (a JSON object of a
// few members is searched linearly, so one pass beats a lookup per field).
struct ActionFields {
  std::string_view id, project, category, deadline;
  bool done = false, important = false, weekly = false;
  double sortOrder = 0;
};

ActionFields readAction(const Row& row) {
  ActionFields f;
  for (const auto& member : row) {
    const std::string_view key = member.key();
    const json::value& v = member.value();
    switch (key.size()) {
      case 2:
        if (key == "id" && v.is_string()) f.id = v.get_string();
        break;
      case 4:
        if (key == "done" && v.is_bool()) f.done = v.get_bool();
        break;
      case 6:
        if (key == "weekly" && v.is_bool()) f.weekly = v.get_bool();
        break;
      case 8:
        if (key == "deadline" && v.is_string()) f.deadline = v.get_string();
        break;
      case 9:
        if (key == "important" && v.is_bool()) f.important = v.get_bool();
        break;
      case 10:
        if (key == "sort_order") {
          if (v.is_int64()) f.sortOrder = static_cast<double>(v.get_int64());
          else if (v.is_uint64()) f.sortOrder = static_cast<double>(v.get_uint64());
          else if (v.is_double() && std::isfinite(v.get_double())) f.sortOrder = v.get_double();
        }
        break;
      case 11:
        if (key == "category_id" && v.is_string()) f.category = v.get_string();
        break;
      case 12:
        if (key == "zov_block_id" && v.is_string()) f.project = v.get_string();
        break;
      default:
        break;
    }
  }
  return f;
}

bool flatMatch(ListKind kind, const ActionFields& f, const DayContext& day) {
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

// The list's own condition on the action's fields (open, and the list's rule); the archived
// project test is left to the caller.
bool fieldsMatch(ListKind kind, std::string_view id, const Row& action, const DayContext& day) {
  if (!isOpen(action)) return false;
  // Cheap field tests first; the archived-project lookup only for rows that pass them.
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
}  // namespace

bool isListed(const ListIndex& index, ListKind kind, std::string_view id, const Row& action,
              const DayContext& day) {
  return fieldsMatch(kind, id, action, day) && !index.hidden(action);
}

std::vector<ListedAction> listActions(const ListIndex& index, ListKind kind, std::string_view id,
                                      const DayContext& day) {
  std::vector<ListedAction> out;
  if (!isManualList(kind)) {
    // Flat lists: one project lookup per candidate serves both the archived test and the score.
    for (const Row& action : index.root().table("actions")) {
      const ActionFields f = readAction(action);
      if (!flatMatch(kind, f, day)) continue;
      const auto* facts = index.project(f.project);
      if (facts != nullptr && facts->archived) continue;
      const std::string_view category = f.category.empty() && facts ? facts->firstCategory
                                                                     : f.category;
      const double score =
          priorityScore(index.categoryImportance(category),
                        facts ? facts->importance : std::nullopt, f.important, f.deadline,
                        day.today, index.skipCount(f.id) > 0);
      out.push_back(ListedAction{&action, f.id, score, f.sortOrder, 0});
    }
    std::stable_sort(out.begin(), out.end(), [](const ListedAction& a, const ListedAction& b) {
      if (a.score != b.score) return a.score < b.score;
      return a.sortOrder < b.sortOrder;
    });
    return out;
  }

  std::vector<const Row*> members;
  for (const Row& action : index.root().table("actions")) {
    if (isListed(index, kind, id, action, day)) members.push_back(&action);
  }
  out.reserve(members.size());
  auto listed = [&](const Row* row, int depth) {
    out.push_back(ListedAction{row, textOf(*row, "id"), index.score(*row, day),
                               numberOf(*row, "sort_order"), depth});
  };

  // Manual lists: top-level rows (no parent, or a parent that is not listed) starred first then
  // sort_order; under each, its listed descendants depth-first, each level in sort_order.
  std::unordered_map<std::string_view, const Row*> byId;
  for (const Row* row : members) byId.emplace(textOf(*row, "id"), row);
  std::vector<const Row*> top;
  for (const Row* row : members) {
    const std::string_view parent = textOf(*row, "parent_action_id");
    if (parent.empty() || !byId.count(parent)) top.push_back(row);
  }
  sortManual(top);
  std::unordered_map<std::string_view, bool> placed;
  std::vector<const Row*> stack;
  for (const Row* row : top) {
    listed(row, 0);
    placed[textOf(*row, "id")] = true;
    // Depth-first over listed descendants; children come in sort_order from the index.
    stack.clear();
    const auto& kids = index.childrenOf(textOf(*row, "id"));
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    while (!stack.empty()) {
      const Row* child = stack.back();
      stack.pop_back();
      const std::string_view childId = textOf(*child, "id");
      if (!byId.count(childId) || placed[childId]) continue;  // not listed, or a cycle
      placed[childId] = true;
      listed(child, 1);
      const auto& grandKids = index.childrenOf(childId);
      for (auto it = grandKids.rbegin(); it != grandKids.rend(); ++it) stack.push_back(*it);
    }
  }
  return out;
}

std::vector<ListedAction> listActions(const PlannerRoot& root, ListKind kind, std::string_view id,
                                      const DayContext& day) {
  const ListIndex index(root);
  return listActions(index, kind, id, day);
}

std::vector<const Row*> skipsOf(const PlannerRoot& root, std::string_view actionId) {
  std::vector<const Row*> out;
  for (const Row& skip : root.table("action_skips")) {
    if (textOf(skip, "action_id") == actionId) out.push_back(&skip);
  }
  auto when = [](const Row* r) {
    const std::string_view at = textOf(*r, "occurred_at");
    return at.empty() ? textOf(*r, "inserted_at") : at;
  };
  std::stable_sort(out.begin(), out.end(),
                   [&](const Row* a, const Row* b) { return when(a) > when(b); });
  return out;
}

}  // namespace bw::planner
