#include "core/planner/model/graph_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/platform/js/json_parse.h"

namespace bw::planner {
namespace {

using platform::js::parseJson;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> violations(const char* data) {
  const boost::json::value parsed = parseJson(data);
  return graphViolations(RowSet(parsed.as_object()));
}

std::vector<std::string> collisions(const char* data) {
  const boost::json::value parsed = parseJson(data);
  return naturalKeyCollisions(RowSet(parsed.as_object()));
}

// ---- Graph rules over a snapshot's data: one case per rule and edge. ----

struct GraphCase {
  const char* name;
  const char* data;
  std::vector<std::string> lines;
};
void PrintTo(const GraphCase& c, std::ostream* os) { *os << c.name; }

class GraphRulesTest : public ::testing::TestWithParam<GraphCase> {};

TEST_P(GraphRulesTest, ReportsEachViolationAsOneLine) {
  EXPECT_EQ(violations(GetParam().data), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GraphRulesTest,
    ::testing::Values(
        GraphCase{"CompleteSetKeepsTheRules",
                  R"({"zov_blocks":[{"id":"p"}],
                      "actions":[{"id":"a","zov_block_id":"p"},
                                 {"id":"b","parent_action_id":"a","zov_block_id":null}],
                      "tags":[{"id":"t"}],
                      "action_tags":[{"action_id":"b","tag_id":"t"}]})",
                  {}},
        GraphCase{"MissingProject",
                  R"({"actions":[{"id":"a","zov_block_id":"p"}]})",
                  {"actions/a -> zov_blocks/p"}},
        GraphCase{"MissingParent",
                  R"({"actions":[{"id":"a","parent_action_id":"gone"}]})",
                  {"actions/a -> actions/gone"}},
        GraphCase{"NonTextReferenceIsNoReference",
                  R"({"actions":[{"id":"a","category_id":7,"zov_block_id":null}]})",
                  {}},
        GraphCase{"JoinRowNamesBothSides",
                  R"({"actions":[{"id":"a"}],
                      "action_tags":[{"action_id":"a","tag_id":"t"},
                                     {"action_id":"x","tag_id":"u"}]})",
                  {"action_tags/a/t -> tags/t", "action_tags/x/u -> actions/x",
                   "action_tags/x/u -> tags/u"}},
        GraphCase{"EachElementOfAList",
                  R"({"habits":[{"id":"h"}],
                      "frozen_days":[{"id":"f","habit_ids":["h","k",3]}]})",
                  {"frozen_days/f -> habits/k"}},
        GraphCase{"EachTextValueOfAnObject",
                  R"({"review_templates":[{"id":"t"}],
                      "user_settings":[{"id":"s",
                        "review_output_bindings":{"a":"t","b":"gone","c":null}}]})",
                  {"user_settings/s -> review_templates/gone"}},
        GraphCase{"RowMarkedDeletedIsMissing",
                  R"({"categories":[{"id":"c","deleted_at":"2026-01-01T00:00:00.000Z"}],
                      "actions":[{"id":"a","category_id":"c"}]})",
                  {"actions/a -> categories/c"}},
        GraphCase{"RowMarkedDeletedIsNotChecked",
                  R"({"actions":[{"id":"a","category_id":"c",
                                  "deleted_client_at":"2026-01-01T00:00:00.000Z"}]})",
                  {}},
        GraphCase{
            "UnknownTableIsLeftOut", R"({"wiki_pages":[{"id":"w","action_id":"nowhere"}]})", {}},
        GraphCase{"VersionsOfTheSameTemplate",
                  R"({"review_templates":[{"id":"t","published_version_id":"v"}],
                      "review_template_versions":[{"id":"v","template_id":"t"}],
                      "review_template_drafts":[{"id":"d","template_id":"t",
                                                 "base_version_id":"v"}],
                      "review_entries":[{"id":"e","template_id":"t",
                                         "template_version_id":"v"}]})",
                  {}},
        GraphCase{"VersionsOfAnotherTemplate",
                  R"({"review_templates":[{"id":"t","published_version_id":"w"},
                                          {"id":"u","published_version_id":"w"}],
                      "review_template_versions":[{"id":"v","template_id":"t"},
                                                  {"id":"w","template_id":"u"}],
                      "review_template_drafts":[{"id":"d","template_id":"u",
                                                 "base_version_id":"v"}],
                      "review_entries":[{"id":"e","template_id":"t",
                                         "template_version_id":"w"}]})",
                  {"review_entries/e uses a version from another template",
                   "review_template_drafts/d uses a version from another template",
                   "review_templates/t uses a version from another template"}},
        GraphCase{"MissingVersionIsOnlyAMissingRow",
                  R"({"review_templates":[{"id":"t","published_version_id":"v"}]})",
                  {"review_templates/t -> review_template_versions/v"}},
        GraphCase{"SelfParent",
                  R"({"actions":[{"id":"a","parent_action_id":"a"}]})",
                  {"actions/a has a parent cycle"}},
        GraphCase{"LoopWithATailReportsEveryActionThatRunsIntoIt",
                  R"({"actions":[{"id":"tail","parent_action_id":"b"},
                                 {"id":"free","parent_action_id":"root"},
                                 {"id":"root"},
                                 {"id":"a","parent_action_id":"b"},
                                 {"id":"b","parent_action_id":"c"},
                                 {"id":"c","parent_action_id":"a"},
                                 {"id":"tail2","parent_action_id":"tail"}]})",
                  {"actions/tail has a parent cycle", "actions/a has a parent cycle",
                   "actions/b has a parent cycle", "actions/c has a parent cycle",
                   "actions/tail2 has a parent cycle"}},
        GraphCase{"LongChainWithoutLoop",
                  R"({"actions":[{"id":"d","parent_action_id":"c"},
                                 {"id":"c","parent_action_id":"b"},
                                 {"id":"b","parent_action_id":"a"},
                                 {"id":"a","parent_action_id":null}]})",
                  {}},
        GraphCase{"RulesInOrderMissingThenVersionsThenCycles",
                  R"({"actions":[{"id":"a","parent_action_id":"a","category_id":"c"}],
                      "review_templates":[{"id":"t","published_version_id":"v"}],
                      "review_template_versions":[{"id":"v","template_id":"u"}]})",
                  {"actions/a -> categories/c", "review_template_versions/v -> review_templates/u",
                   "review_templates/t uses a version from another template",
                   "actions/a has a parent cycle"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Natural keys over a snapshot's data. ----

TEST(NaturalKeyCollisions, ReportsEveryRepeatAgainstTheFirstHolder) {
  EXPECT_THAT(collisions(R"({
      "tags":[{"id":"t1","name":"Must"},{"id":"t2","name":"must"},{"id":"t3","name":"MUST"},
              {"id":"t4","name":"should"}],
      "people":[{"id":"p1","is_self":false},{"id":"p2","is_self":false},
                {"id":"p3","is_self":true},{"id":"p4","is_self":true}],
      "review_templates":[{"id":"r1","seed_key":null},{"id":"r2","seed_key":null},
                          {"id":"r3","seed_key":"weekly"},{"id":"r4","seed_key":"weekly"}],
      "user_settings":[{"id":"s1"},{"id":"s2"}]})"),
              ElementsAre("people/p4 repeats the natural key of people/p3",
                          "review_templates/r4 repeats the natural key of review_templates/r3",
                          "tags/t2 repeats the natural key of tags/t1",
                          "tags/t3 repeats the natural key of tags/t1",
                          "user_settings/s2 repeats the natural key of user_settings/s1"));
}

TEST(NaturalKeyCollisions, ColumnsDifferingOnlyByNormalisationCollide) {
  EXPECT_THAT(collisions("{\"kanban_columns\":[{\"id\":\"k1\",\"name\":\"Caf\xC3\xA9\"},"
                         "{\"id\":\"k2\",\"name\":\"cafe\xCC\x81\"}]}"),
              ElementsAre("kanban_columns/k2 repeats the natural key of kanban_columns/k1"));
}

TEST(NaturalKeyCollisions, DeletedRowsAndNullKeysTakeNoPart) {
  EXPECT_THAT(collisions(R"({
      "frozen_days":[{"id":"f1","date":"2026-01-02"},
                     {"id":"f2","date":"2026-01-02","deleted_at":"2026-01-03T00:00:00Z"}],
      "habit_logs":[{"id":"l1","habit_id":"h","date":null},{"id":"l2","habit_id":"h"}]})"),
              IsEmpty());
}

// ---- Refusing one write on this device. ----

class WriteRefusalTest : public ::testing::Test {
 protected:
  Row row(const char* json) { return parseJson(json).as_object(); }
  void put(const char* table, const char* json) { root.table(table).put(row(json)); }
  std::optional<WriteRefusal> refusal(const char* table, const char* after) {
    const Row next = row(after);
    const Row* before = root.table(table).getById(next.at("id").as_string());
    return writeRefusal(root, tableOrThrow(table), before, next);
  }

  PlannerRoot root;
};

struct ParentCase {
  const char* name;
  const char* action;  // the action written
  const char* parent;  // its new parent
  bool loops;
};
void PrintTo(const ParentCase& c, std::ostream* os) { *os << c.name; }

class ParentLoopTest : public WriteRefusalTest, public ::testing::WithParamInterface<ParentCase> {};

// a <- b <- c (c under b under a); x and y loop on each other (arrived so); free stands alone.
TEST_P(ParentLoopTest, RefusesAParentWhoseChainComesBack) {
  put("actions", R"({"id":"a"})");
  put("actions", R"({"id":"b","parent_action_id":"a"})");
  put("actions", R"({"id":"c","parent_action_id":"b"})");
  put("actions", R"({"id":"x","parent_action_id":"y"})");
  put("actions", R"({"id":"y","parent_action_id":"x"})");
  put("actions", R"({"id":"free"})");
  put("actions", R"({"id":"orphan","parent_action_id":"gone"})");
  const ParentCase& c = GetParam();
  EXPECT_EQ(parentChainLoops(root, c.action, c.parent), c.loops);
  std::string json =
      std::string(R"({"id":")") + c.action + R"(","parent_action_id":")" + c.parent + R"("})";
  const auto refused = refusal("actions", json.c_str());
  EXPECT_EQ(refused.has_value(), c.loops);
  if (refused) {
    EXPECT_EQ(refused->reason, "parent_cycle");
    EXPECT_EQ(refused->message, kParentCycleRefusal);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParentLoopTest,
                         ::testing::Values(ParentCase{"UnderItself", "a", "a", true},
                                           ParentCase{"UnderItsChild", "a", "b", true},
                                           ParentCase{"UnderItsGrandchild", "a", "c", true},
                                           ParentCase{"ChildUnderGrandchild", "b", "c", true},
                                           ParentCase{"IntoAnExistingLoop", "free", "x", true},
                                           ParentCase{"NewActionIntoAnExistingLoop", "new", "y",
                                                      true},
                                           ParentCase{"UnderASibling", "free", "c", false},
                                           ParentCase{"GrandchildUnderRoot", "c", "a", false},
                                           ParentCase{"UnderAMissingParent", "free", "gone", false},
                                           ParentCase{"UnderAnOrphan", "a", "orphan", false},
                                           ParentCase{"NoParent", "a", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteRefusalTest, AnActionAlreadyInALoopCanStillBeEdited) {
  put("actions", R"({"id":"x","parent_action_id":"y","title":"one"})");
  put("actions", R"({"id":"y","parent_action_id":"x"})");
  EXPECT_FALSE(refusal("actions", R"({"id":"x","parent_action_id":"y","title":"two"})"));
  EXPECT_FALSE(refusal("actions", R"({"id":"x","parent_action_id":null})"));
}

TEST_F(WriteRefusalTest, RefusesANameThatAnotherTagHoldsAfterFolding) {
  put("tags", R"({"id":"t1","name":"Must"})");
  const auto refused = refusal("tags", R"({"id":"t2","name":"must"})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, "natural_key_collision");
  EXPECT_EQ(refused->conflictKey, "tags/t1");
  EXPECT_EQ(refused->message, "A tag named \u201cmust\u201d already exists. Nothing was changed.");
  EXPECT_FALSE(refusal("tags", R"({"id":"t2","name":"should"})"));
  // Renaming a tag in a way that keeps its folded name, or to its own name, is allowed.
  EXPECT_FALSE(refusal("tags", R"({"id":"t1","name":"MUST"})"));
}

TEST_F(WriteRefusalTest, ChecksOnlyAKeyTheWriteChanges) {
  // Two self people arrived from elsewhere; editing one's notes is not refused, but a third
  // person marked as the user is.
  put("people", R"({"id":"p1","is_self":true})");
  put("people", R"({"id":"p2","is_self":true})");
  EXPECT_FALSE(refusal("people", R"({"id":"p2","is_self":true,"notes":"hi"})"));
  EXPECT_FALSE(refusal("people", R"({"id":"p3","is_self":false})"));
  const auto refused = refusal("people", R"({"id":"p3","is_self":true})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->conflictKey, "people/p1");
}

TEST_F(WriteRefusalTest, ASecondSettingsRowIsRefused) {
  put("user_settings", R"({"id":"s1"})");
  EXPECT_FALSE(refusal("user_settings", R"({"id":"s1","logo":"logo-2"})"));
  EXPECT_TRUE(refusal("user_settings", R"({"id":"s2"})"));
}

TEST(RowSet, FromARootHoldsItsRows) {
  PlannerRoot root;
  root.table("actions").put(parseJson(R"({"id":"a","parent_action_id":"b"})").as_object());
  root.table("actions").put(parseJson(R"({"id":"b","parent_action_id":"a"})").as_object());
  root.join("action_tags").put("a", "t");
  EXPECT_THAT(graphViolations(RowSet(root)),
              ElementsAre("action_tags/a/t -> tags/t", "actions/a has a parent cycle",
                          "actions/b has a parent cycle"));
}

}  // namespace
}  // namespace bw::planner
