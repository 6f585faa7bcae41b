/*
 * Exercises the action input functions against real catalogue entries. It covers validateCall via
 * a table of calls and expected messages, the Error reason and detail, the checking of extras,
 * createInput's field rules and habit number text, updateInput's change detection, the
 * mutationArgs/callFromArgs round trip, and resendAsCreate. Calls are built from JSON text with
 * obj. refusal turns validateCall's outcome into a string, so a single EXPECT_EQ covers both
 * acceptance and refusal.
 */
#include "core/planner/actions/action_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/error.h"
#include "core/platform/js/json_parse.h"
#include "core/platform/js/json_writer.h"

namespace bw::planner {
namespace {

using platform::js::canonicalJson;
using platform::js::parseJson;

// Both constants are well-formed identifiers and differ from each other, so a test can tell the
// call's own id from an id it references.
constexpr const char* kId = "11111111-1111-4111-8111-111111111111";
constexpr const char* kOther = "22222222-2222-4222-8222-222222222222";

// parseJson's result is taken as an object; JSON text that is not an object makes as_object throw.
boost::json::object obj(const std::string& text) { return parseJson(text).as_object(); }

// The failure text of validateCall, or "" when it accepts the call.
std::string refusal(const ActionCall& call) {
  // Only Error is caught, so any other exception fails the test instead of reading as a refusal.
  try {
    validateCall(call);
    return "";
  } catch (const Error& e) {
    return e.message();
  }
}

struct RefusalCase {
  const char* action;
  const char* id;
  const char* input;
  // The message is the exact text expected from validateCall, compared whole.
  const char* message;  // "" when the call is accepted
};

TEST(ValidateCall, RefusesBadInputsNamingActionAndField) {
  const std::string id = kId;
  // Each row checks one rule. sort_order is refused because input keys are camelCase. "2024-13-01"
  // fails on its month and 1.5 is not whole. "2024-01-01T09:00" is too short for a local
  // date-time. updateAction with {} has nothing to change, but {"deadline":null} is accepted. A
  // destroy with input is refused. " 12.5 " passes as numeric text after trimming. "copy" is not
  // an allowed source, while "restore" is. capturePlannedAction needs tagId present even when it
  // is null.
  const std::vector<RefusalCase> cases = {
      {"createAction", kId, R"({"title":"Write","sortOrder":1})", ""},
      {"createAction", kId, R"({"sortOrder":1})", "createAction: title is required"},
      {"createAction", kId, R"({"title":null,"sortOrder":1})",
       "createAction: title cannot be null"},
      {"createAction", kId, R"({"title":5,"sortOrder":1})", "createAction: title must be text"},
      {"createAction", kId, R"({"title":"a","sortOrder":"1"})",
       "createAction: sortOrder must be a number"},
      {"createAction", kId, R"({"title":"a","sortOrder":1,"sort_order":1})",
       "createAction: sort_order is not a field of this action"},
      {"createAction", kId, R"({"title":"a","sortOrder":1,"deadline":"2024-13-01"})",
       "createAction: deadline must be a date (YYYY-MM-DD)"},
      {"createAction", kId, R"({"title":"a","sortOrder":1,"important":1})",
       "createAction: important must be true or false"},
      {"createAction", kId, R"({"title":"a","sortOrder":1,"priorityNumber":1.5})",
       "createAction: priorityNumber must be a whole number"},
      {"createAction", kId, R"({"title":"a","sortOrder":1,"zovBlockId":"p1"})",
       "createAction: zovBlockId must be an identifier"},
      {"createAction", "not-an-id", R"({"title":"a","sortOrder":1})",
       "createAction: id must be an identifier"},
      {"updateAction", kId, R"({})", "updateAction: has nothing to change"},
      {"updateAction", kId, R"({"deadline":null})", ""},
      {"archiveZovBlock", kId, R"({})", ""},
      {"destroyAction", kId, R"({"title":"x"})", "destroyAction: takes no input"},
      {"destroyAction", kId, R"({})", ""},
      {"createHabit", kId,
       R"({"name":"Run","measurement":"boolean","schedule":"daily","color":"#fff",
           "initialValue":"abc","startDate":"2024-01-01"})",
       "createHabit: initialValue must be a number or numeric text"},
      {"createHabit", kId,
       R"({"name":"Run","measurement":"boolean","schedule":"daily","color":"#fff",
           "initialValue":" 12.5 ","startDate":"2024-01-01"})",
       ""},
      {"createEvent", kId, R"({"startsAt":"2024-01-01T09:00","durationMinutes":30})",
       "createEvent: startsAt must be a local date and time (YYYY-MM-DDTHH:MM:SS)"},
      {"createEvent", kId,
       R"({"startsAt":"2024-01-01T09:00:00","durationMinutes":30,"source":"copy"})",
       "createEvent: source must be one of repeat, split, detach, restore"},
      {"createEvent", kId,
       R"({"startsAt":"2024-01-01T09:00:00","durationMinutes":30,"source":"restore"})", ""},
      {"updateSeriesOverride", kId, R"({"seriesId":"22222222-2222-4222-8222-222222222222"})",
       "updateSeriesOverride: seriesId is not a field of this action"},
      {"updateEvent", kId, R"({"source":"repeat"})",
       "updateEvent: source is not a field of this action"},
      {"createFrozenDay", kId, R"({"date":"2024-01-01","kind":"rest","habitIds":["x"]})",
       "createFrozenDay: habitIds must be a list of identifiers"},
      {"createPerspective", kId,
       R"({"name":"n","icon":"i","sortOrder":0,"showInSidebar":true,"sort":"s","sortDir":"asc",
           "groupBy":"g","layout":"list","filters":[]})",
       "createPerspective: filters must be an object"},
      {"createEventSeries", kId,
       R"({"anchorDate":"2024-01-01","startTime":"25:00:00","durationMinutes":30,
           "weekdays":[1],"intervalWeeks":1,"recurrenceEnd":"never"})",
       "createEventSeries: startTime must be a time of day (HH:MM:SS)"},
      {"createActionSkip", kId,
       R"({"actionId":"22222222-2222-4222-8222-222222222222","occurredAt":"yesterday"})",
       "createActionSkip: occurredAt must be a timestamp"},
      {"createReviewTemplate", kId, R"({"seedKey":null,"headRevision":"r1"})", ""},
      {"setReviewSectionState", kId, R"({"status":"done"})",
       "setReviewSectionState: reviewId is required"},
      {"capturePlannedAction", kId, R"({"title":"t","deadline":null,"weekly":false})",
       "capturePlannedAction: tagId is required"},
      {"capturePlannedAction", kId, R"({"title":"t","deadline":null,"weekly":false,"tagId":null})",
       ""},
      {"publishReviewTemplate", kId,
       R"({"versionId":"22222222-2222-4222-8222-222222222222","parentVersionId":null,
           "schemaVersion":1,"document":{},"contentHash":"h",
           "clientPublishedAt":"2024-01-01T00:00:00.000Z"})",
       "publishReviewTemplate: expectedRevision is required"},
  };
  // The call has no extras, so the setReviewSectionState row is refused for its required reviewId
  // extra. The action and input are streamed out so a failure names its row.
  for (const RefusalCase& c : cases) {
    EXPECT_EQ(refusal(ActionCall{c.action, c.id, obj(c.input)}), c.message)
        << c.action << " " << c.input;
  }
}

TEST(ValidateCall, ErrorCarriesReasonAndDetail) {
  try {
    // An integer color fails a text field; the detail holds exactly the action and the field.
    validateCall(ActionCall{"updateTag", kId, obj(R"({"color":7})")});
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.reason(), "invalid_input");
    ASSERT_TRUE(e.detail().has_value());
    EXPECT_EQ(canonicalJson(*e.detail()), R"({"action":"updateTag","field":"color"})");
  }
  try {
    // An action name the catalogue lacks is refused before the id or input is looked at.
    validateCall(ActionCall{"materializeEventSeries", kId});
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "unknown action: materializeEventSeries");
    EXPECT_EQ(e.reason(), "unknown_action");
  }
}

TEST(ValidateCall, ExtrasAreCheckedAsArguments) {
  ActionCall call{"setReviewSectionState", kId, obj(R"({"status":"done"})"),
                  obj(R"({"reviewId":"22222222-2222-4222-8222-222222222222","sectionId":"s1"})")};
  EXPECT_EQ(refusal(call), "");
  // Any extra key not among the action's extraArgs is refused with the argument wording instead of
  // the field wording.
  call.extras["stray"] = 1;
  EXPECT_EQ(refusal(call), "setReviewSectionState: stray is not an argument of this action");
}

TEST(CreateInput, ActionSendsFlagsOnlyWhenTrueAndDeadlineOnlyWhenSet) {
  // A false flag and null deadline, zov_block_id and notes are all left out, while
  // kanban_sort_order 0 is kept because zero is not null.
  const boost::json::object plain = createInput(
      "createAction",
      obj(R"({"title":"Call","sort_order":3,"important":false,"weekly":false,"done":false,
              "deadline":null,"zov_block_id":null,"notes":null,"kanban_sort_order":0})"));
  EXPECT_EQ(canonicalJson(plain), R"({"kanbanSortOrder":0,"sortOrder":3,"title":"Call"})");

  // True flags are sent as true, and a set deadline and zov block id are sent; the expected text
  // lists keys alphabetically.
  const boost::json::object starred = createInput(
      "createAction", obj(R"({"title":"Call","sort_order":3,"important":true,"weekly":true,
              "deadline":"2024-05-01","zov_block_id":"22222222-2222-4222-8222-222222222222"})"));
  EXPECT_EQ(canonicalJson(starred),
            R"({"deadline":"2024-05-01","important":true,"sortOrder":3,"title":"Call",)"
            R"("weekly":true,"zovBlockId":"22222222-2222-4222-8222-222222222222"})");
}

TEST(CreateInput, HabitNumbersTravelAsTypedText) {
  const char* base = R"({"name":"Read","measurement":"number","schedule":"daily",
                         "color":"#6366f1","start_date":"2024-01-01")";
  struct Case {
    const char* tail;
    const char* initialValue;
    const char* requiredMin;  // nullptr: left out
  };
  // The cases run as follows. A blank or missing initial_value becomes "100". " 42 " is trimmed.
  // 7.5 becomes "7.5". required_min " " is left out because its default is empty. A null
  // initial_value falls back while required_min 2 becomes "2".
  const std::vector<Case> cases = {
      {R"(,"initial_value":"   "})", "100", nullptr},
      {R"(})", "100", nullptr},
      {R"(,"initial_value":" 42 "})", "42", nullptr},
      {R"(,"initial_value":7.5,"required_min":"3"})", "7.5", "3"},
      {R"(,"initial_value":"","required_min":" "})", "100", nullptr},
      {R"(,"initial_value":null,"required_min":2})", "100", "2"},
  };
  for (const Case& c : cases) {
    const boost::json::object input = createInput("createHabit", obj(std::string(base) + c.tail));
    EXPECT_EQ(input.at("initialValue"), c.initialValue) << c.tail;
    if (c.requiredMin == nullptr) {
      EXPECT_FALSE(input.contains("requiredMin")) << c.tail;
    } else {
      EXPECT_EQ(input.at("requiredMin"), c.requiredMin) << c.tail;
    }
    // Each built input must pass validation, which shows that the typed text satisfies the
    // number-or-text check.
    EXPECT_EQ(refusal(ActionCall{"createHabit", kId, input}), "") << c.tail;
  }
  // With no fallback given, blank text gives the default "100".
  EXPECT_EQ(typedNumberText(" \t"), "100");
  EXPECT_EQ(typedNumberText(" 5 "), "5");
}

TEST(CreateInput, RefusedForActionsThatAreNotCreates) {
  // updateAction is not a create, so it is refused before the empty row is read.
  EXPECT_THROW(createInput("updateAction", {}), Error);
}

TEST(UpdateInput, CarriesOnlyChangedFields) {
  const boost::json::object before =
      obj(R"({"id":"a","title":"Call","deadline":null,"sort_order":1,"done":false})");
  boost::json::object after = before;
  after["deadline"] = "2024-06-01";
  after["sort_order"] = 1.0;  // same number: not a change
  // Only deadline changed; sort_order 1 against 1.0 compares equal and is not sent.
  EXPECT_EQ(canonicalJson(updateInput("updateAction", before, after)),
            R"({"deadline":"2024-06-01"})");

  boost::json::object cleared = after;
  cleared.erase("deadline");  // an absent field is a null
  EXPECT_EQ(canonicalJson(updateInput("updateAction", after, cleared)), R"({"deadline":null})");
}

TEST(UpdateInput, CountdownCarriesAllThreeAndMissReasonBlankIsNull) {
  const boost::json::object before =
      obj(R"({"label":"Trip","target_date":"2024-07-01","color":"red"})");
  boost::json::object after = before;
  after["label"] = "Holiday";
  // updateCountdown sends all three fields although only label changed.
  EXPECT_EQ(canonicalJson(updateInput("updateCountdown", before, after)),
            R"({"color":"red","label":"Holiday","targetDate":"2024-07-01"})");
  // The reason field treats blank text as null, so "ill" to "  " is sent as null.
  EXPECT_EQ(canonicalJson(updateInput("updateHabitMiss", obj(R"({"reason":"ill"})"),
                                      obj(R"({"reason":"  "})"))),
            R"({"reason":null})");
}

TEST(UpdateInput, CalendarCarriesFieldsPresentAndClearsDroppedOnes) {
  const boost::json::object before = obj(
      R"({"starts_at":"2024-01-01T09:00:00","duration_minutes":30,"notes":"bring pen",
          "series_id":"s","occurrence_date":"2024-01-01"})");
  const boost::json::object after =
      obj(R"({"starts_at":"2024-01-01T10:00:00","duration_minutes":30,"title":null})");
  // durationMinutes is sent unchanged because the column is present, and title is sent as null
  // because it is present with null. notes was dropped with an old value, so it is sent as null.
  // series_id and occurrence_date are not carried at all.
  EXPECT_EQ(canonicalJson(updateInput("updateEvent", before, after)),
            R"({"durationMinutes":30,"notes":null,"startsAt":"2024-01-01T10:00:00","title":null})");
}

TEST(MutationArgs, ShapesByPlacementAndRoundTrips) {
  const ActionCall update{"updateAction", kId, obj(R"({"deadline":"2024-06-01"})")};
  // updateAction nests its input under "input", next to id and clientMutatedAt.
  EXPECT_EQ(canonicalJson(mutationArgs(update, "2024-06-01T10:00:00.000Z")),
            std::string(R"({"clientMutatedAt":"2024-06-01T10:00:00.000Z","id":")") + kId +
                R"(","input":{"deadline":"2024-06-01"}})");

  const ActionCall destroy{"destroyAction", kId};
  // A destroy's args hold only id and clientMutatedAt.
  EXPECT_EQ(canonicalJson(mutationArgs(destroy, "T")),
            std::string(R"({"clientMutatedAt":"T","id":")") + kId + R"("})");

  const ActionCall capture{"capturePlannedAction", kId,
                           obj(R"({"title":"t","deadline":null,"weekly":true,"tagId":null})")};
  const boost::json::object captureArgs = mutationArgs(capture, "T");
  // capturePlannedAction spreads its input into args, keeping a null tagId as null.
  EXPECT_FALSE(captureArgs.contains("input"));
  EXPECT_TRUE(captureArgs.at("tagId").is_null());
  EXPECT_EQ(captureArgs.at("title"), "t");

  const ActionCall state{"setReviewSectionState", kId, obj(R"({"status":"done"})"),
                         obj(std::string(R"({"reviewId":")") + kOther + R"(","sectionId":"s"})")};
  const boost::json::object stateArgs = mutationArgs(state, "T");
  // Extras sit at the top level, while the input stays nested.
  EXPECT_EQ(stateArgs.at("sectionId"), "s");
  EXPECT_EQ(canonicalJson(stateArgs.at("input")), R"({"status":"done"})");

  for (const ActionCall& call : {update, destroy, capture, state}) {
    boost::json::object args = mutationArgs(call, "T");
    // An origin member is added to show that callFromArgs drops it on the way back.
    args["origin"] = "sample";
    const ActionCall back = callFromArgs(call.action, args);
    EXPECT_EQ(back.id, call.id) << call.action;
    EXPECT_EQ(canonicalJson(back.input), canonicalJson(call.input)) << call.action;
    EXPECT_EQ(canonicalJson(back.extras), canonicalJson(call.extras)) << call.action;
  }
  // Args without an id are refused even though the action is known.
  EXPECT_THROW(callFromArgs("updateAction", obj(R"({"input":{}})")), Error);
}

TEST(ResendAsCreate, HabitLogGoesOutAsCaptureWithItsFields) {
  // The row mixes the rule's fields with columns the rule does not list, plus a null note.
  const boost::json::object row =
      obj(std::string(R"({"id":")") + kId + R"(","habit_id":")" + kOther +
          R"(","date":"2024-03-02","done":true,"value":"3",
          "note":null,"required_min_snapshot":2,"user_id":"u","inserted_at":"x"})");
  const std::optional<ActionCall> call = resendAsCreate("habit_logs", row);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->action, "captureHabitLog");
  EXPECT_EQ(call->id, kId);
  // Only habitId, date, done and value survive. The null note is skipped, and user_id, inserted_at
  // and required_min_snapshot are not carried.
  EXPECT_EQ(canonicalJson(call->input),
            std::string(R"({"date":"2024-03-02","done":true,"habitId":")") + kOther +
                R"(","value":"3"})");
  EXPECT_EQ(refusal(*call), "");
}

TEST(ResendAsCreate, RowsOfEveryRuleMakeValidCreates) {
  const boost::json::object action = obj(std::string(R"({"id":")") + kId +
                                         R"(","title":"t","notes":"<p>n</p>","done":true,
          "completed_at":"2024-01-01T00:00:00Z","time_estimate":30,"sort_order":2,
          "kanban_sort_order":0,"important":false,"weekly":false})");
  const std::optional<ActionCall> call = resendAsCreate("actions", action);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->action, "createAction");
  // completed_at is not among the columns re-sent for actions, while time_estimate is.
  EXPECT_FALSE(call->input.contains("completedAt"));
  EXPECT_TRUE(call->input.contains("timeEstimate"));
  EXPECT_EQ(call->input.at("important"), false);  // a re-send keeps the row's values
  EXPECT_EQ(refusal(*call), "");
  // user_settings has no re-send rule, and a row without an id gives nullopt.
  EXPECT_FALSE(resendAsCreate("user_settings", action).has_value());
  EXPECT_FALSE(resendAsCreate("actions", obj(R"({"title":"no id"})")).has_value());
}

}  // namespace
}  // namespace bw::planner
