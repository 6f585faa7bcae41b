/*
 * Turns named JSON requests into planner reads and edits. runPlannerQuery parses the arguments,
 * refuses an index built over another root, and passes each name to a query that reads tables and
 * list helpers and builds the JSON reply. RowJson shapes each listed action, and queryTables names
 * the tables each query reads. runPlannerCall is a coroutine over an ActionSink: it accepts only
 * names in callNames and checks every argument with helpers that throw a bad_args Error. Only
 * after those checks does it await the one edit function for that name, so refused arguments
 * change nothing. Replies use camelCase keys, while stored fields are snake_case.
 */
#include "core/planner/projects/planner_bridge.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/planner/actions/names.h"
#include "core/planner/model/user_settings.h"
#include "core/planner/projects/edits.h"
#include "core/planner/projects/labels.h"
#include "core/planner/projects/lists.h"
#include "core/planner/projects/preferences.h"
#include "core/planner/projects/tree.h"
#include "core/platform/error.h"

namespace bw::planner {
namespace {

namespace json = boost::json;

// ---- Arguments. ----

[[noreturn]] void badArgs(std::string_view name, std::string what) {
  // The message promises that nothing changed, so this may only be thrown before any edit is
  // awaited. The bad_args code lets callers tell argument errors from other failures.
  throw Error(std::string(name) + ": " + what + "; nothing was changed.", "bad_args");
}

const json::object& objectArgs(std::string_view name, const json::value& v) {
  // Null arguments read as an empty object, so requests that take no arguments accept null. The
  // returned reference points either to this static or into v, so v must outlive it.
  static const json::object kEmpty;
  if (v.is_null()) return kEmpty;
  if (!v.is_object()) badArgs(name, "arguments must be an object");
  return v.get_object();
}

std::optional<std::string> optString(std::string_view name, const json::object& o,
                                     std::string_view key) {
  const json::value* v = o.if_contains(key);
  // A null member counts as absent. Any other value that is not text is refused rather than
  // converted.
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) badArgs(name, std::string(key) + " must be text");
  return std::string(v->get_string());
}

std::string reqString(std::string_view name, const json::object& o, std::string_view key) {
  auto s = optString(name, o, key);
  // Absent and null both count as missing; an empty string is accepted.
  if (!s) badArgs(name, std::string(key) + " is required");
  return *s;
}

bool optBool(std::string_view name, const json::object& o, std::string_view key,
             bool fallback = false) {
  const json::value* v = o.if_contains(key);
  // Absent or null gives the fallback, which is false unless the caller passes another.
  if (v == nullptr || v->is_null()) return fallback;
  if (!v->is_bool()) badArgs(name, std::string(key) + " must be true or false");
  return v->get_bool();
}

bool reqBool(std::string_view name, const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  // Unlike optBool, null is refused here: the flag must be given as true or false.
  if (v == nullptr || !v->is_bool()) badArgs(name, std::string(key) + " must be true or false");
  return v->get_bool();
}

std::vector<std::string> reqIds(std::string_view name, const json::object& o) {
  const json::value* v = o.if_contains("ids");
  // The key is always ids. An empty list passes, while one element that is not text refuses the
  // whole call.
  if (v == nullptr || !v->is_array()) badArgs(name, "ids must be a list of ids");
  std::vector<std::string> ids;
  for (const json::value& id : v->get_array()) {
    if (!id.is_string()) badArgs(name, "ids must be a list of ids");
    ids.emplace_back(id.get_string());
  }
  return ids;
}

ListKind reqList(std::string_view name, const json::object& o, std::string_view key = "list") {
  const std::string list = reqString(name, o, key);
  // The key defaults to list. Reorder and indent calls also read the list kind from it, while
  // their list id comes from listId.
  const auto kind = listKindFromName(list);
  if (!kind) badArgs(name, "unknown list \"" + list + "\"");
  return *kind;
}

std::string listIdFor(std::string_view name, const json::object& o, ListKind kind,
                      std::string_view key) {
  auto id = optString(name, o, key);
  // Only project and category lists need an id. For the other kinds a given id passes through
  // unchanged, and a missing one becomes empty.
  if ((kind == ListKind::kProject || kind == ListKind::kCategory) && (!id || id->empty())) {
    badArgs(name, std::string(key) + " is required for a project or category list");
  }
  return id.value_or("");
}

// Copies the present members `from` (camelCase) into snake_case `to` names.
json::object fieldsFrom(const json::object& o,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> map) {
  // Values are copied as given, null included, with no type checks, and keys that are not present
  // are left out. Callers check the types they need after this mapping, under the snake_case
  // names.
  json::object out;
  for (const auto& [from, to] : map) {
    if (const json::value* v = o.if_contains(from)) out[to] = *v;
  }
  return out;
}

// ---- JSON pieces. ----

json::value textOrNull(const Row& row, std::string_view field) {
  // A stored value that is not a string, such as a number, also reads as null.
  const json::value* v = row.if_contains(field);
  if (v == nullptr || !v->is_string()) return nullptr;
  return *v;
}

// A present value goes out as a JSON int64; an absent one as null.
json::value intOrNull(std::optional<long> v) {
  if (!v) return nullptr;
  return static_cast<std::int64_t>(*v);
}

json::value importanceJson(const Row& row) {
  const auto v = importanceOf(row);
  if (!v) return nullptr;
  return *v;
}

json::value numberJson(double v) {
  // Whole values below 9e15 in magnitude, which doubles hold exactly, are sent as integers, so 3.0
  // reads as 3. Values such as 2.5, NaN and the infinities stay doubles.
  if (v == std::floor(v) && std::abs(v) < 9e15) return static_cast<std::int64_t>(v);
  return v;
}

json::value labelJson(const std::optional<DateLabel>& label) {
  if (!label) return nullptr;
  // A label goes out as {text, tone}, or as null when there is none.
  return json::object{{"text", label->text}, {"tone", label->tone}};
}

json::value idText(std::string_view id) {
  // An empty id means there is no link, so it becomes null.
  if (id.empty()) return nullptr;
  return json::string(id);
}

// Caches of one query: names of projects, categories, tags and people, by id.
struct RowJson {
  // RowJson only holds references to root, index and day. It is built inside a query and must not
  // outlive them.
  const PlannerRoot& root;
  const ListIndex& index;
  const DayContext& day;

  json::object action(const ListedAction& a) const {
    const Row& row = *a.row;
    const std::string_view id = a.id;
    json::object out;
    out.reserve(26);  // the members below, set without rehashing
    out["id"] = id;
    out["title"] = textOf(row, "title");
    out["notes"] = textOrNull(row, "notes");
    out["done"] = boolOf(row, "done");
    out["important"] = boolOf(row, "important");
    out["weekly"] = boolOf(row, "weekly");
    out["deadline"] = textOrNull(row, "deadline");
    // The label is computed from the raw deadline text, which may be empty; labelJson gives null
    // when deadlineLabel returns none.
    out["deadlineLabel"] = labelJson(deadlineLabel(textOf(row, "deadline"), day.today));
    out["timeEstimate"] = intOrNull(intOf(row, "time_estimate"));
    out["priorityNumber"] = intOrNull(intOf(row, "priority_number"));
    out["sortOrder"] = numberJson(numberOf(row, "sort_order"));
    out["parentId"] = idText(textOf(row, "parent_action_id"));
    out["depth"] = a.depth;
    const std::string_view projectId = textOf(row, "zov_block_id");
    // projectTitle is null when index.project finds no project for the stored id, while projectId
    // still echoes that id.
    const auto* project = index.project(projectId);
    out["projectId"] = idText(projectId);
    out["projectTitle"] = project ? json::value(projectTitle(*project->row)) : json::value(nullptr);
    out["categoryId"] = idText(textOf(row, "category_id"));
    // The effective category comes from the index and can differ from categoryId when it is taken
    // from the project. Its name is null when no category row has that id.
    const std::string_view effective = index.effectiveCategory(row);
    out["effectiveCategoryId"] = idText(effective);
    const Row* category = effective.empty() ? nullptr : root.table("categories").getById(effective);
    out["categoryName"] = category ? json::value(categoryName(*category)) : json::value(nullptr);
    out["scope"] = scopeName(scopeOf(row));
    out["score"] = a.score;
    out["skipCount"] = index.skipCount(id);
    json::array tags;
    // Links whose tag row is gone are skipped, so tags holds only present tags, in join order.
    for (const std::string& tagId : root.join("action_tags").bFor(id)) {
      if (const Row* tag = root.table("tags").getById(tagId)) {
        tags.push_back(json::object{
            {"id", tagId}, {"name", textOf(*tag, "name")}, {"color", textOf(*tag, "color")}});
      }
    }
    out["tags"] = std::move(tags);
    json::array people;
    // Links whose person row is gone are skipped in the same way; initials are derived from the
    // name.
    for (const std::string& personId : root.join("action_assignees").bFor(id)) {
      if (const Row* person = root.table("people").getById(personId)) {
        people.push_back(json::object{{"id", personId},
                                      {"name", textOf(*person, "name")},
                                      {"initials", initialsOf(textOf(*person, "name"))},
                                      {"isSelf", boolOf(*person, "is_self")}});
      }
    }
    out["people"] = std::move(people);
    const auto progress = index.subProgress(id);
    // The value is null, rather than 0 of 0, when the action has no sub-actions.
    out["subProgress"] = progress.total == 0
                             ? json::value(nullptr)
                             : json::value(json::object{{"done", progress.done},
                                                        {"total", progress.total}});
    return out;
  }

  // Produces one object per listed row, keeping list order.
  json::array actions(const std::vector<ListedAction>& rows) const {
    json::array out;
    out.reserve(rows.size());
    for (const ListedAction& a : rows) out.push_back(action(a));
    return out;
  }
};

json::object projectRef(const Row& project, const OpenCounts& counts) {
  const std::string_view id = textOf(project, "id");
  // Any block_type other than responsibility, an empty one included, is reported as project.
  return json::object{{"id", id},
                      {"title", projectTitle(project)},
                      {"blockType", textOf(project, "block_type") == "responsibility"
                                        ? "responsibility"
                                        : "project"},
                      {"importance", importanceJson(project)},
                      {"open", counts.project(id)},
                      {"archived", isArchived(project)}};
}

json::object goalRef(const Row& goal) {
  return json::object{{"id", textOf(goal, "id")},
                      {"title", goalTitle(goal)},
                      {"importance", importanceJson(goal)},
                      {"status", textOrNull(goal, "status")},
                      {"archived", isArchived(goal)}};
}

json::array projectRefs(const std::vector<const Row*>& projects, const OpenCounts& counts) {
  json::array out;
  for (const Row* p : projects) out.push_back(projectRef(*p, counts));
  return out;
}

json::array goalRefs(const std::vector<const Row*>& goals) {
  json::array out;
  for (const Row* g : goals) out.push_back(goalRef(*g));
  return out;
}

// {id, name} of the present categories linked through `ids`, in link order.
json::array categoryLinks(const PlannerRoot& root, std::span<const std::string> ids) {
  json::array out;
  for (const std::string& id : ids) {
    // Ids without a category row are skipped; the rest keep the order of ids.
    if (const Row* c = root.table("categories").getById(id)) {
      out.push_back(json::object{{"id", id}, {"name", categoryName(*c)}});
    }
  }
  return out;
}

json::array labelTable(const LabelTable& table) {
  json::array out;
  for (const auto& [value, label] : table) {
    out.push_back(json::object{{"value", value}, {"label", label}});
  }
  return out;
}

// Returns null when there is no prompt; otherwise choices become an array of strings next to the
// prompt's texts.
json::value promptJson(const std::optional<ArchivePrompt>& prompt) {
  if (!prompt) return nullptr;
  json::array choices;
  for (const std::string& c : prompt->choices) choices.push_back(json::string(c));
  return json::object{{"title", prompt->title},   {"text", prompt->text},
                      {"open", prompt->open},     {"choices", std::move(choices)},
                      {"cancelLabel", prompt->cancelLabel},
                      {"confirmLabel", prompt->confirmLabel}};
}

// ---- Queries. ----

OpenCounts countsOf(const PlannerRoot& root, const PlannerIndex* index) {
  // Counts from the shared index when one is passed; otherwise they are computed from the root.
  return index != nullptr ? openCounts(*index) : openCounts(root);
}

json::value settingsQuery(const PlannerRoot& root) {
  const Row* row = settingsRow(root);
  auto flag = [&](std::string_view field) { return preferenceFlag(row, field); };
  return json::object{{"depthImportance", flag("depth_importance")},
                      {"depthSkipReasons", flag("depth_skip_reasons")},
                      {"depthTimeEstimates", flag("depth_time_estimates")},
                      {"depthReviewMode", flag("depth_review_mode")},
                      {"depthProjectStatus", flag("depth_project_status")},
                      {"depthProjectPurpose", flag("depth_project_purpose")},
                      {"depthCategoryPurpose", flag("depth_category_purpose")},
                      {"featureGoals", flag("feature_goals")},
                      {"featureCategories", flag("feature_categories")},
                      {"featurePeople", flag("feature_people")},
                      {"featureExperiments", flag("feature_experiments")}};
}

json::value sidebarQuery(const PlannerRoot& root, const PlannerIndex* index) {
  // All the open counts in this reply are read from tree.counts, for loose actions and for
  // projects alike.
  const Sidebar tree = sidebarTree(root, index);
  json::array categories;
  for (const SidebarCategory& entry : tree.categories) {
    json::array experiments;
    for (const Row* e : entry.experiments) {
      experiments.push_back(json::object{{"id", textOf(*e, "id")}, {"label", experimentTitle(*e)}});
    }
    const std::string_view id = textOf(*entry.category, "id");
    categories.push_back(json::object{{"id", id},
                                      {"name", categoryName(*entry.category)},
                                      {"importance", importanceJson(*entry.category)},
                                      {"openLoose", tree.counts.loose(id)},
                                      {"goals", goalRefs(entry.goals)},
                                      {"projects", projectRefs(entry.projects, tree.counts)},
                                      {"experiments", std::move(experiments)}});
  }
  return json::object{
      {"categories", std::move(categories)},
      {"uncategorized", json::object{{"goals", goalRefs(tree.looseGoals)},
                                     {"projects", projectRefs(tree.looseProjects, tree.counts)}}},
      {"totals", json::object{{"categories", tree.totals.categories},
                              {"goals", tree.totals.goals},
                              {"projects", tree.totals.projects},
                              {"experiments", tree.totals.experiments},
                              {"inbox", tree.totals.inbox}}}};
}

// The inbox text comes from kInboxEmptyText; the other texts are fixed here.
std::string_view emptyTextOf(ListKind kind) {
  switch (kind) {
    case ListKind::kInbox:
      return kInboxEmptyText;
    case ListKind::kToday:
    case ListKind::kTodayOnly:
      return "Nothing due today.";
    case ListKind::kWeekly:
      return "Nothing planned for this week.";
    case ListKind::kAll:
      return "No open actions.";
    case ListKind::kProject:
      return "No open actions in this project.";
    case ListKind::kCategory:
      // kCategory breaks out to the return after the switch. That also gives the function a return
      // value on every path, including enum values not listed.
      break;
  }
  return "No loose actions in this category.";
}

json::value listQuery(const PlannerRoot& root, const json::object& p, const DayContext& day,
                      const PlannerIndex* given) {
  constexpr std::string_view name = "planner.list";
  const ListKind kind = reqList(name, p);
  const std::string id = listIdFor(name, p, kind, "id");
  std::string title;
  switch (kind) {
    case ListKind::kProject: {
      const Row* project = root.table("zov_blocks").getById(id);
      // A missing project or category gives a null reply rather than an error.
      if (project == nullptr) return nullptr;
      title = projectTitle(*project);
      break;
    }
    case ListKind::kCategory: {
      const Row* category = root.table("categories").getById(id);
      if (category == nullptr) return nullptr;
      title = categoryName(*category);
      break;
    }
    case ListKind::kInbox:
      title = "Inbox";
      break;
    case ListKind::kToday:
    case ListKind::kTodayOnly:
      title = "Today";
      break;
    case ListKind::kWeekly:
      title = "This week";
      break;
    case ListKind::kAll:
      title = "All actions";
      break;
  }
  // One ListIndex, built from the given PlannerIndex or else from the root, feeds both listActions
  // and RowJson, so the rows and their scores and counts come from the same index.
  const ListIndex index = given != nullptr ? ListIndex(*given) : ListIndex(root);
  const std::vector<ListedAction> rows = listActions(index, kind, id, day);
  json::value banner = nullptr;
  if (kind == ListKind::kInbox) {
    // anyHome is true when some category exists or some project is not archived.
    bool anyHome = root.table("categories").count() > 0;
    for (const Row& project : root.table("zov_blocks")) {
      if (!isArchived(project)) anyHome = true;
    }
    // inboxBanner gets the row count, nested rows included, and may return no banner, which leaves
    // banner null.
    if (auto b = inboxBanner(static_cast<int>(rows.size()), anyHome)) {
      banner = json::object{{"kind", b->kind}, {"text", b->text}, {"count", b->count}};
    }
  }
  const RowJson rj{root, index, day};
  // reorderHint is null for list kinds that reorderHintOf gives no hint for.
  const std::optional<std::string_view> hint = reorderHintOf(kind);
  const json::value reorderHint = hint ? json::value(*hint) : json::value(nullptr);
  // id is null when the list has none, and count includes nested sub-action rows.
  return json::object{{"list", listKindName(kind)},
                      {"id", id.empty() ? json::value(nullptr) : json::value(id)},
                      {"title", title},
                      {"count", rows.size()},
                      {"rows", rj.actions(rows)},
                      {"banner", std::move(banner)},
                      {"emptyText", emptyTextOf(kind)},
                      {"reorderHint", reorderHint}};
}

json::value groupedQuery(const PlannerRoot& root, const json::object& p, const DayContext& day,
                         const PlannerIndex* given) {
  constexpr std::string_view name = "planner.grouped";
  const ListKind kind = reqList(name, p);
  // Manually ordered lists cannot be grouped, so they are refused before anything is read.
  if (isManualList(kind)) badArgs(name, "list must be all, today, todayOnly or weekly");
  const ListIndex index = given != nullptr ? ListIndex(*given) : ListIndex(root);
  // sortByImportance and includeEmpty default to false. groupedList gets the planner index of the
  // same ListIndex that RowJson reads.
  const auto groups = groupedList(root, kind, optBool(name, p, "sortByImportance"),
                                  optBool(name, p, "includeEmpty"), day, &index.planner());
  const RowJson rj{root, index, day};
  json::array out;
  for (const ActionGroup& g : groups) {
    json::array projects;
    for (const ProjectGroup& pg : g.projects) {
      projects.push_back(json::object{
          {"id", textOf(*pg.project, "id")},
          {"title", projectTitle(*pg.project)},
          {"blockType", textOf(*pg.project, "block_type") == "responsibility" ? "responsibility"
                                                                               : "project"},
          {"rows", rj.actions(pg.rows)}});
    }
    // A group with no category row is the inbox group, with a null id and the name Inbox.
    out.push_back(json::object{
        {"kind", g.category ? "category" : "inbox"},
        {"id", g.category ? json::value(textOf(*g.category, "id")) : json::value(nullptr)},
        {"name", g.category ? categoryName(*g.category) : std::string("Inbox")},
        {"projects", std::move(projects)},
        {"loose", rj.actions(g.loose)}});
  }
  return json::object{{"groups", std::move(out)}};
}

json::value projectQuery(const PlannerRoot& root, const json::object& p, const DayContext& day,
                         const PlannerIndex* index) {
  const std::string id = reqString("planner.project", p, "id");
  const Row* project = root.table("zov_blocks").getById(id);
  if (project == nullptr) return nullptr;
  const OpenCounts counts = countsOf(root, index);
  json::array goals;
  // goal_zov_blocks pairs goals with projects: aFor(project id) gives goal ids, and goalQuery uses
  // bFor(goal id) to get project ids. Goals whose row is gone are skipped.
  for (const std::string& goalId : root.join("goal_zov_blocks").aFor(id)) {
    if (const Row* g = root.table("goals").getById(goalId)) {
      goals.push_back(json::object{{"id", goalId}, {"title", goalTitle(*g)}});
    }
  }
  const std::string_view blockType =
      textOf(*project, "block_type") == "responsibility" ? "responsibility" : "project";
  // statusLabel and timeframeLabel are null when the stored text is empty; otherwise labelOf maps
  // the stored value through its table.
  return json::object{
      {"id", id},
      {"title", projectTitle(*project)},
      {"result", textOrNull(*project, "result")},
      {"purpose", textOrNull(*project, "purpose")},
      {"blockType", blockType},
      {"blockTypeLabel", labelOf(blockTypes(), blockType)},
      {"status", textOrNull(*project, "status")},
      {"statusLabel", textOf(*project, "status").empty()
                          ? json::value(nullptr)
                          : json::value(labelOf(projectStatuses(), textOf(*project, "status")))},
      {"timeframe", textOrNull(*project, "timeframe")},
      {"timeframeLabel", textOf(*project, "timeframe").empty()
                             ? json::value(nullptr)
                             : json::value(labelOf(timeframes(), textOf(*project, "timeframe")))},
      {"dueDate", textOrNull(*project, "due_date")},
      {"dueLabel", labelJson(relativeLabel(textOf(*project, "due_date"), day.today))},
      {"importance", importanceJson(*project)},
      {"archived", isArchived(*project)},
      {"categories", categoryLinks(root, root.join("category_zov_blocks").aFor(id))},
      {"goals", std::move(goals)},
      {"open", counts.project(id)}};
}

json::value categoryQuery(const PlannerRoot& root, const json::object& p, const DayContext& day,
                         const PlannerIndex* index) {
  const std::string id = reqString("planner.category", p, "id");
  const Row* category = root.table("categories").getById(id);
  if (category == nullptr) return nullptr;
  const OpenCounts counts = countsOf(root, index);
  return json::object{{"id", id},
                      {"name", categoryName(*category)},
                      {"vision", textOrNull(*category, "vision")},
                      {"standard", textOrNull(*category, "standard")},
                      {"importance", importanceJson(*category)},
                      {"reviewedToday", reviewedToday(*category, day)},
                      {"goals", goalRefs(goalsOfCategory(root, id))},
                      {"projects", projectRefs(projectsOfCategory(root, id), counts)},
                      {"openLoose", counts.loose(id)}};
}

json::value goalQuery(const PlannerRoot& root, const json::object& p, const DayContext& day,
                         const PlannerIndex* index) {
  const std::string id = reqString("planner.goal", p, "id");
  const Row* goal = root.table("goals").getById(id);
  if (goal == nullptr) return nullptr;
  const OpenCounts counts = countsOf(root, index);
  std::vector<const Row*> projects;
  for (const std::string& projectId : root.join("goal_zov_blocks").bFor(id)) {
    const Row* project = root.table("zov_blocks").getById(projectId);
    // A goal's projects leave out archived ones, and the rest are put in sortProjects order.
    if (project != nullptr && !isArchived(*project)) projects.push_back(project);
  }
  sortProjects(projects);
  const std::string_view status = textOf(*goal, "status");
  return json::object{
      {"id", id},
      {"title", goalTitle(*goal)},
      {"outcome", textOrNull(*goal, "outcome")},
      {"purpose", textOrNull(*goal, "purpose")},
      {"strategy", textOrNull(*goal, "strategy")},
      {"targetDate", textOrNull(*goal, "target_date")},
      {"targetLabel", labelJson(relativeLabel(textOf(*goal, "target_date"), day.today))},
      {"status", textOrNull(*goal, "status")},
      {"statusLabel", status.empty() ? json::value(nullptr)
                                     : json::value(labelOf(goalStatuses(), status))},
      {"importance", importanceJson(*goal)},
      {"archived", isArchived(*goal)},
      {"categories", categoryLinks(root, root.join("goal_categories").bFor(id))},
      {"projects", projectRefs(projects, counts)}};
}

json::value projectsQuery(const PlannerRoot& root, const json::object& p, const DayContext& day,
                         const PlannerIndex* index) {
  // showArchived defaults to false and is passed to projectsInOrder.
  const bool archived = optBool("planner.projects", p, "showArchived");
  const OpenCounts counts = countsOf(root, index);
  json::array out;
  for (const Row* project : projectsInOrder(root, archived)) {
    // Extends the shared project reference with the status and its label, the due label and the
    // linked categories.
    json::object ref = projectRef(*project, counts);
    const std::string_view status = textOf(*project, "status");
    ref["status"] = textOrNull(*project, "status");
    ref["statusLabel"] =
        status.empty() ? json::value(nullptr) : json::value(labelOf(projectStatuses(), status));
    ref["dueLabel"] = labelJson(relativeLabel(textOf(*project, "due_date"), day.today));
    ref["categories"] =
        categoryLinks(root, root.join("category_zov_blocks").aFor(textOf(*project, "id")));
    out.push_back(std::move(ref));
  }
  return out;
}

json::value goalsQuery(const PlannerRoot& root, const json::object& p, const DayContext& day) {
  const bool archived = optBool("planner.goals", p, "showArchived");
  json::array out;
  for (const Row* goal : goalsInOrder(root, archived)) {
    // goalRef already carries status; this adds its label, the target-date label and the linked
    // categories.
    json::object ref = goalRef(*goal);
    const std::string_view status = textOf(*goal, "status");
    ref["statusLabel"] =
        status.empty() ? json::value(nullptr) : json::value(labelOf(goalStatuses(), status));
    ref["targetLabel"] = labelJson(relativeLabel(textOf(*goal, "target_date"), day.today));
    ref["categories"] = categoryLinks(root, root.join("goal_categories").bFor(textOf(*goal, "id")));
    out.push_back(std::move(ref));
  }
  return out;
}

json::value categoriesQuery(const PlannerRoot& root, const PlannerIndex* index) {
  const OpenCounts counts = countsOf(root, index);
  json::array out;
  for (const Row* category : categoriesInOrder(root)) {
    const std::string_view id = textOf(*category, "id");
    // projects and goals are sent as counts here, not as lists.
    out.push_back(json::object{{"id", id},
                               {"name", categoryName(*category)},
                               {"importance", importanceJson(*category)},
                               {"openLoose", counts.loose(id)},
                               {"projects", projectsOfCategory(root, id).size()},
                               {"goals", goalsOfCategory(root, id).size()}});
  }
  return out;
}

json::value peopleQuery(const PlannerRoot& root) {
  json::array out;
  const TableView& actions = root.table("actions");
  for (const Row* person : peopleInOrder(root)) {
    const std::string_view id = textOf(*person, "id");
    int assigned = 0;
    for (const std::string& actionId : root.join("action_assignees").aFor(id)) {
      // Counts each linked action whose row still exists; done actions are not filtered out.
      if (actions.getById(actionId) != nullptr) ++assigned;
    }
    out.push_back(json::object{{"id", id},
                               {"name", textOf(*person, "name")},
                               {"initials", initialsOf(textOf(*person, "name"))},
                               {"isSelf", boolOf(*person, "is_self")},
                               {"notes", textOrNull(*person, "notes")},
                               {"assigned", assigned}});
  }
  return out;
}

json::value tagsQuery(const PlannerRoot& root) {
  std::vector<const Row*> tags = root.table("tags").all();
  // Lowercasing covers ASCII letters only; every other byte compares as it is.
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  // stable_sort keeps table order among names that match when case is ignored.
  std::stable_sort(tags.begin(), tags.end(), [&](const Row* a, const Row* b) {
    return lower(textOf(*a, "name")) < lower(textOf(*b, "name"));
  });
  json::array out;
  for (const Row* tag : tags) {
    out.push_back(json::object{{"id", textOf(*tag, "id")},
                               {"name", textOf(*tag, "name")},
                               {"color", textOf(*tag, "color")}});
  }
  return out;
}

json::value moveTargetsQuery(const PlannerRoot& root) {
  json::array out;
  for (const MoveTarget& t : moveTargets(root)) {
    // Any kind other than project or category is reported as inbox, and its empty id becomes null.
    const char* kind = t.kind == MoveTarget::Kind::kProject    ? "project"
                       : t.kind == MoveTarget::Kind::kCategory ? "category"
                                                               : "inbox";
    out.push_back(json::object{{"kind", kind},
                               {"id", idText(t.id)},
                               {"label", t.label},
                               {"hint", t.hint}});
  }
  return out;
}

json::value reviewQuery(const PlannerRoot& root, const DayContext& day,
                        const PlannerIndex* index) {
  const ReviewSet set = reviewSet(root, day, index);
  json::array categories;
  for (const ReviewCategory& c : set.categories) {
    json::array projects;
    for (const ReviewProject& rp : c.projects) {
      projects.push_back(json::object{
          {"id", textOf(*rp.project, "id")},
          {"title", projectTitle(*rp.project)},
          {"blockType", textOf(*rp.project, "block_type") == "responsibility" ? "responsibility"
                                                                               : "project"},
          {"open", rp.open},
          {"reviewedToday", rp.reviewedToday}});
    }
    categories.push_back(json::object{{"id", textOf(*c.category, "id")},
                                      {"name", categoryName(*c.category)},
                                      {"reviewedToday", c.reviewedToday},
                                      {"projects", std::move(projects)}});
  }
  // emptyText is set only when there are no categories at all; categories without projects still
  // get null.
  const bool none = set.categories.empty();
  return json::object{
      {"categories", std::move(categories)},
      {"totalProjects", set.totalProjects},
      {"reviewedToday", set.reviewedToday},
      {"emptyText",
       none ? json::value("No categories yet. A review walks categories and the projects in them.")
            : json::value(nullptr)}};
}

json::value optionsQuery() {
  return json::object{{"projectStatuses", labelTable(projectStatuses())},
                      {"goalStatuses", labelTable(goalStatuses())},
                      {"timeframes", labelTable(timeframes())},
                      {"blockTypes", labelTable(blockTypes())}};
}

// The tables each query reads.
const std::vector<std::pair<std::string_view, std::vector<std::string>>>& queryTables() {
  // Query names here must match the dispatch in runPlannerQuery. plannerQueryNames and
  // plannerQueryTables read only this list, while the dispatch checks names on its own, so a query
  // added to only one side is unknown to the other. plannerQueryNames returns names in this order;
  // planner.options reads no table.
  static const std::vector<std::pair<std::string_view, std::vector<std::string>>> kTables = {
      {"planner.settings", {"user_settings"}},
      {"planner.sidebar",
       {"categories", "goals", "zov_blocks", "experiments", "actions", "category_zov_blocks",
        "goal_categories", "experiment_categories"}},
      {"planner.list",
       {"actions", "action_skips", "zov_blocks", "categories", "category_zov_blocks", "tags",
        "action_tags", "people", "action_assignees"}},
      {"planner.grouped",
       {"actions", "action_skips", "zov_blocks", "categories", "category_zov_blocks", "tags",
        "action_tags", "people", "action_assignees"}},
      {"planner.project",
       {"zov_blocks", "actions", "categories", "goals", "category_zov_blocks", "goal_zov_blocks"}},
      {"planner.category",
       {"categories", "goals", "zov_blocks", "actions", "category_zov_blocks", "goal_categories"}},
      {"planner.goal",
       {"goals", "categories", "zov_blocks", "actions", "goal_categories", "goal_zov_blocks"}},
      {"planner.projects", {"zov_blocks", "actions", "categories", "category_zov_blocks"}},
      {"planner.goals", {"goals", "categories", "goal_categories"}},
      {"planner.categories",
       {"categories", "goals", "zov_blocks", "actions", "category_zov_blocks", "goal_categories"}},
      {"planner.people", {"people", "actions", "action_assignees"}},
      {"planner.tags", {"tags"}},
      {"planner.moveTargets", {"zov_blocks", "categories"}},
      {"planner.review", {"categories", "zov_blocks", "actions", "category_zov_blocks"}},
      {"planner.options", {}},
  };
  return kTables;
}

}  // namespace

std::vector<std::string> plannerQueryNames() {
  std::vector<std::string> out;
  for (const auto& [name, tables] : queryTables()) out.emplace_back(name);
  return out;
}

std::vector<std::string> plannerQueryTables(std::string_view name, const json::value& params) {
  for (const auto& [query, tables] : queryTables()) {
    // Searches this fixed list in order; an unknown name throws unknown_query, as runPlannerQuery
    // does.
    if (query == name) return tables;
  }
  throw Error("Unknown planner query: " + std::string(name), "unknown_query");
}

json::value runPlannerQuery(const PlannerRoot& root, std::string_view name,
                            const json::value& params, const DayContext& day,
                            const PlannerIndex* index) {
  // Arguments are checked before the index, so arguments that are not an object are refused even
  // by queries that read none.
  const json::object& p = objectArgs(name, params);
  // The index must be built over this same root, checked by address. An index over another
  // PlannerRoot would give rows and counts from other data, so it is refused with code internal.
  if (index != nullptr && &index->root() != &root) {
    throw Error("The planner index belongs to another workspace; nothing was read.", "internal");
  }
  if (name == "planner.settings") return settingsQuery(root);
  if (name == "planner.sidebar") return sidebarQuery(root, index);
  if (name == "planner.list") return listQuery(root, p, day, index);
  if (name == "planner.grouped") return groupedQuery(root, p, day, index);
  if (name == "planner.project") return projectQuery(root, p, day, index);
  if (name == "planner.category") return categoryQuery(root, p, day, index);
  if (name == "planner.goal") return goalQuery(root, p, day, index);
  if (name == "planner.projects") return projectsQuery(root, p, day, index);
  if (name == "planner.goals") return goalsQuery(root, p, day);
  if (name == "planner.categories") return categoriesQuery(root, index);
  if (name == "planner.people") return peopleQuery(root);
  if (name == "planner.tags") return tagsQuery(root);
  if (name == "planner.moveTargets") return moveTargetsQuery(root);
  if (name == "planner.review") return reviewQuery(root, day, index);
  if (name == "planner.options") return optionsQuery();
  throw Error("Unknown planner query: " + std::string(name), "unknown_query");
}

namespace {

const std::vector<std::string_view>& callNames() {
  // Every call name must be listed here, because runPlannerCall refuses any other name before
  // parsing. planner.resetReviews has no branch of its own and is reached by falling through all
  // the others.
  static const std::vector<std::string_view> kNames = {
      "planner.createAction",      "planner.capture",           "planner.editActions",
      "planner.setDeadline",       "planner.updateAction",      "planner.setPriorityNumber",
      "planner.moveActions",       "planner.reorderAction",     "planner.indentAction",
      "planner.outdentAction",     "planner.deleteActions",     "planner.tagAction",
      "planner.createTag",         "planner.assignAction",      "planner.turnIntoProject",
      "planner.turnIntoGoal",      "planner.turnIntoExperiment", "planner.skipReason",
      "planner.createProject",     "planner.updateProject",     "planner.setProjectStatus",
      "planner.archivePrompt",     "planner.archiveProject",    "planner.unarchiveProject",
      "planner.linkProject",       "planner.createCategory",    "planner.updateCategory",
      "planner.createGoal",        "planner.updateGoal",        "planner.archiveGoal",
      "planner.unarchiveGoal",     "planner.linkGoal",          "planner.deleteRecord",
      "planner.deletePrompt",      "planner.createPerson",      "planner.updatePerson",
      "planner.deletePerson",      "planner.markReviewed",      "planner.resetReviews",
      "planner.setPreferences",
  };
  return kNames;
}

json::value idResult(const std::string& id) { return json::object{{"id", id}}; }

void requireOneOf(std::string_view name, std::string_view key, const std::string& value,
                  std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed) {
    // The match against the allowed values is exact and case-sensitive.
    if (a == value) return;
  }
  badArgs(name, std::string(key) + " \"" + value + "\" is not allowed");
}

std::string deletePromptText(const PlannerRoot& root, std::string_view name,
                             const std::string& kind, const std::string& id) {
  const Row* row = nullptr;
  std::string label;
  if (kind == "category") {
    row = root.table("categories").getById(id);
    if (row) label = categoryName(*row);
  } else if (kind == "goal") {
    row = root.table("goals").getById(id);
    if (row) label = goalTitle(*row);
  } else if (kind == "project") {
    row = root.table("zov_blocks").getById(id);
    if (row) label = projectTitle(*row);
  } else if (kind == "experiment") {
    row = root.table("experiments").getById(id);
    if (row) label = experimentTitle(*row);
  } else {
    // Kinds are matched before the lookup, so an unknown kind is bad_args and a known kind with no
    // row is not_found.
    badArgs(name, "kind must be category, goal, project or experiment");
  }
  if (row == nullptr) throw Error("That record is no longer available.", "not_found");
  return deleteConfirmText(label);
}

}  // namespace

std::vector<std::string> plannerCallNames() {
  std::vector<std::string> out;
  for (std::string_view n : callNames()) out.emplace_back(n);
  return out;
}

ActionSink::Task<json::value> runPlannerCall(ActionSink& sink, std::string name, json::value args,
                                             DayContext day) {
  // The name is checked before the arguments, so an unknown call is reported as unknown even when
  // its arguments are also wrong.
  const bool known = std::find(callNames().begin(), callNames().end(), name) != callNames().end();
  if (!known) throw Error("Unknown planner call: " + name, "unknown_call");
  // a is a copy of the argument object, kept in the coroutine frame for the whole call.
  const json::object a = objectArgs(name, args);

  if (name == "planner.createAction") {
    NewActionRequest request;
    request.list = reqList(name, a);
    // A todayOnly list creates the action as a today action.
    if (request.list == ListKind::kTodayOnly) request.list = ListKind::kToday;
    request.listId = listIdFor(name, a, request.list, "id");
    // after is optional, sub defaults to false and a missing title becomes empty text.
    request.after = optString(name, a, "after");
    request.sub = optBool(name, a, "sub");
    request.title = optString(name, a, "title").value_or("");
    std::string id = co_await createActionIn(sink, std::move(request), day);
    co_return idResult(id);
  }
  if (name == "planner.capture") {
    // capture needs a title, while createAction accepts none.
    std::string title = reqString(name, a, "title");
    std::string id = co_await captureToInbox(sink, std::move(title), day);
    co_return idResult(id);
  }
  if (name == "planner.editActions") {
    std::vector<std::string> ids = reqIds(name, a);
    const std::string editName = reqString(name, a, "edit");
    const auto edit = actionEditFromName(editName);
    if (!edit) badArgs(name, "unknown edit \"" + editName + "\"");
    co_await editActions(sink, std::move(ids), *edit, day);
    co_return nullptr;
  }
  if (name == "planner.setDeadline") {
    std::vector<std::string> ids = reqIds(name, a);
    // The key must be present, so a missing key is refused while an explicit null clears the
    // deadline (optString turns null into nullopt). Any text given must parse as a day.
    if (!a.contains("deadline")) badArgs(name, "deadline is required (null clears it)");
    std::optional<std::string> deadline = optString(name, a, "deadline");
    if (deadline && !dayNumber(*deadline)) badArgs(name, "deadline must be YYYY-MM-DD");
    co_await setDeadline(sink, std::move(ids), std::move(deadline), day);
    co_return nullptr;
  }
  if (name == "planner.updateAction") {
    std::string id = reqString(name, a, "id");
    json::object fields =
        fieldsFrom(a, {{"title", "title"}, {"notes", "notes"}, {"timeEstimate", "time_estimate"}});
    // Types are checked after mapping, under the stored names. A title, when given, must be text,
    // so null is refused; notes are passed as given.
    if (const json::value* t = fields.if_contains("title"); t && !t->is_string()) {
      badArgs(name, "title must be text");
    }
    // A time estimate must be null or an integer JSON number; 30.0 arrives as a double and is
    // refused.
    if (const json::value* m = fields.if_contains("time_estimate");
        m && !m->is_null() && !(m->is_int64() || m->is_uint64())) {
      badArgs(name, "timeEstimate must be a whole number of minutes or null");
    }
    co_await updateActionFields(sink, std::move(id), std::move(fields));
    co_return nullptr;
  }
  if (name == "planner.setPriorityNumber") {
    std::string id = reqString(name, a, "id");
    const json::value* v = a.if_contains("text");
    std::string text;
    // text may be text, a number, or absent or null, which sends empty text. A whole number
    // becomes its decimal text, so 3.0 becomes 3. A fraction such as 2.5 is refused with
    // kPriorityRefusal and code invalid, and any other type is bad_args.
    if (v != nullptr && v->is_string()) {
      text = std::string(v->get_string());
    } else if (v != nullptr && v->is_number()) {
      const double d = v->to_number<double>();
      if (d != std::floor(d)) throw Error(std::string(kPriorityRefusal), "invalid");
      text = std::to_string(static_cast<long long>(d));
    } else if (v != nullptr && !v->is_null()) {
      badArgs(name, "text must be text");
    }
    co_await setPriorityNumber(sink, std::move(id), std::move(text));
    co_return nullptr;
  }
  if (name == "planner.moveActions") {
    std::vector<std::string> ids = reqIds(name, a);
    const json::value* t = a.if_contains("target");
    // target must be an object {kind, id}. The inbox needs no id, while a project or category
    // target needs a non-empty one.
    if (t == nullptr || !t->is_object()) badArgs(name, "target must be {kind, id}");
    std::string kind = reqString(name, t->get_object(), "kind");
    requireOneOf(name, "target kind", kind, {"project", "category", "inbox"});
    std::string targetId = optString(name, t->get_object(), "id").value_or("");
    if (kind != "inbox" && targetId.empty()) badArgs(name, "target id is required");
    co_await moveActions(sink, std::move(ids), std::move(kind), std::move(targetId));
    co_return nullptr;
  }
  if (name == "planner.reorderAction") {
    std::string id = reqString(name, a, "id");
    const std::string direction = reqString(name, a, "direction");
    requireOneOf(name, "direction", direction, {"up", "down"});
    const ListKind list = reqList(name, a);
    // The action id is read from id, so the list's own id is read from listId. up maps to -1 and
    // down to +1.
    std::string listId = listIdFor(name, a, list, "listId");
    co_await reorderAction(sink, std::move(id), direction == "up" ? -1 : 1, list,
                           std::move(listId), day);
    co_return nullptr;
  }
  if (name == "planner.indentAction") {
    std::string id = reqString(name, a, "id");
    const ListKind list = reqList(name, a);
    // The list's id comes from listId, as in reorderAction.
    std::string listId = listIdFor(name, a, list, "listId");
    co_await indentAction(sink, std::move(id), list, std::move(listId), day);
    co_return nullptr;
  }
  if (name == "planner.outdentAction") {
    std::string id = reqString(name, a, "id");
    co_await outdentAction(sink, std::move(id), day);
    co_return nullptr;
  }
  if (name == "planner.deleteActions") {
    std::vector<std::string> ids = reqIds(name, a);
    std::vector<Refusal> refused = co_await deleteActions(sink, std::move(ids));
    json::array out;
    // Each refused id comes back with its message; refused is an empty array when no id was
    // refused.
    for (const Refusal& r : refused) out.push_back(json::object{{"id", r.id}, {"message", r.message}});
    json::object result;
    result["refused"] = std::move(out);
    co_return result;
  }
  if (name == "planner.tagAction") {
    std::string id = reqString(name, a, "id");
    std::string tagId = reqString(name, a, "tagId");
    // on must be given as a boolean; null is refused.
    const bool on = reqBool(name, a, "on");
    co_await tagAction(sink, std::move(id), std::move(tagId), on);
    co_return nullptr;
  }
  if (name == "planner.createTag") {
    std::string tagName = reqString(name, a, "name");
    std::optional<std::string> actionId = optString(name, a, "actionId");
    std::string id = co_await createTagFor(sink, std::move(tagName), std::move(actionId));
    co_return idResult(id);
  }
  if (name == "planner.assignAction") {
    std::string id = reqString(name, a, "id");
    std::string personId = reqString(name, a, "personId");
    const bool on = reqBool(name, a, "on");
    co_await assignAction(sink, std::move(id), std::move(personId), on);
    co_return nullptr;
  }
  if (name == "planner.turnIntoProject") {
    std::string id = reqString(name, a, "id");
    std::string title = optString(name, a, "title").value_or("");
    std::string outcome = optString(name, a, "outcome").value_or("");
    std::string purpose = optString(name, a, "purpose").value_or("");
    // Missing text fields become empty strings, and blockType defaults to project.
    std::string blockType = optString(name, a, "blockType").value_or("project");
    requireOneOf(name, "blockType", blockType, {"project", "responsibility"});
    std::string projectId = co_await turnIntoProject(sink, std::move(id), std::move(title),
                                                     std::move(outcome), std::move(purpose),
                                                     std::move(blockType));
    // An empty id back from the edit means the action was not found. That error is thrown after
    // the await, unlike the argument checks.
    if (projectId.empty()) throw Error(std::string(kActionGone), "not_found");
    co_return idResult(projectId);
  }
  if (name == "planner.turnIntoGoal" || name == "planner.turnIntoExperiment") {
    std::string id = reqString(name, a, "id");
    std::string newId;
    if (name == "planner.turnIntoGoal") {
      newId = co_await turnIntoGoal(sink, std::move(id));
    } else {
      newId = co_await turnIntoExperiment(sink, std::move(id));
    }
    // Both conversions report an action that is gone in the same way.
    if (newId.empty()) throw Error(std::string(kActionGone), "not_found");
    co_return idResult(newId);
  }
  if (name == "planner.skipReason") {
    std::string skipId = reqString(name, a, "skipId");
    std::string reason = reqString(name, a, "reason");
    co_await setSkipReason(sink, std::move(skipId), std::move(reason));
    co_return nullptr;
  }
  if (name == "planner.createProject") {
    // Unlike turnIntoProject, creating a project requires blockType.
    std::string blockType = reqString(name, a, "blockType");
    requireOneOf(name, "blockType", blockType, {"project", "responsibility"});
    std::string title = optString(name, a, "title").value_or("");
    std::optional<std::string> categoryId = optString(name, a, "categoryId");
    std::optional<std::string> goalId = optString(name, a, "goalId");
    std::string id = co_await createProject(sink, std::move(blockType), std::move(title),
                                            std::move(categoryId), std::move(goalId));
    co_return idResult(id);
  }
  if (name == "planner.updateProject") {
    std::string id = reqString(name, a, "id");
    json::object fields = fieldsFrom(a, {{"title", "title"},
                                         {"result", "result"},
                                         {"purpose", "purpose"},
                                         {"blockType", "block_type"},
                                         {"timeframe", "timeframe"},
                                         {"dueDate", "due_date"},
                                         {"importance", "importance"}});
    // Only block_type, timeframe and due_date are checked; title, result, purpose and importance
    // are passed as given. block_type may not be null, while timeframe and due date accept null.
    if (const json::value* bt = fields.if_contains("block_type")) {
      if (!bt->is_string()) badArgs(name, "blockType must be text");
      requireOneOf(name, "blockType", std::string(bt->get_string()), {"project", "responsibility"});
    }
    if (const json::value* tf = fields.if_contains("timeframe"); tf && !tf->is_null()) {
      if (!tf->is_string()) badArgs(name, "timeframe must be text or null");
      requireOneOf(name, "timeframe", std::string(tf->get_string()),
                   {"today", "week", "month", "quarter", "someday"});
    }
    if (const json::value* due = fields.if_contains("due_date"); due && !due->is_null()) {
      // A due date must be text that dayNumber accepts.
      if (!due->is_string() || !dayNumber(due->get_string())) {
        badArgs(name, "dueDate must be YYYY-MM-DD or null");
      }
    }
    co_await updateProject(sink, std::move(id), std::move(fields));
    co_return nullptr;
  }
  if (name == "planner.setProjectStatus") {
    std::string id = reqString(name, a, "id");
    std::string status = reqString(name, a, "status");
    requireOneOf(name, "status", status,
                 {"captured", "planned", "in_progress", "done", "cancelled"});
    // The reply wraps the prompt, or null, under prompt. planner.archivePrompt returns the prompt
    // value itself instead.
    std::optional<ArchivePrompt> prompt =
        co_await setProjectStatus(sink, std::move(id), std::move(status));
    json::object result;
    result["prompt"] = promptJson(prompt);
    co_return result;
  }
  if (name == "planner.archivePrompt") {
    std::string id = reqString(name, a, "id");
    std::optional<ArchivePrompt> prompt = co_await archiveFromMenu(sink, std::move(id));
    co_return promptJson(prompt);
  }
  if (name == "planner.archiveProject") {
    std::string id = reqString(name, a, "id");
    const bool markDone = reqBool(name, a, "markDone");
    co_await archiveProject(sink, std::move(id), markDone);
    co_return nullptr;
  }
  if (name == "planner.unarchiveProject") {
    std::string id = reqString(name, a, "id");
    co_await unarchiveProject(sink, std::move(id));
    co_return nullptr;
  }
  if (name == "planner.linkProject") {
    std::string id = reqString(name, a, "id");
    std::optional<std::string> categoryId = optString(name, a, "categoryId");
    std::optional<std::string> goalId = optString(name, a, "goalId");
    // Null counts as absent, so exactly one of the two must be given as text. The one given
    // decides the link kind.
    if (categoryId.has_value() == goalId.has_value()) {
      badArgs(name, "give exactly one of categoryId and goalId");
    }
    const bool on = reqBool(name, a, "on");
    std::string kind = categoryId ? "category" : "goal";
    std::string other = categoryId ? *categoryId : *goalId;
    co_await linkProject(sink, std::move(id), std::move(kind), std::move(other), on);
    co_return nullptr;
  }
  if (name == "planner.createCategory") {
    std::string categoryName = optString(name, a, "name").value_or("");
    std::string id = co_await createCategory(sink, std::move(categoryName));
    co_return idResult(id);
  }
  if (name == "planner.updateCategory") {
    std::string id = reqString(name, a, "id");
    // Category fields are passed as given, with no checks here.
    json::object fields = fieldsFrom(a, {{"name", "name"},
                                         {"vision", "vision"},
                                         {"standard", "standard"},
                                         {"importance", "importance"}});
    co_await updateCategory(sink, std::move(id), std::move(fields));
    co_return nullptr;
  }
  if (name == "planner.createGoal") {
    std::string title = optString(name, a, "title").value_or("");
    std::optional<std::string> categoryId = optString(name, a, "categoryId");
    std::string id = co_await createGoal(sink, std::move(title), std::move(categoryId));
    co_return idResult(id);
  }
  if (name == "planner.updateGoal") {
    std::string id = reqString(name, a, "id");
    json::object fields = fieldsFrom(a, {{"title", "title"},
                                         {"outcome", "outcome"},
                                         {"purpose", "purpose"},
                                         {"strategy", "strategy"},
                                         {"targetDate", "target_date"},
                                         {"status", "status"},
                                         {"importance", "importance"}});
    // Status must be text from the allowed goal statuses. The other goal fields, the target date
    // included, are passed as given.
    if (const json::value* s = fields.if_contains("status")) {
      if (!s->is_string()) badArgs(name, "status must be text");
      requireOneOf(name, "status", std::string(s->get_string()),
                   {"active", "achieved", "paused", "dropped"});
    }
    co_await updateGoal(sink, std::move(id), std::move(fields));
    co_return nullptr;
  }
  if (name == "planner.archiveGoal" || name == "planner.unarchiveGoal") {
    std::string id = reqString(name, a, "id");
    // One branch serves both names; the flag is true only for archiveGoal.
    co_await setGoalArchived(sink, std::move(id), name == "planner.archiveGoal");
    co_return nullptr;
  }
  if (name == "planner.linkGoal") {
    std::string id = reqString(name, a, "id");
    std::string categoryId = reqString(name, a, "categoryId");
    const bool on = reqBool(name, a, "on");
    co_await linkGoal(sink, std::move(id), std::move(categoryId), on);
    co_return nullptr;
  }
  if (name == "planner.deleteRecord") {
    std::string kind = reqString(name, a, "kind");
    requireOneOf(name, "kind", kind, {"category", "goal", "project", "experiment"});
    std::string id = reqString(name, a, "id");
    co_await deleteRecord(sink, std::move(kind), std::move(id));
    co_return nullptr;
  }
  if (name == "planner.deletePrompt") {
    const std::string kind = reqString(name, a, "kind");
    const std::string id = reqString(name, a, "id");
    json::object result;
    // No edit is made: the text is built from the sink's current root. deletePromptText checks the
    // kind and throws not_found when the row is missing.
    result["text"] = deletePromptText(sink.root(), name, kind, id);
    co_return result;
  }
  if (name == "planner.createPerson") {
    std::string personName = reqString(name, a, "name");
    std::optional<std::string> actionId = optString(name, a, "actionId");
    std::string id = co_await createPerson(sink, std::move(personName), std::move(actionId));
    co_return idResult(id);
  }
  if (name == "planner.updatePerson") {
    std::string id = reqString(name, a, "id");
    json::object fields =
        fieldsFrom(a, {{"name", "name"}, {"notes", "notes"}, {"isSelf", "is_self"}});
    // isSelf, when given, must be a boolean; null is refused.
    if (const json::value* s = fields.if_contains("is_self"); s && !s->is_bool()) {
      badArgs(name, "isSelf must be true or false");
    }
    co_await updatePerson(sink, std::move(id), std::move(fields));
    co_return nullptr;
  }
  if (name == "planner.deletePerson") {
    std::string id = reqString(name, a, "id");
    co_await deletePerson(sink, std::move(id));
    co_return nullptr;
  }
  if (name == "planner.markReviewed") {
    std::string kind = reqString(name, a, "kind");
    requireOneOf(name, "kind", kind, {"category", "project"});
    std::string id = reqString(name, a, "id");
    co_await markReviewed(sink, std::move(kind), std::move(id));
    co_return nullptr;
  }
  if (name == "planner.setPreferences") {
    const json::value* given = a.if_contains("preferences");
    if (given == nullptr || !given->is_object()) badArgs(name, "preferences must be an object");
    // Each input key is mapped to a user_settings column by columnForInputKey, using the table
    // definition from tableOrThrow.
    const TableDef& table = tableOrThrow("user_settings");
    json::object changes;
    for (const auto& [key, value] : given->get_object()) {
      const FieldDef* field = columnForInputKey(table, key);
      // One unknown key refuses the whole call before any change. Values are not checked here, and
      // an empty object passes with no changes.
      if (field == nullptr) badArgs(name, "\"" + std::string(key) + "\" is not a preference");
      changes[field->name] = value;
    }
    co_await setPreferences(sink, std::move(changes));
    co_return nullptr;
  }
  // planner.resetReviews
  co_await resetReviews(sink, day);
  // Only planner.resetReviews gets here: the name passed the callNames check, and every other
  // listed name returns in its own branch.
  co_return nullptr;
}

}  // namespace bw::planner
