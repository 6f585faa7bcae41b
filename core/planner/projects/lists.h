// Where an action is listed, how open actions are ranked, and the lists built from those rules:
// the Inbox, a project's and a category's open actions, Today ("Today + past"), "todayOnly",
// This week and All actions.
//
// Rules (the planner's method):
// - scope: "block" when the action has a project (`zov_block_id`), else "category" when it has a
//   `category_id`, else "inbox".
// - effective category: its own `category_id`, else its project's first category, else none. A
//   project's first category is the first id category_zov_blocks gives for it that names a
//   present category (a dangling link is passed over).
// - priority score (lower = more urgent): (importance of the effective category, or 99) x
//   (importance of the project, or 99), x 0.3 when starred, x 0.4 when the deadline is today,
//   x 0.8 when it is before today, x 0.7 when skipped at least once.
// - actions of an archived project are in no list, count or ranking.
// - Inbox / project / category lists: starred first, then `sort_order`; sub-actions (depth 1)
//   right after their top-level action in `sort_order`, one level only (a sub-action's own
//   children are listed flat under the same top-level action). A listed action whose parent is
//   not listed is shown at top level.
// - Today, todayOnly, weekly, all: flat, by priority score (ties keep `sort_order`, then the
//   table's order).
//
// The lists read the plain action facts of a PlannerIndex (index.h); given a root alone they
// build a snapshot index first, with the same results.
//
// Pointers in the results point into the PlannerRoot and stay valid
// until the next change of the tables they come from. Thread rule: the core loop only (they
// read the PlannerRoot).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/planner/model/planner_root.h"
#include "core/planner/projects/day.h"
#include "core/planner/projects/index.h"

namespace bw::planner {

// ---- Lenient field readers. ----

// The text value of a field, or "" when it is absent, null or not text.
std::string_view textOf(const Row& row, std::string_view field);
// The boolean value, or `fallback` when it is not a boolean.
bool boolOf(const Row& row, std::string_view field, bool fallback = false);
// A number, or `fallback` when it is not a number.
double numberOf(const Row& row, std::string_view field, double fallback = 0);
// An integer field (rounded), or nullopt when it is not a number.
std::optional<long> intOf(const Row& row, std::string_view field);
// `importance`: a number rounded and clamped to 1-99; nullopt when missing.
std::optional<int> importanceOf(const Row& row);

// ---- Per-action rules. ----

enum class Scope { kBlock, kCategory, kInbox };
Scope scopeOf(const Row& action);
std::string_view scopeName(Scope scope);

std::string_view firstCategoryOf(const PlannerRoot& root, std::string_view projectId);
std::string_view effectiveCategoryOf(const PlannerRoot& root, const Row& action);
bool isArchived(const Row& row);  // `archived_at` set
// True when the action's project is present and archived.
bool inArchivedProject(const PlannerRoot& root, const Row& action);

double priorityScore(std::optional<int> categoryImportance, std::optional<int> projectImportance,
                     bool starred, std::string_view deadline, std::string_view today,
                     bool skipped);

// What one query reads: skip counts, sub-actions by parent, the facts of each project and the
// plain facts of every action, through a PlannerIndex. Built over the root it makes a snapshot
// index of its own (one walk over every row); built over a live PlannerIndex it reads that one,
// brought up to date at construction. Valid until the root changes.
class ListIndex {
 public:
  explicit ListIndex(const PlannerRoot& root);
  explicit ListIndex(const PlannerIndex& index);
  ~ListIndex();
  ListIndex(ListIndex&&) = default;

  const PlannerRoot& root() const { return index_->root(); }
  const PlannerIndex& planner() const { return *index_; }
  int skipCount(std::string_view actionId) const { return index_->skipCount(actionId); }
  // Direct sub-actions (present rows, done or not), in `sort_order`.
  const std::vector<const Row*>& childrenOf(std::string_view actionId) const {
    return index_->childrenOf(actionId);
  }
  struct SubProgress {
    int done = 0;
    int total = 0;
  };
  // Done / all direct sub-actions; total 0 when it has none.
  SubProgress subProgress(std::string_view actionId) const;

  using ProjectFacts = PlannerIndex::ProjectFacts;
  // Facts of a present project, or nullptr.
  const ProjectFacts* project(std::string_view projectId) const {
    return index_->project(projectId);
  }
  std::string_view effectiveCategory(const Row& action) const;
  // Importance of a present category (clamped 1-99), else nullopt.
  std::optional<int> categoryImportance(std::string_view categoryId) const {
    return index_->categoryImportance(categoryId);
  }
  bool hidden(const Row& action) const;  // in an archived project
  double score(const Row& action, const DayContext& day) const;
  // The same with the action's project facts already looked up (nullptr: none).
  double score(const Row& action, const ProjectFacts* project, const DayContext& day) const;
  // The same from an action's facts (taken from this index since the last change).
  double score(const ActionFacts& action, const DayContext& day) const;

 private:
  std::unique_ptr<PlannerIndex> owned_;  // the snapshot of a ListIndex built over the root
  const PlannerIndex* index_ = nullptr;
};

// ---- Lists. ----

enum class ListKind { kInbox, kToday, kTodayOnly, kWeekly, kAll, kProject, kCategory };
std::optional<ListKind> listKindFromName(std::string_view name);
std::string_view listKindName(ListKind kind);
// Inbox, project and category lists are ordered by hand (starred first, `sort_order`, nested);
// the others by score, flat.
bool isManualList(ListKind kind);

struct ListedAction {
  const Row* row = nullptr;
  std::string_view id;
  double score = 0;
  double sortOrder = 0;
  int depth = 0;  // 1: listed under its top-level action
};

// True when the action belongs in the list (open, not in an archived project, and the list's
// own condition). `id` is the project or category of those lists.
bool isListed(const ListIndex& index, ListKind kind, std::string_view id, const Row& action,
              const DayContext& day);

// The list in its order. A project/category list of an unknown id is empty.
std::vector<ListedAction> listActions(const ListIndex& index, ListKind kind, std::string_view id,
                                      const DayContext& day);
std::vector<ListedAction> listActions(const PlannerRoot& root, ListKind kind, std::string_view id,
                                      const DayContext& day);
std::vector<ListedAction> listActions(const PlannerIndex& index, ListKind kind, std::string_view id,
                                      const DayContext& day);

// Skips of one action, newest first by `occurred_at` (else `inserted_at`).
std::vector<const Row*> skipsOf(const PlannerRoot& root, std::string_view actionId);

}  // namespace bw::planner
