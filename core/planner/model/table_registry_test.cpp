/*
 * Pins the table registry's whole contract through exact-value tests: which tables exist and in
 * what order, their labels, field definitions, references and deletion rules, natural keys and
 * common fields. Registry lookups (tables, documentTables, joinTables, findTable, tableOrThrow)
 * feed every other check, so a change to one table's definition usually shows up in several tests
 * at once. Rows are built with parseJson and compared through canonicalJson, so key order and
 * whitespace never affect an assertion. The last three suites exercise the row helpers built on
 * the registry: document keys, presence by deletion markers, and default filling.
 */
#include "core/planner/model/table_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/platform/js/json_parse.h"
#include "core/platform/js/json_writer.h"

namespace bw::planner {
namespace {

using platform::js::canonicalJson;
using platform::js::parseJson;

// Copies each definition's name in span order, so comparing the result against a vector checks
// order as well as membership.
std::vector<std::string> names(std::span<const TableDef> defs) {
  std::vector<std::string> out;
  for (const TableDef& def : defs) out.emplace_back(def.name);
  return out;
}

TEST(TableRegistry, HoldsTheDocumentTablesThenTheJoinTablesInHydrationOrder) {
  // The expected list is compared element by element, so it is not purely alphabetical: zov_blocks
  // sits after reviews and the last four tables trail the rest. Any reordering in the registry
  // fails here.
  const std::vector<std::string> documents = {"action_skips",
                                              "actions",
                                              "calendar_trips",
                                              "calendars",
                                              "categories",
                                              "countdowns",
                                              "event_series",
                                              "events",
                                              "experiments",
                                              "frozen_days",
                                              "global_index_points",
                                              "goals",
                                              "habit_misses",
                                              "habits",
                                              "kanban_columns",
                                              "log_entries",
                                              "people",
                                              "perspectives",
                                              "power_questions",
                                              "review_block_values",
                                              "review_entries",
                                              "review_section_states",
                                              "review_sections",
                                              "review_template_drafts",
                                              "review_template_versions",
                                              "review_templates",
                                              "reviews",
                                              "zov_blocks",
                                              "scratchpads",
                                              "series_overrides",
                                              "tags",
                                              "user_settings",
                                              "experiment_evidence",
                                              "habit_logs",
                                              "habit_pauses",
                                              "habit_value_points"};
  const std::vector<std::string> joins = {
      "action_assignees", "action_tags",     "category_zov_blocks", "experiment_categories",
      "experiment_goals", "goal_categories", "goal_zov_blocks"};
  // Guards the fixture itself: 36 document tables plus 7 join tables must add up to the 43 checked
  // against tables() below.
  ASSERT_EQ(documents.size(), 36u);
  ASSERT_EQ(joins.size(), 7u);
  EXPECT_EQ(names(documentTables()), documents);
  EXPECT_EQ(names(joinTables()), joins);
  EXPECT_EQ(tables().size(), 43u);
  // Every join table has exactly two fields, the two sides of the link, and uses the kJoin
  // common-field set.
  for (const TableDef& def : documentTables()) EXPECT_FALSE(def.isJoin) << def.name;
  for (const TableDef& def : joinTables()) {
    EXPECT_TRUE(def.isJoin) << def.name;
    EXPECT_EQ(def.fields.size(), 2u) << def.name;
    EXPECT_EQ(def.common, CommonFields::kJoin) << def.name;
  }
  // registryIndex must equal the position in tables(), and findTable must return the address of
  // that same element, not a copy with an equal name.
  for (std::size_t i = 0; i < tables().size(); ++i) {
    EXPECT_EQ(registryIndex(tables()[i]), i);
    EXPECT_EQ(findTable(tables()[i].name), &tables()[i]);
  }
}

// Lookup is exact and case-sensitive: "Actions" does not match "actions", and the empty name
// matches nothing.
TEST(TableRegistry, FindsOnlyTheClosedSetOfNames) {
  EXPECT_EQ(findTable("wiki_pages"), nullptr);
  EXPECT_EQ(findTable("Actions"), nullptr);
  EXPECT_EQ(findTable(""), nullptr);
  EXPECT_TRUE(isJoinTable("goal_zov_blocks"));
  EXPECT_FALSE(isJoinTable("goals"));
  // isJoinTable answers false for an unknown name instead of throwing.
  EXPECT_FALSE(isJoinTable("nope"));
  // FAIL returns from the test, so the message only appears when tableOrThrow returns normally;
  // the caught message is "unknown table: " followed by the requested name.
  try {
    tableOrThrow("nope");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unknown table: nope");
  }
}

TEST(TableRegistry, LabelsNameEveryTableByKind) {
  // Labels are not unique: habit_logs and habit_misses share "Habit entry", reviews and
  // review_entries share "Review", and review_sections and review_section_states share "Review
  // section". Code must not map a label back to a table.
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"actions", "Task"},
      {"action_skips", "Skipped task"},
      {"zov_blocks", "Project"},
      {"goals", "Goal"},
      {"categories", "Category"},
      {"people", "Person"},
      {"tags", "Tag"},
      {"countdowns", "Countdown"},
      {"log_entries", "Journal entry"},
      {"scratchpads", "Note"},
      {"experiments", "Experiment"},
      {"experiment_evidence", "Evidence"},
      {"kanban_columns", "Board column"},
      {"perspectives", "View"},
      {"power_questions", "Question"},
      {"user_settings", "Preferences"},
      {"events", "Event"},
      {"event_series", "Repeating event"},
      {"habits", "Habit"},
      {"habit_logs", "Habit entry"},
      {"habit_misses", "Habit entry"},
      {"habit_pauses", "Habit pause"},
      {"habit_value_points", "Habit value"},
      {"global_index_points", "Overall score"},
      {"frozen_days", "Day plan"},
      {"reviews", "Review"},
      {"review_sections", "Review section"},
      {"review_entries", "Review"},
      {"review_section_states", "Review section"},
      {"review_block_values", "Review answer"},
      {"review_templates", "Review template"},
      {"review_template_versions", "Template version"},
      {"review_template_drafts", "Template draft"},
      {"calendars", "Calendar"},
      {"calendar_trips", "Trip"},
      {"series_overrides", "Event exception"},
      {"action_assignees", "Assignment"},
      {"action_tags", "Task tag"},
      {"category_zov_blocks", "Project category"},
      {"goal_zov_blocks", "Project goal"},
      {"goal_categories", "Goal category"},
      {"experiment_categories", "Experiment category"},
      {"experiment_goals", "Experiment goal"},
  };
  // Forty-three pairs match the size of tables(), so with distinct table names every table's label
  // is pinned.
  ASSERT_EQ(labels.size(), 43u);
  for (const auto& [table, label] : labels) {
    EXPECT_EQ(tableOrThrow(table).label, label) << table;
  }
}

// One expected field definition. An empty references string marks a field that is not a reference;
// such rows expect onDestroy to be kNotAReference.
struct FieldCase {
  std::string table;
  std::string field;
  FieldKind kind;
  bool nullable;
  std::string defaultJson;  // "" for no default
  std::string references;
  OnDestroy onDestroy;
};

TEST(TableRegistry, FieldsCarryTheirEncodingDefaultAndReference) {
  using K = FieldKind;
  // Shorthand for the onDestroy value every non-reference case expects.
  const OnDestroy none = OnDestroy::kNotAReference;
  // A default of "null" is distinct from no default: kanban_columns.auto_set_deadline_days and
  // habits.description carry an explicit null default, while actions.notes has none. Text defaults
  // are written as JSON, quotes included. review_template_versions.parent_version_id is an
  // identifier with no reference, so identifiers are not references by kind alone, and
  // user_settings.review_output_bindings shows an object field can still reference a table.
  const std::vector<FieldCase> cases = {
      {"actions", "title", K::kText, false, "", "", none},
      {"actions", "notes", K::kRichText, true, "", "", none},
      {"actions", "done", K::kBoolean, false, "false", "", none},
      {"actions", "kanban_sort_order", K::kNumber, false, "0", "", none},
      {"actions", "deadline", K::kDate, true, "", "", none},
      {"actions", "kanban_column_id", K::kIdentifier, true, "", "kanban_columns",
       OnDestroy::kSetNull},
      {"actions", "parent_action_id", K::kIdentifier, true, "", "actions", OnDestroy::kDestroy},
      {"zov_blocks", "next_review_at", K::kTimestamp, true, "", "", none},
      {"zov_blocks", "block_type", K::kText, false, "", "", none},
      {"goals", "status", K::kText, false, "\"active\"", "", none},
      {"people", "is_self", K::kBoolean, false, "false", "", none},
      {"experiments", "show_in_sidebar", K::kBoolean, false, "true", "", none},
      {"experiments", "type", K::kText, false, "\"experiment\"", "", none},
      {"kanban_columns", "auto_set_deadline_days", K::kInteger, true, "null", "", none},
      {"kanban_columns", "auto_set_important", K::kBoolean, false, "false", "", none},
      {"power_questions", "enabled", K::kBoolean, false, "true", "", none},
      {"habits", "initial_value", K::kNumber, false, "100", "", none},
      {"habits", "color", K::kText, false, "\"#6366f1\"", "", none},
      {"habits", "measurement", K::kText, false, "\"boolean\"", "", none},
      {"habits", "schedule", K::kText, false, "\"daily\"", "", none},
      {"habits", "description", K::kText, true, "null", "", none},
      {"habit_logs", "value", K::kNumberOrText, true, "", "", none},
      {"habit_logs", "habit_id", K::kIdentifier, false, "", "habits", OnDestroy::kDestroy},
      {"habit_value_points", "habit_id", K::kIdentifier, false, "", "habits", OnDestroy::kDestroy},
      {"frozen_days", "habit_ids", K::kIdentifierList, false, "", "habits", OnDestroy::kKeep},
      {"events", "starts_at", K::kLocalDateTime, false, "", "", none},
      {"events", "edited?", K::kBoolean, true, "", "", none},
      {"events", "series_id", K::kIdentifier, true, "", "event_series", OnDestroy::kDestroy},
      {"events", "calendar_id", K::kIdentifier, true, "", "calendars", OnDestroy::kDestroy},
      {"events", "habit_id", K::kIdentifier, true, "", "habits", OnDestroy::kSetNull},
      {"event_series", "start_time", K::kTimeOfDay, false, "", "", none},
      {"event_series", "goal_id", K::kIdentifier, true, "", "goals", OnDestroy::kSetNull},
      {"series_overrides", "move_to", K::kDate, true, "", "", none},
      {"calendar_trips", "time_zone", K::kTimeZone, false, "", "", none},
      {"reviews", "time_spent_seconds", K::kInteger, false, "0", "", none},
      {"review_template_versions", "schema_version", K::kInteger, false, "1", "", none},
      {"review_template_versions", "parent_version_id", K::kIdentifier, true, "", "", none},
      {"review_templates", "published_version_id", K::kIdentifier, true, "",
       "review_template_versions", OnDestroy::kKeep},
      {"review_block_values", "value", K::kJson, false, "", "", none},
      {"review_block_values", "review_id", K::kIdentifier, false, "", "review_entries",
       OnDestroy::kDestroy},
      {"review_sections", "review_id", K::kIdentifier, false, "", "reviews", OnDestroy::kDestroy},
      {"user_settings", "show_assignees_always", K::kBoolean, false, "true", "", none},
      {"user_settings", "show_weekly_always", K::kBoolean, false, "false", "", none},
      {"user_settings", "completed_retention_days", K::kInteger, false, "30", "", none},
      {"user_settings", "feature_habits", K::kBoolean, false, "false", "", none},
      {"user_settings", "depth_project_purpose", K::kBoolean, false, "true", "", none},
      {"user_settings", "onboarding_state", K::kObject, false, "{}", "", none},
      {"user_settings", "calendar_declined_zones", K::kList, false, "[]", "", none},
      {"user_settings", "calendar_default_name", K::kText, false, "\"Personal\"", "", none},
      {"user_settings", "calendar_default_color", K::kText, false, "\"slate\"", "", none},
      {"user_settings", "default_screen", K::kText, true, "null", "", none},
      {"user_settings", "review_output_bindings", K::kObject, false, "{}", "review_templates",
       OnDestroy::kKeep},
      {"goal_zov_blocks", "zov_block_id", K::kIdentifier, false, "", "zov_blocks",
       OnDestroy::kDestroy},
  };
  for (const FieldCase& c : cases) {
    // Tags every failure in this iteration with table.field so the failing case is identifiable.
    SCOPED_TRACE(c.table + "." + c.field);
    const FieldDef* field = tableOrThrow(c.table).field(c.field);
    // ASSERT inside the loop returns from the whole test, so a missing field skips all later cases
    // rather than dereferencing null.
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->kind, c.kind);
    EXPECT_EQ(field->nullable, c.nullable);
    // An empty expectation means the definition must report Kind::kNone; any other string demands
    // a real default whose JSON matches it.
    if (c.defaultJson.empty()) {
      EXPECT_EQ(field->fallback.kind, FieldDefault::Kind::kNone);
    } else {
      EXPECT_NE(field->fallback.kind, FieldDefault::Kind::kNone);
      // The default is compared after canonicalJson, so for goals.status the fallback must
      // serialise to the quoted "active" exactly as written in the case.
      EXPECT_EQ(canonicalJson(field->fallback.toJson()), c.defaultJson);
    }
    EXPECT_EQ(field->references, c.references);
    EXPECT_EQ(field->onDestroy, c.onDestroy);
  }
}

TEST(TableRegistry, FieldListsFollowTheServerColumnOrder) {
  // Collects field names in definition order so the comparisons below are order-sensitive.
  const auto fieldNames = [](std::string_view table) {
    std::vector<std::string> out;
    for (const FieldDef& f : tableOrThrow(table).fields) out.emplace_back(f.name);
    return out;
  };
  EXPECT_EQ(fieldNames("actions"),
            (std::vector<std::string>{"title", "notes", "done", "completed_at", "important",
                                      "weekly", "deadline", "time_estimate", "priority_number",
                                      "sort_order", "kanban_sort_order", "zov_block_id",
                                      "category_id", "kanban_column_id", "parent_action_id"}));
  EXPECT_EQ(
      fieldNames("series_overrides"),
      (std::vector<std::string>{"starts_on", "ends_on", "skip", "start_time", "duration_minutes",
                                "time_zone", "move_to", "title", "series_id"}));
  // Only the count and the two ends of user_settings are pinned; the middle can be reordered
  // without failing this test.
  EXPECT_EQ(fieldNames("user_settings").size(), 44u);
  EXPECT_EQ(fieldNames("user_settings").front(), "default_screen");
  EXPECT_EQ(fieldNames("user_settings").back(), "logo");
  // Within each table no field name may repeat and none may be a name isBookkeepingField accepts,
  // so those names never appear in a table's own field list.
  for (const TableDef& def : tables()) {
    std::set<std::string_view> seen;
    for (const FieldDef& f : def.fields) {
      EXPECT_TRUE(seen.insert(f.name).second) << def.name << "." << f.name << " twice";
      EXPECT_FALSE(isBookkeepingField(f.name)) << def.name << "." << f.name;
    }
  }
}

// Every reference of the data model, as (table, field, referenced table). The registry must
// hold exactly these: a missing one breaks the graph check, an extra one invents a rule.
TEST(TableRegistry, ReferencesAreExactlyTheDocumentedOnes) {
  using Ref = std::tuple<std::string, std::string, std::string>;
  // Thirty-seven references are listed directly, including both sides of every join table; the
  // loop below adds five more for each of events and event_series, for 47 in all.
  std::set<Ref> expected = {
      {"actions", "zov_block_id", "zov_blocks"},
      {"actions", "category_id", "categories"},
      {"actions", "kanban_column_id", "kanban_columns"},
      {"actions", "parent_action_id", "actions"},
      {"action_skips", "action_id", "actions"},
      {"experiment_evidence", "experiment_id", "experiments"},
      {"habit_logs", "habit_id", "habits"},
      {"habit_misses", "habit_id", "habits"},
      {"habit_pauses", "habit_id", "habits"},
      {"habit_value_points", "habit_id", "habits"},
      {"frozen_days", "habit_ids", "habits"},
      {"series_overrides", "series_id", "event_series"},
      {"events", "series_id", "event_series"},
      {"review_sections", "review_id", "reviews"},
      {"review_entries", "template_id", "review_templates"},
      {"review_entries", "template_version_id", "review_template_versions"},
      {"review_block_values", "review_id", "review_entries"},
      {"review_section_states", "review_id", "review_entries"},
      {"review_template_versions", "template_id", "review_templates"},
      {"review_template_drafts", "template_id", "review_templates"},
      {"review_template_drafts", "base_version_id", "review_template_versions"},
      {"review_templates", "published_version_id", "review_template_versions"},
      {"user_settings", "review_output_bindings", "review_templates"},
      {"action_assignees", "action_id", "actions"},
      {"action_assignees", "person_id", "people"},
      {"action_tags", "action_id", "actions"},
      {"action_tags", "tag_id", "tags"},
      {"category_zov_blocks", "category_id", "categories"},
      {"category_zov_blocks", "zov_block_id", "zov_blocks"},
      {"experiment_categories", "experiment_id", "experiments"},
      {"experiment_categories", "category_id", "categories"},
      {"experiment_goals", "experiment_id", "experiments"},
      {"experiment_goals", "goal_id", "goals"},
      {"goal_categories", "goal_id", "goals"},
      {"goal_categories", "category_id", "categories"},
      {"goal_zov_blocks", "goal_id", "goals"},
      {"goal_zov_blocks", "zov_block_id", "zov_blocks"},
  };
  // events and event_series share five optional links; series_id is listed above for events only,
  // since event_series does not reference itself.
  for (const char* table : {"events", "event_series"}) {
    expected.insert({table, "zov_block_id", "zov_blocks"});
    expected.insert({table, "goal_id", "goals"});
    expected.insert({table, "category_id", "categories"});
    expected.insert({table, "habit_id", "habits"});
    expected.insert({table, "calendar_id", "calendars"});
  }
  std::set<Ref> actual;
  for (const TableDef& def : tables()) {
    for (const FieldDef& f : def.fields) {
      // isReference decides membership, so an identifier with an empty references string, such as
      // parent_version_id, stays out of the set.
      if (!f.isReference()) continue;
      actual.insert({std::string(def.name), std::string(f.name), std::string(f.references)});
      // Each reference must point at a registered table and must declare a real deletion rule,
      // never kNotAReference.
      EXPECT_NE(findTable(f.references), nullptr) << f.references;
      EXPECT_NE(f.onDestroy, OnDestroy::kNotAReference) << def.name << "." << f.name;
    }
  }
  // Set equality catches both a reference the registry lost and one it gained.
  EXPECT_EQ(actual, expected);
}

// Destroying a row destroys its children and nulls exactly these links in surviving rows.
TEST(TableRegistry, DeletionRulesSplitChildrenFromNulledLinks) {
  using Link = std::pair<std::string, std::string>;
  // Only document tables are scanned here; join tables are checked separately at the end of the
  // test.
  std::set<Link> destroyed, nulled;
  for (const TableDef& def : documentTables()) {
    for (const FieldDef& f : def.fields) {
      if (f.onDestroy == OnDestroy::kDestroy)
        destroyed.insert({std::string(def.name), std::string(f.name)});
      if (f.onDestroy == OnDestroy::kSetNull)
        nulled.insert({std::string(def.name), std::string(f.name)});
    }
  }
  // Sixteen fields whose referenced row's destruction destroys the referring row, including
  // calendar_id on events and event_series even though their other links are nulled.
  const std::set<Link> children = {
      {"actions", "parent_action_id"},
      {"action_skips", "action_id"},
      {"events", "calendar_id"},
      {"event_series", "calendar_id"},
      {"series_overrides", "series_id"},
      {"events", "series_id"},
      {"experiment_evidence", "experiment_id"},
      {"habit_logs", "habit_id"},
      {"habit_misses", "habit_id"},
      {"habit_pauses", "habit_id"},
      {"habit_value_points", "habit_id"},
      {"review_block_values", "review_id"},
      {"review_section_states", "review_id"},
      {"review_template_drafts", "template_id"},
      {"review_template_versions", "template_id"},
      {"review_sections", "review_id"},
  };
  // Eleven links: three on actions plus four on each of events and event_series. References
  // outside both sets, such as frozen_days.habit_ids, the review_entries template links and
  // user_settings.review_output_bindings, are neither destroyed nor nulled.
  std::set<Link> links = {
      {"actions", "category_id"}, {"actions", "zov_block_id"}, {"actions", "kanban_column_id"}};
  for (const char* table : {"events", "event_series"}) {
    for (const char* field : {"category_id", "zov_block_id", "goal_id", "habit_id"}) {
      links.insert({table, field});
    }
  }
  EXPECT_EQ(destroyed, children);
  EXPECT_EQ(nulled, links);
  // Both sides of every join destroy, so removing either linked row removes the join row.
  for (const TableDef& def : joinTables()) {
    EXPECT_EQ(def.joinA().onDestroy, OnDestroy::kDestroy) << def.name;
    EXPECT_EQ(def.joinB().onDestroy, OnDestroy::kDestroy) << def.name;
  }
}

// versionOfTemplate names the field in the same row that holds the template a version must belong
// to.
TEST(TableRegistry, VersionReferencesNameTheirTemplateField) {
  // The referring row is itself the template here, so the field is its own id.
  EXPECT_EQ(tableOrThrow("review_templates").field("published_version_id")->versionOfTemplate,
            "id");
  EXPECT_EQ(tableOrThrow("review_entries").field("template_version_id")->versionOfTemplate,
            "template_id");
  EXPECT_EQ(tableOrThrow("review_template_drafts").field("base_version_id")->versionOfTemplate,
            "template_id");
  // An ordinary template reference is not a version reference and names no field.
  EXPECT_EQ(tableOrThrow("review_entries").field("template_id")->versionOfTemplate, "");
}

TEST(TableRegistry, NaturalKeys) {
  struct Case {
    std::string table;
    NaturalKeyMode mode;
    std::vector<std::string> fields;
    bool identifies;
  };
  // Modes differ in how key values compare: kSingleRow has no fields, kFoldedText uses name, and
  // kTrueOnly uses the boolean is_self. Among these cases identifiesRow is true only for
  // user_settings, habit_logs and review_sections.
  const std::vector<Case> cases = {
      {"user_settings", NaturalKeyMode::kSingleRow, {}, true},
      {"frozen_days", NaturalKeyMode::kExact, {"date"}, false},
      {"global_index_points", NaturalKeyMode::kExact, {"date"}, false},
      {"kanban_columns", NaturalKeyMode::kFoldedText, {"name"}, false},
      {"tags", NaturalKeyMode::kFoldedText, {"name"}, false},
      {"people", NaturalKeyMode::kTrueOnly, {"is_self"}, false},
      {"habit_logs", NaturalKeyMode::kExact, {"habit_id", "date"}, true},
      {"habit_value_points", NaturalKeyMode::kExact, {"habit_id", "date"}, false},
      {"habit_misses", NaturalKeyMode::kExact, {"habit_id", "missed_on"}, false},
      {"review_sections", NaturalKeyMode::kExact, {"review_id", "section_key"}, true},
      {"review_block_values", NaturalKeyMode::kExact, {"review_id", "block_id"}, false},
      {"review_section_states", NaturalKeyMode::kExact, {"review_id", "section_id"}, false},
      {"review_templates", NaturalKeyMode::kExact, {"seed_key"}, false},
      {"events", NaturalKeyMode::kExact, {"series_id", "occurrence_date"}, false},
  };
  std::set<std::string> withKey;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const NaturalKey& key = tableOrThrow(c.table).naturalKey;
    EXPECT_EQ(key.mode, c.mode);
    EXPECT_EQ(std::vector<std::string>(key.fields.begin(), key.fields.end()), c.fields);
    EXPECT_EQ(key.identifiesRow, c.identifies);
    // Every key field must be a field actually defined on its table.
    for (const std::string& f : c.fields) EXPECT_NE(tableOrThrow(c.table).field(f), nullptr) << f;
    withKey.insert(c.table);
  }
  // Any table not covered by a case must report kNone, so a new natural key cannot appear
  // unnoticed.
  for (const TableDef& def : tables()) {
    if (!withKey.contains(std::string(def.name))) {
      EXPECT_EQ(def.naturalKey.mode, NaturalKeyMode::kNone) << def.name;
    }
  }
}

TEST(TableRegistry, CommonFieldsPerTable) {
  const auto common = [](std::string_view table) {
    // commonFieldNames returns a span; it is copied into a vector so it compares against a literal
    // list.
    const auto span = commonFieldNames(tableOrThrow(table));
    return std::vector<std::string>(span.begin(), span.end());
  };
  // The full set of seven, with server timestamps, a client timestamp and both deletion markers.
  EXPECT_EQ(common("actions"),
            (std::vector<std::string>{"id", "user_id", "inserted_at", "updated_at",
                                      "client_updated_at", "deleted_at", "deleted_client_at"}));
  // These tables carry no client timestamp or deletion markers.
  for (const char* table : {"review_templates", "review_template_drafts", "review_block_values"}) {
    EXPECT_EQ(common(table),
              (std::vector<std::string>{"id", "user_id", "inserted_at", "updated_at"}))
        << table;
  }
  // Versions lack updated_at as well, so they are written once and never updated.
  EXPECT_EQ(common("review_template_versions"),
            (std::vector<std::string>{"id", "user_id", "inserted_at"}));
  // A join table's only common field is user_id, since its identity comes from its two link
  // fields.
  EXPECT_EQ(common("action_tags"), (std::vector<std::string>{"user_id"}));
  for (const char* table : {"log_entries", "scratchpads", "experiment_evidence", "power_questions",
                            "reviews", "habits"}) {
    EXPECT_TRUE(tableOrThrow(table).deviceWritesTimestamps) << table;
  }
  EXPECT_FALSE(tableOrThrow("actions").deviceWritesTimestamps);
  // Checked over every table, so habits is the only one with deviceStampsUpdates set.
  for (const TableDef& table : tables()) {
    EXPECT_EQ(table.deviceStampsUpdates, table.name == "habits") << table.name;
  }
}

TEST(DocumentKey, DocumentAndJoinRows) {
  struct Case {
    std::string table;
    std::string row;
    std::string key;  // "" when the row must be refused
    std::string error;
  };
  // Document keys are "table/id" and require a string id in an object row; a number, null, missing
  // id or non-object row fails with "row has no identity". Join keys are "table/first/second" in
  // field-definition order, so the goal_zov_blocks row yields g/z although zov_block_id comes
  // first in its JSON; an id on a join row does not help, and a missing or non-string side fails
  // with "invalid join identity". Extra fields such as user_id are ignored.
  const std::vector<Case> cases = {
      {"actions", R"({"id":"a1","title":"x"})", "actions/a1", ""},
      {"user_settings", R"({"id":"s1","user_id":"u"})", "user_settings/s1", ""},
      {"actions", R"({"title":"x"})", "", "row has no identity"},
      {"actions", R"({"id":7})", "", "row has no identity"},
      {"actions", R"({"id":null})", "", "row has no identity"},
      {"actions", R"(["a1"])", "", "row has no identity"},
      {"action_tags", R"({"action_id":"a1","tag_id":"t1","user_id":"u"})", "action_tags/a1/t1", ""},
      {"goal_zov_blocks", R"({"zov_block_id":"z","goal_id":"g"})", "goal_zov_blocks/g/z", ""},
      {"action_tags", R"({"id":"x","action_id":"a1"})", "", "invalid join identity"},
      {"action_tags", R"({"action_id":"a1","tag_id":5})", "", "invalid join identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + " " + c.row);
    const auto row = parseJson(c.row);
    // Refused rows are checked both ways: tryDocumentKey returns nullopt while documentKey throws
    // invalid_argument with the exact message.
    if (c.key.empty()) {
      EXPECT_EQ(tryDocumentKey(tableOrThrow(c.table), row), std::nullopt);
      try {
        documentKey(c.table, row);
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.error.c_str());
      }
    } else {
      EXPECT_EQ(documentKey(c.table, row), c.key);
      EXPECT_EQ(tryDocumentKey(tableOrThrow(c.table), row), c.key);
    }
  }
  // documentKey resolves the table by name first, so an unknown name throws too.
  EXPECT_THROW(documentKey("nope", parseJson(R"({"id":"a"})")), std::invalid_argument);
  // The key builders take raw parts and produce the same formats that documentKey derives from
  // rows.
  EXPECT_EQ(documentKeyFor("tags", "t9"), "tags/t9");
  EXPECT_EQ(joinKeyFor("action_assignees", "a", "p"), "action_assignees/a/p");
}

TEST(PresentRow, DeletionMarkersMakeARowAbsent) {
  // A row counts as present unless either deletion marker holds a non-null value; explicit nulls
  // leave it present.
  EXPECT_TRUE(isPresentRow(parseJson(R"({"id":"a"})")));
  EXPECT_TRUE(isPresentRow(parseJson(R"({"id":"a","deleted_at":null,"deleted_client_at":null})")));
  EXPECT_FALSE(isPresentRow(parseJson(R"({"id":"a","deleted_at":"2024-01-01T00:00:00.000Z"})")));
  EXPECT_FALSE(
      isPresentRow(parseJson(R"({"id":"a","deleted_client_at":"2024-01-01T00:00:00.000Z"})")));
}

TEST(ApplyDefaults, FillsAbsentFieldsOnlyAndResolvesCopies) {
  // Only absent fields get defaults: the supplied color and the explicit null notes survive, while
  // description, measurement, schedule, initial_value, status and sort_order are added. The
  // expected object is canonicalised too, so field order does not matter.
  const auto habit = applyDefaults(
      tableOrThrow("habits"),
      parseJson(R"({"id":"h","name":"Run","color":"#000000","notes":null})").get_object());
  EXPECT_EQ(canonicalJson(habit),
            canonicalJson(parseJson(
                R"({"id":"h","name":"Run","color":"#000000","notes":null,"description":null,
                    "measurement":"boolean","schedule":"daily","initial_value":100,
                    "status":"active","sort_order":0})")));

  // With interval_anchor absent, applyDefaults copies it from anchor_date in the same row.
  const auto series = applyDefaults(tableOrThrow("event_series"),
                                    parseJson(R"({"anchor_date":"2024-03-04"})").get_object());
  EXPECT_EQ(series.at("interval_anchor"), "2024-03-04");
  // A supplied interval_anchor is kept even when it differs from anchor_date.
  const auto kept = applyDefaults(
      tableOrThrow("event_series"),
      parseJson(R"({"anchor_date":"2024-03-04","interval_anchor":"2024-02-26"})").get_object());
  EXPECT_EQ(kept.at("interval_anchor"), "2024-02-26");

  // tags declares no defaults here, so the row comes back unchanged, with no id or other common
  // field added.
  const auto tag = applyDefaults(tableOrThrow("tags"), parseJson(R"({"name":"x"})").get_object());
  EXPECT_EQ(canonicalJson(tag), R"({"name":"x"})");
}

}  // namespace
}  // namespace bw::planner
