/*
 * Exercises planWrite, applyRowChanges and the inverses they return against one fixed set of
 * seeded rows in a PlannerRoot. Calls are built with `call`, whose id and JSON texts use $NAME
 * placeholders that `ids` replaces with the id constants. The fixture's SetUp seeds the rows and
 * join links the tests need, and `run` plans a call and then applies its changes, as the engine
 * does in one step. Round-trip and refusal tests take a `snapshot` of every row of every table and
 * compare snapshots with `sameRows`, which uses the model's row equality.
 */
#include "core/planner/actions/action_plan.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/planner/model/row_equality.h"
#include "core/platform/error.h"
#include "core/platform/js/json_parse.h"
#include "core/platform/js/json_writer.h"

namespace bw::planner {
namespace {

using platform::js::canonicalJson;
using platform::js::parseJson;

// Ids: one per seeded row, shaped as the checks want them.
constexpr const char* kAction = "a0000000-0000-4000-8000-000000000001";
constexpr const char* kChild = "a0000000-0000-4000-8000-000000000002";
constexpr const char* kProject = "b0000000-0000-4000-8000-000000000001";
constexpr const char* kGoal = "c0000000-0000-4000-8000-000000000001";
constexpr const char* kCategory = "d0000000-0000-4000-8000-000000000001";
constexpr const char* kTag = "e0000000-0000-4000-8000-000000000001";
constexpr const char* kTag2 = "e0000000-0000-4000-8000-000000000002";
constexpr const char* kHabit = "f0000000-0000-4000-8000-000000000001";
constexpr const char* kLog = "f0000000-0000-4000-8000-000000000002";
constexpr const char* kReview = "10000000-0000-4000-8000-000000000001";
constexpr const char* kCountdown = "20000000-0000-4000-8000-000000000001";
constexpr const char* kEvent = "30000000-0000-4000-8000-000000000001";
constexpr const char* kSettings = "40000000-0000-4000-8000-000000000001";
constexpr const char* kSkip = "50000000-0000-4000-8000-000000000001";
constexpr const char* kTemplate = "60000000-0000-4000-8000-000000000001";
constexpr const char* kDraft = "60000000-0000-4000-8000-000000000002";
constexpr const char* kEntry = "60000000-0000-4000-8000-000000000003";
constexpr const char* kExperiment = "70000000-0000-4000-8000-000000000001";
constexpr const char* kNew = "90000000-0000-4000-8000-000000000001";
constexpr const char* kNew2 = "90000000-0000-4000-8000-000000000002";

// The time of every write unless a test changes `context_.now`; stamped fields such as
// `inserted_at`, `completed_at` and `started_at` are compared against it.
constexpr const char* kNow = "2024-06-01T10:00:00.000Z";

// Every text passed here is a JSON object literal; `as_object` throws for any other kind of value.
boost::json::object obj(const std::string& text) { return parseJson(text).as_object(); }

// "{...}" with $NAME replaced by the id constants above.
std::string ids(std::string text) {
  // Order matters: "$TAG2" comes before "$TAG" and "$NEW2" before "$NEW". Each name is replaced
  // wherever it occurs as a prefix, so replacing "$TAG" first would turn "$TAG2" into kTag
  // followed by a stray "2".
  const std::vector<std::pair<std::string, std::string>> names = {{"$ACTION", kAction},
                                                                  {"$CHILD", kChild},
                                                                  {"$PROJECT", kProject},
                                                                  {"$GOAL", kGoal},
                                                                  {"$CATEGORY", kCategory},
                                                                  {"$TAG2", kTag2},
                                                                  {"$TAG", kTag},
                                                                  {"$HABIT", kHabit},
                                                                  {"$LOG", kLog},
                                                                  {"$REVIEW", kReview},
                                                                  {"$COUNTDOWN", kCountdown},
                                                                  {"$EVENT", kEvent},
                                                                  {"$SETTINGS", kSettings},
                                                                  {"$SKIP", kSkip},
                                                                  {"$TEMPLATE", kTemplate},
                                                                  {"$DRAFT", kDraft},
                                                                  {"$ENTRY", kEntry},
                                                                  {"$EXPERIMENT", kExperiment},
                                                                  {"$NEW2", kNew2},
                                                                  {"$NEW", kNew}};
  for (const auto& [name, id] : names) {
    // The search resumes at `at`, which is the start of the inserted id. The ids hold no '$', so
    // replaced text is never matched again.
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), id);
    }
  }
  return text;
}

// Runs both the id and the JSON texts through `ids`, so a placeholder can appear in any of them.
// Input and extras default to empty objects.
ActionCall call(const char* action, const char* id, const char* input = "{}",
                const char* extras = "{}") {
  return ActionCall{action, ids(id), obj(ids(input)), obj(ids(extras))};
}

class ActionPlanTest : public ::testing::Test {
 protected:
  // Also called by hand from the round-trip test after `root_.load({})`, to reseed for each case.
  // The goal starts out archived so that unarchiving it changes something. The project, category,
  // tag and child links of kAction give the destroy cascades rows to remove and references to
  // null.
  void SetUp() override {
    put("zov_blocks", R"({"id":"$PROJECT","title":"Report","block_type":"project",
                          "sort_order":0,"archived_at":null})");
    put("goals", R"({"id":"$GOAL","title":"Health","status":"active",
                     "archived_at":"2024-01-01T00:00:00Z"})");
    put("categories", R"({"id":"$CATEGORY","name":"Work"})");
    put("tags", R"({"id":"$TAG","name":"must","color":"red"})");
    put("tags", R"({"id":"$TAG2","name":"later","color":"blue"})");
    put("actions", R"({"id":"$ACTION","title":"Draft","sort_order":1,"zov_block_id":"$PROJECT",
                       "category_id":"$CATEGORY","deadline":null,"user_id":"u1",
                       "inserted_at":"2024-01-01T00:00:00Z"})");
    put("actions", R"({"id":"$CHILD","title":"Outline","parent_action_id":"$ACTION"})");
    put("action_skips", R"({"id":"$SKIP","action_id":"$ACTION",
                            "occurred_at":"2024-02-01T00:00:00Z"})");
    // `initial_value` is stored as the number 100, so the round trip that sends "50" as text
    // changes it and its inverse must restore a number.
    put("habits", R"({"id":"$HABIT","name":"Run","status":"active","start_date":"2024-01-01",
                      "initial_value":100})");
    // The log for 2024-05-01 is the natural-key target of every captureHabitLog for that habit and
    // date, whatever id that call carries.
    put("habit_logs", R"({"id":"$LOG","habit_id":"$HABIT","date":"2024-05-01","done":false})");
    put("reviews", R"({"id":"$REVIEW","type":"weekly","status":"in_progress",
                       "week_start":"2024-05-27","started_at":"2024-05-27T08:00:00Z"})");
    put("countdowns", R"({"id":"$COUNTDOWN","label":"Trip","target_date":"2024-07-01",
                          "color":"red"})");
    put("events", R"({"id":"$EVENT","starts_at":"2024-06-02T09:00:00","duration_minutes":30,
                      "notes":"pen"})");
    put("user_settings", R"({"id":"$SETTINGS","feature_habits":true})");
    put("review_templates", R"({"id":"$TEMPLATE","seed_key":null,"head_revision":"r1"})");
    put("review_template_drafts", R"({"id":"$DRAFT","template_id":"$TEMPLATE",
                                      "document":{"pages":[]},"revision_id":"d1"})");
    put("review_entries", R"({"id":"$ENTRY","template_id":"$TEMPLATE","status":"in_progress"})");
    put("experiments", R"({"id":"$EXPERIMENT","title":"Mornings"})");
    // Join rows are put as a pair of ids: action then tag, and category then project.
    root_.join("action_tags").put(kAction, kTag);
    root_.join("category_zov_blocks").put(kCategory, kProject);
  }

  // Placeholders in `row` are expanded here too. Tests also call this mid-test to seed rows for
  // one case only.
  void put(const char* table, const char* row) { root_.table(table).put(obj(ids(row))); }

  PlannedWrite run(const ActionCall& c) {
    PlannedWrite plan = planWrite(root_, c, context_);
    applyRowChanges(root_, plan.changes);
    return plan;
  }

  // Every row of every table by document key.
  std::map<std::string, std::pair<std::string, boost::json::value>> snapshot() const {
    // Keyed by documentKey, so document rows and join rows share one map. The table name is kept
    // beside each row for rowsEqual.
    std::map<std::string, std::pair<std::string, boost::json::value>> rows;
    for (const TableDef& table : tables()) {
      auto add = [&](const Row& row) {
        rows[documentKey(table, boost::json::value(row))] = {std::string(table.name), row};
      };
      // Join tables are read through `root_.join`, every other table through `root_.table`.
      if (table.isJoin) {
        for (const Row& row : root_.join(table.name)) add(row);
      } else {
        for (const Row& row : root_.table(table.name)) add(row);
      }
    }
    return rows;
  }

  // True when the two snapshots hold the same keys with rows equal by the model's equality.
  static ::testing::AssertionResult sameRows(
      const std::map<std::string, std::pair<std::string, boost::json::value>>& a,
      const std::map<std::string, std::pair<std::string, boost::json::value>>& b) {
    for (const auto& [key, entry] : a) {
      const auto it = b.find(key);
      if (it == b.end()) return ::testing::AssertionFailure() << "lost " << key;
      if (!rowsEqual(entry.first, entry.second, it->second.second)) {
        return ::testing::AssertionFailure() << key << ": " << canonicalJson(entry.second) << " vs "
                                             << canonicalJson(it->second.second);
      }
    }
    for (const auto& [key, entry] : b) {
      if (a.count(key) == 0) return ::testing::AssertionFailure() << "extra " << key;
    }
    return ::testing::AssertionSuccess();
  }

  // A missing row records a non-fatal failure instead of stopping the test. A function-local
  // static empty row is returned, so the reference stays valid and no null pointer is
  // dereferenced.
  const Row& row(const char* table, const char* id) {
    const Row* found = root_.table(table).getById(id);
    EXPECT_NE(found, nullptr) << table << " " << id;
    static const Row kEmpty;
    return found == nullptr ? kEmpty : *found;
  }

  // Plans without applying anything. Returns "" on success, else the message with the reason in
  // brackets, e.g. "updateTag: needs the time of the write [no_time]". A refusal without a reason
  // ends in "[]".
  std::string errorOf(const ActionCall& c, WriteContext context) {
    try {
      planWrite(root_, c, context);
      return "";
    } catch (const Error& e) {
      return e.message() + " [" + e.reason().value_or("") + "]";
    }
  }

  PlannerRoot root_;
  // The publish and draft tests expect "rev-new" as the moved revision.
  // HabitUpdatesStampTheTimeOfTheWrite changes `now` between writes to tell their stamps apart.
  WriteContext context_{kNow, "rev-new"};
};

// One round-trip case: `why` labels failures, `forward` is the write, and `inverseAction` is the
// action name the inverse must carry.
struct RoundTrip {
  const char* why;
  ActionCall forward;
  const char* inverseAction;
};

// For each case: reseed, apply the write, apply its inverse and then `restoreWith`, and require
// every row to match the snapshot taken before the write. The existing-date habit log case expects
// captureHabitLog as its own inverse, because that upsert is written as an update of kLog.
TEST_F(ActionPlanTest, ApplyingTheInverseRestoresEveryRow) {
  const std::vector<RoundTrip> cases = {
      {"update from absent and null fields",
       call("updateAction", kAction,
            R"({"deadline":"2024-06-03","done":true,
                                                      "notes":"<p>x</p>"})"),
       "updateAction"},
      {"update of a project",
       call("updateZovBlock", kProject, R"({"title":"Final report","status":"planned"})"),
       "updateZovBlock"},
      {"archive", call("archiveZovBlock", kProject), "unarchiveZovBlock"},
      {"pause", call("pauseHabit", kHabit), "resumeHabit"},
      {"complete", call("completeReview", kReview), "reopenReview"},
      {"link", call("addTagToAction", kAction, R"({"tagId":"$TAG2"})"), "removeTagFromAction"},
      {"unlink", call("removeTagFromAction", kAction, R"({"tagId":"$TAG"})"), "addTagToAction"},
      {"link addressed to the second id",
       call("addGoalToCategory", kCategory, R"({"goalId":"$GOAL"})"), "removeGoalFromCategory"},
      {"create", call("createAction", kNew, R"({"title":"New","sortOrder":5})"), "destroyAction"},
      {"create evidence",
       call("createEvidence", kNew, R"({"direction":"for","experimentId":"$EXPERIMENT"})"),
       "destroyEvidence"},
      {"capture with a tag",
       call("capturePlannedAction", kNew,
            R"({"title":"Idea","deadline":null,"weekly":true,
                                      "tagId":"$TAG"})"),
       "destroyAction"},
      {"habit log for a new date",
       call("captureHabitLog", kNew, R"({"habitId":"$HABIT","date":"2024-05-02","done":true})"),
       "destroyHabitLog"},
      {"habit log for an existing date",
       call("captureHabitLog", kNew, R"({"habitId":"$HABIT","date":"2024-05-01","done":true,
                                         "note":"easy"})"),
       "captureHabitLog"},
      {"countdown",
       call("updateCountdown", kCountdown,
            R"({"label":"Holiday","targetDate":"2024-07-01","color":"red"})"),
       "updateCountdown"},
      {"calendar update",
       call("updateEvent", kEvent,
            R"({"startsAt":"2024-06-02T10:00:00","durationMinutes":45,
                                   "notes":null,"title":"Dentist"})"),
       "updateEvent"},
      {"habit number as text", call("updateHabit", kHabit, R"({"initialValue":"50"})"),
       "updateHabit"},
      {"settings",
       call("updateUserSettings", kSettings,
            R"({"featureHabits":false,"hiddenPerspectives":["x"]})"),
       "updateUserSettings"},
      {"destroy with children, links and nulled references", call("destroyAction", kAction),
       "createAction"},
      {"destroy of a project", call("destroyZovBlock", kProject), "createZovBlock"},
      {"destroy of an event", call("destroyEvent", kEvent), "createEvent"},
  };
  // Gtest calls SetUp once per test, not once per case, so each case empties the root and reseeds
  // it by hand.
  for (const RoundTrip& c : cases) {
    root_.load({});  // a fresh copy of the rows for each case
    SetUp();
    const auto before = snapshot();
    const PlannedWrite plan = run(c.forward);
    // Both checks guard against a round trip that passes only because the forward write did
    // nothing.
    EXPECT_FALSE(plan.changes.empty()) << c.why;
    EXPECT_FALSE(sameRows(before, snapshot())) << c.why << ": nothing changed";
    ASSERT_TRUE(plan.inverse.has_value()) << c.why;
    EXPECT_EQ(plan.inverse->action, c.inverseAction) << c.why;
    // The inverse is sent as an ordinary call by the undo log, so it must pass the same validation
    // as any other call.
    EXPECT_NO_THROW(validateCall(*plan.inverse)) << c.why;
    // For a destroy, the inverse re-creates the destroyed row from `restoreRow`, and `restoreWith`
    // then puts back the removed children and join rows and the nulled rows as they were. For
    // every other kind of write `restoreWith` is empty.
    run(*plan.inverse);
    applyRowChanges(root_, plan.restoreWith);
    EXPECT_TRUE(sameRows(before, snapshot())) << c.why;
  }
}

// The created row holds the id, the sent fields under their row names, and the table's defaults.
// Fields neither sent nor defaulted, such as `deadline` or `parent_action_id`, get no key at all.
// Actions carry no device time stamps. The inverse is a destroy addressed to the new id with an
// empty input.
TEST_F(ActionPlanTest, CreateFillsDefaultsAndKeepsOutUnsetFields) {
  const PlannedWrite plan = run(call("createAction", kNew, R"({"title":"New","sortOrder":5})"));
  ASSERT_EQ(plan.changes.size(), 1u);
  EXPECT_EQ(plan.changes[0].table, "actions");
  EXPECT_EQ(canonicalJson(plan.changes[0].row),
            ids(R"({"done":false,"id":"$NEW","important":false,"kanban_sort_order":0,)"
                R"("sort_order":5,"title":"New","weekly":false})"));
  EXPECT_EQ(plan.inverse->id, kNew);
  EXPECT_TRUE(plan.inverse->input.empty());
}

// The text "100" is stored as the number 100, and " 2.5", with its leading space, as 2.5. Habits
// stamp both `inserted_at` and `updated_at` with the write's time, and `status` comes out "active"
// although the input has none.
TEST_F(ActionPlanTest, CreateHabitStoresTypedNumbersAndDeviceTimeStamps) {
  run(call("createHabit", kNew,
           R"({"name":"Read","measurement":"number","schedule":"daily","color":"#fff",
               "initialValue":"100","requiredMin":" 2.5","startDate":"2024-06-01"})"));
  const Row& habit = row("habits", kNew);
  EXPECT_EQ(habit.at("initial_value"), 100);
  EXPECT_EQ(habit.at("required_min"), 2.5);
  EXPECT_EQ(habit.at("inserted_at"), kNow);
  EXPECT_EQ(habit.at("updated_at"), kNow);
  EXPECT_EQ(habit.at("status"), "active");
}

// None of these three writes is undoable. The review section gets status "not_started" without
// being sent one. The settings upsert with kNew writes the settings row this device already holds.
TEST_F(ActionPlanTest, UndoOfACreateInATableWithoutDestroyIsNone) {
  EXPECT_FALSE(run(call("createScratchpad", kNew, R"({"body":"<p>x</p>"})")).inverse);
  EXPECT_FALSE(run(call("saveReviewSection", kNew2,
                        R"({"reviewId":"$REVIEW","sectionKey":"wins","body":"b"})"))
                   .inverse);
  EXPECT_EQ(row("review_sections", kNew2).at("status"), "not_started");
  EXPECT_FALSE(run(call("upsertUserSettings", kNew, R"({"logo":"x"})")).inverse);
}

// The day 2024-05-01 already has kLog, so the call's id kNew is dropped and the write goes to
// kLog. The inverse input carries the key fields `habitId` and `date` with the old `done` (false).
TEST_F(ActionPlanTest, UpsertsWriteTheRowOfTheirNaturalKey) {
  const PlannedWrite plan =
      run(call("captureHabitLog", kNew, R"({"habitId":"$HABIT","date":"2024-05-01","done":true})"));
  EXPECT_EQ(plan.call.id, kLog);  // addressed to the row that already holds the day
  EXPECT_EQ(root_.table("habit_logs").getById(kNew), nullptr);
  EXPECT_EQ(row("habit_logs", kLog).at("done"), true);
  EXPECT_EQ(canonicalJson(plan.inverse->input),
            ids(R"({"date":"2024-05-01","done":false,"habitId":"$HABIT"})"));

  // This upsert's natural key comes from extras (`reviewId`, `sectionId`), not from input. The
  // first call creates kNew. The second, with kNew2 and the same extras, is readdressed to kNew,
  // so the table keeps one row whose status is updated.
  const ActionCall state = call("setReviewSectionState", kNew, R"({"status":"done"})",
                                R"({"reviewId":"$ENTRY","sectionId":"s1"})");
  run(state);
  EXPECT_EQ(canonicalJson(row("review_section_states", kNew)),
            ids(R"({"id":"$NEW","review_id":"$ENTRY","section_id":"s1","status":"done"})"));
  ActionCall again = state;
  again.id = kNew2;
  again.input["status"] = "in_progress";
  EXPECT_EQ(run(again).call.id, kNew);
  EXPECT_EQ(root_.table("review_section_states").count(), 1u);
  EXPECT_EQ(row("review_section_states", kNew).at("status"), "in_progress");
}

// The inverse is a fresh archive call, not a copy of the old row, so replaying it stamps the time
// of the undo (kNow here) instead of the original 2024-01-01 archive time.
TEST_F(ActionPlanTest, UnarchiveIsUndoneByArchivingAgainAtTheTimeOfTheUndo) {
  const PlannedWrite plan = run(call("unarchiveGoal", kGoal));
  EXPECT_TRUE(row("goals", kGoal).at("archived_at").is_null());
  ASSERT_TRUE(plan.inverse.has_value());
  EXPECT_EQ(plan.inverse->action, "archiveGoal");
  run(*plan.inverse);
  EXPECT_EQ(row("goals", kGoal).at("archived_at"), kNow);
}

// The project is already archived by the first run. Its inverse would be an unarchive that erases
// the first archive time, so the second archive must have none. Linking the already-linked kTag,
// unlinking the never-linked kTag2, and renaming a tag to its current name each yield no changes.
TEST_F(ActionPlanTest, NoChangeMeansNoInverse) {
  run(call("archiveZovBlock", kProject));
  const PlannedWrite again = run(call("archiveZovBlock", kProject));
  EXPECT_FALSE(again.inverse) << "undo would clear the first archive time";
  const PlannedWrite linked = run(call("addTagToAction", kAction, R"({"tagId":"$TAG"})"));
  EXPECT_TRUE(linked.changes.empty());
  EXPECT_FALSE(linked.inverse);
  const PlannedWrite unlinked = run(call("removeTagFromAction", kAction, R"({"tagId":"$TAG2"})"));
  EXPECT_TRUE(unlinked.changes.empty());
  EXPECT_FALSE(unlinked.inverse);
  const PlannedWrite same = run(call("updateTag", kTag, R"({"name":"must"})"));
  EXPECT_TRUE(same.changes.empty());
  EXPECT_FALSE(same.inverse);
}

// Destroying the project nulls kAction's `zov_block_id` but keeps its other fields, and removes
// the category_zov_blocks join row. `restoreWith` holds exactly those two rows as they were.
TEST_F(ActionPlanTest, DestroyCascadesByTheRegistryRules) {
  const PlannedWrite plan = run(call("destroyZovBlock", kProject));
  EXPECT_EQ(root_.table("zov_blocks").getById(kProject), nullptr);
  EXPECT_TRUE(row("actions", kAction).at("zov_block_id").is_null());
  EXPECT_EQ(row("actions", kAction).at("title"), "Draft");
  EXPECT_FALSE(root_.join("category_zov_blocks").has(kCategory, kProject));
  EXPECT_EQ(plan.inverse->action, "createZovBlock");
  ASSERT_TRUE(plan.inverse->restoreRow.has_value());
  EXPECT_EQ(plan.restoreWith.size(), 2u);  // the join row and the action as it was

  const PlannedWrite action = run(call("destroyAction", kAction));
  EXPECT_EQ(root_.table("actions").getById(kChild), nullptr);
  EXPECT_EQ(root_.table("action_skips").getById(kSkip), nullptr);
  EXPECT_FALSE(root_.join("action_tags").has(kAction, kTag));
  EXPECT_EQ(action.inverse->action, "createAction");
  EXPECT_FALSE(action.inverse->input.contains("source"));

  const PlannedWrite event = run(call("destroyEvent", kEvent));
  EXPECT_EQ(event.inverse->input.at("source"), "restore");
}

// completeReview sets `status` and `completed_at` = now, and reopenReview clears `completed_at`. A
// created review gets `status`, `started_at` and `time_spent_seconds` without any of them being
// sent.
TEST_F(ActionPlanTest, FixedValuesOfTogglesAndReviews) {
  run(call("completeReview", kReview));
  EXPECT_EQ(row("reviews", kReview).at("status"), "completed");
  EXPECT_EQ(row("reviews", kReview).at("completed_at"), kNow);
  run(call("reopenReview", kReview));
  EXPECT_TRUE(row("reviews", kReview).at("completed_at").is_null());

  const PlannedWrite review =
      run(call("createReview", kNew, R"({"type":"daily","weekStart":"2024-06-01"})"));
  const Row& created = row("reviews", kNew);
  EXPECT_EQ(created.at("status"), "in_progress");
  EXPECT_EQ(created.at("started_at"), kNow);
  EXPECT_EQ(created.at("time_spent_seconds"), 0);
  EXPECT_EQ(review.inverse->action, "destroyReview");

  // Review entries are written outside the undo log, so finishing one changes the row but yields
  // no inverse.
  const PlannedWrite finish = run(call("finishReviewEntry", kEntry));
  EXPECT_EQ(row("review_entries", kEntry).at("status"), "completed");
  EXPECT_FALSE(finish.inverse) << "review entries are written outside the undo log";
}

// Publishing writes the version row under `versionId` and points the template at it.
// `head_revision` takes the context's newRevision ("rev-new"), not any value from the input.
TEST_F(ActionPlanTest, ReviewTemplateWritesMoveRevisions) {
  const PlannedWrite publish = run(call("publishReviewTemplate", kTemplate,
                                        R"({"versionId":"$NEW","parentVersionId":null,
                                            "schemaVersion":2,"document":{"pages":[1]},
                                            "contentHash":"h","expectedRevision":"r1",
                                            "clientPublishedAt":"2024-06-01T10:00:00.000Z"})"));
  EXPECT_FALSE(publish.inverse);
  EXPECT_EQ(row("review_templates", kTemplate).at("published_version_id"), kNew);
  EXPECT_EQ(row("review_templates", kTemplate).at("head_revision"), "rev-new");
  const Row& version = row("review_template_versions", kNew);
  EXPECT_EQ(version.at("template_id"), kTemplate);
  EXPECT_EQ(version.at("schema_version"), 2);
  EXPECT_FALSE(version.contains("expected_revision"));

  // The draft's `revision_id` moves from "d1" to the context's newRevision.
  run(call("saveReviewTemplateDraft", kDraft, R"({"document":{"pages":[2]},
                                                   "expectedRevision":"d1"})"));
  EXPECT_EQ(row("review_template_drafts", kDraft).at("revision_id"), "rev-new");
  EXPECT_FALSE(row("review_template_drafts", kDraft).contains("expected_revision"));

  // A review block value takes its `revision_id` from the `localRevision` extra ("lr1"), not from
  // the context.
  run(call("createReviewBlockValue", kNew2,
           R"({"reviewId":"$ENTRY","blockId":"b1","kind":"text","value":"hi"})",
           R"({"localRevision":"lr1"})"));
  EXPECT_EQ(row("review_block_values", kNew2).at("revision_id"), "lr1");

  // With an empty newRevision the write is refused with reason "no_revision" before anything is
  // stored.
  EXPECT_EQ(
      errorOf(call("answerReviewBlockValue", kNew2, R"({"value":"yo","expectedRevision":"lr1"})"),
              WriteContext{kNow, ""}),
      "answerReviewBlockValue: needs a new revision id [no_revision]");
}

TEST_F(ActionPlanTest, HabitUpdatesStampTheTimeOfTheWrite) {
  // Re-seeds the habit with an `updated_at`, so the test can see when that stamp moves and when it
  // stays.
  put("habits", R"({"id":"$HABIT","name":"Run","status":"active","start_date":"2024-01-01",
                    "initial_value":100,"updated_at":"2024-01-01T00:00:00.000Z"})");
  // The rename stamps `updated_at` with now. The inverse restores only `name`: an undo restores
  // the sent fields, not the stamp.
  const PlannedWrite renamed = run(call("updateHabit", kHabit, R"({"name":"Walk"})"));
  EXPECT_EQ(row("habits", kHabit).at("updated_at"), kNow);
  ASSERT_TRUE(renamed.inverse);
  EXPECT_EQ(renamed.inverse->input, obj(R"({"name":"Run"})")) << "the stamp is not undone";

  // Each write gets a different time, so each stamp can be traced to the write that made it.
  context_.now = "2024-06-02T10:00:00.000Z";
  run(call("pauseHabit", kHabit));
  EXPECT_EQ(row("habits", kHabit).at("updated_at"), context_.now.c_str());

  // A write that changes nothing stamps nothing and stores nothing.
  context_.now = "2024-06-03T10:00:00.000Z";
  // The name is already "Walk", so nothing changes. The stamp keeps the pause time (2024-06-02)
  // rather than taking 2024-06-03.
  EXPECT_TRUE(run(call("updateHabit", kHabit, R"({"name":"Walk"})")).changes.empty());
  EXPECT_EQ(row("habits", kHabit).at("updated_at"), "2024-06-02T10:00:00.000Z");

  // Other tables that stamp their creates keep `updated_at` on update.
  put("log_entries", R"({"id":"$NEW","body":"<p>a</p>","updated_at":"2024-01-01T00:00:00.000Z"})");
  // log_entries rows keep their `updated_at` on update; only habit updates restamp.
  run(call("updateLogEntry", kNew, R"({"body":"<p>b</p>"})"));
  EXPECT_EQ(row("log_entries", kNew).at("updated_at"), "2024-01-01T00:00:00.000Z");
}

// The structural rules of the data model hold for every write, whoever issues it.
struct RefusedWrite {
  // `name` labels the case in test output, `call` is the write that must be refused, and `reason`
  // is the refusal reason expected on the thrown Error.
  const char* name;
  ActionCall call;
  const char* reason;
};
// Gtest prints parameters through PrintTo, so failures show the case name instead of the struct's
// bytes.
void PrintTo(const RefusedWrite& c, std::ostream* os) { *os << c.name; }

// Inherits the fixture, so every case starts from the rows SetUp seeds.
class ActionPlanRefusalTest : public ActionPlanTest,
                              public ::testing::WithParamInterface<RefusedWrite> {};

// Seeds the rows each case collides with: a self person under $NEW2, so making Ann ($NEW) self is
// a second self; a frozen day for 2024-05-01; and a column named with a precomposed é, which
// "cafe" plus a combining accent matches after normalisation. These ids are reused in tables where
// they are otherwise unused.
TEST_P(ActionPlanRefusalTest, RefusesAndChangesNothing) {
  put("people", R"({"id":"$NEW2","name":"Me","is_self":true})");
  put("people", R"({"id":"$NEW","name":"Ann","is_self":false})");
  put("frozen_days", R"({"id":"$NEW2","date":"2024-05-01","kind":"rest","habit_ids":[]})");
  put("kanban_columns", "{\"id\":\"$EVENT\",\"name\":\"Caf\u00e9\",\"sort_order\":0}");
  const auto before = snapshot();
  const RefusedWrite& c = GetParam();
  // Any return counts as a failure. The reason is compared as an optional, so an Error without a
  // reason also fails.
  try {
    planWrite(root_, c.call, context_);
    FAIL() << "not refused";
  } catch (const Error& e) {
    EXPECT_EQ(e.reason(), std::optional<std::string>(c.reason)) << e.message();
  }
  // Besides the throw, no row of any table may differ from the snapshot.
  EXPECT_TRUE(sameRows(before, snapshot()));
}

// Covers the two parent-cycle cases (kAction under its own child, kChild under itself) and the
// natural-key cases: tag names differing only by case, a column name differing only by
// normalisation, a second self person, and a second frozen day for a date. The lambda names each
// instance after `name`, e.g.
// Cases/ActionPlanRefusalTest.RefusesAndChangesNothing/ParentUnderItsChild.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActionPlanRefusalTest,
    ::testing::Values(
        RefusedWrite{"ParentUnderItsChild",
                     call("updateAction", kAction, R"({"parentActionId":"$CHILD"})"),
                     "parent_cycle"},
        RefusedWrite{"ParentUnderItself",
                     call("updateAction", kChild, R"({"parentActionId":"$CHILD"})"),
                     "parent_cycle"},
        RefusedWrite{"TagNameDifferingByCase",
                     call("createTag", kNew, R"({"name":"Must","color":"red"})"),
                     "natural_key_collision"},
        RefusedWrite{"TagRenamedOntoAnother", call("updateTag", kTag2, R"({"name":"MUST"})"),
                     "natural_key_collision"},
        RefusedWrite{"ColumnDifferingByNormalisation",
                     call("createKanbanColumn", kNew, "{\"name\":\"cafe\u0301\",\"sortOrder\":1}"),
                     "natural_key_collision"},
        RefusedWrite{"SecondSelfPerson", call("updatePerson", kNew, R"({"isSelf":true})"),
                     "natural_key_collision"},
        RefusedWrite{
            "SecondDayPlanForADate",
            call("createFrozenDay", kNew, R"({"date":"2024-05-01","kind":"rest","habitIds":[]})"),
            "natural_key_collision"}),
    [](const auto& info) { return std::string(info.param.name); });

// Writes close to the refused ones must pass. A tag renamed to a case variant of its own name
// collides only with itself. The frozen day for 2024-05-02 keeps its own date.
TEST_F(ActionPlanTest, WritesThatKeepTheRulesGoThrough) {
  put("frozen_days", R"({"id":"$NEW2","date":"2024-05-02","kind":"rest","habit_ids":[]})");
  // Renaming a tag in a way that keeps its folded name; moving an action under another one.
  run(call("updateTag", kTag, R"({"name":"Must"})"));
  EXPECT_EQ(row("tags", kTag).at("name"), "Must");
  // Detaching the child first is what lets kAction move under kChild on the next line; without it
  // that move closes a loop and is refused as "parent_cycle".
  run(call("updateAction", kChild, R"({"parentActionId":null})"));
  run(call("updateAction", kAction, R"({"parentActionId":"$CHILD"})"));
  EXPECT_EQ(row("actions", kAction).at("parent_action_id"), kChild);
  run(call("updateFrozenDay", kNew2, R"({"kind":"sick"})"));
  // The first settings write of another id fills in the row this device already holds.
  const PlannedWrite settings = run(call("upsertUserSettings", kNew, R"({"logo":"logo-2"})"));
  EXPECT_EQ(settings.call.id, kSettings);
  EXPECT_EQ(root_.table("user_settings").count(), 1u);
  EXPECT_EQ(row("user_settings", kSettings).at("logo"), "logo-2");
}

// `source` is accepted in a create call's input but never stored as a column, while the other
// input fields are.
TEST_F(ActionPlanTest, EventSourceIsNotStored) {
  run(call("createEvent", kNew,
           R"({"startsAt":"2024-06-05T09:00:00","durationMinutes":15,"source":"detach"})"));
  EXPECT_FALSE(row("events", kNew).contains("source"));
  EXPECT_EQ(row("events", kNew).at("duration_minutes"), 15);
}

// Each refusal is checked by message and reason: "row_missing" for an update or destroy of an id
// this device lacks, "row_exists" for a create of a taken id, "no_time" when the context has no
// time, and "invalid_input" for a name that is not text.
TEST_F(ActionPlanTest, RefusesMissingTargetsTakenIdsAndMissingTime) {
  EXPECT_EQ(errorOf(call("updateAction", kNew, R"({"title":"x"})"), context_),
            std::string("updateAction: no actions row ") + kNew + " on this device [row_missing]");
  EXPECT_EQ(errorOf(call("destroyTag", kNew), context_),
            std::string("destroyTag: no tags row ") + kNew + " on this device [row_missing]");
  EXPECT_EQ(errorOf(call("createTag", kTag, R"({"name":"n","color":"c"})"), context_),
            std::string("createTag: tags row ") + kTag + " already exists [row_exists]");
  EXPECT_EQ(errorOf(call("updateTag", kTag, R"({"name":"n"})"), WriteContext{}),
            "updateTag: needs the time of the write [no_time]");
  EXPECT_EQ(errorOf(call("updateTag", kTag, R"({"name":7})"), context_),
            "updateTag: name must be text [invalid_input]");
}

}  // namespace
}  // namespace bw::planner
