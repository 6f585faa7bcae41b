#include "core/planner/projects/index.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/planner/projects/lists.h"

namespace bw::planner {
namespace {

namespace json = boost::json;

constexpr std::string_view kActionsPrefix = "actions/";

const std::vector<const Row*> kNoChildren;

// The facts of one action, read in one pass over the row's members (a JSON object of a few
// members is searched linearly, so one pass beats a lookup per field). The same values as
// textOf / boolOf / numberOf give.
ActionFacts readFacts(const Row& row) {
  ActionFacts f;
  f.row = &row;
  f.present = true;
  for (const auto& member : row) {
    const std::string_view key = member.key();
    const json::value& v = member.value();
    switch (key.size()) {
      case 2:
        if (key == "id" && v.is_string()) {
          f.rowId = v.get_string();
          f.id = f.rowId;
        }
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
      case 16:
        if (key == "parent_action_id" && v.is_string()) f.parent = v.get_string();
        break;
      default:
        break;
    }
  }
  return f;
}

}  // namespace

PlannerIndex::PlannerIndex(const PlannerRoot& root, SnapshotTag)
    : root_(root),
      actionsTable_(root.table("actions")),
      skipsTable_(root.table("action_skips")),
      projectsTable_(root.table("zov_blocks")),
      categoriesTable_(root.table("categories")),
      projectCategories_(root.join("category_zov_blocks")) {
  rebuildActions();
}

PlannerIndex::PlannerIndex(PlannerRoot& root) : PlannerIndex(std::as_const(root), kSnapshot) {
  liveRoot_ = &root;
  listener_ = root.addChangeListener(
      [this](std::string_view table, std::span<const std::string> keys) { onChange(table, keys); });
}

PlannerIndex::~PlannerIndex() {
  if (liveRoot_ != nullptr && listener_ != 0) liveRoot_->removeChangeListener(listener_);
}

// ---- Keeping the action facts current. ----

void PlannerIndex::onChange(std::string_view table, std::span<const std::string> keys) {
  if (table != "actions") return;  // the other tables are re-read by version when read
  try {
    const std::uint64_t version = actionsTable_.version();
    // Already rebuilt at this version (a read came first): the facts hold the rows as they are.
    if (version == actionsSeen_) return;
    // One step with one key is a put or a remove; anything else (a load, a change heard late,
    // rows replaced wholesale) is read again in full.
    if (version != actionsSeen_ + 1 || keys.size() != 1 ||
        !std::string_view(keys[0]).starts_with(kActionsPrefix)) {
      rebuildActions();
      return;
    }
    const std::string_view id = std::string_view(keys[0]).substr(kActionsPrefix.size());
    if (!slotsStillCurrent(id)) {
      rebuildActions();
      return;
    }
    applyAction(id);
    compactIfSparse();
    ++factsGeneration_;
    actionsSeen_ = version;
    if (slotOf_.size() != actionsTable_.count()) rebuildActions();
  } catch (...) {
    // Listeners must not throw: leave the facts marked stale; the next read rebuilds them.
    actionsSeen_ = kNever;
  }
}

void PlannerIndex::rebuildActions() const {
  actions_.clear();
  slotOf_.clear();
  resolved_.clear();
  removed_ = 0;
  actions_.reserve(actionsTable_.count());
  slotOf_.reserve(actionsTable_.count());
  for (const Row& row : actionsTable_) {
    ActionFacts facts = readFacts(row);
    slotOf_.emplace(facts.id, actions_.size());
    actions_.push_back(std::move(facts));
  }
  resolved_.resize(actions_.size());
  actionsSeen_ = actionsTable_.version();
  ++factsGeneration_;
  ++rebuilds_;
}

void PlannerIndex::applyAction(std::string_view id) const {
  const Row* row = actionsTable_.getById(id);
  const auto it = slotOf_.find(id);
  if (row != nullptr) {
    if (it != slotOf_.end()) {
      actions_[it->second] = readFacts(*row);  // an update keeps its place in the table
      resolved_[it->second] = Resolved{};
    } else {
      slotOf_.emplace(std::string(id), actions_.size());  // a new row is appended
      actions_.push_back(readFacts(*row));
      resolved_.emplace_back();
    }
  } else if (it != slotOf_.end()) {
    actions_[it->second] = ActionFacts{};
    resolved_[it->second] = Resolved{};
    slotOf_.erase(it);
    ++removed_;
  }
}

// A put or a remove leaves every other row where it was; a load replaces every row (new rows
// are made while the old ones still exist, so no row keeps its address). One unchanged row
// tells the two apart.
bool PlannerIndex::slotsStillCurrent(std::string_view changedId) const {
  for (const ActionFacts& f : actions_) {
    if (!f.present || f.id == changedId) continue;
    return actionsTable_.getById(f.id) == f.row;
  }
  return true;
}

void PlannerIndex::compactIfSparse() const {
  if (removed_ < 64 || removed_ * 4 < actions_.size()) return;
  std::erase_if(actions_, [](const ActionFacts& f) { return !f.present; });
  resolved_.assign(actions_.size(), Resolved{});
  slotOf_.clear();
  for (std::size_t i = 0; i < actions_.size(); ++i) slotOf_.emplace(actions_[i].id, i);
  removed_ = 0;
}

void PlannerIndex::refresh() const {
  if (actionsSeen_ != actionsTable_.version()) rebuildActions();
}

// ---- Reads. ----

const std::vector<ActionFacts>& PlannerIndex::actionSlots() const {
  refresh();
  return actions_;
}

std::size_t PlannerIndex::actionCount() const {
  refresh();
  return slotOf_.size();
}

const ActionFacts* PlannerIndex::action(std::string_view id) const {
  refresh();
  const auto it = slotOf_.find(id);
  return it == slotOf_.end() ? nullptr : &actions_[it->second];
}

void PlannerIndex::refreshChildren() const {
  refresh();
  if (childrenGeneration_ == factsGeneration_) return;
  children_.clear();
  detail::StringMap<std::vector<std::size_t>> slots;
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    const ActionFacts& f = actions_[i];
    if (f.present && !f.parent.empty()) slots[f.parent].push_back(i);
  }
  for (auto& [parent, list] : slots) {
    // Slots are in table order already; a stable sort by sort_order keeps it for ties.
    std::stable_sort(list.begin(), list.end(), [this](std::size_t a, std::size_t b) {
      return actions_[a].sortOrder < actions_[b].sortOrder;
    });
    std::vector<const Row*>& rows = children_[parent];
    rows.reserve(list.size());
    for (std::size_t slot : list) rows.push_back(actions_[slot].row);
  }
  childrenGeneration_ = factsGeneration_;
}

const std::vector<const Row*>& PlannerIndex::childrenOf(std::string_view actionId) const {
  refreshChildren();
  const auto it = children_.find(actionId);
  return it == children_.end() ? kNoChildren : it->second;
}

void PlannerIndex::refreshSkips() const {
  if (skipsSeen_ == skipsTable_.version()) return;
  skips_.clear();
  for (const Row& skip : skipsTable_) {
    const std::string_view action = textOf(skip, "action_id");
    if (action.empty()) continue;
    const auto it = skips_.find(action);
    if (it == skips_.end()) {
      skips_.emplace(std::string(action), 1);
    } else {
      ++it->second;
    }
  }
  skipsSeen_ = skipsTable_.version();
  ++contextGeneration_;
}

int PlannerIndex::skipCount(std::string_view actionId) const {
  refreshSkips();
  if (skips_.empty()) return 0;
  const auto it = skips_.find(actionId);
  return it == skips_.end() ? 0 : it->second;
}

void PlannerIndex::refreshProjects() const {
  const std::uint64_t seen[3] = {projectsTable_.version(), categoriesTable_.version(),
                                 projectCategories_.version()};
  if (std::equal(seen, seen + 3, projectsSeen_)) return;
  projects_.clear();
  for (const Row& row : projectsTable_) {
    const std::string_view id = textOf(row, "id");
    ProjectFacts facts;
    facts.row = &row;
    facts.archived = isArchived(row);
    facts.importance = importanceOf(row);
    facts.firstCategory = firstCategoryOf(root_, id);
    projects_.emplace(std::string(id), facts);
  }
  std::copy(seen, seen + 3, projectsSeen_);
  ++contextGeneration_;
}

const PlannerIndex::ProjectFacts* PlannerIndex::project(std::string_view projectId) const {
  if (projectId.empty()) return nullptr;
  refreshProjects();
  const auto it = projects_.find(projectId);
  return it == projects_.end() ? nullptr : &it->second;
}

void PlannerIndex::refreshCategories() const {
  if (categoriesSeen_ == categoriesTable_.version()) return;
  categoryImportance_.clear();
  for (const Row& row : categoriesTable_) {
    categoryImportance_.emplace(std::string(textOf(row, "id")), importanceOf(row));
  }
  categoriesSeen_ = categoriesTable_.version();
  ++contextGeneration_;
}

std::optional<int> PlannerIndex::categoryImportance(std::string_view categoryId) const {
  if (categoryId.empty()) return std::nullopt;
  refreshCategories();
  const auto it = categoryImportance_.find(categoryId);
  return it == categoryImportance_.end() ? std::nullopt : it->second;
}

const PlannerIndex::RankInputs& PlannerIndex::rankInputs(const ActionFacts& action) const {
  refreshProjects();
  refreshCategories();
  refreshSkips();
  Resolved& r = resolved_[static_cast<std::size_t>(&action - actions_.data())];
  if (r.stamp == contextGeneration_) return r;
  r.project = project(action.project);
  std::string_view category = action.category;
  if (category.empty() && r.project != nullptr) category = r.project->firstCategory;
  r.categoryImportance = categoryImportance(category);
  r.skipped = skipCount(action.id) > 0;
  r.stamp = contextGeneration_;
  return r;
}

}  // namespace bw::planner
