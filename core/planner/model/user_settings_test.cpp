/*
 * Exercises the preferences helpers with gtest. It covers the row choice as rows are added one by
 * one, boolean reads against registry defaults in a parameter table, retention rounding and
 * clamping at both ends, lenient retention reads, and which fields make a first write carry the
 * display defaults. Each row is built from JSON text, so every case reads as the stored data it
 * models.
 */
#include "core/planner/model/user_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "core/platform/js/json_parse.h"

namespace bw::planner {
namespace {

using platform::js::parseJson;

// as_object throws if the text is not a JSON object, and every call here passes an object literal.
Row row(const char* json) { return parseJson(json).as_object(); }

// The steps are cumulative: each put adds to the same table, so each check sees every row put
// before it.
TEST(SettingsRow, IsTheFirstConfirmedRowElseTheFirstRow) {
  PlannerRoot root;
  EXPECT_EQ(settingsRow(root), nullptr);
  root.table("user_settings").put(row(R"({"id":"local","logo":"logo-1"})"));
  EXPECT_EQ(settingsRow(root)->at("id").as_string(), "local");
  // An empty user_id does not count as confirmation, so the unconfirmed first row stays chosen.
  root.table("user_settings").put(row(R"({"id":"blank","user_id":""})"));
  EXPECT_EQ(settingsRow(root)->at("id").as_string(), "local");
  root.table("user_settings").put(row(R"({"id":"server","user_id":"u1"})"));
  // With two confirmed rows, the test expects the one put earlier, that is, the first in table
  // order.
  root.table("user_settings").put(row(R"({"id":"server2","user_id":"u1"})"));
  EXPECT_EQ(settingsRow(root)->at("id").as_string(), "server");
}

struct FlagCase {
  const char* name;
  const char* settings;  // nullptr: no row
  const char* field;
  bool expected;
};
// Lets gtest print the case name instead of raw bytes when a case fails.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class PreferenceFlagTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(PreferenceFlagTest, ReadsABooleanElseTheDefault) {
  const FlagCase& c = GetParam();
  if (c.settings == nullptr) {
    EXPECT_EQ(preferenceFlag(nullptr, c.field), c.expected);
  } else {
    const Row settings = row(c.settings);
    EXPECT_EQ(preferenceFlag(&settings, c.field), c.expected);
  }
}

// The no-row cases expect feature_goals to default on and feature_habits to default off. The text,
// number and null cases expect a stored non-boolean to read as that same default, for example
// "false" on feature_goals still reads true.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreferenceFlagTest,
    ::testing::Values(
        FlagCase{"NoRowDefaultOn", nullptr, "feature_goals", true},
        FlagCase{"NoRowDefaultOff", nullptr, "feature_habits", false},
        FlagCase{"StoredFalse", R"({"feature_goals":false})", "feature_goals", false},
        FlagCase{"StoredTrue", R"({"feature_habits":true})", "feature_habits", true},
        FlagCase{"TextReadsAsDefault", R"({"feature_goals":"false"})", "feature_goals", true},
        FlagCase{"NumberReadsAsDefault", R"({"show_star_always":0})", "show_star_always", true},
        FlagCase{"NullReadsAsDefault", R"({"show_notes_always":null})", "show_notes_always", false},
        FlagCase{"NotABooleanPreference", R"({})", "logo", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct RetentionCase {
  const char* name;
  double days;
  int stored;
};
void PrintTo(const RetentionCase& c, std::ostream* os) { *os << c.name; }

class RetentionTest : public ::testing::TestWithParam<RetentionCase> {};

// Only clampRetentionDays is called here, so NaN and infinite inputs, which are outside its
// precondition, are not among the cases.
TEST_P(RetentionTest, IsRoundedAndClampedToOneToNinety) {
  EXPECT_EQ(clampRetentionDays(GetParam().days), GetParam().stored);
}

// The half cases pin halves rounding up: 44.5 gives 45 and 0.5 gives 1, while 90.5 rounds to 91
// and is then clamped back to 90.
INSTANTIATE_TEST_SUITE_P(Cases, RetentionTest,
                         ::testing::Values(RetentionCase{"Zero", 0, 1},
                                           RetentionCase{"YearIsNinety", 365, 90},
                                           RetentionCase{"Negative", -5, 1},
                                           RetentionCase{"HalfBelowOneRoundsUp", 0.5, 1},
                                           RetentionCase{"BelowHalfClampsUp", 0.4, 1},
                                           RetentionCase{"HalfRoundsUp", 44.5, 45},
                                           RetentionCase{"BelowHalfRoundsDown", 44.49, 44},
                                           RetentionCase{"JustOverTheTopRoundsDown", 90.4, 90},
                                           RetentionCase{"HalfOverTheTop", 90.5, 90},
                                           RetentionCase{"InRange", 30, 30},
                                           RetentionCase{"Lowest", 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The text "45" is not a number, so it reads as the default 30 and is never parsed. The number 400
// clamps to 90.
TEST(CompletedRetentionDays, ReadsLenientlyAndClamps) {
  EXPECT_EQ(completedRetentionDays(nullptr), 30);
  const Row text = row(R"({"completed_retention_days":"45"})");
  EXPECT_EQ(completedRetentionDays(&text), 30);
  const Row stored = row(R"({"completed_retention_days":45})");
  EXPECT_EQ(completedRetentionDays(&stored), 45);
  const Row tooMany = row(R"({"completed_retention_days":400})");
  EXPECT_EQ(completedRetentionDays(&tooMany), 90);
}

// Only the eight display fields, default_screen and completed_retention_days qualify. Other show_
// and feature_ names and unrelated fields such as logo write without the display defaults.
TEST(FirstWrite, CarriesTheDisplayDefaultsForDisplayScreenAndRetention) {
  ASSERT_EQ(rowDisplayPreferences().size(), 8u);
  for (std::string_view field : rowDisplayPreferences()) {
    EXPECT_TRUE(firstWriteCarriesDisplayDefaults(field)) << field;
  }
  EXPECT_TRUE(firstWriteCarriesDisplayDefaults("default_screen"));
  EXPECT_TRUE(firstWriteCarriesDisplayDefaults("completed_retention_days"));
  EXPECT_FALSE(firstWriteCarriesDisplayDefaults("show_kanban_tags"));
  EXPECT_FALSE(firstWriteCarriesDisplayDefaults("feature_goals"));
  EXPECT_FALSE(firstWriteCarriesDisplayDefaults("logo"));
}

}  // namespace
}  // namespace bw::planner
