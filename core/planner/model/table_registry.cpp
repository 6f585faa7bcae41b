/*
 * Defines the constant table registry as compact field arrays built by small constexpr helpers,
 * then gathers them into one array, kTables, with the document tables first and the join tables
 * after. Lookups by name use a hash index built once over that array. registryIndex turns a table
 * reference back into its position by pointer arithmetic, so every TableDef handed out points into
 * kTables. The row helpers read boost::json values: keys come from a row's text id or its two join
 * ids, and presence comes from the two deletion stamps. applyDefaults fills absent fields in
 * declared order, so a copy default can see fields filled before it.
 */
#include "core/planner/model/table_registry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace bw::planner {
namespace {

// Short names for the field tables below, which read like the column lists they encode.
constexpr FieldKind kId = FieldKind::kIdentifier;
constexpr FieldKind kText = FieldKind::kText;
constexpr FieldKind kRich = FieldKind::kRichText;
constexpr FieldKind kBool = FieldKind::kBoolean;
constexpr FieldKind kInt = FieldKind::kInteger;
constexpr FieldKind kNum = FieldKind::kNumber;
constexpr FieldKind kNumOrText = FieldKind::kNumberOrText;
constexpr FieldKind kDate = FieldKind::kDate;
constexpr FieldKind kTime = FieldKind::kTimeOfDay;
constexpr FieldKind kLocal = FieldKind::kLocalDateTime;
constexpr FieldKind kStamp = FieldKind::kTimestamp;
constexpr FieldKind kZone = FieldKind::kTimeZone;
constexpr FieldKind kIdList = FieldKind::kIdentifierList;
constexpr FieldKind kList = FieldKind::kList;
constexpr FieldKind kObj = FieldKind::kObject;
constexpr FieldKind kJson = FieldKind::kJson;

constexpr OnDestroy kDestroy = OnDestroy::kDestroy;
constexpr OnDestroy kSetNull = OnDestroy::kSetNull;
constexpr OnDestroy kKeep = OnDestroy::kKeep;

// These defaults carry their whole meaning in the kind; the boolean, number and text members stay
// at their zero values.
constexpr FieldDefault kNullDefault{FieldDefault::Kind::kNull};
// kFalse and kTrue differ only in the boolean member, which toJson returns unchanged for kBoolean.
constexpr FieldDefault kFalse{FieldDefault::Kind::kBoolean, false};
constexpr FieldDefault kTrue{FieldDefault::Kind::kBoolean, true};
constexpr FieldDefault kEmptyObject{FieldDefault::Kind::kEmptyObject};
constexpr FieldDefault kEmptyList{FieldDefault::Kind::kEmptyList};
// Aggregate order is kind, boolean, number, text, so the number goes third; num(0) gives a default
// that toJson turns into the integer 0.
constexpr FieldDefault num(double n) { return {FieldDefault::Kind::kNumber, false, n}; }
// The text is held as a view, so it must outlive the registry; every call in this file passes a
// string literal, which has static storage.
constexpr FieldDefault text(std::string_view t) { return {FieldDefault::Kind::kText, false, 0, t}; }
// Stores the source field name in the text member; toJson reads it back as a field name of the
// row, not as literal text.
constexpr FieldDefault copyOf(std::string_view f) {
  return {FieldDefault::Kind::kCopyOf, false, 0, f};
}

// Required field without a default.
constexpr FieldDef req(std::string_view name, FieldKind kind) { return {name, kind}; }
// Nullable field without a default.
constexpr FieldDef opt(std::string_view name, FieldKind kind) { return {name, kind, true}; }
// Required field with a default.
constexpr FieldDef def(std::string_view name, FieldKind kind, FieldDefault d) {
  // Positional order follows FieldDef: name, kind, nullable, fallback.
  return {name, kind, false, d};
}
// Nullable field with a default.
constexpr FieldDef optDef(std::string_view name, FieldKind kind, FieldDefault d) {
  return {name, kind, true, d};
}
// Required reference.
constexpr FieldDef ref(std::string_view name, std::string_view table, OnDestroy onDestroy) {
  // References are identifier fields holding the id as the value itself; the empty braces leave
  // the fallback at kNone, so a required reference has no default.
  return {name, kId, false, {}, table, RefForm::kValue, onDestroy};
}
// Nullable reference.
constexpr FieldDef optRef(std::string_view name, std::string_view table, OnDestroy onDestroy) {
  // Same as ref but nullable; every kSetNull rule in the tables below sits on an optRef field,
  // since clearing a reference to null needs a nullable field.
  return {name, kId, true, {}, table, RefForm::kValue, onDestroy};
}
// A reference to a template version that must belong to the template named by `templateField`.
constexpr FieldDef versionRef(FieldDef field, std::string_view templateField) {
  // Takes the field by value and returns a changed copy, so it can wrap ref or optRef inside a
  // constexpr array initialiser.
  field.versionOfTemplate = templateField;
  return field;
}

// ---- Document tables, own fields in the server's column order. ----

constexpr FieldDef kActionSkips[] = {
    req("occurred_at", kStamp),
    opt("reason", kText),
    ref("action_id", "actions", kDestroy),
};

// parent_action_id points back into this same table with kDestroy, so a subtask is destroyed
// together with its parent task.
constexpr FieldDef kActions[] = {
    req("title", kText),
    opt("notes", kRich),
    def("done", kBool, kFalse),
    opt("completed_at", kStamp),
    def("important", kBool, kFalse),
    def("weekly", kBool, kFalse),
    opt("deadline", kDate),
    opt("time_estimate", kInt),
    opt("priority_number", kInt),
    def("sort_order", kNum, num(0)),
    def("kanban_sort_order", kNum, num(0)),
    optRef("zov_block_id", "zov_blocks", kSetNull),
    optRef("category_id", "categories", kSetNull),
    optRef("kanban_column_id", "kanban_columns", kSetNull),
    optRef("parent_action_id", "actions", kDestroy),
};

constexpr FieldDef kCalendarTrips[] = {
    req("time_zone", kZone),
    req("starts_on", kDate),
    req("ends_on", kDate),
    opt("label", kText),
};

constexpr FieldDef kCalendars[] = {
    req("name", kText),
    req("color", kText),
    req("position", kNum),
    req("visible", kBool),
};

constexpr FieldDef kCategories[] = {
    req("name", kText),
    opt("vision", kRich),
    opt("standard", kRich),
    opt("importance", kInt),
    def("sort_order", kNum, num(0)),
    opt("reviewed_at", kStamp),
};

constexpr FieldDef kCountdowns[] = {
    req("label", kText),
    req("target_date", kDate),
    req("color", kText),
};

// interval_anchor is declared after anchor_date, and that order matters: applyDefaults fills
// fields in order and resolves copyOf against the row as filled so far, so a series created
// without interval_anchor gets the same value as anchor_date.
constexpr FieldDef kEventSeries[] = {
    opt("title", kText),
    req("anchor_date", kDate),
    def("interval_anchor", kDate, copyOf("anchor_date")),
    req("start_time", kTime),
    req("duration_minutes", kInt),
    req("weekdays", kList),
    req("interval_weeks", kInt),
    req("recurrence_end", kText),
    opt("until_date", kDate),
    opt("occurrence_count", kInt),
    opt("notes", kText),
    opt("time_zone", kZone),
    opt("materialized_until", kStamp),
    optRef("zov_block_id", "zov_blocks", kSetNull),
    optRef("goal_id", "goals", kSetNull),
    optRef("category_id", "categories", kSetNull),
    optRef("habit_id", "habits", kSetNull),
    optRef("calendar_id", "calendars", kDestroy),
};

// Destroying the calendar or the series destroys the event, while the other references are only
// cleared to null; occurrence_date pairs with series_id as this table's natural key in kTables.
constexpr FieldDef kEvents[] = {
    req("starts_at", kLocal),
    req("duration_minutes", kInt),
    opt("title", kText),
    opt("notes", kText),
    opt("time_zone", kZone),
    opt("occurrence_date", kDate),
    opt("edited?", kBool),
    optRef("zov_block_id", "zov_blocks", kSetNull),
    optRef("goal_id", "goals", kSetNull),
    optRef("category_id", "categories", kSetNull),
    optRef("habit_id", "habits", kSetNull),
    optRef("calendar_id", "calendars", kDestroy),
    optRef("series_id", "event_series", kDestroy),
};

// type defaults to the text "experiment" and show_in_sidebar to true when a create omits them.
constexpr FieldDef kExperiments[] = {
    req("title", kText),
    opt("description", kText),
    def("sort_order", kNum, num(0)),
    def("type", kText, text("experiment")),
    def("show_in_sidebar", kBool, kTrue),
};

constexpr FieldDef kFrozenDays[] = {
    req("date", kDate),
    req("kind", kText),
    opt("note", kText),
    // No cascade rule covers this list: a destroyed habit stays listed here.
    {"habit_ids", kIdList, false, {}, "habits", RefForm::kEachElement, kKeep},
};

constexpr FieldDef kGlobalIndexPoints[] = {
    req("date", kDate),
    req("value", kNum),
    req("divisor", kNum),
};

// Three fields per line, still in column order reading left to right, then top to bottom.
constexpr FieldDef kGoals[] = {
    req("title", kText),     opt("outcome", kRich),           opt("purpose", kRich),
    opt("strategy", kRich),  opt("target_date", kDate),       def("status", kText, text("active")),
    opt("importance", kInt), def("sort_order", kNum, num(0)), opt("archived_at", kStamp),
};

// missed_on together with habit_id forms this table's exact natural key.
constexpr FieldDef kHabitMisses[] = {
    req("missed_on", kDate),
    opt("reason", kText),
    ref("habit_id", "habits", kDestroy),
};

// description and notes are nullable with an explicit null default, so applyDefaults writes them
// as null rather than leaving them absent, unlike opt fields such as weekly_target.
constexpr FieldDef kHabits[] = {
    req("name", kText),
    optDef("description", kText, kNullDefault),
    optDef("notes", kText, kNullDefault),
    def("measurement", kText, text("boolean")),
    def("schedule", kText, text("daily")),
    opt("weekly_target", kNum),
    opt("required_min", kNum),
    opt("unit", kText),
    def("initial_value", kNum, num(100)),
    def("color", kText, text("#6366f1")),
    def("status", kText, text("active")),
    req("start_date", kDate),
    def("sort_order", kNum, num(0)),
};

// auto_set_deadline_days uses the same explicit-null pattern, while the other auto_set flags
// default to false.
constexpr FieldDef kKanbanColumns[] = {
    req("name", kText),
    req("sort_order", kNum),
    def("is_default", kBool, kFalse),
    def("auto_mark_done", kBool, kFalse),
    optDef("auto_set_deadline_days", kInt, kNullDefault),
    def("auto_set_weekly", kBool, kFalse),
    def("auto_set_important", kBool, kFalse),
};

constexpr FieldDef kLogEntries[] = {req("body", kRich)};

// is_self backs the kTrueOnly natural key in kTables, so at most one person per workspace is
// marked as self.
constexpr FieldDef kPeople[] = {
    req("name", kText),
    opt("notes", kText),
    def("is_self", kBool, kFalse),
    def("sort_order", kNum, num(0)),
};

constexpr FieldDef kPerspectives[] = {
    req("name", kText),      req("icon", kText),
    req("sort_order", kNum), req("show_in_sidebar", kBool),
    req("sort", kText),      req("sort_dir", kText),
    req("group_by", kText),  req("layout", kText),
    req("filters", kObj),
};

constexpr FieldDef kPowerQuestions[] = {
    req("text", kText),
    def("enabled", kBool, kTrue),
    req("sort_order", kNum),
};

constexpr FieldDef kReviewBlockValues[] = {
    req("block_id", kText),
    req("kind", kText),
    req("value", kJson),
    req("revision_id", kText),
    ref("review_id", "review_entries", kDestroy),
};

// Both template references use kKeep, so destroying a template or version leaves reviews still
// naming it; versionRef ties template_version_id to the template named by template_id in the same
// row.
constexpr FieldDef kReviewEntries[] = {
    req("reference_date", kDate),
    req("period_start", kStamp),
    req("period_end_exclusive", kStamp),
    req("time_zone", kZone),
    req("query_bindings", kObj),
    req("status", kText),
    req("started_at", kStamp),
    opt("completed_at", kStamp),
    req("time_spent_seconds", kInt),
    ref("template_id", "review_templates", kKeep),
    versionRef(ref("template_version_id", "review_template_versions", kKeep), "template_id"),
};

// These section states hang off review_entries, while review_sections below hang off the separate
// reviews table.
constexpr FieldDef kReviewSectionStates[] = {
    req("section_id", kText),
    req("status", kText),
    ref("review_id", "review_entries", kDestroy),
};

constexpr FieldDef kReviewSections[] = {
    req("section_key", kText),
    req("status", kText),
    opt("body", kRich),
    ref("review_id", "reviews", kDestroy),
};

// A draft is destroyed with its template, but its base version reference is kept and must name a
// version of that same template.
constexpr FieldDef kReviewTemplateDrafts[] = {
    req("document", kObj),
    req("revision_id", kText),
    ref("template_id", "review_templates", kDestroy),
    versionRef(optRef("base_version_id", "review_template_versions", kKeep), "template_id"),
};

// parent_version_id is a plain identifier rather than a reference, so no cascade rule or version
// check applies to it; schema_version defaults to num(1), which toJson returns as the integer 1.
constexpr FieldDef kReviewTemplateVersions[] = {
    opt("parent_version_id", kId),
    def("schema_version", kInt, num(1)),
    req("document", kObj),
    req("content_hash", kText),
    req("client_published_at", kStamp),
    opt("publication_outcome", kText),
    ref("template_id", "review_templates", kDestroy),
};

// versionRef with "id" checks the published version against this template's own id, since the row
// is the template itself.
constexpr FieldDef kReviewTemplates[] = {
    opt("seed_key", kText),
    versionRef(optRef("published_version_id", "review_template_versions", kKeep), "id"),
    req("head_revision", kText),
    opt("archived_at", kStamp),
};

// Unlike review_entries, this table carries no template references; review_sections point here.
constexpr FieldDef kReviews[] = {
    req("type", kText),          req("status", kText),
    req("week_start", kDate),    req("started_at", kStamp),
    opt("completed_at", kStamp), def("time_spent_seconds", kInt, num(0)),
    opt("leverage", kRich),      opt("theme", kRich),
    opt("correction", kRich),    opt("prior_correction_done", kText),
    opt("breath_seconds", kNum), opt("zov_result", kRich),
    opt("zov_purpose", kRich),
};

// Labelled "Project" in kTables; references to it from actions, event series and events are
// cleared to null when it is destroyed, while join rows naming it are destroyed.
constexpr FieldDef kZovBlocks[] = {
    req("title", kText),
    opt("result", kRich),
    opt("purpose", kRich),
    opt("timeframe", kText),
    opt("due_date", kDate),
    opt("next_review_at", kStamp),
    opt("reviewed_at", kStamp),
    opt("status", kText),
    req("block_type", kText),
    opt("importance", kInt),
    def("sort_order", kNum, num(0)),
    opt("archived_at", kStamp),
};

constexpr FieldDef kScratchpads[] = {req("body", kRich)};

// Apart from the date range and the series, every override field is nullable, and the override is
// destroyed with its series.
constexpr FieldDef kSeriesOverrides[] = {
    req("starts_on", kDate),
    req("ends_on", kDate),
    opt("skip", kBool),
    opt("start_time", kTime),
    opt("duration_minutes", kInt),
    opt("time_zone", kZone),
    opt("move_to", kDate),
    opt("title", kText),
    ref("series_id", "event_series", kDestroy),
};

constexpr FieldDef kTags[] = {
    req("name", kText),
    req("color", kText),
};

// Every field here has a default, so applyDefaults on an empty object yields a complete settings
// row; review_output_bindings is an object whose text values each name a review template and are
// kept as they are when that template goes.
constexpr FieldDef kUserSettings[] = {
    optDef("default_screen", kText, kNullDefault),
    def("show_assignees_always", kBool, kTrue),
    def("show_deadline_always", kBool, kTrue),
    def("show_star_always", kBool, kTrue),
    def("show_tags_always", kBool, kTrue),
    def("show_weekly_always", kBool, kFalse),
    def("show_notes_always", kBool, kFalse),
    def("show_skip_always", kBool, kFalse),
    def("show_time_estimate_always", kBool, kFalse),
    def("show_kanban_deadline", kBool, kTrue),
    def("show_kanban_estimate", kBool, kTrue),
    def("show_kanban_weekly", kBool, kTrue),
    def("show_kanban_skips", kBool, kTrue),
    def("show_kanban_tags", kBool, kFalse),
    def("show_kanban_assignees", kBool, kFalse),
    def("completed_retention_days", kInt, num(30)),
    def("feature_categories", kBool, kTrue),
    def("feature_goals", kBool, kTrue),
    def("feature_habits", kBool, kFalse),
    def("feature_reviews", kBool, kTrue),
    def("feature_experiments", kBool, kFalse),
    def("feature_logbook", kBool, kTrue),
    def("feature_people", kBool, kFalse),
    def("feature_countdowns", kBool, kFalse),
    def("feature_scratchpad", kBool, kFalse),
    def("feature_wiki", kBool, kFalse),
    def("depth_category_purpose", kBool, kFalse),
    def("depth_project_purpose", kBool, kTrue),
    def("depth_project_status", kBool, kFalse),
    def("depth_importance", kBool, kTrue),
    def("depth_time_estimates", kBool, kTrue),
    def("depth_skip_reasons", kBool, kTrue),
    def("depth_review_mode", kBool, kTrue),
    def("onboarding_state", kObj, kEmptyObject),
    def("hidden_perspectives", kList, kEmptyList),
    optDef("changelog_seen_at", kStamp, kNullDefault),
    def("perspective_overrides", kObj, kEmptyObject),
    {"review_output_bindings", kObj, false, kEmptyObject, "review_templates",
     RefForm::kEachTextValue, kKeep},
    optDef("calendar_home_zone", kZone, kNullDefault),
    def("calendar_declined_zones", kList, kEmptyList),
    def("calendar_default_name", kText, text("Personal")),
    def("calendar_default_color", kText, text("slate")),
    def("calendar_default_visible", kBool, kTrue),
    optDef("logo", kText, kNullDefault),
};

constexpr FieldDef kExperimentEvidence[] = {
    req("direction", kText),
    opt("note", kText),
    ref("experiment_id", "experiments", kDestroy),
};

// value accepts a number or typed text; habit_id plus date is the natural key, and kTables marks
// it as identifying the row.
constexpr FieldDef kHabitLogs[] = {
    req("date", kDate),       req("done", kBool),
    opt("value", kNumOrText), opt("required_min_snapshot", kNum),
    opt("note", kText),       ref("habit_id", "habits", kDestroy),
};

// paused_until is nullable; the pause is destroyed with its habit.
constexpr FieldDef kHabitPauses[] = {
    req("paused_from", kDate),
    opt("paused_until", kDate),
    ref("habit_id", "habits", kDestroy),
};

// Derived rows the server fills; no write action of a device destroys them on their own, but
// they go with their habit like the other habit children.
constexpr FieldDef kHabitValuePoints[] = {
    req("date", kDate),
    req("status", kText),
    req("delta", kNum),
    req("value", kNum),
    req("streak", kInt),
    req("miss_streak", kInt),
    ref("habit_id", "habits", kDestroy),
};

// ---- Join tables: first (a) id, then second (b) id. A join row dies with either side. ----

constexpr FieldDef kActionAssignees[] = {ref("action_id", "actions", kDestroy),
                                         ref("person_id", "people", kDestroy)};
// As in every join table, the first entry is joinA and the second joinB; joinKeyFor writes them in
// that order, so action_tags keys read table, then action id, then tag id.
constexpr FieldDef kActionTags[] = {ref("action_id", "actions", kDestroy),
                                    ref("tag_id", "tags", kDestroy)};
constexpr FieldDef kCategoryZovBlocks[] = {ref("category_id", "categories", kDestroy),
                                           ref("zov_block_id", "zov_blocks", kDestroy)};
constexpr FieldDef kExperimentCategories[] = {ref("experiment_id", "experiments", kDestroy),
                                              ref("category_id", "categories", kDestroy)};
constexpr FieldDef kExperimentGoals[] = {ref("experiment_id", "experiments", kDestroy),
                                         ref("goal_id", "goals", kDestroy)};
constexpr FieldDef kGoalCategories[] = {ref("goal_id", "goals", kDestroy),
                                        ref("category_id", "categories", kDestroy)};
constexpr FieldDef kGoalZovBlocks[] = {ref("goal_id", "goals", kDestroy),
                                       ref("zov_block_id", "zov_blocks", kDestroy)};

// ---- Natural keys. ----

constexpr std::string_view kDateKey[] = {"date"};
// All key arrays live at namespace scope, so the NaturalKey spans pointing at them stay valid for
// the program's life.
constexpr std::string_view kNameKey[] = {"name"};
constexpr std::string_view kIsSelfKey[] = {"is_self"};
constexpr std::string_view kHabitDateKey[] = {"habit_id", "date"};
constexpr std::string_view kHabitMissedOnKey[] = {"habit_id", "missed_on"};
constexpr std::string_view kReviewSectionKey[] = {"review_id", "section_key"};
constexpr std::string_view kReviewBlockKey[] = {"review_id", "block_id"};
constexpr std::string_view kReviewSectionIdKey[] = {"review_id", "section_id"};
constexpr std::string_view kSeedKey[] = {"seed_key"};
constexpr std::string_view kOccurrenceKey[] = {"series_id", "occurrence_date"};

// identifies defaults to false; among the exact keys in kTables, only habit_logs and
// review_sections pass true.
constexpr NaturalKey exact(std::span<const std::string_view> fields, bool identifies = false) {
  return {NaturalKeyMode::kExact, fields, identifies};
}
// Compares the name field after folding; used by kanban_columns and tags.
constexpr NaturalKey kFolded{NaturalKeyMode::kFoldedText, kNameKey};

constexpr CommonFields kFull = CommonFields::kFull;
constexpr CommonFields kNoSoftDelete = CommonFields::kNoSoftDelete;

// deviceStamps fills deviceWritesTimestamps; isJoin is always false here, and an omitted key
// leaves the mode at kNone.
constexpr TableDef doc(std::string_view name, std::string_view label,
                       std::span<const FieldDef> fields, NaturalKey key = {},
                       bool deviceStamps = false, CommonFields common = kFull) {
  return {name, label, false, common, fields, key, deviceStamps};
}
// Layered over doc so that only habits sets deviceStampsUpdates, and there together with
// deviceStamps set to true.
constexpr TableDef stampsUpdates(TableDef table) {
  table.deviceStampsUpdates = true;
  return table;
}
// Join rows get CommonFields::kJoin and the default NaturalKey, so no natural key besides their
// ids.
constexpr TableDef join(std::string_view name, std::string_view label,
                        std::span<const FieldDef> fields) {
  return {name, label, true, CommonFields::kJoin, fields};
}

// Order matters: documentTables, joinTables and registryIndex all assume the first
// kDocumentTableCount entries are the document tables.
const TableDef kTables[] = {
    doc("action_skips", "Skipped task", kActionSkips),
    doc("actions", "Task", kActions),
    doc("calendar_trips", "Trip", kCalendarTrips),
    doc("calendars", "Calendar", kCalendars),
    doc("categories", "Category", kCategories),
    doc("countdowns", "Countdown", kCountdowns),
    doc("event_series", "Repeating event", kEventSeries),
    doc("events", "Event", kEvents, exact(kOccurrenceKey)),
    doc("experiments", "Experiment", kExperiments),
    doc("frozen_days", "Day plan", kFrozenDays, exact(kDateKey)),
    doc("global_index_points", "Overall score", kGlobalIndexPoints, exact(kDateKey)),
    doc("goals", "Goal", kGoals),
    doc("habit_misses", "Habit entry", kHabitMisses, exact(kHabitMissedOnKey)),
    stampsUpdates(doc("habits", "Habit", kHabits, {}, true)),
    doc("kanban_columns", "Board column", kKanbanColumns, kFolded),
    doc("log_entries", "Journal entry", kLogEntries, {}, true),
    doc("people", "Person", kPeople, {NaturalKeyMode::kTrueOnly, kIsSelfKey}),
    doc("perspectives", "View", kPerspectives),
    doc("power_questions", "Question", kPowerQuestions, {}, true),
    doc("review_block_values", "Review answer", kReviewBlockValues, exact(kReviewBlockKey), false,
        kNoSoftDelete),
    doc("review_entries", "Review", kReviewEntries),
    doc("review_section_states", "Review section", kReviewSectionStates,
        exact(kReviewSectionIdKey)),
    doc("review_sections", "Review section", kReviewSections, exact(kReviewSectionKey, true)),
    doc("review_template_drafts", "Template draft", kReviewTemplateDrafts, {}, false,
        kNoSoftDelete),
    doc("review_template_versions", "Template version", kReviewTemplateVersions, {}, false,
        CommonFields::kInsertedOnly),
    doc("review_templates", "Review template", kReviewTemplates, exact(kSeedKey), false,
        kNoSoftDelete),
    doc("reviews", "Review", kReviews, {}, true),
    doc("zov_blocks", "Project", kZovBlocks),
    doc("scratchpads", "Note", kScratchpads, {}, true),
    doc("series_overrides", "Event exception", kSeriesOverrides),
    doc("tags", "Tag", kTags, kFolded),
    doc("user_settings", "Preferences", kUserSettings, {NaturalKeyMode::kSingleRow, {}, true}),
    doc("experiment_evidence", "Evidence", kExperimentEvidence, {}, true),
    doc("habit_logs", "Habit entry", kHabitLogs, exact(kHabitDateKey, true)),
    doc("habit_pauses", "Habit pause", kHabitPauses),
    doc("habit_value_points", "Habit value", kHabitValuePoints, exact(kHabitDateKey)),
    join("action_assignees", "Assignment", kActionAssignees),
    join("action_tags", "Task tag", kActionTags),
    join("category_zov_blocks", "Project category", kCategoryZovBlocks),
    join("experiment_categories", "Experiment category", kExperimentCategories),
    join("experiment_goals", "Experiment goal", kExperimentGoals),
    join("goal_categories", "Goal category", kGoalCategories),
    join("goal_zov_blocks", "Project goal", kGoalZovBlocks),
};
// Ties the array length to the header's two counts, so adding or removing a table without updating
// one of them fails to compile.
static_assert(std::size(kTables) == kDocumentTableCount + kJoinTableCount);

// Ordered so that prefixes give the reduced sets: the first four names for kNoSoftDelete and the
// first three for kInsertedOnly.
constexpr std::string_view kFullCommon[] = {
    "id",         "user_id",          "inserted_at", "updated_at", "client_updated_at",
    "deleted_at", "deleted_client_at"};
// The shared names plus workspace_id; these are the fields skipped when two versions of a row are
// compared.
constexpr std::string_view kBookkeeping[] = {"id",          "user_id",          "workspace_id",
                                             "inserted_at", "updated_at",       "client_updated_at",
                                             "deleted_at",  "deleted_client_at"};
constexpr std::string_view kJoinCommon[] = {"user_id"};

// An absent member, a null pointer here, counts as not text.
bool isText(const boost::json::value* v) { return v != nullptr && v->is_string(); }

// Returns nullptr both when the row is not an object and when the key is missing, so callers treat
// a non-object row as lacking every field.
const boost::json::value* member(const boost::json::value& row, std::string_view key) {
  const boost::json::object* object = row.if_object();
  return object == nullptr ? nullptr : object->if_contains(key);
}

}  // namespace

boost::json::value FieldDefault::toJson(const boost::json::object* row) const {
  switch (kind) {
    case Kind::kNone:
    case Kind::kNull:
      return nullptr;
    case Kind::kBoolean:
      return boolean;
    case Kind::kNumber:
      // Whole numbers below 9e15 in magnitude come back as int64 so they serialise without a
      // fraction: num(30) yields 30, while 0.5 stays a double. The bound keeps the cast inside the
      // range where doubles hold every integer exactly, and NaN fails the equality test and stays
      // a double.
      if (std::trunc(number) == number && std::fabs(number) < 9.0e15) {
        return static_cast<std::int64_t>(number);
      }
      return number;
    case Kind::kText:
      return boost::json::string(text);
    case Kind::kEmptyObject:
      return boost::json::object();
    case Kind::kEmptyList:
      return boost::json::array();
    // Reads the field named by text from the given row; a missing row or missing source gives
    // null, and a present source is returned as is, even when it holds null.
    case Kind::kCopyOf:
      if (row == nullptr) return nullptr;
      if (const boost::json::value* source = row->if_contains(text)) return *source;
      return nullptr;
  }
  // Reached only for a value outside the enumerators.
  return nullptr;
}

// Linear scan over the table's own fields only, so shared fields such as id or user_id return
// nullptr here.
const FieldDef* TableDef::field(std::string_view fieldName) const {
  for (const FieldDef& f : fields) {
    if (f.name == fieldName) return &f;
  }
  return nullptr;
}

std::span<const TableDef> tables() { return kTables; }
// first and subspan both split at kDocumentTableCount, which relies on the document tables leading
// kTables.
std::span<const TableDef> documentTables() { return tables().first(kDocumentTableCount); }
std::span<const TableDef> joinTables() { return tables().subspan(kDocumentTableCount); }

const TableDef* findTable(std::string_view name) {
  // Built on first call under the thread-safe static initialisation of function locals; the map is
  // heap-allocated and never deleted, so it stays usable during static destruction, and its
  // string_view keys point at the constant table names.
  static const auto* const index = [] {
    auto* map = new std::unordered_map<std::string_view, const TableDef*>();
    // emplace would keep the first entry for a repeated name; the names in kTables are all
    // distinct.
    for (const TableDef& table : kTables) map->emplace(table.name, &table);
    return map;
  }();
  const auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

const TableDef& tableOrThrow(std::string_view name) {
  const TableDef* table = findTable(name);
  if (table == nullptr) throw std::invalid_argument("unknown table: " + std::string(name));
  return *table;
}

// The result is a pointer difference from the start of kTables, so the precondition matters: the
// actions table gives 1.
std::size_t registryIndex(const TableDef& table) {
  return static_cast<std::size_t>(&table - std::data(kTables));
}

// An unknown name gives false instead of throwing.
bool isJoinTable(std::string_view name) {
  const TableDef* table = findTable(name);
  return table != nullptr && table->isJoin;
}

// The reduced sets are prefixes of kFullCommon, so kNoSoftDelete yields id, user_id, inserted_at,
// updated_at in that order.
std::span<const std::string_view> commonFieldNames(const TableDef& table) {
  switch (table.common) {
    case CommonFields::kFull:
      return kFullCommon;
    case CommonFields::kNoSoftDelete:
      return std::span<const std::string_view>(kFullCommon).first(4);
    case CommonFields::kInsertedOnly:
      return std::span<const std::string_view>(kFullCommon).first(3);
    case CommonFields::kJoin:
      return kJoinCommon;
  }
  // Only for a value outside the enumerators: an empty span.
  return {};
}

bool isBookkeepingField(std::string_view name) {
  return std::find(std::begin(kBookkeeping), std::end(kBookkeeping), name) !=
         std::end(kBookkeeping);
}

// Join rows are keyed by their two ids and document rows by id; any non-text value, including a
// numeric id, yields nullopt.
std::optional<std::string> tryDocumentKey(const TableDef& table, const boost::json::value& row) {
  if (table.isJoin) {
    const boost::json::value* a = member(row, table.joinA().name);
    const boost::json::value* b = member(row, table.joinB().name);
    if (!isText(a) || !isText(b)) return std::nullopt;
    // Example: an action_tags row with action_id a1 and tag_id t9 gives the key action_tags/a1/t9.
    return joinKeyFor(table.name, a->get_string(), b->get_string());
  }
  const boost::json::value* id = member(row, "id");
  if (!isText(id)) return std::nullopt;
  // Example: an actions row with id x gives the key actions/x.
  return documentKeyFor(table.name, id->get_string());
}

std::string documentKey(const TableDef& table, const boost::json::value& row) {
  std::optional<std::string> key = tryDocumentKey(table, row);
  if (!key) {
    throw std::invalid_argument(table.isJoin ? "invalid join identity" : "row has no identity");
  }
  // Moves the string out of the optional rather than copying it.
  return std::move(*key);
}

std::string documentKey(std::string_view table, const boost::json::value& row) {
  return documentKey(tableOrThrow(table), row);
}

// The reserve covers the table name, one slash and the id, so the appends allocate once.
std::string documentKeyFor(std::string_view table, std::string_view id) {
  std::string key;
  key.reserve(table.size() + 1 + id.size());
  key.append(table).append("/").append(id);
  return key;
}

std::string joinKeyFor(std::string_view table, std::string_view a, std::string_view b) {
  std::string key;
  // The +2 accounts for the two slashes.
  key.reserve(table.size() + a.size() + b.size() + 2);
  key.append(table).append("/").append(a).append("/").append(b);
  return key;
}

// An absent or null stamp counts as not deleted; a row that is not an object has neither stamp and
// counts as present.
bool isPresentRow(const boost::json::value& row) {
  for (std::string_view field : {"deleted_at", "deleted_client_at"}) {
    const boost::json::value* v = member(row, field);
    if (v != nullptr && !v->is_null()) return false;
  }
  return true;
}

// Takes the row by value and returns it, so a caller can move a row in and get it back filled.
boost::json::object applyDefaults(const TableDef& table, boost::json::object row) {
  for (const FieldDef& field : table.fields) {
    // A field already present, even as null, keeps its value, and fields whose default is kNone
    // stay absent.
    if (field.fallback.kind == FieldDefault::Kind::kNone || row.contains(field.name)) continue;
    // Passing the row being filled lets copyOf see fields written earlier in this loop, as with
    // interval_anchor after anchor_date.
    boost::json::value value = field.fallback.toJson(&row);
    row.emplace(field.name, std::move(value));
  }
  return row;
}

// Example: intervalAnchor becomes interval_anchor. A leading capital gives a leading underscore,
// and only ASCII A to Z change; every other byte passes through.
std::string camelToSnake(std::string_view name) {
  std::string out;
  // The extra 4 leaves room for a few underscores before the string has to grow.
  out.reserve(name.size() + 4);
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace bw::planner
