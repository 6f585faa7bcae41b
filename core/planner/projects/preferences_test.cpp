/*
 * Table-driven tests of setPreferences. Each WriteCase seeds user_settings rows and applies
 * snake_case changes through a TestSink. It then checks the one action made and its camelCase
 * input, or that no call was made at all. After a write, the row returned by settingsRow must
 * carry the written id and values. Each RefusedCase starts from an empty table and checks a
 * bad_args refusal whose message ends the gesture with no call and no row.
 */
#include "core/planner/projects/preferences.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/planner/model/user_settings.h"
#include "core/planner/projects/projects_test_sink.h"
#include "core/platform/js/json_parse.h"

namespace bw::planner {
namespace {

using platform::js::parseJson;
using testing::runNow;
using testing::TestSink;
namespace json = boost::json;

// Camelcase input for the eight row-display choices at their defaults. It is written without
// braces so withDefaults can wrap it into an object.
constexpr const char* kDisplayDefaults =
    R"("showAssigneesAlways":true,"showDeadlineAlways":true,"showStarAlways":true,)"
    R"("showTagsAlways":true,"showWeeklyAlways":false,"showNotesAlways":false,)"
    R"("showSkipAlways":false,"showTimeEstimateAlways":false)";

// Given fields override the defaults: {"showStarAlways":false} replaces the default true and keeps
// the other seven.
std::string withDefaults(std::string fields) {
  json::object input = parseJson("{" + std::string(kDisplayDefaults) + "}").as_object();
  const json::value given = parseJson(fields);
  for (const auto& [k, v] : given.as_object()) input[k] = v;
  return json::serialize(input);
}

struct WriteCase {
  const char* name;
  const char* existing;  // the settings rows held before (a JSON array)
  const char* changes;   // snake_case preference -> value
  const char* action;    // the write made; "" when none
  // The expected input as JSON text. It is built with withDefaults for first writes that must
  // carry the display defaults.
  std::string input;     // its input (JSON)
};
// Makes gtest print the case name in failure output.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class PreferencesTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PreferencesTest, FirstWriteUpsertsLaterWritesUpdateOnlyWhatChanged) {
  const WriteCase& c = GetParam();
  PlannerRoot root;
  const json::value existing = parseJson(c.existing);
  for (const json::value& row : existing.as_array()) {
    // Seeded rows go straight into the table, bypassing the sink, so only setPreferences' own
    // write is recorded.
    root.table("user_settings").put(row.as_object());
  }
  TestSink sink{root};
  runNow(setPreferences(sink, parseJson(c.changes).as_object()));
  if (std::string(c.action).empty()) {
    EXPECT_TRUE(sink.calls.empty());
    return;
  }
  ASSERT_EQ(sink.calls.size(), 1u);
  const ActionCall& call = sink.calls.front();
  EXPECT_EQ(call.action, c.action);
  EXPECT_EQ(call.input, parseJson(c.input).as_object());
  // Whatever the write, the one reader now sees the values written.
  const Row* row = settingsRow(root);
  ASSERT_NE(row, nullptr);
  // The row read back carries the id the call used: a new id for an upsert, the existing id for an
  // update.
  EXPECT_EQ(std::string(row->at("id").as_string()), call.id);
  const json::value changes = parseJson(c.changes);
  for (const auto& [name, value] : changes.as_object()) {
    // The retention is skipped because the stored value is the clamped one, not the value given.
    if (name == "completed_retention_days") continue;
    EXPECT_EQ(row->at(name), value) << name;
  }
}

// Only a display choice, the default screen or the retention pulls in the eight defaults on a
// first write; a feature switch carries only itself. With two rows held, the write goes to the one
// settingsRow returns, here the row with a user_id. Unchanged values and an empty change set write
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreferencesTest,
    ::testing::Values(
        WriteCase{"FirstDisplayChoiceCarriesTheEightDefaults", "[]",
                  R"({"show_star_always":false})", "upsertUserSettings",
                  withDefaults(R"({"showStarAlways":false})")},
        WriteCase{"FirstDefaultScreenCarriesTheEightDefaults", "[]",
                  R"({"default_screen":"today"})", "upsertUserSettings",
                  withDefaults(R"({"defaultScreen":"today"})")},
        WriteCase{"FirstRetentionIsClampedAndCarriesTheDefaults", "[]",
                  R"({"completed_retention_days":0})", "upsertUserSettings",
                  withDefaults(R"({"completedRetentionDays":1})")},
        WriteCase{"FirstFeatureSwitchCarriesOnlyItself", "[]", R"({"feature_goals":false})",
                  "upsertUserSettings", R"({"featureGoals":false})"},
        WriteCase{
            "LaterWriteUpdatesOnlyTheChangedField",
            R"([{"id":"10000000-0000-4000-8000-000000000001","user_id":"u","feature_goals":true,"show_star_always":true}])",
            R"({"feature_goals":false,"show_star_always":true})", "updateUserSettings",
            R"({"featureGoals":false})"},
        WriteCase{
            "LaterRetentionIsRoundedAndClamped",
            R"([{"id":"10000000-0000-4000-8000-000000000001","user_id":"u","completed_retention_days":30}])",
            R"({"completed_retention_days":365})", "updateUserSettings",
            R"({"completedRetentionDays":90})"},
        WriteCase{
            "LaterRetentionRoundsHalfUp",
            R"([{"id":"10000000-0000-4000-8000-000000000001","user_id":"u","completed_retention_days":30}])",
            R"({"completed_retention_days":44.5})", "updateUserSettings",
            R"({"completedRetentionDays":45})"},
        WriteCase{
            "WritesTheConfirmedRowWhenTwoAreHeld",
            R"([{"id":"10000000-0000-4000-8000-000000000002","logo":"logo-1"},{"id":"10000000-0000-4000-8000-000000000003","user_id":"u"}])",
            R"({"logo":"logo-3"})", "updateUserSettings", R"({"logo":"logo-3"})"},
        WriteCase{
            "NothingChangesNothingIsWritten",
            R"([{"id":"10000000-0000-4000-8000-000000000001","user_id":"u","feature_goals":false}])",
            R"({"feature_goals":false})", "", ""},
        WriteCase{"NoChangesNoFirstWrite", "[]", R"({})", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  const char* changes;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class PreferencesRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PreferencesRefusedTest, RefusesAndWritesNothing) {
  PlannerRoot root;
  TestSink sink{root};
  try {
    runNow(setPreferences(sink, parseJson(GetParam().changes).as_object()));
    FAIL() << "not refused";
  } catch (const Error& e) {
    // Every refusal carries reason bad_args and a message stating that nothing changed.
    EXPECT_EQ(e.reason(), std::optional<std::string>("bad_args"));
    EXPECT_NE(e.message().find("Nothing was changed."), std::string::npos) << e.message();
  }
  EXPECT_TRUE(sink.calls.empty());
  // No row was created either, so a refused first write leaves the table empty.
  EXPECT_EQ(root.table("user_settings").count(), 0u);
}

// user_id is refused like an unknown name. Retention is refused both as text and as null.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreferencesRefusedTest,
    ::testing::Values(RefusedCase{"UnknownPreference", R"({"feature_wikis":true})"},
                      RefusedCase{"BookkeepingField", R"({"user_id":"u"})"},
                      RefusedCase{"RetentionAsText", R"({"completed_retention_days":"30"})"},
                      RefusedCase{"RetentionNull", R"({"completed_retention_days":null})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bw::planner
