/*
 * Builds the planner's structure views from the PlannerRoot tables: sorted lists of categories,
 * goals, projects and people, open-action counts, the sidebar tree, the grouped action list, the
 * Move-to targets and the review set. Private comparators define the orders and are always applied
 * with std::stable_sort, so rows that compare equal keep the table's order. Open counts are read
 * either from the root's action rows or from a PlannerIndex's action facts; sidebarTree and
 * reviewSet pick the source by whether an index pointer is passed. groupedList records each listed
 * action's project and effective category in one pass, then walks the categories in order and ends
 * with the Inbox group.
 */
#include "core/planner/projects/tree.h"

#include <algorithm>
#include <unordered_set>

namespace bw::planner {
namespace {

// Case-insensitive (ASCII) comparison, then as stored: <0, 0, >0.
int compareNames(std::string_view a, std::string_view b) {
  // Lowercases only ASCII capitals and compares the bytes as unsigned, so non-ASCII bytes sort
  // after every ASCII letter; for example "apple" against "Banana" gives -1 because 'a' < 'b'.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char ca = a[i];
    char cb = b[i];
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
  }
  // When one name is a prefix of the other, the shorter one comes first: "ab" sorts before "Abc".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // Names equal apart from case are ordered by their raw bytes, so "ABC" sorts before "abc"
  // because 'A' is 65 and 'a' is 97; the result is 0 only for identical names.
  return a.compare(b);
}

// Importance ascending, missing last: <0, 0, >0.
int compareImportance(const Row& a, const Row& b) {
  const auto ia = importanceOf(a);
  const auto ib = importanceOf(b);
  // A row with an importance sorts before a row without one: 3 against none gives -1. Two missing
  // importances compare equal.
  if (ia.has_value() != ib.has_value()) return ia.has_value() ? -1 : 1;
  // Once has_value matches, ia being set means ib is set too, so dereferencing ib is valid here.
  if (ia && *ia != *ib) return *ia < *ib ? -1 : 1;
  return 0;
}

// The display name as a view (no copy): the field's text, else the fallback.
std::string_view nameView(const Row& row, std::string_view field, std::string_view fallback) {
  // Returns a view into the row, so it lives only as long as the row. A missing or empty field
  // yields the fallback, so two untitled rows compare equal and keep their table order.
  const std::string_view text = textOf(row, field);
  return text.empty() ? fallback : text;
}
std::string_view projectTitleView(const Row& p) { return nameView(p, "title", "Untitled project"); }

// Strict-weak-ordering predicate for stable_sort: importance first, then the name.
bool categoryBefore(const Row* a, const Row* b) {
  if (int c = compareImportance(*a, *b)) return c < 0;
  return compareNames(nameView(*a, "name", "Untitled category"),
                      nameView(*b, "name", "Untitled category")) < 0;
}

bool goalBefore(const Row* a, const Row* b) {
  if (int c = compareImportance(*a, *b)) return c < 0;
  return compareNames(nameView(*a, "title", "Untitled goal"),
                      nameView(*b, "title", "Untitled goal")) < 0;
}

bool isResponsibility(const Row& project) {
  return textOf(project, "block_type") == "responsibility";
}

// Responsibilities form a block ahead of other projects; importance and title only order rows
// within each block.
bool projectBefore(const Row* a, const Row* b) {
  const bool ra = isResponsibility(*a);
  const bool rb = isResponsibility(*b);
  // When exactly one of the two is a responsibility, a comes first precisely when it is that one.
  if (ra != rb) return ra;
  if (int c = compareImportance(*a, *b)) return c < 0;
  return compareNames(projectTitleView(*a), projectTitleView(*b)) < 0;
}

// Same fallback rule as nameView, but it returns an owned copy, so the result outlives the row.
std::string withFallback(const Row& row, std::string_view field, std::string_view fallback) {
  const std::string_view text = textOf(row, field);
  return std::string(text.empty() ? fallback : text);
}

// Keeps the id order given by the join. Ids whose row is absent (a dangling link) are skipped, as
// are rows the keep predicate rejects.
template <class Keep>
std::vector<const Row*> rowsOf(const TableView& table, std::span<const std::string> ids,
                               Keep keep) {
  std::vector<const Row*> out;
  for (const std::string& id : ids) {
    const Row* row = table.getById(id);
    if (row != nullptr && keep(*row)) out.push_back(row);
  }
  return out;
}

}  // namespace

// ---- Names. ----

std::string projectTitle(const Row& project) {
  return withFallback(project, "title", "Untitled project");
}
std::string goalTitle(const Row& goal) { return withFallback(goal, "title", "Untitled goal"); }
std::string categoryName(const Row& category) {
  return withFallback(category, "name", "Untitled category");
}
std::string experimentTitle(const Row& experiment) {
  return withFallback(experiment, "title", "Untitled experiment");
}

// ---- Orders. ----

std::vector<const Row*> categoriesInOrder(const PlannerRoot& root) {
  std::vector<const Row*> out = root.table("categories").all();
  std::stable_sort(out.begin(), out.end(), categoryBefore);
  return out;
}

void sortGoals(std::vector<const Row*>& goals) {
  std::stable_sort(goals.begin(), goals.end(), goalBefore);
}

void sortProjects(std::vector<const Row*>& projects) {
  std::stable_sort(projects.begin(), projects.end(), projectBefore);
}

std::vector<const Row*> projectsInOrder(const PlannerRoot& root, bool includeArchived) {
  std::vector<const Row*> out;
  for (const Row& row : root.table("zov_blocks")) {
    if (includeArchived || !isArchived(row)) out.push_back(&row);
  }
  sortProjects(out);
  return out;
}

std::vector<const Row*> goalsInOrder(const PlannerRoot& root, bool includeArchived) {
  std::vector<const Row*> out;
  for (const Row& row : root.table("goals")) {
    if (includeArchived || !isArchived(row)) out.push_back(&row);
  }
  sortGoals(out);
  return out;
}

std::vector<const Row*> projectsOfCategory(const PlannerRoot& root, std::string_view categoryId,
                                           bool includeArchived) {
  // In category_zov_blocks a link is (category, project), so bFor gives the project ids of a
  // category.
  auto out = rowsOf(root.table("zov_blocks"), root.join("category_zov_blocks").bFor(categoryId),
                    [&](const Row& r) { return includeArchived || !isArchived(r); });
  sortProjects(out);
  return out;
}

std::vector<const Row*> goalsOfCategory(const PlannerRoot& root, std::string_view categoryId,
                                        bool includeArchived) {
  // In goal_categories a link is (goal, category), so aFor gives the goal ids of a category.
  auto out = rowsOf(root.table("goals"), root.join("goal_categories").aFor(categoryId),
                    [&](const Row& r) { return includeArchived || !isArchived(r); });
  sortGoals(out);
  return out;
}

std::vector<const Row*> peopleInOrder(const PlannerRoot& root) {
  std::vector<const Row*> out = root.table("people").all();
  // The self person always comes first; the others are ordered by sort_order ascending. For
  // example, self with sort_order 5 precedes sort_order 1, which precedes sort_order 2.
  std::stable_sort(out.begin(), out.end(), [](const Row* a, const Row* b) {
    const bool sa = boolOf(*a, "is_self");
    const bool sb = boolOf(*b, "is_self");
    if (sa != sb) return sa;
    return numberOf(*a, "sort_order") < numberOf(*b, "sort_order");
  });
  return out;
}

// ---- Counts. ----

int OpenCounts::project(std::string_view id) const {
  // Uses find rather than operator[], so looking up an unknown id gives 0 and adds no entry.
  const auto it = byProject.find(id);
  return it == byProject.end() ? 0 : it->second;
}

int OpenCounts::loose(std::string_view id) const {
  const auto it = looseByCategory.find(id);
  return it == looseByCategory.end() ? 0 : it->second;
}

OpenCounts openCounts(const PlannerRoot& root) {
  OpenCounts counts;
  for (const Row& action : root.table("actions")) {
    // Each open action lands in exactly one bucket: its project, otherwise its own category,
    // otherwise the Inbox. An action that has both a project and a category counts only for the
    // project.
    if (boolOf(action, "done")) continue;
    const std::string_view project = textOf(action, "zov_block_id");
    if (!project.empty()) {
      // An archived project's actions are in no list and no count: its page and its rows show
      // nothing open (the archive prompt counts for itself).
      if (!inArchivedProject(root, action)) ++counts.byProject[project];
      // This continue also applies when the project is archived, so such an action never falls
      // through to its category or the Inbox.
      continue;
    }
    const std::string_view category = textOf(action, "category_id");
    if (!category.empty()) {
      ++counts.looseByCategory[category];
    } else {
      ++counts.inbox;
    }
  }
  return counts;
}

OpenCounts openCounts(const PlannerIndex& index) {
  OpenCounts counts;
  for (const ActionFacts& f : index.actionSlots()) {
    // Slots that are no longer present are skipped, as are done actions.
    if (!f.present || f.done) continue;
    if (!f.project.empty()) {
      const auto* project = index.project(f.project);
      if (project == nullptr || !project->archived) ++counts.byProject[f.project];  // as above
    } else if (!f.category.empty()) {
      ++counts.looseByCategory[f.category];
    } else {
      ++counts.inbox;
    }
  }
  return counts;
}

// ---- Sidebar. ----

Sidebar sidebarTree(const PlannerRoot& root, const PlannerIndex* index) {
  Sidebar out;
  // Both sources produce the same buckets; the index only avoids rescanning the action rows.
  out.counts = index != nullptr ? openCounts(*index) : openCounts(root);
  const TableView& experiments = root.table("experiments");
  for (const Row* category : categoriesInOrder(root)) {
    SidebarCategory entry;
    entry.category = category;
    const std::string_view id = textOf(*category, "id");
    entry.goals = goalsOfCategory(root, id);
    entry.projects = projectsOfCategory(root, id);
    // In experiment_categories, aFor(category) gives the experiment ids. An experiment without
    // show_in_sidebar is kept, because the default passed to boolOf is true.
    entry.experiments = rowsOf(experiments, root.join("experiment_categories").aFor(id),
                               [](const Row& r) { return boolOf(r, "show_in_sidebar", true); });
    std::stable_sort(entry.experiments.begin(), entry.experiments.end(),
                     [](const Row* a, const Row* b) {
                       // Sorted by title only, with no importance step, using the same
                       // case-insensitive compare as the other lists.
                       return compareNames(experimentTitle(*a), experimentTitle(*b)) < 0;
                     });
    out.categories.push_back(std::move(entry));
  }
  const TableView& categories = root.table("categories");
  // Only links to categories that still exist count, so a goal or project whose only category has
  // been deleted is listed as loose.
  auto inNoCategory = [&](std::span<const std::string> ids) {
    return std::none_of(ids.begin(), ids.end(),
                        [&](const std::string& c) { return categories.getById(c) != nullptr; });
  };
  for (const Row* goal : goalsInOrder(root)) {
    // The total counts every non-archived goal, loose or not.
    ++out.totals.goals;
    if (inNoCategory(root.join("goal_categories").bFor(textOf(*goal, "id")))) {
      out.looseGoals.push_back(goal);
    }
  }
  for (const Row* project : projectsInOrder(root)) {
    ++out.totals.projects;
    if (inNoCategory(root.join("category_zov_blocks").aFor(textOf(*project, "id")))) {
      out.looseProjects.push_back(project);
    }
  }
  // These two totals count every row in their tables, including experiments hidden from the
  // sidebar.
  out.totals.categories = static_cast<int>(categories.count());
  out.totals.experiments = static_cast<int>(experiments.count());
  out.totals.inbox = out.counts.inbox;
  return out;
}

// ---- Grouped list. ----

std::vector<ActionGroup> groupedList(const PlannerRoot& root, ListKind kind, bool sortByImportance,
                                     bool includeEmpty, const DayContext& day,
                                     const PlannerIndex* given) {
  const ListIndex index = given != nullptr ? ListIndex(*given) : ListIndex(root);
  const std::vector<ListedAction> listed = listActions(index, kind, {}, day);

  // The importance order here drops the responsibilities-first step of sortProjects; otherwise
  // projects follow sort_order ascending.
  auto projectOrder = [&](std::vector<const Row*>& projects) {
    if (sortByImportance) {
      std::stable_sort(projects.begin(), projects.end(), [](const Row* a, const Row* b) {
        if (int c = compareImportance(*a, *b)) return c < 0;
        return compareNames(projectTitleView(*a), projectTitleView(*b)) < 0;
      });
    } else {
      std::stable_sort(projects.begin(), projects.end(), [](const Row* a, const Row* b) {
        return numberOf(*a, "sort_order") < numberOf(*b, "sort_order");
      });
    }
  };

  // Each listed action's project and effective category, and the listed actions (in list
  // order) by project and by effective category, read once.
  struct Place {
    std::string_view project;
    std::string_view effective;
    // Listed under its project's heading in the group of the project's first category; such an
    // action is not also one of a category's loose actions, whatever its own category says.
    bool underHeading = false;
  };
  // Parallel to listed: places[i] and the indexes stored in the two maps all refer to listed[i].
  std::vector<Place> places(listed.size());
  std::unordered_map<std::string_view, std::vector<std::size_t>> byProject;
  std::unordered_map<std::string_view, std::vector<std::size_t>> byEffective;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const ActionFacts* facts = index.planner().action(listed[i].id);
    if (facts == nullptr) continue;  // cannot happen: listed rows are present
    Place& place = places[i];
    place.project = facts->project;
    place.effective = facts->category;
    const auto* project = index.project(facts->project);
    // An action with no category of its own takes its project's first category. For example, an
    // action in Shared, whose first category is Beta, gets Beta as its effective category.
    if (project != nullptr && place.effective.empty()) place.effective = project->firstCategory;
    // This depends only on the project, not on the action's own category. An action in Only alpha
    // that is filed under Beta has Beta as its effective category, but underHeading is set, so it
    // appears under the project's heading in Alpha and never among Beta's loose actions.
    place.underHeading = project != nullptr && !project->firstCategory.empty();
    if (!place.project.empty()) byProject[place.project].push_back(i);
    if (!place.effective.empty()) byEffective[place.effective].push_back(i);
  }
  // Returns copies of the project's listed actions in list order, whatever their effective
  // category.
  auto rowsOfProject = [&](std::string_view projectId) {
    std::vector<ListedAction> rows;
    const auto it = byProject.find(projectId);
    if (it == byProject.end()) return rows;
    for (std::size_t i : it->second) rows.push_back(listed[i]);
    return rows;
  };

  std::vector<ActionGroup> groups;
  for (const Row* category : categoriesInOrder(root)) {
    const std::string_view categoryId = textOf(*category, "id");
    ActionGroup group;
    group.category = category;
    std::vector<const Row*> projects;
    for (const Row* project : projectsOfCategory(root, categoryId)) {
      // A project linked to several categories gets a heading only in the group of its first
      // category. That is why Shared appears under Beta and not under Alpha.
      if (firstCategoryOf(root, textOf(*project, "id")) == categoryId) projects.push_back(project);
    }
    projectOrder(projects);
    for (const Row* project : projects) {
      const std::string_view projectId = textOf(*project, "id");
      ProjectGroup heading{project, rowsOfProject(projectId)};
      if (includeEmpty || !heading.rows.empty()) group.projects.push_back(std::move(heading));
    }
    if (const auto it = byEffective.find(categoryId); it != byEffective.end()) {
      for (std::size_t i : it->second) {
        // Loose here means the effective category is this one and the action sits under no
        // heading. For example, an action with category Alpha and no project is loose in Alpha.
        if (!places[i].underHeading) group.loose.push_back(listed[i]);
      }
    }
    if (includeEmpty || !group.projects.empty() || !group.loose.empty()) {
      groups.push_back(std::move(group));
    }
  }

  // The Inbox group: no effective category.
  ActionGroup inbox;
  std::vector<const Row*> projects;
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // Only actions with no effective category belong to the Inbox. An action that has its own
    // category, inside a project with no category, is loose in that category instead.
    if (!places[i].effective.empty()) continue;
    const auto* facts = index.project(places[i].project);
    if (facts != nullptr) {
      // The seen set gives each project a single heading even when several of its actions are
      // listed.
      if (seen.insert(textOf(*facts->row, "id")).second) projects.push_back(facts->row);
    } else {
      inbox.loose.push_back(listed[i]);
    }
  }
  if (includeEmpty) {
    for (const Row& project : root.table("zov_blocks")) {
      const std::string_view id = textOf(project, "id");
      // With includeEmpty, every non-archived project that has no first category gets a heading,
      // even one with no listed actions.
      if (!isArchived(project) && firstCategoryOf(root, id).empty() && seen.insert(id).second) {
        projects.push_back(&project);
      }
    }
  }
  projectOrder(projects);
  for (const Row* project : projects) {
    ProjectGroup heading{project, {}};
    const std::string_view projectId = textOf(*project, "id");
    if (const auto it = byProject.find(projectId); it != byProject.end()) {
      for (std::size_t i : it->second) {
        // Actions of this project that carry their own category were already placed as loose
        // actions of that category, so they are filtered out here.
        if (places[i].effective.empty()) heading.rows.push_back(listed[i]);
      }
    }
    // No emptiness check is needed: without includeEmpty, a project reaches this list only through
    // a listed action whose effective category is empty.
    inbox.projects.push_back(std::move(heading));
  }
  if (includeEmpty || !inbox.projects.empty() || !inbox.loose.empty()) {
    groups.push_back(std::move(inbox));
  }
  return groups;
}

// ---- Move to. ----

std::vector<MoveTarget> moveTargets(const PlannerRoot& root) {
  std::vector<MoveTarget> out;
  // Archived projects are left out, because projectsInOrder excludes them by default.
  for (const Row* project : projectsInOrder(root)) {
    out.push_back({MoveTarget::Kind::kProject, std::string(textOf(*project, "id")),
                   projectTitle(*project), isResponsibility(*project) ? "Responsibility" : "Block"});
  }
  for (const Row* category : categoriesInOrder(root)) {
    out.push_back({MoveTarget::Kind::kCategory, std::string(textOf(*category, "id")),
                   categoryName(*category), "Category"});
  }
  out.push_back({MoveTarget::Kind::kInbox, "", "Inbox", ""});
  return out;
}

// ---- Review. ----

bool reviewedToday(const Row& row, const DayContext& day) {
  const std::string_view at = textOf(row, "reviewed_at");
  if (at.empty()) return false;
  // An unparsable timestamp yields no date and so counts as not reviewed. The offset shifts the
  // UTC time into local time: 23:30 UTC with an offset of 60 minutes falls on the next local day.
  const auto local = localDateOf(at, day.utcOffsetMinutes);
  return local && *local == day.today;
}

ReviewSet reviewSet(const PlannerRoot& root, const DayContext& day, const PlannerIndex* index) {
  ReviewSet out;
  const OpenCounts counts = index != nullptr ? openCounts(*index) : openCounts(root);
  // A project linked to several categories appears in each category's entry but is counted once in
  // the two totals.
  std::unordered_set<std::string_view> projectsSeen;
  for (const Row* category : categoriesInOrder(root)) {
    ReviewCategory entry{category, reviewedToday(*category, day), {}};
    for (const Row* project : projectsOfCategory(root, textOf(*category, "id"))) {
      const std::string_view id = textOf(*project, "id");
      ReviewProject p{project, counts.project(id), reviewedToday(*project, day)};
      if (projectsSeen.insert(id).second) {
        ++out.totalProjects;
        if (p.reviewedToday) ++out.reviewedToday;
      }
      entry.projects.push_back(p);
    }
    out.categories.push_back(std::move(entry));
  }
  return out;
}

}  // namespace bw::planner
