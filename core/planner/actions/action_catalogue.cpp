/*
 * Declares, as constant tables, every planner action: its name, table, kind, input fields with
 * their rules, fixed values written alongside, undo rule and extra arguments. Beside it sit tables
 * mapping a table to its undo destroy action, a table to the create used to resend an unsent row,
 * and a list of retired names. Small constexpr builders turn each row of kCatalogue into an
 * ActionDef. catalogue() copies kCatalogue once into a heap vector that is never destroyed and
 * fills the user_settings entries' inputs from the registry. findAction and findActionByWireName
 * index that copy lazily, so the pointers they return stay valid for the rest of the program,
 * while inputFieldDef resolves each input to a FieldDef.
 */
#include "core/planner/actions/action_catalogue.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "core/planner/actions/names.h"

namespace bw::planner {
namespace {

// ---- Short forms for the lists below. ----

constexpr InputField must(std::string_view column) { return {column, InputRule::kRequired}; }
// Like must above, these short forms pair a column with one InputRule and give no FieldDef, so
// inputFieldDef looks the column up in the action's own table.
constexpr InputField ifSet(std::string_view column) { return {column, InputRule::kWhenSet}; }
constexpr InputField ifTrue(std::string_view column) { return {column, InputRule::kWhenTrue}; }
constexpr InputField present(std::string_view column) { return {column, InputRule::kPresent}; }
constexpr InputField any(std::string_view column) { return {column, InputRule::kAny}; }
// A field defined outside the action's table; `toRow` says whether the generic effects store it.
constexpr InputField outside(std::string_view column, InputRule rule, const FieldDef& def,
                             bool toRow) {
  // def points at one of the constexpr FieldDefs below, which have static storage, so the pointer
  // kept in the catalogue stays valid for the whole run.
  return {column, rule, &def, toRow};
}

using Src = FixedField::Source;
// The source of each fixed value: kNow, kNull, or kText with its text as the third member; kZero,
// kNewRevision and kArg are spelled out in full where they are used below.
constexpr FixedField setNow(std::string_view column) { return {column, Src::kNow}; }
constexpr FixedField setNull(std::string_view column) { return {column, Src::kNull}; }
constexpr FixedField setText(std::string_view column, std::string_view text) {
  return {column, Src::kText, text};
}

// ---- Definitions of inputs that are not columns of the action's table. ----

constexpr FieldDef kExpectedRevision{"expected_revision", FieldKind::kText};
// Each FieldDef pairs a name with a FieldKind for an input whose definition does not come from the
// action's table; the third member is set on kTagIdOrNull, kRequiredMinText and kParentVersionId
// only.
constexpr FieldDef kVersionId{"version_id", FieldKind::kIdentifier};
constexpr FieldDef kTagIdOrNull{"tag_id", FieldKind::kIdentifier, true};
constexpr FieldDef kSource{"source", FieldKind::kText};
constexpr FieldDef kLocalRevision{"local_revision", FieldKind::kText};
// Habit numbers travel as the text the user typed.
constexpr FieldDef kInitialValueText{"initial_value", FieldKind::kNumberOrText};
// These two defs back both the create's kTypedText entries and the update's outside entries, so
// create and update check initial_value and required_min the same way.
constexpr FieldDef kRequiredMinText{"required_min", FieldKind::kNumberOrText, true};
// The version fields of a publish, checked as the version row's columns.
constexpr FieldDef kParentVersionId{"parent_version_id", FieldKind::kIdentifier, true};
// kPublish lists each of these, with kVersionId and kExpectedRevision, as a required outside input
// with toRow false, so the generic effects store none of them on a row.
constexpr FieldDef kSchemaVersion{"schema_version", FieldKind::kInteger};
constexpr FieldDef kDocument{"document", FieldKind::kObject};
constexpr FieldDef kContentHash{"content_hash", FieldKind::kText};
constexpr FieldDef kClientPublishedAt{"client_published_at", FieldKind::kTimestamp};

// ---- Input lists. ----

constexpr InputField kCreateAction[] = {
    must("title"),
    must("sort_order"),
    ifSet("priority_number"),
    ifSet("zov_block_id"),
    ifSet("category_id"),
    ifSet("parent_action_id"),
    ifSet("kanban_column_id"),
    ifSet("kanban_sort_order"),
    ifTrue("important"),
    ifTrue("weekly"),
    ifTrue("done"),
    ifSet("deadline"),
    any("notes"),
    any("time_estimate"),
};
// Every column uses kAny, where the create requires title and sort_order; the fourteen columns
// match kCreateAction's and kResendActions'.
constexpr InputField kUpdateAction[] = {
    any("title"),
    any("notes"),
    any("done"),
    any("important"),
    any("weekly"),
    any("deadline"),
    any("time_estimate"),
    any("priority_number"),
    any("sort_order"),
    any("kanban_sort_order"),
    any("zov_block_id"),
    any("category_id"),
    any("kanban_column_id"),
    any("parent_action_id"),
};
// A skip's action_id and occurred_at are given only at creation; afterwards the update list holds
// just reason, and requires it.
constexpr InputField kCreateActionSkip[] = {must("action_id"), must("occurred_at"), any("reason")};
constexpr InputField kUpdateActionSkip[] = {must("reason")};
// tag_id is required but uses kTagIdOrNull with toRow false, so the generic effects do not store
// it on the actions row; kCatalogue gives this list kind kCapturePlanned and Placement::kArgs.
constexpr InputField kCapturePlanned[] = {
    must("title"),
    must("deadline"),
    must("weekly"),
    outside("tag_id", InputRule::kRequired, kTagIdOrNull, false),
};

constexpr InputField kCreateZovBlock[] = {
    must("title"),   must("block_type"), ifSet("result"),   ifSet("purpose"),  any("timeframe"),
    any("due_date"), any("status"),      any("importance"), any("sort_order"),
};
// Updates add reviewed_at, which neither the create nor kResendZovBlocks carries; the category
// lists below do the same.
constexpr InputField kUpdateZovBlock[] = {
    any("title"),  any("result"),     any("purpose"),    any("timeframe"),  any("due_date"),
    any("status"), any("block_type"), any("importance"), any("sort_order"), any("reviewed_at"),
};
constexpr InputField kCreateGoal[] = {
    must("title"),      ifSet("outcome"), any("purpose"),    any("strategy"),
    any("target_date"), any("status"),    any("importance"), any("sort_order"),
};
constexpr InputField kUpdateGoal[] = {
    any("title"),       any("outcome"), any("purpose"),    any("strategy"),
    any("target_date"), any("status"),  any("importance"), any("sort_order"),
};
constexpr InputField kCreateCategory[] = {must("name"), any("vision"), any("standard"),
                                          any("importance"), any("sort_order")};
constexpr InputField kUpdateCategory[] = {any("name"),       any("vision"),     any("standard"),
                                          any("importance"), any("sort_order"), any("reviewed_at")};
constexpr InputField kCreatePerson[] = {must("name"), any("notes"), any("is_self"),
                                        any("sort_order")};
constexpr InputField kUpdatePerson[] = {any("name"), any("notes"), any("is_self"),
                                        any("sort_order")};
constexpr InputField kCreateTag[] = {must("name"), must("color")};
constexpr InputField kUpdateTag[] = {any("name"), any("color")};

constexpr InputField kCreateExperiment[] = {must("title"), ifSet("description"), any("sort_order"),
                                            any("type"), any("show_in_sidebar")};
constexpr InputField kUpdateExperiment[] = {any("title"), any("description"), any("type"),
                                            any("show_in_sidebar"), any("sort_order")};
constexpr InputField kCreateEvidence[] = {must("direction"), must("experiment_id"), ifSet("note")};
// After creation only note is in the list, so direction and experiment_id cannot be changed
// through updateEvidence.
constexpr InputField kUpdateEvidence[] = {must("note")};

constexpr InputField kCreateKanbanColumn[] = {
    must("name"),
    must("sort_order"),
    any("is_default"),
    any("auto_mark_done"),
    any("auto_set_deadline_days"),
    any("auto_set_weekly"),
    any("auto_set_important"),
};
constexpr InputField kUpdateKanbanColumn[] = {
    any("name"),
    any("sort_order"),
    any("is_default"),
    any("auto_mark_done"),
    any("auto_set_deadline_days"),
    any("auto_set_weekly"),
    any("auto_set_important"),
};
// Every perspective field is required on create, while each is optional on update.
constexpr InputField kCreatePerspective[] = {
    must("name"),     must("icon"),     must("sort_order"), must("show_in_sidebar"), must("sort"),
    must("sort_dir"), must("group_by"), must("layout"),     must("filters"),
};
constexpr InputField kUpdatePerspective[] = {
    any("name"),     any("icon"),     any("sort_order"), any("show_in_sidebar"), any("sort"),
    any("sort_dir"), any("group_by"), any("layout"),     any("filters"),
};
constexpr InputField kCreatePowerQuestion[] = {must("text"), must("sort_order"), any("enabled")};
constexpr InputField kUpdatePowerQuestion[] = {any("text"), any("enabled"), any("sort_order")};
// Shared by the log-entry and scratchpad creates and updates, so an update must also carry body.
constexpr InputField kBody[] = {must("body")};
// A countdown's three fields travel together, on update too.
constexpr InputField kCountdown[] = {must("label"), must("target_date"), must("color")};

// initial_value and required_min are written in full: they take kTypedText with their definition
// from kInitialValueText and kRequiredMinText instead of the habits table, and toRow true so the
// generic effects still store them; the fifth member is a per-field text.
constexpr InputField kCreateHabit[] = {
    must("name"),
    must("measurement"),
    must("schedule"),
    must("color"),
    {"initial_value", InputRule::kTypedText, &kInitialValueText, true, "100"},
    must("start_date"),
    ifSet("weekly_target"),
    {"required_min", InputRule::kTypedText, &kRequiredMinText, true, ""},
    ifSet("unit"),
    any("description"),
    any("notes"),
    any("status"),
    any("sort_order"),
};
// The two habit numbers come in through outside with kAny, reusing the create's defs, and toRow
// true so an update writes them to the row.
constexpr InputField kUpdateHabit[] = {
    any("name"),
    any("description"),
    any("notes"),
    any("measurement"),
    any("schedule"),
    any("weekly_target"),
    outside("required_min", InputRule::kAny, kRequiredMinText, true),
    any("unit"),
    outside("initial_value", InputRule::kAny, kInitialValueText, true),
    any("color"),
    any("status"),
    any("start_date"),
    any("sort_order"),
};
constexpr InputField kCaptureHabitLog[] = {must("habit_id"), must("date"), ifSet("done"),
                                           ifSet("value"), ifSet("note")};
constexpr InputField kCreateHabitMiss[] = {must("habit_id"), must("missed_on"), ifSet("reason")};
// Spelled out in full to set the sixth member, which the short forms leave at its default; reason
// is the only field an update takes.
constexpr InputField kUpdateHabitMiss[] = {
    {"reason", InputRule::kRequired, nullptr, true, {}, true}};
constexpr InputField kCreateFrozenDay[] = {must("date"), must("kind"), must("habit_ids"),
                                           ifSet("note")};
constexpr InputField kUpdateFrozenDay[] = {any("kind"), any("note"), any("habit_ids")};

// ---- Calendar lists: the fields present on the row travel with the row's values. ----

constexpr InputField kCreateEvent[] = {
    present("title"),
    present("starts_at"),
    present("duration_minutes"),
    present("zov_block_id"),
    present("goal_id"),
    present("category_id"),
    present("habit_id"),
    present("calendar_id"),
    present("notes"),
    present("time_zone"),
    outside("source", InputRule::kAny, kSource, false),
};
// Calendar updates list the create's columns except source, which the create takes only as an
// outside input with toRow false.
constexpr InputField kUpdateEvent[] = {
    present("title"),        present("starts_at"),   present("duration_minutes"),
    present("zov_block_id"), present("goal_id"),     present("category_id"),
    present("habit_id"),     present("calendar_id"), present("notes"),
    present("time_zone"),
};
constexpr InputField kCreateEventSeries[] = {
    present("title"),
    present("anchor_date"),
    present("interval_anchor"),
    present("start_time"),
    present("duration_minutes"),
    present("weekdays"),
    present("interval_weeks"),
    present("recurrence_end"),
    present("until_date"),
    present("occurrence_count"),
    present("zov_block_id"),
    present("goal_id"),
    present("category_id"),
    present("habit_id"),
    present("calendar_id"),
    present("notes"),
    present("time_zone"),
    outside("source", InputRule::kAny, kSource, false),
};
constexpr InputField kUpdateEventSeries[] = {
    present("title"),
    present("anchor_date"),
    present("interval_anchor"),
    present("start_time"),
    present("duration_minutes"),
    present("weekdays"),
    present("interval_weeks"),
    present("recurrence_end"),
    present("until_date"),
    present("occurrence_count"),
    present("zov_block_id"),
    present("goal_id"),
    present("category_id"),
    present("habit_id"),
    present("calendar_id"),
    present("notes"),
    present("time_zone"),
};
// series_id is taken on create only; kUpdateSeriesOverride leaves it out.
constexpr InputField kCreateSeriesOverride[] = {
    present("series_id"), present("starts_on"),  present("ends_on"),
    present("skip"),      present("start_time"), present("duration_minutes"),
    present("time_zone"), present("move_to"),    present("title"),
};
// An override never moves to another series.
constexpr InputField kUpdateSeriesOverride[] = {
    present("starts_on"),        present("ends_on"),   present("skip"),    present("start_time"),
    present("duration_minutes"), present("time_zone"), present("move_to"), present("title"),
};
// One list serves both create and update for calendars, as kCalendarTrip does for trips.
constexpr InputField kCalendar[] = {present("name"), present("color"), present("position"),
                                    present("visible")};
constexpr InputField kCalendarTrip[] = {present("time_zone"), present("starts_on"),
                                        present("ends_on"), present("label")};

// ---- Reviews (first generation) and review templates. ----

constexpr InputField kCreateReview[] = {must("type"), must("week_start")};
// Every review column may be sent here, including the status and timing columns that kStart,
// kComplete and kReopen also write.
constexpr InputField kUpdateReview[] = {
    any("type"),           any("status"),
    any("week_start"),     any("started_at"),
    any("completed_at"),   any("time_spent_seconds"),
    any("leverage"),       any("theme"),
    any("correction"),     any("prior_correction_done"),
    any("breath_seconds"), any("zov_result"),
    any("zov_purpose"),
};
// review_id and section_key are also the upsert's natural key kReviewSectionKey, so both are
// required.
constexpr InputField kSaveReviewSection[] = {must("review_id"), must("section_key"),
                                             ifSet("status"), ifSet("body")};
constexpr InputField kCreateReviewTemplate[] = {must("seed_key"), must("head_revision")};
// Every input is an outside field with toRow false, so the generic effects store nothing from a
// publish; the kCatalogue entry gives it kind kPublish.
constexpr InputField kPublish[] = {
    outside("version_id", InputRule::kRequired, kVersionId, false),
    outside("parent_version_id", InputRule::kRequired, kParentVersionId, false),
    outside("schema_version", InputRule::kRequired, kSchemaVersion, false),
    outside("document", InputRule::kRequired, kDocument, false),
    outside("content_hash", InputRule::kRequired, kContentHash, false),
    outside("client_published_at", InputRule::kRequired, kClientPublishedAt, false),
    outside("expected_revision", InputRule::kRequired, kExpectedRevision, false),
};
// revision_id is sent by the caller here, while saveReviewTemplateDraft has kNewRevision write it.
constexpr InputField kCreateDraft[] = {must("template_id"), must("base_version_id"),
                                       must("document"), must("revision_id")};
// expected_revision is required but has toRow false, so it is never stored on the draft row; only
// document is.
constexpr InputField kSaveDraft[] = {
    must("document"),
    outside("expected_revision", InputRule::kRequired, kExpectedRevision, false),
};
constexpr InputField kStartReviewEntry[] = {
    must("template_id"),    must("template_version_id"),  must("reference_date"),
    must("period_start"),   must("period_end_exclusive"), must("time_zone"),
    must("query_bindings"),
};
constexpr InputField kStatus[] = {must("status")};
// Extra arguments of setReviewSectionState, placed as input; review_id and section_id also form
// its natural key kReviewSectionId.
constexpr InputField kSectionStateArgs[] = {must("review_id"), must("section_id")};
constexpr InputField kCreateBlockValue[] = {must("review_id"), must("block_id"), must("kind"),
                                            must("value")};
// The extra argument of createReviewBlockValue; kLocalRevisionSet copies the argument named
// localRevision into revision_id.
constexpr InputField kBlockValueArgs[] = {
    outside("local_revision", InputRule::kRequired, kLocalRevision, false)};
constexpr InputField kAnswerBlockValue[] = {
    must("value"),
    outside("expected_revision", InputRule::kRequired, kExpectedRevision, false),
};

// Every settings field may be sent; filled from the registry on first use.
std::span<const InputField> userSettingsInput() {
  // Built on first call under the language's thread-safe static initialization; if tableOrThrow
  // throws, the static is left uninitialized and the next call tries again. The vector is never
  // destroyed, so the returned span stays valid, and each settings column gets kAny.
  static const auto* const fields = [] {
    auto* list = new std::vector<InputField>();
    for (const FieldDef& field : tableOrThrow("user_settings").fields) {
      list->push_back(any(field.name));
    }
    return list;
  }();
  return *fields;
}

// ---- Fixed values. ----

constexpr FixedField kArchive[] = {setNow("archived_at")};
// Each fixed list here has a partner that sets the same columns back: archive and unarchive, pause
// and resume, complete and reopen; each toggle names its partner as the opposite.
constexpr FixedField kUnarchive[] = {setNull("archived_at")};
constexpr FixedField kPause[] = {setText("status", "paused")};
constexpr FixedField kResume[] = {setText("status", "active")};
constexpr FixedField kComplete[] = {setText("status", "completed"), setNow("completed_at")};
constexpr FixedField kReopen[] = {setText("status", "in_progress"), setNull("completed_at")};
// The starting state of a review or review entry: status in_progress, started_at now, completed_at
// cleared and time_spent_seconds zero; createReview and startReviewEntry write it as their fixed
// values.
constexpr FixedField kStart[] = {setText("status", "in_progress"),
                                 setNow("started_at"),
                                 setNull("completed_at"),
                                 {"time_spent_seconds", Src::kZero}};
// Spelled out in full to set the fourth member, which the short forms leave at its default;
// saveReviewSection writes it with its upsert.
constexpr FixedField kNewSection[] = {{"status", Src::kText, "not_started", true}};
// saveReviewTemplateDraft and answerReviewBlockValue write a fresh revision_id with each save.
constexpr FixedField kNewRevision[] = {{"revision_id", Src::kNewRevision}};
// Takes revision_id from the argument named localRevision; createReviewBlockValue pairs it with
// kBlockValueArgs.
constexpr FixedField kLocalRevisionSet[] = {{"revision_id", Src::kArg, "localRevision"}};

// ---- Natural keys of the upserts. ----

constexpr std::string_view kHabitDate[] = {"habit_id", "date"};
// Natural keys name the columns that pick the one row an upsert creates or fills, such as one
// habit log per habit and date.
constexpr std::string_view kReviewSectionKey[] = {"review_id", "section_key"};
// setReviewSectionState keys its review_section_states rows by section_id, not section_key.
constexpr std::string_view kReviewSectionId[] = {"review_id", "section_id"};

// ---- Builders for the entries. ----

constexpr ActionDef create(std::string_view name, std::string_view table,
                           std::span<const InputField> input, std::span<const FixedField> sets = {},
                           UndoRule undo = UndoRule::kDestroy) {
  // Creates default to kDestroy, which the destroy named for the table in kUndoDestroy takes back;
  // kStoreDirect entries pass kNone instead.
  return {name, table, ActionKind::kCreate, input, sets, undo};
}
constexpr ActionDef update(std::string_view name, std::string_view table,
                           std::span<const InputField> input, std::span<const FixedField> sets = {},
                           UndoRule undo = UndoRule::kOldValues) {
  // Updates default to kOldValues; only saveReviewTemplateDraft and answerReviewBlockValue pass
  // kStoreDirect instead.
  return {name, table, ActionKind::kUpdate, input, sets, undo};
}
constexpr ActionDef destroy(std::string_view name, std::string_view table,
                            UndoRule undo = UndoRule::kRestore) {
  // A destroy takes no input and no fixed values and defaults to kRestore; placement is set after
  // construction because the initializer list stops before it.
  ActionDef def{name, table, ActionKind::kDestroy, {}, {}, undo};
  def.placement = Placement::kNone;
  return def;
}
// An empty-input action setting fixed values, taken back by its partner.
constexpr ActionDef toggle(std::string_view name, std::string_view table,
                           std::span<const FixedField> sets, std::string_view opposite,
                           bool undoable = true) {
  // undoable false gives UndoRule::kNone yet still records the opposite name; the two
  // review-template toggles and the two review-entry toggles pass it.
  return {name,    table, ActionKind::kUpdate,
          {},      sets,  undoable ? UndoRule::kOpposite : UndoRule::kNone,
          opposite};
}
constexpr ActionDef link(std::string_view name, std::string_view opposite, std::string_view table,
                         std::string_view addressed, std::string_view other,
                         std::span<const InputField> input, bool add, bool issued = true) {
  // add picks kLink or kUnlink, and both undo by the opposite entry. addressed names the column of
  // the row the call is about, and other names the column whose id comes in through input.
  ActionDef def{name,    table, add ? ActionKind::kLink : ActionKind::kUnlink,
                input,   {},    UndoRule::kOpposite,
                opposite};
  def.addressedField = addressed;
  def.otherField = other;
  // issued is false only for addCategoryToGoal and removeCategoryFromGoal, which reach
  // goal_categories from the goal side while the addGoalToCategory pair reaches the same rows from
  // the category side.
  def.issuedByPlanner = issued;
  return def;
}
constexpr ActionDef upsert(std::string_view name, std::string_view table,
                           std::span<const InputField> input, std::span<const std::string_view> key,
                           std::span<const FixedField> sets, UndoRule undo) {
  // key holds the natural-key columns; every upsert in kCatalogue passes its fixed values and undo
  // rule explicitly.
  ActionDef def{name, table, ActionKind::kUpsert, input, sets, undo};
  def.key = key;
  return def;
}
constexpr ActionDef withArgs(ActionDef def, Placement placement,
                             std::span<const InputField> extra = {}) {
  // Replaces placement and extraArgs on a finished def; leaving extra empty clears extraArgs.
  def.placement = placement;
  def.extraArgs = extra;
  return def;
}

// The other id of each link, as a required input.
constexpr InputField kTagId[] = {must("tag_id")};
constexpr InputField kPersonId[] = {must("person_id")};
constexpr InputField kGoalId[] = {must("goal_id")};
constexpr InputField kCategoryId[] = {must("category_id")};

// Review templates, entries, answers and section states are written straight through the
// document store, outside the undo log: their actions have no undo.
constexpr UndoRule kStoreDirect = UndoRule::kNone;

// Each entry is found by name through findAction, whose index keeps the first entry for a name, so
// names must stay distinct. Toggle and link entries refer to their partner by name, so renaming
// one means renaming it in its partner too. capturePlannedAction and publishReviewTemplate are
// written as raw initializers because no builder makes their kinds. The two user_settings entries
// are given an empty input here, which catalogue() replaces with userSettingsInput().
const ActionDef kCatalogue[] = {
    create("createAction", "actions", kCreateAction),
    update("updateAction", "actions", kUpdateAction),
    destroy("destroyAction", "actions"),
    create("createActionSkip", "action_skips", kCreateActionSkip),
    update("updateActionSkip", "action_skips", kUpdateActionSkip),
    destroy("destroyActionSkip", "action_skips"),
    withArgs({"capturePlannedAction",
              "actions",
              ActionKind::kCapturePlanned,
              kCapturePlanned,
              {},
              UndoRule::kDestroy},
             Placement::kArgs),

    create("createZovBlock", "zov_blocks", kCreateZovBlock),
    update("updateZovBlock", "zov_blocks", kUpdateZovBlock),
    toggle("archiveZovBlock", "zov_blocks", kArchive, "unarchiveZovBlock"),
    toggle("unarchiveZovBlock", "zov_blocks", kUnarchive, "archiveZovBlock"),
    destroy("destroyZovBlock", "zov_blocks"),

    create("createGoal", "goals", kCreateGoal),
    update("updateGoal", "goals", kUpdateGoal),
    toggle("archiveGoal", "goals", kArchive, "unarchiveGoal"),
    toggle("unarchiveGoal", "goals", kUnarchive, "archiveGoal"),
    destroy("destroyGoal", "goals"),

    create("createCategory", "categories", kCreateCategory),
    update("updateCategory", "categories", kUpdateCategory),
    destroy("destroyCategory", "categories"),

    create("createPerson", "people", kCreatePerson),
    update("updatePerson", "people", kUpdatePerson),
    destroy("destroyPerson", "people"),

    create("createTag", "tags", kCreateTag),
    update("updateTag", "tags", kUpdateTag),
    destroy("destroyTag", "tags"),

    link("addTagToAction", "removeTagFromAction", "action_tags", "action_id", "tag_id", kTagId,
         true),
    link("removeTagFromAction", "addTagToAction", "action_tags", "action_id", "tag_id", kTagId,
         false),
    link("addAssigneeToAction", "removeAssigneeFromAction", "action_assignees", "action_id",
         "person_id", kPersonId, true),
    link("removeAssigneeFromAction", "addAssigneeToAction", "action_assignees", "action_id",
         "person_id", kPersonId, false),
    link("addGoalToCategory", "removeGoalFromCategory", "goal_categories", "category_id", "goal_id",
         kGoalId, true),
    link("removeGoalFromCategory", "addGoalToCategory", "goal_categories", "category_id", "goal_id",
         kGoalId, false),
    link("addCategoryToGoal", "removeCategoryFromGoal", "goal_categories", "goal_id", "category_id",
         kCategoryId, true, false),
    link("removeCategoryFromGoal", "addCategoryToGoal", "goal_categories", "goal_id", "category_id",
         kCategoryId, false, false),
    link("addCategoryToZovBlock", "removeCategoryFromZovBlock", "category_zov_blocks",
         "zov_block_id", "category_id", kCategoryId, true),
    link("removeCategoryFromZovBlock", "addCategoryToZovBlock", "category_zov_blocks",
         "zov_block_id", "category_id", kCategoryId, false),
    link("addGoalToZovBlock", "removeGoalFromZovBlock", "goal_zov_blocks", "zov_block_id",
         "goal_id", kGoalId, true),
    link("removeGoalFromZovBlock", "addGoalToZovBlock", "goal_zov_blocks", "zov_block_id",
         "goal_id", kGoalId, false),

    create("createExperiment", "experiments", kCreateExperiment),
    update("updateExperiment", "experiments", kUpdateExperiment),
    destroy("destroyExperiment", "experiments"),
    link("addCategoryToExperiment", "removeCategoryFromExperiment", "experiment_categories",
         "experiment_id", "category_id", kCategoryId, true),
    link("removeCategoryFromExperiment", "addCategoryToExperiment", "experiment_categories",
         "experiment_id", "category_id", kCategoryId, false),
    link("addGoalToExperiment", "removeGoalFromExperiment", "experiment_goals", "experiment_id",
         "goal_id", kGoalId, true),
    link("removeGoalFromExperiment", "addGoalToExperiment", "experiment_goals", "experiment_id",
         "goal_id", kGoalId, false),
    create("createEvidence", "experiment_evidence", kCreateEvidence),
    update("updateEvidence", "experiment_evidence", kUpdateEvidence),
    destroy("destroyEvidence", "experiment_evidence"),

    create("createKanbanColumn", "kanban_columns", kCreateKanbanColumn),
    update("updateKanbanColumn", "kanban_columns", kUpdateKanbanColumn),
    destroy("destroyKanbanColumn", "kanban_columns"),
    create("createPerspective", "perspectives", kCreatePerspective),
    update("updatePerspective", "perspectives", kUpdatePerspective),
    destroy("destroyPerspective", "perspectives"),
    create("createPowerQuestion", "power_questions", kCreatePowerQuestion),
    update("updatePowerQuestion", "power_questions", kUpdatePowerQuestion),
    destroy("destroyPowerQuestion", "power_questions"),

    create("createLogEntry", "log_entries", kBody),
    update("updateLogEntry", "log_entries", kBody),
    destroy("destroyLogEntry", "log_entries"),
    create("createScratchpad", "scratchpads", kBody),
    update("updateScratchpad", "scratchpads", kBody),
    create("createCountdown", "countdowns", kCountdown),
    update("updateCountdown", "countdowns", kCountdown),
    destroy("destroyCountdown", "countdowns"),

    create("createHabit", "habits", kCreateHabit),
    update("updateHabit", "habits", kUpdateHabit),
    toggle("pauseHabit", "habits", kPause, "resumeHabit"),
    toggle("resumeHabit", "habits", kResume, "pauseHabit"),
    destroy("destroyHabit", "habits"),
    upsert("captureHabitLog", "habit_logs", kCaptureHabitLog, kHabitDate, {}, UndoRule::kDestroy),
    destroy("destroyHabitLog", "habit_logs"),
    create("createHabitMiss", "habit_misses", kCreateHabitMiss),
    update("updateHabitMiss", "habit_misses", kUpdateHabitMiss),
    destroy("destroyHabitMiss", "habit_misses"),
    create("createFrozenDay", "frozen_days", kCreateFrozenDay),
    update("updateFrozenDay", "frozen_days", kUpdateFrozenDay),
    destroy("destroyFrozenDay", "frozen_days"),

    create("createEvent", "events", kCreateEvent),
    update("updateEvent", "events", kUpdateEvent),
    create("createEventSeries", "event_series", kCreateEventSeries),
    update("updateEventSeries", "event_series", kUpdateEventSeries),
    create("createSeriesOverride", "series_overrides", kCreateSeriesOverride),
    update("updateSeriesOverride", "series_overrides", kUpdateSeriesOverride),
    create("createCalendar", "calendars", kCalendar),
    update("updateCalendar", "calendars", kCalendar),
    create("createCalendarTrip", "calendar_trips", kCalendarTrip),
    update("updateCalendarTrip", "calendar_trips", kCalendarTrip),
    destroy("destroyEvent", "events"),
    destroy("destroyEventSeries", "event_series"),
    destroy("destroySeriesOverride", "series_overrides"),
    destroy("destroyCalendar", "calendars"),
    destroy("destroyCalendarTrip", "calendar_trips"),

    create("createReview", "reviews", kCreateReview, kStart),
    update("updateReview", "reviews", kUpdateReview),
    upsert("saveReviewSection", "review_sections", kSaveReviewSection, kReviewSectionKey,
           kNewSection, UndoRule::kDestroy),
    toggle("completeReview", "reviews", kComplete, "reopenReview"),
    toggle("reopenReview", "reviews", kReopen, "completeReview"),
    destroy("destroyReview", "reviews"),

    create("createReviewTemplate", "review_templates", kCreateReviewTemplate, {}, kStoreDirect),
    toggle("archiveReviewTemplate", "review_templates", kArchive, "restoreReviewTemplate", false),
    toggle("restoreReviewTemplate", "review_templates", kUnarchive, "archiveReviewTemplate", false),
    {"publishReviewTemplate", "review_templates", ActionKind::kPublish, kPublish, {}, kStoreDirect},
    withArgs(create("createReviewTemplateDraft", "review_template_drafts", kCreateDraft, {},
                    kStoreDirect),
             Placement::kArgs),
    update("saveReviewTemplateDraft", "review_template_drafts", kSaveDraft, kNewRevision,
           kStoreDirect),
    create("startReviewEntry", "review_entries", kStartReviewEntry, kStart, kStoreDirect),
    toggle("finishReviewEntry", "review_entries", kComplete, "reopenReviewEntry", false),
    toggle("reopenReviewEntry", "review_entries", kReopen, "finishReviewEntry", false),
    withArgs(upsert("setReviewSectionState", "review_section_states", kStatus, kReviewSectionId, {},
                    kStoreDirect),
             Placement::kInput, kSectionStateArgs),
    withArgs(create("createReviewBlockValue", "review_block_values", kCreateBlockValue,
                    kLocalRevisionSet, kStoreDirect),
             Placement::kInput, kBlockValueArgs),
    update("answerReviewBlockValue", "review_block_values", kAnswerBlockValue, kNewRevision,
           kStoreDirect),

    update("updateUserSettings", "user_settings", {}),
    // Creates the settings row, or fills it in when this device already holds one; not undone.
    upsert("upsertUserSettings", "user_settings", {}, {}, {}, UndoRule::kNone),
};

// The undo log's destroy action for each table whose creates can be undone.
constexpr std::pair<std::string_view, std::string_view> kUndoDestroy[] = {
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

// ---- Re-sending a row the server never received, as its table's create. ----

constexpr std::string_view kResendActions[] = {"title",
                                               "notes",
                                               "done",
                                               "important",
                                               "weekly",
                                               "deadline",
                                               "time_estimate",
                                               "priority_number",
                                               "sort_order",
                                               "kanban_sort_order",
                                               "zov_block_id",
                                               "category_id",
                                               "kanban_column_id",
                                               "parent_action_id"};
// Each resend list holds the same columns as the row-stored inputs of the action kResend pairs it
// with; outside inputs with toRow false are left out.
constexpr std::string_view kResendZovBlocks[] = {"title",      "result",     "purpose",
                                                 "timeframe",  "due_date",   "status",
                                                 "block_type", "importance", "sort_order"};
constexpr std::string_view kResendGoals[] = {"title",       "outcome", "purpose",    "strategy",
                                             "target_date", "status",  "importance", "sort_order"};
constexpr std::string_view kResendCategories[] = {"name", "vision", "standard", "importance",
                                                  "sort_order"};
constexpr std::string_view kResendPeople[] = {"name", "notes", "is_self", "sort_order"};
constexpr std::string_view kResendTags[] = {"name", "color"};
constexpr std::string_view kResendCountdowns[] = {"label", "target_date", "color"};
constexpr std::string_view kResendBody[] = {"body"};
constexpr std::string_view kResendExperiments[] = {"title", "description", "sort_order", "type",
                                                   "show_in_sidebar"};
constexpr std::string_view kResendEvidence[] = {"direction", "note", "experiment_id"};
constexpr std::string_view kResendReviews[] = {"type", "week_start"};
// review_sections, like habit_logs below, is resent through its upsert, saveReviewSection, not
// through a create.
constexpr std::string_view kResendReviewSections[] = {"review_id", "section_key", "status", "body"};
constexpr std::string_view kResendPowerQuestions[] = {"text", "enabled", "sort_order"};
constexpr std::string_view kResendPerspectives[] = {
    "name",     "icon",     "sort_order", "show_in_sidebar", "sort",
    "sort_dir", "group_by", "layout",     "filters"};
constexpr std::string_view kResendKanbanColumns[] = {"name",
                                                     "sort_order",
                                                     "is_default",
                                                     "auto_mark_done",
                                                     "auto_set_deadline_days",
                                                     "auto_set_weekly",
                                                     "auto_set_important"};
constexpr std::string_view kResendActionSkips[] = {"action_id", "occurred_at", "reason"};
// required_min and initial_value are resent as stored columns, though the create takes them as
// typed text.
constexpr std::string_view kResendHabits[] = {
    "name", "description",   "notes", "measurement", "schedule",   "weekly_target", "required_min",
    "unit", "initial_value", "color", "status",      "start_date", "sort_order"};
constexpr std::string_view kResendHabitLogs[] = {"habit_id", "date", "done", "value", "note"};
constexpr std::string_view kResendHabitMisses[] = {"habit_id", "missed_on", "reason"};
constexpr std::string_view kResendFrozenDays[] = {"date", "kind", "note", "habit_ids"};
// source is left out, since the create takes it only as an outside input that is not stored on the
// row.
constexpr std::string_view kResendEvents[] = {
    "title",       "starts_at", "duration_minutes", "zov_block_id", "goal_id",
    "category_id", "habit_id",  "calendar_id",      "notes",        "time_zone"};
constexpr std::string_view kResendEventSeries[] = {
    "title",        "anchor_date",    "interval_anchor", "start_time", "duration_minutes",
    "weekdays",     "interval_weeks", "recurrence_end",  "until_date", "occurrence_count",
    "zov_block_id", "goal_id",        "category_id",     "habit_id",   "calendar_id",
    "notes",        "time_zone"};
// series_id is resent even though kUpdateSeriesOverride excludes it, because a resend goes through
// the create.
constexpr std::string_view kResendSeriesOverrides[] = {
    "series_id",        "starts_on", "ends_on", "skip", "start_time",
    "duration_minutes", "time_zone", "move_to", "title"};
constexpr std::string_view kResendCalendars[] = {"name", "color", "position", "visible"};
constexpr std::string_view kResendTrips[] = {"time_zone", "starts_on", "ends_on", "label"};

// resendRuleFor scans this in order and returns a copy of the first match. Tables not listed here,
// such as the review-template tables and user_settings, have no resend rule, and unlike
// kUndoDestroy the list covers scratchpads and review_sections.
const ResendRule kResend[] = {
    {"actions", "createAction", kResendActions},
    {"zov_blocks", "createZovBlock", kResendZovBlocks},
    {"goals", "createGoal", kResendGoals},
    {"categories", "createCategory", kResendCategories},
    {"people", "createPerson", kResendPeople},
    {"tags", "createTag", kResendTags},
    {"countdowns", "createCountdown", kResendCountdowns},
    {"log_entries", "createLogEntry", kResendBody},
    {"scratchpads", "createScratchpad", kResendBody},
    {"experiments", "createExperiment", kResendExperiments},
    {"experiment_evidence", "createEvidence", kResendEvidence},
    {"reviews", "createReview", kResendReviews},
    {"review_sections", "saveReviewSection", kResendReviewSections},
    {"power_questions", "createPowerQuestion", kResendPowerQuestions},
    {"perspectives", "createPerspective", kResendPerspectives},
    {"kanban_columns", "createKanbanColumn", kResendKanbanColumns},
    {"action_skips", "createActionSkip", kResendActionSkips},
    {"habits", "createHabit", kResendHabits},
    {"habit_logs", "captureHabitLog", kResendHabitLogs},
    {"habit_misses", "createHabitMiss", kResendHabitMisses},
    {"frozen_days", "createFrozenDay", kResendFrozenDays},
    {"events", "createEvent", kResendEvents},
    {"event_series", "createEventSeries", kResendEventSeries},
    {"series_overrides", "createSeriesOverride", kResendSeriesOverrides},
    {"calendars", "createCalendar", kResendCalendars},
    {"calendar_trips", "createCalendarTrip", kResendTrips},
};

// None of these names appears in kCatalogue, so findAction returns null for them; isRetiredAction
// reports them apart from names that were never known.
constexpr std::string_view kRetired[] = {"materializeEventSeries", "endEventSeriesFrom",
                                         "splitEventSeriesFrom"};

// The catalogue with the settings actions' field lists filled in (they come from the registry,
// which is not constexpr data here).
std::span<const ActionDef> catalogue() {
  // Built once on first use and never destroyed; the vector is not resized after this, so the
  // element pointers handed out by the lookup indexes stay valid. Both entries on user_settings
  // get the registry's field list.
  static const auto* const list = [] {
    auto* out = new std::vector<ActionDef>(std::begin(kCatalogue), std::end(kCatalogue));
    for (ActionDef& def : *out) {
      if (def.table == "user_settings") def.input = userSettingsInput();
    }
    return out;
  }();
  return *list;
}

}  // namespace

// The wire form comes from actionWireName applied to the catalogue name.
std::string ActionDef::wireName() const { return actionWireName(name); }

// Scans input in order and returns the first field for the column, or nullptr when none matches;
// extraArgs are not searched.
const InputField* ActionDef::inputField(std::string_view column) const {
  for (const InputField& field : input) {
    if (field.column == column) return &field;
  }
  return nullptr;
}

// The span views the lazily built copy, so it includes the settings inputs.
std::span<const ActionDef> actionCatalogue() { return catalogue(); }

// Keys are views of each def's name, which points at static string literals, so they outlive the
// map; emplace keeps the first def for a repeated name, and an unknown name returns nullptr.
const ActionDef* findAction(std::string_view name) {
  static const auto* const index = [] {
    auto* map = new std::unordered_map<std::string_view, const ActionDef*>();
    for (const ActionDef& def : catalogue()) map->emplace(def.name, &def);
    return map;
  }();
  const auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

// Keys are owned strings because wireName() returns a temporary; each lookup builds a std::string
// from the argument.
const ActionDef* findActionByWireName(std::string_view wireName) {
  static const auto* const index = [] {
    auto* map = new std::unordered_map<std::string, const ActionDef*>();
    for (const ActionDef& def : catalogue()) map->emplace(def.wireName(), &def);
    return map;
  }();
  const auto it = index->find(std::string(wireName));
  return it == index->end() ? nullptr : it->second;
}

// Returns an empty view for tables with no undoable create, for example scratchpads,
// review_sections or user_settings.
std::string_view destroyActionFor(std::string_view table) {
  for (const auto& [name, action] : kUndoDestroy) {
    if (name == table) return action;
  }
  return {};
}

// Returns nullopt when the table has no entry in kResend.
std::optional<ResendRule> resendRuleFor(std::string_view table) {
  for (const ResendRule& rule : kResend) {
    if (rule.table == table) return rule;
  }
  return std::nullopt;
}

// A linear search over the three retired names.
bool isRetiredAction(std::string_view name) {
  return std::find(std::begin(kRetired), std::end(kRetired), name) != std::end(kRetired);
}

// An outside input uses its own def; otherwise the column is looked up in the action's table, and
// tableOrThrow throws for an unknown table. For example, an input colour on createTag would throw
// logic_error with "createTag: no column colour".
const FieldDef& inputFieldDef(const ActionDef& action, const InputField& field) {
  if (field.def != nullptr) return *field.def;
  const FieldDef* def = tableOrThrow(action.table).field(field.column);
  if (def == nullptr) {
    throw std::logic_error(std::string(action.name) + ": no column " + std::string(field.column));
  }
  return *def;
}

}  // namespace bw::planner
