/*
 * Tests the row-equality rules: normaliseTimestamp on a table of input and output pairs, rowsEqual
 * on a table of named cases checked in both argument orders, the exact comparable form of one row,
 * and the refusal of an unknown table name. The expected results of the default cases depend on
 * the defaults the table registry gives each table.
 */
#include "core/planner/model/row_equality.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform/js/json_parse.h"

namespace bw::planner {
namespace {

using platform::js::parseJson;

// Trace for the first case: the fraction "120" loses its trailing zero to become "12", and
// "+00:00" is written "Z"; a fraction with no zone, ".100000", becomes ".1Z".
TEST(NormaliseTimestamp, UtcFormsCollapseOthersStay) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-01-02T03:04:05.120+00:00", "2024-01-02T03:04:05.12Z"},
      {"2024-01-02T03:04:05.12Z", "2024-01-02T03:04:05.12Z"},
      {"2024-01-02T03:04:05.000Z", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05+00:00", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05.123456Z", "2024-01-02T03:04:05.123456Z"},
      {"2024-01-02T03:04:05.100000", "2024-01-02T03:04:05.1Z"},
      // Left alone: a non-UTC offset, other shapes, junk after the zone.
      {"2024-01-02T03:04:05.120+01:00", "2024-01-02T03:04:05.120+01:00"},
      {"2024-01-02T03:04:05.120-00:00", "2024-01-02T03:04:05.120-00:00"},
      {"2024-01-02 03:04:05Z", "2024-01-02 03:04:05Z"},
      {"2024-01-02T03:04Z", "2024-01-02T03:04Z"},
      {"2024-01-02T03:04:05.Z", "2024-01-02T03:04:05.Z"},
      {"2024-01-02T03:04:05.1ZZ", "2024-01-02T03:04:05.1ZZ"},
      {"2024-01-02", "2024-01-02"},
      {"", ""},
  };
  // Printing the input names the failing case among the sixteen.
  for (const auto& [in, out] : cases) EXPECT_EQ(normaliseTimestamp(in), out) << in;
}

// One rowsEqual case: `why` labels the trace, the table selects the defaults, and `equal` is
// expected for both argument orders.
struct EqualityCase {
  const char* why;
  const char* table;
  const char* a;
  const char* b;
  bool equal;
};

// Each case changes one rule. The bookkeeping case is equal even though one side carries a
// non-null deleted_client_at, and the _at cases show that only top-level fields whose names end in
// "_at" are normalised.
TEST(RowsEqual, Cases) {
  const std::vector<EqualityCase> cases = {
      {"identical", "actions", R"({"title":"a"})", R"({"title":"a"})", true},
      {"a real difference", "actions", R"({"title":"a"})", R"({"title":"b"})", false},
      {"key order does not matter", "tags", R"({"name":"n","color":"red"})",
       R"({"color":"red","name":"n"})", true},
      {"numbers compare as JavaScript numbers", "actions", R"({"title":"a","sort_order":1})",
       R"({"title":"a","sort_order":1.0})", true},
      {"null equals absent", "actions", R"({"title":"a","notes":null,"deadline":null})",
       R"({"title":"a"})", true},
      {"null is not a value", "actions", R"({"title":"a","notes":null})",
       R"({"title":"a","notes":"<p>x</p>"})", false},
      {"bookkeeping fields are ignored", "actions",
       R"({"id":"1","user_id":"u1","workspace_id":"w1","title":"a",
           "inserted_at":"2024-01-01T00:00:00.000Z","updated_at":"2024-01-01T00:00:00.000Z",
           "client_updated_at":"2024-01-01T00:00:00.000Z"})",
       R"({"id":"2","user_id":"u2","workspace_id":"w2","title":"a",
           "inserted_at":"2025-01-01T00:00:00.000Z","updated_at":"2025-01-01T00:00:00.000Z",
           "client_updated_at":"2025-01-01T00:00:00.000Z","deleted_at":null,
           "deleted_client_at":"2025-01-01T00:00:00.000Z"})",
       true},
      {"a default equals the absent field", "actions", R"({"title":"a"})",
       R"({"title":"a","done":false,"important":false,"weekly":false,"sort_order":0,
           "kanban_sort_order":0})",
       true},
      {"a non-default value differs from the absent field", "actions", R"({"title":"a"})",
       R"({"title":"a","done":true})", false},
      {"null reads as the default", "actions", R"({"title":"a","done":null})",
       R"({"title":"a","done":false})", true},
      {"text defaults", "habits", R"({"name":"h"})",
       R"({"name":"h","measurement":"boolean","schedule":"daily","color":"#6366f1",
           "initial_value":100,"status":"active"})",
       true},
      {"preference defaults", "user_settings", R"({})",
       R"({"show_assignees_always":true,"completed_retention_days":30,
           "calendar_default_name":"Personal","onboarding_state":{},"hidden_perspectives":[]})",
       true},
      {"a changed preference", "user_settings", R"({})", R"({"completed_retention_days":31})",
       false},
      {"a copy default follows its source", "event_series", R"({"anchor_date":"2024-03-04"})",
       R"({"anchor_date":"2024-03-04","interval_anchor":"2024-03-04"})", true},
      {"a copy default differs from another value", "event_series",
       R"({"anchor_date":"2024-03-04"})",
       R"({"anchor_date":"2024-03-04","interval_anchor":"2024-02-26"})", false},
      {"_at offset and trailing zeros", "actions",
       R"({"title":"a","completed_at":"2024-01-02T03:04:05.120+00:00"})",
       R"({"title":"a","completed_at":"2024-01-02T03:04:05.12Z"})", true},
      {"_at empty fraction", "zov_blocks",
       R"({"title":"p","reviewed_at":"2024-01-02T03:04:05.000Z"})",
       R"({"title":"p","reviewed_at":"2024-01-02T03:04:05Z"})", true},
      {"_at different instants", "actions",
       R"({"title":"a","completed_at":"2024-01-02T03:04:05.121Z"})",
       R"({"title":"a","completed_at":"2024-01-02T03:04:05.12Z"})", false},
      {"_at non-UTC zone is left alone", "actions",
       R"({"title":"a","completed_at":"2024-01-02T04:04:05.120+01:00"})",
       R"({"title":"a","completed_at":"2024-01-02T03:04:05.12Z"})", false},
      {"_at non-UTC zone still equals itself", "actions",
       R"({"title":"a","completed_at":"2024-01-02T04:04:05.120+01:00"})",
       R"({"title":"a","completed_at":"2024-01-02T04:04:05.120+01:00"})", true},
      {"only fields ending in _at are normalised", "review_entries",
       R"({"period_start":"2024-01-02T03:04:05.000Z"})",
       R"({"period_start":"2024-01-02T03:04:05Z"})", false},
      {"nested _at members are not normalised", "user_settings",
       R"({"onboarding_state":{"seen_at":"2024-01-02T03:04:05.000Z"}})",
       R"({"onboarding_state":{"seen_at":"2024-01-02T03:04:05Z"}})", false},
      {"nested objects compare by content", "perspectives", R"({"filters":{"b":"1","a":"2"}})",
       R"({"filters":{"a":"2","b":"1"}})", true},
      {"join rows compare their ids", "action_tags", R"({"action_id":"a","tag_id":"t"})",
       R"({"action_id":"a","tag_id":"u","user_id":"x"})", false},
      {"join rows ignore user_id", "action_tags", R"({"action_id":"a","tag_id":"t"})",
       R"({"action_id":"a","tag_id":"t","user_id":"x"})", true},
  };
  for (const EqualityCase& c : cases) {
    // SCOPED_TRACE adds `why` to every failure inside this iteration, so the failing case can be
    // found.
    SCOPED_TRACE(c.why);
    const auto a = parseJson(c.a);
    const auto b = parseJson(c.b);
    EXPECT_EQ(rowsEqual(c.table, a, b), c.equal);
    // Checking the swapped order catches a form that fills defaults or normalises on one side
    // only.
    EXPECT_EQ(rowsEqual(c.table, b, a), c.equal) << "not symmetric";
  }
}

// id, user_id and updated_at are dropped as bookkeeping and the null notes is dropped; is_self and
// sort_order come from the people defaults, and the form must match exactly.
TEST(RowsEqual, ComparableFormDropsBookkeepingAndNullsAndFillsDefaults) {
  const auto form = comparableRow(tableOrThrow("people"),
                                  parseJson(R"({"id":"p","user_id":"u","name":"Ann","notes":null,
                    "updated_at":"2024-01-01T00:00:00.000Z"})"));
  EXPECT_EQ(form, parseJson(R"({"name":"Ann","is_self":false,"sort_order":0})"));
}

TEST(RowsEqual, UnknownTableIsRefused) {
  // The name overload throws for a name outside the registry instead of comparing without
  // defaults.
  EXPECT_THROW(rowsEqual("nope", parseJson("{}"), parseJson("{}")), std::invalid_argument);
}

}  // namespace
}  // namespace bw::planner
