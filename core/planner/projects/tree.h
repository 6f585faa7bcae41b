// The planner's structure views: the orders of categories, goals, projects and people, the
// sidebar tree with its counts and totals, the grouped action list, the Move-to targets and the
// set walked by the weekly review.
//
// Orders:
// - categories: importance (missing last), then name;
// - goals: importance (missing last), then title;
// - projects: responsibilities first, then importance (missing last), then title;
// - people: the user (`is_self`) first, then `sort_order`;
// names and titles compare case-insensitively (ASCII), then as stored; remaining ties keep the
// table's order. Archived projects and goals are left out everywhere here unless asked for.
//
// Counts: a project's open actions (not done, its `zov_block_id`); a category's open loose
// actions (not done, its `category_id`, no project); the Inbox (not done, no project, no
// category). An archived project keeps its own count, but is in no list, tree or total.
//
// Functions that take an optional PlannerIndex read the actions through it (a live index over
// the same root); without one they read the rows. The results are the same.
//
// Pointers in the results point into the PlannerRoot (or the index) and stay valid until the
// next change of the tables they come from. Thread rule: the core loop only (they read the
// PlannerRoot).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/planner/projects/lists.h"

namespace bw::planner {

// ---- Orders. ----

std::vector<const Row*> categoriesInOrder(const PlannerRoot& root);
void sortGoals(std::vector<const Row*>& goals);
void sortProjects(std::vector<const Row*>& projects);
std::vector<const Row*> projectsInOrder(const PlannerRoot& root, bool includeArchived = false);
std::vector<const Row*> goalsInOrder(const PlannerRoot& root, bool includeArchived = false);
// Projects / goals / experiments linked to a category (present rows only), in their orders.
std::vector<const Row*> projectsOfCategory(const PlannerRoot& root, std::string_view categoryId,
                                           bool includeArchived = false);
std::vector<const Row*> goalsOfCategory(const PlannerRoot& root, std::string_view categoryId,
                                        bool includeArchived = false);
std::vector<const Row*> peopleInOrder(const PlannerRoot& root);

// Display names with their fallbacks ("Untitled project", "Untitled category", ...).
std::string projectTitle(const Row& project);
std::string goalTitle(const Row& goal);
std::string categoryName(const Row& category);
std::string experimentTitle(const Row& experiment);

// ---- Counts. ----

struct OpenCounts {
  std::unordered_map<std::string_view, int> byProject;        // open actions
  std::unordered_map<std::string_view, int> looseByCategory;  // open loose actions
  int inbox = 0;
  int project(std::string_view id) const;
  int loose(std::string_view id) const;
};
OpenCounts openCounts(const PlannerRoot& root);
// The same from the index's action facts (keys point into the index).
OpenCounts openCounts(const PlannerIndex& index);

// ---- Sidebar. ----

struct SidebarCategory {
  const Row* category = nullptr;
  std::vector<const Row*> goals;        // not archived
  std::vector<const Row*> projects;     // not archived
  std::vector<const Row*> experiments;  // show_in_sidebar, by title
};
struct Sidebar {
  std::vector<SidebarCategory> categories;
  std::vector<const Row*> looseGoals;     // in no category
  std::vector<const Row*> looseProjects;  // in no category
  struct Totals {
    int categories = 0, goals = 0, projects = 0, experiments = 0, inbox = 0;
  } totals;
  OpenCounts counts;
};
// `index`, when given, is a live index over `root` whose facts give the counts.
Sidebar sidebarTree(const PlannerRoot& root, const PlannerIndex* index = nullptr);

// ---- The grouped list. ----

struct ProjectGroup {
  const Row* project = nullptr;
  std::vector<ListedAction> rows;
};
struct ActionGroup {
  const Row* category = nullptr;  // nullptr: the "Inbox" group
  std::vector<ProjectGroup> projects;
  std::vector<ListedAction> loose;
};
// Groups the actions of `kind` (all / today / todayOnly / weekly), each group keeping the list's
// order: each category (by importance, missing last, then name) with its projects that are not
// archived and whose first category it is (by `sort_order`, or importance then title when
// `sortByImportance`), then its loose actions (effective category this one, project not one of
// those just listed); then the "Inbox" group: actions without an effective category, under a
// heading per project, the rest loose. Empty groups and headings are dropped unless
// `includeEmpty`, which also gives every project without a category a heading in the Inbox group.
std::vector<ActionGroup> groupedList(const PlannerRoot& root, ListKind kind, bool sortByImportance,
                                     bool includeEmpty, const DayContext& day,
                                     const PlannerIndex* index = nullptr);

// ---- Move to. ----

struct MoveTarget {
  enum class Kind { kProject, kCategory, kInbox } kind;
  std::string id;  // empty for the Inbox
  std::string label;
  std::string hint;  // "Responsibility", "Block", "Category" or ""
};
// Every project not archived (project order), every category (category order), then "Inbox".
std::vector<MoveTarget> moveTargets(const PlannerRoot& root);

// ---- Weekly review. ----

// True when the local date of the row's `reviewed_at` is the day's `today`.
bool reviewedToday(const Row& row, const DayContext& day);

struct ReviewProject {
  const Row* project = nullptr;
  int open = 0;
  bool reviewedToday = false;
};
struct ReviewCategory {
  const Row* category = nullptr;
  bool reviewedToday = false;
  std::vector<ReviewProject> projects;
};
struct ReviewSet {
  std::vector<ReviewCategory> categories;
  int totalProjects = 0;  // project entries over all categories
  int reviewedToday = 0;  // of those, reviewed today
};
ReviewSet reviewSet(const PlannerRoot& root, const DayContext& day,
                    const PlannerIndex* index = nullptr);

}  // namespace bw::planner
