/*
 * Tests the bridge's dispatch by driving runPlannerQuery and runPlannerCall against an in-memory
 * PlannerRoot. Rows are seeded directly through the Rows helper, and writes are captured by a
 * TestSink that also applies them to the same root. runNow drives each call to its end, so a
 * call's edits are visible to the next query. Failures are checked by their bw::Error reason, and
 * refusals meant for display by their message. A second block checks that a live PlannerIndex over
 * the root gives the same values as the snapshot path.
 */
#include "core/planner/projects/planner_bridge.h"

#include <gtest/gtest.h>

#include "core/planner/projects/edits.h"
#include "core/planner/projects/index.h"
#include "core/planner/projects/lists.h"
#include "core/planner/projects/projects_test_sink.h"
#include "core/platform/error.h"

namespace bw::planner {
namespace {

using testing::Rows;
using testing::runNow;
using testing::TestSink;
using testing::uid;
using testing::wednesday;
namespace json = boost::json;

// Members are built in declaration order, so `root` exists before `rows` and `sink` take it. Both
// helpers share that one root, so seeded rows and sink writes land in the same tables.
struct BridgeTest : ::testing::Test {
  PlannerRoot root;
  Rows rows{root};
  TestSink sink{root};

  // Queries always use the wednesday() day and pass no index, so each query that reads actions
  // builds its own snapshot index.
  json::value query(std::string_view name, json::value params = json::object{}) {
    return runPlannerQuery(root, name, params, wednesday());
  }
  // runNow runs the call's task to completion and returns its value, so any thrown bw::Error
  // surfaces here.
  json::value call(std::string name, json::value args) {
    return runNow(runPlannerCall(sink, std::move(name), std::move(args), wednesday()));
  }
  // Returns the reason of a thrown bw::Error, "" when it has none, or "no error" when `f` returns
  // normally. Exceptions of any other type escape and fail the test.
  std::string reasonOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.reason().value_or("");
    }
    return "no error";
  }
};

TEST_F(BridgeTest, UnknownNamesAndBadArguments) {
  EXPECT_EQ(reasonOf([&] { query("planner.nope"); }), "unknown_query");
  EXPECT_EQ(reasonOf([&] { plannerQueryTables("planner.nope", nullptr); }), "unknown_query");
  EXPECT_EQ(reasonOf([&] { call("planner.nope", json::object{}); }), "unknown_call");
  // "later" is not a list name, and a "project" list without an id is refused rather than answered
  // null.
  EXPECT_EQ(reasonOf([&] { query("planner.list", json::object{{"list", "later"}}); }), "bad_args");
  EXPECT_EQ(reasonOf([&] { query("planner.list", json::object{{"list", "project"}}); }),
            "bad_args");
  // Params that are not a JSON object are refused.
  EXPECT_EQ(reasonOf([&] { query("planner.list", json::value(3)); }), "bad_args");
  EXPECT_EQ(reasonOf([&] { call("planner.editActions", json::object{{"ids", "x"}}); }),
            "bad_args");
  // Even with an empty ids array, an unknown edit name is refused.
  EXPECT_EQ(reasonOf([&] {
              call("planner.editActions", json::object{{"ids", json::array{}}, {"edit", "fly"}});
            }),
            "bad_args");
  EXPECT_EQ(reasonOf([&] {
              call("planner.setProjectStatus", json::object{{"id", uid(1)}, {"status", "won"}});
            }),
            "bad_args");
  // Every listed query names the tables it reads.
  for (const std::string& name : plannerQueryNames()) {
    // planner.options is the one listed query allowed to name no tables.
    if (name != "planner.options") {
      EXPECT_FALSE(plannerQueryTables(name, nullptr).empty()) << name;
    }
    // Every listed query must run on minimal params. The list queries need a list name and the
    // page queries an id. uid(1) names no row here, so page queries on a missing id must not
    // throw.
    EXPECT_NO_THROW(query(name, name == "planner.list" ? json::value(json::object{{"list", "all"}})
                                : name == "planner.grouped"
                                    ? json::value(json::object{{"list", "all"}})
                                : (name == "planner.project" || name == "planner.category" ||
                                   name == "planner.goal")
                                    ? json::value(json::object{{"id", uid(1)}})
                                    : json::value(json::object{})))
        << name;
  }
}

// The depth switches of the project and category pages: their defaults, and the stored values.
TEST_F(BridgeTest, SettingsCarryThePageDepthSwitches) {
  // With no user_settings row, every switch reads as its default.
  const json::value defaults = query("planner.settings");
  EXPECT_EQ(defaults.at("depthProjectStatus"), false);
  EXPECT_EQ(defaults.at("depthProjectPurpose"), true);
  EXPECT_EQ(defaults.at("depthCategoryPurpose"), false);
  // The row is put straight into the table, bypassing the sink, as the stored state the query
  // reads.
  rows.put("user_settings", {{"id", uid(1)},
                             {"depth_project_status", true},
                             {"depth_project_purpose", false},
                             {"depth_category_purpose", true}});
  const json::value stored = query("planner.settings");
  EXPECT_EQ(stored.at("depthProjectStatus"), true);
  EXPECT_EQ(stored.at("depthProjectPurpose"), false);
  EXPECT_EQ(stored.at("depthCategoryPurpose"), true);
}

TEST_F(BridgeTest, SettingsDefaultAndStored) {
  const json::value defaults = query("planner.settings");
  EXPECT_EQ(defaults.at("depthImportance"), true);
  EXPECT_EQ(defaults.at("featurePeople"), false);
  EXPECT_EQ(defaults.at("depthReviewMode"), true);
  rows.put("user_settings", {{"id", uid(1)},
                             {"feature_people", true},
                             {"depth_importance", "x"},
                             {"depth_review_mode", false}});
  const json::value stored = query("planner.settings");
  EXPECT_EQ(stored.at("featurePeople"), true);
  // A stored value of the wrong type is ignored in favour of the default, while the other fields
  // still read back as stored.
  EXPECT_EQ(stored.at("depthImportance"), true);  // not a boolean: the default
  EXPECT_EQ(stored.at("depthReviewMode"), false);
}

TEST_F(BridgeTest, InboxListShapeAndBanner) {
  rows.action(uid(1), "Call Ann", {{"deadline", "2026-12-16"}});
  // A done sub-action of uid(1) is not listed as its own row (count stays 1). It still shows in
  // its parent's subProgress as 1 of 1.
  rows.action(uid(2), "sub", {{"parent_action_id", uid(1)}, {"done", true}});
  json::value list = query("planner.list", json::object{{"list", "inbox"}});
  EXPECT_EQ(list.at("count"), 1);
  // With no category or project to file under, the banner kind is "nowhere". It becomes "file"
  // once a category exists.
  EXPECT_EQ(list.at("banner").at("kind"), "nowhere");
  EXPECT_EQ(list.at("emptyText"), "Inbox zero, nothing unfiled. Click anywhere to add an action.");
  const json::value& row = list.at("rows").at(0);
  // The deadline falls on the test's day, so it is labelled Today with the "today" tone.
  EXPECT_EQ(row.at("deadlineLabel"), (json::object{{"text", "Today"}, {"tone", "today"}}));
  EXPECT_EQ(row.at("scope"), "inbox");
  EXPECT_EQ(row.at("subProgress"), (json::object{{"done", 1}, {"total", 1}}));
  EXPECT_TRUE(row.at("projectId").is_null());
  EXPECT_EQ(row.at("score").as_double(), 9801 * 0.4);

  rows.category(uid(50), "Home");
  list = query("planner.list", json::object{{"list", "inbox"}});
  EXPECT_EQ(list.at("banner").at("kind"), "file");
  EXPECT_EQ(list.at("banner").at("text"),
            "1 unfiled action. File each one under a project or a category.");
  // A project list for an id with no project yields JSON null, not an error.
  EXPECT_TRUE(query("planner.list", json::object{{"list", "project"}, {"id", uid(9)}}).is_null());
}

// The list answers whether it offers moving up and down, so the page can show the hint without
// sending anything; the call refuses with the same text.
TEST_F(BridgeTest, RankedListsAnswerTheReorderHint) {
  // Both actions are weekly and due today, so each appears in every ranked list looped over below.
  rows.action(uid(1), "a", {{"deadline", "2026-12-16"}, {"weekly", true}});
  rows.action(uid(2), "b", {{"deadline", "2026-12-16"}, {"weekly", true}, {"sort_order", 1}});
  for (const char* list : {"today", "todayOnly", "weekly", "all"}) {
    EXPECT_EQ(query("planner.list", json::object{{"list", list}}).at("reorderHint"),
              json::value(kRankedReorderHint))
        << list;
    // On a ranked list, reordering is refused with reason "ranked_list", matching the hint the
    // list query returned.
    EXPECT_EQ(reasonOf([&] {
                call("planner.reorderAction",
                     json::object{{"id", uid(2)}, {"direction", "up"}, {"list", list}});
              }),
              "ranked_list")
        << list;
  }
  // None of the refused reorders reached the sink.
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_TRUE(query("planner.list", json::object{{"list", "inbox"}}).at("reorderHint").is_null());
  // The inbox allows reordering: uid(2) moves up from sort_order 1 to 0.
  call("planner.reorderAction", json::object{{"id", uid(2)}, {"direction", "up"}, {"list", "inbox"}});
  EXPECT_EQ(numberOf(*root.table("actions").getById(uid(2)), "sort_order"), 0);
}

// Each step builds on the state left by the ones before it, so the order of the calls matters.
TEST_F(BridgeTest, CallsWriteThroughTheSink) {
  rows.category(uid(50), "Home");
  // createAction on a category list files the new action under that category and returns its
  // generated id.
  const json::value made =
      call("planner.createAction", json::object{{"list", "category"}, {"id", uid(50)},
                                                {"title", "Fix tap"}});
  const std::string id(made.at("id").as_string());
  EXPECT_EQ(textOf(*root.table("actions").getById(id), "category_id"), uid(50));

  // Moving to the inbox target clears category_id to JSON null.
  call("planner.moveActions",
       json::object{{"ids", json::array{id}}, {"target", json::object{{"kind", "inbox"}}}});
  EXPECT_TRUE(root.table("actions").getById(id)->at("category_id").is_null());

  call("planner.editActions", json::object{{"ids", json::array{id}}, {"edit", "toggleStar"}});
  EXPECT_TRUE(boolOf(*root.table("actions").getById(id), "important"));

  // 120 is outside 1-99, so setPriorityNumber refuses with a message meant to be shown as it is.
  try {
    call("planner.setPriorityNumber", json::object{{"id", id}, {"text", "120"}});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Enter a whole number from 1 to 99.");
  }

  const json::value project =
      call("planner.createProject", json::object{{"blockType", "project"}, {"title", "Roof"},
                                                 {"categoryId", uid(50)}});
  const std::string pid(project.at("id").as_string());
  // Unlike the priority number, project importance text out of range is clamped: "150" is stored
  // as 99.
  call("planner.updateProject", json::object{{"id", pid}, {"importance", "150"}});
  EXPECT_EQ(intOf(*root.table("zov_blocks").getById(pid), "importance"), 99);
  // Moving the action into the project gives the archive prompt an open action, so it offers both
  // choices.
  call("planner.moveActions", json::object{{"ids", json::array{id}},
                                           {"target", json::object{{"kind", "project"},
                                                                   {"id", pid}}}});
  const json::value prompt = call("planner.archivePrompt", json::object{{"id", pid}});
  EXPECT_EQ(prompt.at("title"), "Archive \u201CRoof\u201D?");
  EXPECT_EQ(prompt.at("choices"), (json::array{"markDone", "archiveWith"}));
  EXPECT_EQ(prompt.at("cancelLabel"), "Cancel");

  EXPECT_EQ(call("planner.deletePrompt", json::object{{"kind", "project"}, {"id", pid}}),
            (json::object{{"text", "Delete \"Roof\"? This cannot be undone."}}));
  // The TestSink is told to refuse deleting this id. deleteActions then reports it in "refused"
  // instead of throwing.
  sink.refuse.insert(id);
  const json::value deleted = call("planner.deleteActions", json::object{{"ids", json::array{id}}});
  EXPECT_EQ(deleted.at("refused").at(0).at("id"), json::value(id));

  // The deletion was refused, so the sidebar still counts the action as open under its project.
  const json::value sidebar = query("planner.sidebar");
  EXPECT_EQ(sidebar.at("categories").at(0).at("projects").at(0).at("open"), 1);
  EXPECT_EQ(sidebar.at("totals").at("projects"), 1);
  const json::value targets = query("planner.moveTargets");
  EXPECT_EQ(targets.at(0).at("hint"), "Block");
  EXPECT_EQ(targets.as_array().back().at("kind"), "inbox");
}

}  // namespace
}  // namespace bw::planner

namespace bw::planner {
namespace {

// An archived project's open actions are neither listed nor counted on its page. They are left
// open so an unarchive brings them back.
TEST_F(BridgeTest, AnArchivedProjectsPageListsAndCountsNoneOfItsOpenActions) {
  rows.project(uid(10), "Shed");
  rows.action(uid(1), "paint", {{"zov_block_id", uid(10)}});
  rows.action(uid(2), "fix door", {{"zov_block_id", uid(10)}});
  const json::object params{{"list", "project"}, {"id", uid(10)}};
  // The open workspace answers from an index kept current by the root's changes.
  const PlannerIndex live(root);
  auto viaIndex = [&] { return runPlannerQuery(root, "planner.list", params, wednesday(), &live); };
  ASSERT_EQ(query("planner.list", params).at("count"), 2);
  ASSERT_EQ(viaIndex().at("count"), 2);
  // markDone false archives the project without closing its actions.
  call("planner.archiveProject", json::object{{"id", uid(10)}, {"markDone", false}});
  const json::value listed = query("planner.list", params);
  EXPECT_EQ(listed.at("count"), 0);
  EXPECT_TRUE(listed.at("rows").as_array().empty());
  EXPECT_EQ(viaIndex().at("count"), 0);
  // Nor are they counted: the page and the project rows show nothing open.
  const json::object page{{"id", uid(10)}};
  EXPECT_EQ(query("planner.project", page).at("archived"), true);
  EXPECT_EQ(query("planner.project", page).at("open"), 0);
  EXPECT_EQ(runPlannerQuery(root, "planner.project", page, wednesday(), &live).at("open"), 0);
  // The actions are kept open with the project, ready for an unarchive.
  EXPECT_FALSE(boolOf(*root.table("actions").getById(uid(1)), "done"));
  call("planner.unarchiveProject", json::object{{"id", uid(10)}});
  EXPECT_EQ(query("planner.list", params).at("count"), 2);
  // After unarchiving, the live index counts both actions open again, without being rebuilt.
  EXPECT_EQ(runPlannerQuery(root, "planner.project", page, wednesday(), &live).at("open"), 2);
}

TEST_F(BridgeTest, SetPreferencesTakesCamelCaseNamesAndReadsBackThroughTheSettingsQuery) {
  // The bridge takes camelCase preference names. A retention of 0 is clamped to 1 before the
  // write.
  call("planner.setPreferences",
       json::object{{"preferences", json::object{{"depthImportance", false},
                                                  {"completedRetentionDays", 0}}}});
  // With no settings row yet, the first write is an upsert.
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0].action, "upsertUserSettings");
  EXPECT_EQ(sink.calls[0].input.at("completedRetentionDays"), 1);
  EXPECT_EQ(query("planner.settings").at("depthImportance"), false);
  // With a row present, the write is an update carrying only the changed field.
  call("planner.setPreferences",
       json::object{{"preferences", json::object{{"depthImportance", true}}}});
  ASSERT_EQ(sink.calls.size(), 2u);
  EXPECT_EQ(sink.calls[1].action, "updateUserSettings");
  EXPECT_EQ(sink.calls[1].input, (json::object{{"depthImportance", true}}));
  EXPECT_EQ(query("planner.settings").at("depthImportance"), true);

  // A snake_case name is refused at the bridge, as is a call without a preferences object.
  EXPECT_EQ(reasonOf([&] {
              call("planner.setPreferences",
                   json::object{{"preferences", json::object{{"depth_importance", true}}}});
            }),
            "bad_args");
  EXPECT_EQ(reasonOf([&] { call("planner.setPreferences", json::object{}); }), "bad_args");
  // Neither refusal wrote anything.
  EXPECT_EQ(sink.calls.size(), 2u);
}

}  // namespace
}  // namespace bw::planner
