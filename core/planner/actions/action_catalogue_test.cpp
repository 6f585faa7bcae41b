/*
 * Checks the action catalogue against the server's action set and against its own rules. A fixed
 * table of name, addressed table and wire name must match findAction, wireName and
 * findActionByWireName in both directions, with nothing missing, extra or duplicated. The other
 * tests walk actionCatalogue() to check that every input field resolves through inputFieldDef,
 * that link kinds sit exactly on join tables, that destroys carry no input and that opposite pairs
 * point at each other. They also check the per-table answers of destroyActionFor, resendRuleFor
 * and isRetiredAction. The tests share only immutable data, so they can run in any order.
 */
#include "core/planner/actions/action_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/planner/actions/names.h"

namespace bw::planner {
namespace {

// One server action as the test expects it: its camelCase name, the table it is addressed to, and
// its snake_case wire name.
struct Expected {
  const char* name;
  const char* table;
  const char* wire;
};

// The whole catalogue as the server knows it: name, table addressed, wire name.
const std::vector<Expected>& expectedCatalogue() {
  // Built once on first use and returned by reference, so every test reads the same list. Adding
  // or removing a server action means editing this list and the count asserted below.
  static const std::vector<Expected> rows = {
      {"createAction", "actions", "create_action"},
      {"updateAction", "actions", "update_action"},
      {"destroyAction", "actions", "destroy_action"},
      {"createActionSkip", "action_skips", "create_action_skip"},
      {"updateActionSkip", "action_skips", "update_action_skip"},
      {"destroyActionSkip", "action_skips", "destroy_action_skip"},
      {"capturePlannedAction", "actions", "capture_planned_action"},
      {"createZovBlock", "zov_blocks", "create_zov_block"},
      {"updateZovBlock", "zov_blocks", "update_zov_block"},
      {"archiveZovBlock", "zov_blocks", "archive_zov_block"},
      {"unarchiveZovBlock", "zov_blocks", "unarchive_zov_block"},
      {"destroyZovBlock", "zov_blocks", "destroy_zov_block"},
      {"createGoal", "goals", "create_goal"},
      {"updateGoal", "goals", "update_goal"},
      {"archiveGoal", "goals", "archive_goal"},
      {"unarchiveGoal", "goals", "unarchive_goal"},
      {"destroyGoal", "goals", "destroy_goal"},
      {"createCategory", "categories", "create_category"},
      {"updateCategory", "categories", "update_category"},
      {"destroyCategory", "categories", "destroy_category"},
      {"createPerson", "people", "create_person"},
      {"updatePerson", "people", "update_person"},
      {"destroyPerson", "people", "destroy_person"},
      {"createTag", "tags", "create_tag"},
      {"updateTag", "tags", "update_tag"},
      {"destroyTag", "tags", "destroy_tag"},
      {"addTagToAction", "action_tags", "add_tag_to_action"},
      {"removeTagFromAction", "action_tags", "remove_tag_from_action"},
      {"addAssigneeToAction", "action_assignees", "add_assignee_to_action"},
      {"removeAssigneeFromAction", "action_assignees", "remove_assignee_from_action"},
      {"addGoalToCategory", "goal_categories", "add_goal_to_category"},
      {"removeGoalFromCategory", "goal_categories", "remove_goal_from_category"},
      {"addCategoryToGoal", "goal_categories", "add_category_to_goal"},
      {"removeCategoryFromGoal", "goal_categories", "remove_category_from_goal"},
      {"addCategoryToZovBlock", "category_zov_blocks", "add_category_to_zov_block"},
      {"removeCategoryFromZovBlock", "category_zov_blocks", "remove_category_from_zov_block"},
      {"addGoalToZovBlock", "goal_zov_blocks", "add_goal_to_zov_block"},
      {"removeGoalFromZovBlock", "goal_zov_blocks", "remove_goal_from_zov_block"},
      {"createExperiment", "experiments", "create_experiment"},
      {"updateExperiment", "experiments", "update_experiment"},
      {"destroyExperiment", "experiments", "destroy_experiment"},
      {"addCategoryToExperiment", "experiment_categories", "add_category_to_experiment"},
      {"removeCategoryFromExperiment", "experiment_categories", "remove_category_from_experiment"},
      {"addGoalToExperiment", "experiment_goals", "add_goal_to_experiment"},
      {"removeGoalFromExperiment", "experiment_goals", "remove_goal_from_experiment"},
      {"createEvidence", "experiment_evidence", "create_evidence"},
      {"updateEvidence", "experiment_evidence", "update_evidence"},
      {"destroyEvidence", "experiment_evidence", "destroy_evidence"},
      {"createKanbanColumn", "kanban_columns", "create_kanban_column"},
      {"updateKanbanColumn", "kanban_columns", "update_kanban_column"},
      {"destroyKanbanColumn", "kanban_columns", "destroy_kanban_column"},
      {"createPerspective", "perspectives", "create_perspective"},
      {"updatePerspective", "perspectives", "update_perspective"},
      {"destroyPerspective", "perspectives", "destroy_perspective"},
      {"createPowerQuestion", "power_questions", "create_power_question"},
      {"updatePowerQuestion", "power_questions", "update_power_question"},
      {"destroyPowerQuestion", "power_questions", "destroy_power_question"},
      {"createLogEntry", "log_entries", "create_log_entry"},
      {"updateLogEntry", "log_entries", "update_log_entry"},
      {"destroyLogEntry", "log_entries", "destroy_log_entry"},
      {"createScratchpad", "scratchpads", "create_scratchpad"},
      {"updateScratchpad", "scratchpads", "update_scratchpad"},
      {"createCountdown", "countdowns", "create_countdown"},
      {"updateCountdown", "countdowns", "update_countdown"},
      {"destroyCountdown", "countdowns", "destroy_countdown"},
      {"createHabit", "habits", "create_habit"},
      {"updateHabit", "habits", "update_habit"},
      {"pauseHabit", "habits", "pause_habit"},
      {"resumeHabit", "habits", "resume_habit"},
      {"destroyHabit", "habits", "destroy_habit"},
      {"captureHabitLog", "habit_logs", "capture_habit_log"},
      {"destroyHabitLog", "habit_logs", "destroy_habit_log"},
      {"createHabitMiss", "habit_misses", "create_habit_miss"},
      {"updateHabitMiss", "habit_misses", "update_habit_miss"},
      {"destroyHabitMiss", "habit_misses", "destroy_habit_miss"},
      {"createFrozenDay", "frozen_days", "create_frozen_day"},
      {"updateFrozenDay", "frozen_days", "update_frozen_day"},
      {"destroyFrozenDay", "frozen_days", "destroy_frozen_day"},
      {"createEvent", "events", "create_event"},
      {"updateEvent", "events", "update_event"},
      {"createEventSeries", "event_series", "create_event_series"},
      {"updateEventSeries", "event_series", "update_event_series"},
      {"createSeriesOverride", "series_overrides", "create_series_override"},
      {"updateSeriesOverride", "series_overrides", "update_series_override"},
      {"createCalendar", "calendars", "create_calendar"},
      {"updateCalendar", "calendars", "update_calendar"},
      {"createCalendarTrip", "calendar_trips", "create_calendar_trip"},
      {"updateCalendarTrip", "calendar_trips", "update_calendar_trip"},
      {"destroyEvent", "events", "destroy_event"},
      {"destroyEventSeries", "event_series", "destroy_event_series"},
      {"destroySeriesOverride", "series_overrides", "destroy_series_override"},
      {"destroyCalendar", "calendars", "destroy_calendar"},
      {"destroyCalendarTrip", "calendar_trips", "destroy_calendar_trip"},
      {"createReview", "reviews", "create_review"},
      {"updateReview", "reviews", "update_review"},
      {"saveReviewSection", "review_sections", "save_review_section"},
      {"completeReview", "reviews", "complete_review"},
      {"reopenReview", "reviews", "reopen_review"},
      {"destroyReview", "reviews", "destroy_review"},
      {"createReviewTemplate", "review_templates", "create_review_template"},
      {"archiveReviewTemplate", "review_templates", "archive_review_template"},
      {"restoreReviewTemplate", "review_templates", "restore_review_template"},
      {"publishReviewTemplate", "review_templates", "publish_review_template"},
      {"createReviewTemplateDraft", "review_template_drafts", "create_review_template_draft"},
      {"saveReviewTemplateDraft", "review_template_drafts", "save_review_template_draft"},
      {"startReviewEntry", "review_entries", "start_review_entry"},
      {"finishReviewEntry", "review_entries", "finish_review_entry"},
      {"reopenReviewEntry", "review_entries", "reopen_review_entry"},
      {"setReviewSectionState", "review_section_states", "set_review_section_state"},
      {"createReviewBlockValue", "review_block_values", "create_review_block_value"},
      {"answerReviewBlockValue", "review_block_values", "answer_review_block_value"},
      {"updateUserSettings", "user_settings", "update_user_settings"},
      {"upsertUserSettings", "user_settings", "upsert_user_settings"},
  };
  return rows;
}

// Checks the catalogue against the list in both directions. Each listed name must be found with
// the right table and wire name, and each catalogue entry must appear in the list exactly once.
TEST(ActionCatalogue, HoldsExactlyTheServersActionsWithTablesAndWireNames) {
  std::set<std::string> expected;
  for (const Expected& row : expectedCatalogue()) {
    expected.insert(row.name);
    const ActionDef* def = findAction(row.name);
    ASSERT_NE(def, nullptr) << row.name;
    EXPECT_EQ(def->table, row.table) << row.name;
    EXPECT_EQ(def->wireName(), row.wire) << row.name;
    // The wire-name lookup must return the same entry as the camelCase lookup, not just an equal
    // one, so both lookups index one catalogue.
    EXPECT_EQ(findActionByWireName(row.wire), def) << row.wire;
  }
  // The set counts distinct names, so a name listed twice would lower this count and fail here as
  // well.
  EXPECT_EQ(expected.size(), 113u);
  std::set<std::string> actual;
  for (const ActionDef& def : actionCatalogue()) {
    // insert(...).second is false on a repeated name, which catches a duplicate entry in the
    // catalogue itself.
    EXPECT_TRUE(actual.insert(std::string(def.name)).second) << "duplicate " << def.name;
    EXPECT_EQ(expected.count(std::string(def.name)), 1u) << "not a server action: " << def.name;
  }
  // With every catalogue name in the expected set and no duplicates on either side, equal sizes
  // mean the two sets are identical.
  EXPECT_EQ(actual.size(), expected.size());
  // The two lookups do not accept each other's forms: a wire name is not an action name, and a
  // camelCase name is not a wire name.
  EXPECT_EQ(findAction("create_action"), nullptr);
  EXPECT_EQ(findActionByWireName("createAction"), nullptr);
}

// Checks each action's fields and kind against the table registry, so a catalogue typo fails here
// rather than while building a mutation.
TEST(ActionCatalogue, EveryInputFieldIsDefinedAndKindsFitTheirTables) {
  for (const ActionDef& def : actionCatalogue()) {
    // tableOrThrow is expected to throw on an unknown table name, which fails the test for an
    // action addressed to a table the registry lacks.
    const TableDef& table = tableOrThrow(def.table);
    std::set<std::string> keys;
    for (const InputField& field : def.input) {
      EXPECT_NO_THROW(inputFieldDef(def, field)) << def.name << " " << field.column;
      // Input keys are the camelCase forms of the columns, and two fields mapping to the same key
      // would collide in the input object.
      EXPECT_TRUE(keys.insert(columnToInputKey(field.column)).second) << def.name;
    }
    // Extra args are resolved the same way as input fields; their uniqueness is not checked here.
    for (const InputField& field : def.extraArgs) {
      EXPECT_NO_THROW(inputFieldDef(def, field)) << def.name << " " << field.column;
    }
    // Link and unlink are the only kinds allowed on a join table, and they are allowed on no other
    // table, so the check runs in both directions.
    const bool joinKind = def.kind == ActionKind::kLink || def.kind == ActionKind::kUnlink;
    EXPECT_EQ(table.isJoin, joinKind) << def.name;
    if (joinKind) {
      // Both join fields must be real fields of the join table and must differ: one holds the
      // addressed id, the other the id taken from the input.
      EXPECT_NE(table.field(def.addressedField), nullptr) << def.name;
      EXPECT_NE(table.field(def.otherField), nullptr) << def.name;
      EXPECT_NE(def.addressedField, def.otherField) << def.name;
    }
    // A destroy sends only {id, clientMutatedAt}, so it may declare no input and must use
    // Placement::kNone.
    if (def.kind == ActionKind::kDestroy) {
      EXPECT_TRUE(def.input.empty()) << def.name;
      EXPECT_EQ(def.placement, Placement::kNone) << def.name;
    }
  }
}

// Each pair must name the other as its opposite, so that undoing either side issues its partner
// with the same id and input.
TEST(ActionCatalogue, PairsPointAtEachOther) {
  const std::vector<std::pair<const char*, const char*>> pairs = {
      {"archiveZovBlock", "unarchiveZovBlock"},
      {"archiveGoal", "unarchiveGoal"},
      {"completeReview", "reopenReview"},
      {"pauseHabit", "resumeHabit"},
      {"addTagToAction", "removeTagFromAction"},
      {"addAssigneeToAction", "removeAssigneeFromAction"},
      {"addGoalToCategory", "removeGoalFromCategory"},
      {"addCategoryToGoal", "removeCategoryFromGoal"},
      {"addCategoryToZovBlock", "removeCategoryFromZovBlock"},
      {"addGoalToZovBlock", "removeGoalFromZovBlock"},
      {"addCategoryToExperiment", "removeCategoryFromExperiment"},
      {"addGoalToExperiment", "removeGoalFromExperiment"},
  };
  for (const auto& [a, b] : pairs) {
    ASSERT_NE(findAction(a), nullptr);
    ASSERT_NE(findAction(b), nullptr);
    // Both sides are checked, because the undo of the undo must also resolve back through the
    // pair.
    EXPECT_EQ(findAction(a)->undo, UndoRule::kOpposite) << a;
    EXPECT_EQ(findAction(b)->undo, UndoRule::kOpposite) << b;
    EXPECT_EQ(findAction(a)->opposite, b);
    EXPECT_EQ(findAction(b)->opposite, a);
  }
  // Every undoable partner in the catalogue is one of these pairs.
  std::size_t opposites = 0;
  // The bool adds as 0 or 1. The total must equal twice the pairs listed, so any kOpposite action
  // left out of the list raises the count and fails.
  for (const ActionDef& def : actionCatalogue()) opposites += def.undo == UndoRule::kOpposite;
  EXPECT_EQ(opposites, pairs.size() * 2);
}

// The planner issues every action except the two goal-side category links. The server still
// accepts those two, and the planner uses the category-side pair for the same join table.
TEST(ActionCatalogue, OnlyTheGoalSideCategoryLinksAreNotIssued) {
  std::set<std::string> notIssued;
  for (const ActionDef& def : actionCatalogue()) {
    if (!def.issuedByPlanner) notIssued.insert(std::string(def.name));
  }
  // Comparing whole sets fails both when one of these becomes issued and when any other action
  // stops being issued.
  EXPECT_EQ(notIssued, (std::set<std::string>{"addCategoryToGoal", "removeCategoryFromGoal"}));
}

// Maps each table whose creates can be undone to the destroy the undo log uses. Each mapped action
// must be a kDestroy addressed to that same table.
TEST(ActionCatalogue, UndoDestroyActionsByTable) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"actions", "destroyAction"},
      {"action_skips", "destroyActionSkip"},
      {"zov_blocks", "destroyZovBlock"},
      {"goals", "destroyGoal"},
      {"experiments", "destroyExperiment"},
      {"categories", "destroyCategory"},
      {"tags", "destroyTag"},
      {"kanban_columns", "destroyKanbanColumn"},
      {"perspectives", "destroyPerspective"},
      {"power_questions", "destroyPowerQuestion"},
      {"log_entries", "destroyLogEntry"},
      {"events", "destroyEvent"},
      {"event_series", "destroyEventSeries"},
      {"series_overrides", "destroySeriesOverride"},
      {"calendars", "destroyCalendar"},
      {"calendar_trips", "destroyCalendarTrip"},
      {"countdowns", "destroyCountdown"},
      {"people", "destroyPerson"},
      {"habits", "destroyHabit"},
      {"habit_logs", "destroyHabitLog"},
      {"habit_misses", "destroyHabitMiss"},
      {"frozen_days", "destroyFrozenDay"},
      {"experiment_evidence", "destroyEvidence"},
      {"reviews", "destroyReview"},
  };
  std::set<std::string> withUndo;
  for (const auto& [table, action] : rows) {
    // destroyActionFor must give exactly this name for the table.
    EXPECT_EQ(destroyActionFor(table), action) << table;
    const ActionDef* def = findAction(action);
    ASSERT_NE(def, nullptr) << action;
    EXPECT_EQ(def->kind, ActionKind::kDestroy);
    EXPECT_EQ(def->table, table);
    withUndo.insert(table);
  }
  // Every registry table not in the list must return an empty name, which marks its creates as not
  // undoable. Adding a destroy for a new table means listing it here.
  for (const TableDef& table : tables()) {
    if (withUndo.count(std::string(table.name)) == 0) {
      EXPECT_EQ(destroyActionFor(table.name), "") << table.name;
    }
  }
}

// For each table with a resend rule, checks that the rule's action exists, writes that table, and
// accepts every field the rule re-sends.
TEST(ActionCatalogue, ResendRulesUseCreatesThatAcceptTheirFields) {
  std::size_t tablesWithRule = 0;
  for (const TableDef& table : tables()) {
    const std::optional<ResendRule> rule = resendRuleFor(table.name);
    if (!rule) continue;
    ++tablesWithRule;
    const ActionDef* def = findAction(rule->action);
    ASSERT_NE(def, nullptr) << rule->action;
    EXPECT_EQ(def->table, table.name);
    for (std::string_view column : rule->fields) {
      // Each re-sent field must be both a column of the table and an input field of the create
      // action. Otherwise re-sending a row would carry a field the action does not take.
      EXPECT_NE(table.field(column), nullptr) << table.name << "." << column;
      EXPECT_NE(def->inputField(column), nullptr) << rule->action << " " << column;
    }
  }
  // The number of tables with a rule is fixed at 26, so adding or dropping a rule means updating
  // this count.
  EXPECT_EQ(tablesWithRule, 26u);
  // A rule's action need not be named create…: habit logs re-send through captureHabitLog and
  // review sections through saveReviewSection.
  EXPECT_EQ(resendRuleFor("habit_logs")->action, "captureHabitLog");
  EXPECT_EQ(resendRuleFor("review_sections")->action, "saveReviewSection");
  // user_settings and review_entries have no rule, so a row of either table that the server never
  // received is not re-sent as a create.
  EXPECT_FALSE(resendRuleFor("user_settings").has_value());
  EXPECT_FALSE(resendRuleFor("review_entries").has_value());
}

// Retired names are recognised so the queue can discard them, but they must no longer resolve to a
// catalogue action.
TEST(ActionCatalogue, RetiredNamesAreKnownButNotActions) {
  for (const char* name :
       {"materializeEventSeries", "endEventSeriesFrom", "splitEventSeriesFrom"}) {
    EXPECT_TRUE(isRetiredAction(name)) << name;
    EXPECT_EQ(findAction(name), nullptr) << name;
  }
  // A current action is not retired, so isRetiredAction does not match every name.
  EXPECT_FALSE(isRetiredAction("createAction"));
}

}  // namespace
}  // namespace bw::planner
