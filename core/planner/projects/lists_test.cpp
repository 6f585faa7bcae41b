/*
 * Tests the list layer: the factors that priorityScore multiplies, ListIndex lookups (score,
 * skipCount, subProgress), scopeOf and effectiveCategoryOf, listActions for each ListKind, and the
 * order skipsOf returns. Each test builds a fresh PlannerRoot and fills its tables through Rows,
 * using uid(n) ids. Results are read back through ids() and depths(), so each expectation compares
 * a whole id or depth sequence in list order. Scores are products of fractional factors, so they
 * are compared with EXPECT_NEAR.
 */
#include "core/planner/projects/lists.h"

#include <gtest/gtest.h>

#include "core/planner/projects/projects_test_sink.h"

namespace bw::planner {
namespace {

using testing::Rows;
using testing::uid;
using testing::wednesday;
namespace json = boost::json;

// Reduces a list to its ids so a whole order can be compared in one EXPECT_EQ.
std::vector<std::string> ids(const std::vector<ListedAction>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.emplace_back(r.id);
  return out;
}

// Gives the depth of each row in list order. Read next to ids(), it shows which rows are nested
// under which.
std::vector<int> depths(const std::vector<ListedAction>& rows) {
  std::vector<int> out;
  for (const auto& r : rows) out.push_back(r.depth);
  return out;
}

// The cases pin each factor by elimination. With nothing set the score is 9801, so an absent
// category and an absent project each count 99. Case five has a star, an overdue deadline and a
// skip, giving 4 * 0.3 * 0.8 * 0.7. So a star is 0.3, overdue is 0.8 and a skip is 0.7, which
// leaves 0.4 for the due-today deadline of case two (1 * 2 * 0.3 * 0.4). Case four shows that a
// deadline four days ahead adds no factor.
TEST(PriorityScore, FactorsMultiply) {
  struct Case {
    std::optional<int> category, project;
    bool starred;
    std::string deadline;
    bool skipped;
    double expected;
  } cases[] = {
      {std::nullopt, std::nullopt, false, "", false, 9801},
      {1, 2, true, "2026-12-16", false, 0.24},
      {std::nullopt, 10, false, "2026-12-01", false, 99 * 10 * 0.8},
      {3, std::nullopt, false, "2026-12-20", true, 3 * 99 * 0.7},
      {2, 2, true, "2026-12-15", true, 4 * 0.3 * 0.8 * 0.7},
  };
  // Today is passed as the literal 2026-12-16. The deadline is streamed on failure to tell the
  // cases apart.
  for (const Case& c : cases) {
    EXPECT_NEAR(priorityScore(c.category, c.project, c.starred, c.deadline, "2026-12-16",
                              c.skipped),
                c.expected, 1e-9)
        << c.deadline;
  }
}

TEST(PriorityScore, ReadsCategoryThroughProjectAndSkips) {
  PlannerRoot root;
  Rows rows{root};
  rows.category(uid(1), "Health", {{"importance", 1}});
  rows.category(uid(2), "Work", {{"importance", 5}});
  rows.project(uid(10), "Run", {{"importance", 2}});
  rows.link("category_zov_blocks", uid(1), uid(10));
  rows.link("category_zov_blocks", uid(2), uid(10));
  // Action 100 has no category of its own, so it takes category 1, the first one linked to project
  // 10. That gives 1 * 2 * 0.3 for the star * 0.4 for a deadline of 2026-12-16, which the
  // expectations treat as the day wednesday() gives.
  rows.action(uid(100), "a", {{"zov_block_id", uid(10)}, {"important", true},
                              {"deadline", "2026-12-16"}});
  rows.action(uid(101), "b", {{"zov_block_id", uid(10)}, {"category_id", uid(2)}});
  rows.action(uid(102), "c");
  rows.put("action_skips", {{"id", uid(500)}, {"action_id", uid(102)},
                            {"occurred_at", "2026-12-15T08:00:00.000Z"}});
  const ListIndex index(root);
  const auto& actions = root.table("actions");
  EXPECT_NEAR(index.score(*actions.getById(uid(100)), wednesday()), 0.24, 1e-9);
  // Own category wins over the project's first one.
  EXPECT_NEAR(index.score(*actions.getById(uid(101)), wednesday()), 10, 1e-9);
  // With no project and no category the score is 99 * 99, times 0.7 for the one skip stored for
  // action 102.
  EXPECT_NEAR(index.score(*actions.getById(uid(102)), wednesday()), 9801 * 0.7, 1e-9);
  EXPECT_EQ(index.skipCount(uid(102)), 1);
}

TEST(Scope, BlockWinsAndEffectiveCategoryFallsBack) {
  PlannerRoot root;
  Rows rows{root};
  rows.category(uid(1), "A");
  rows.category(uid(2), "B");
  rows.project(uid(10), "P");
  // The first link names a category that is gone: it is passed over.
  rows.link("category_zov_blocks", uid(9), uid(10));
  rows.link("category_zov_blocks", uid(2), uid(10));
  rows.link("category_zov_blocks", uid(1), uid(10));
  rows.action(uid(100), "both", {{"zov_block_id", uid(10)}, {"category_id", uid(1)}});
  rows.action(uid(101), "project only", {{"zov_block_id", uid(10)}});
  rows.action(uid(102), "category only", {{"category_id", uid(1)}});
  rows.action(uid(103), "nothing");
  const auto& t = root.table("actions");
  // A project on the action decides the scope even when the action also has a category.
  EXPECT_EQ(scopeOf(*t.getById(uid(100))), Scope::kBlock);
  EXPECT_EQ(scopeOf(*t.getById(uid(102))), Scope::kCategory);
  EXPECT_EQ(scopeOf(*t.getById(uid(103))), Scope::kInbox);
  EXPECT_EQ(effectiveCategoryOf(root, *t.getById(uid(100))), uid(1));
  // Action 101 has no category of its own, so its effective category is the first linked category
  // that still has a row. uid(9) has none and is passed over, which gives uid(2) even though
  // uid(1) is linked too.
  EXPECT_EQ(effectiveCategoryOf(root, *t.getById(uid(101))), uid(2));
  // With neither field set there is no effective category, returned as an empty string.
  EXPECT_EQ(effectiveCategoryOf(root, *t.getById(uid(103))), "");
  // Listed under the project, not among the category's loose actions.
  EXPECT_EQ(ids(listActions(root, ListKind::kProject, uid(10), wednesday())),
            (std::vector<std::string>{uid(100), uid(101)}));
  EXPECT_EQ(ids(listActions(root, ListKind::kCategory, uid(1), wednesday())),
            (std::vector<std::string>{uid(102)}));
}

TEST(Lists, InboxStarredFirstWithNestedSubActions) {
  PlannerRoot root;
  Rows rows{root};
  rows.action(uid(1), "c", {{"sort_order", 3}});
  rows.action(uid(2), "a", {{"sort_order", 1}});
  rows.action(uid(3), "starred late", {{"sort_order", 9}, {"important", true}});
  rows.action(uid(4), "done", {{"sort_order", 0}, {"done", true}});
  rows.action(uid(5), "sub b2", {{"sort_order", 2}, {"parent_action_id", uid(2)}});
  rows.action(uid(6), "sub b1", {{"sort_order", 1}, {"parent_action_id", uid(2)}});
  rows.action(uid(7), "grandchild", {{"sort_order", 0}, {"parent_action_id", uid(6)}});
  rows.action(uid(8), "filed", {{"category_id", uid(50)}});
  // Done action 4 is left out, and so is action 8, which has a category id even though that
  // category has no row. Starred action 3 comes first despite its sort_order of 9; the top-level
  // rows after it follow ascending sort_order.
  const auto list = listActions(root, ListKind::kInbox, "", wednesday());
  // Children follow their parent in their own sort_order (6 before 5), and grandchild 7 follows 6.
  // The depths show the grandchild at 1, the same as its parent, so rows are not indented past one
  // level.
  EXPECT_EQ(ids(list), (std::vector<std::string>{uid(3), uid(2), uid(6), uid(7), uid(5), uid(1)}));
  EXPECT_EQ(depths(list), (std::vector<int>{0, 0, 1, 1, 1, 0}));
  const ListIndex index(root);
  // subProgress counts direct children only: 5 and 6, not grandchild 7, and none of them is done.
  EXPECT_EQ(index.subProgress(uid(2)).total, 2);
  EXPECT_EQ(index.subProgress(uid(2)).done, 0);
}

// Rows whose parent links loop (from another device or an older build) are still listed: the
// first of each loop in list order stands at the top with the others under it, so the user can
// see them and make them top-level again.
TEST(Lists, ActionsInAParentLoopStayListed) {
  PlannerRoot root;
  Rows rows{root};
  rows.action(uid(1), "plain", {{"sort_order", 1}});
  rows.action(uid(2), "loop b", {{"sort_order", 4}, {"parent_action_id", uid(3)}});
  rows.action(uid(3), "loop a", {{"sort_order", 2}, {"parent_action_id", uid(2)}});
  rows.action(uid(4), "under the loop", {{"sort_order", 0}, {"parent_action_id", uid(2)}});
  rows.action(uid(5), "self", {{"sort_order", 3}, {"parent_action_id", uid(5)}});
  // Actions 2 and 3 point at each other. Action 3 has the lower sort_order (2), so it is the
  // loop's top row, with 2 under it and 4, a child of 2, also at depth 1. Self-parented action 5
  // stays at the top level in its sort_order place, after 3.
  const auto list = listActions(root, ListKind::kInbox, "", wednesday());
  EXPECT_EQ(ids(list), (std::vector<std::string>{uid(1), uid(3), uid(2), uid(4), uid(5)}));
  EXPECT_EQ(depths(list), (std::vector<int>{0, 0, 1, 1, 0}));
}

TEST(Lists, ArchivedProjectsAreLeftOut) {
  PlannerRoot root;
  Rows rows{root};
  rows.project(uid(10), "Live");
  rows.project(uid(11), "Gone", {{"archived_at", "2026-12-01T00:00:00.000Z"}});
  // Both actions are weekly, and the archived one is also due on the day. Only its project's
  // archived state keeps it out of each list checked below.
  rows.action(uid(1), "live", {{"zov_block_id", uid(10)}, {"weekly", true}});
  rows.action(uid(2), "archived", {{"zov_block_id", uid(11)}, {"weekly", true},
                                   {"deadline", "2026-12-16"}});
  for (ListKind kind : {ListKind::kAll, ListKind::kWeekly, ListKind::kToday}) {
    for (const auto& a : listActions(root, kind, "", wednesday())) EXPECT_NE(a.id, uid(2));
  }
  // The archived project's own list is also empty.
  EXPECT_TRUE(listActions(root, ListKind::kProject, uid(11), wednesday()).empty());
}

TEST(Lists, TodayWeeklyAndAllByScore) {
  PlannerRoot root;
  Rows rows{root};
  rows.category(uid(50), "Top", {{"importance", 1}});
  rows.action(uid(1), "due today", {{"deadline", "2026-12-16"}});                   // 9801*.4
  rows.action(uid(2), "overdue", {{"deadline", "2026-12-10"}, {"weekly", true}});   // 9801*.8
  rows.action(uid(3), "tomorrow", {{"deadline", "2026-12-17"}, {"weekly", true}});  // 9801
  rows.action(uid(4), "important area", {{"category_id", uid(50)}});                // 99
  rows.action(uid(5), "done today", {{"deadline", "2026-12-16"}, {"done", true}});
  // Today takes deadlines on or before the day, lowest score first: due today (9801 * 0.4 =
  // 3920.4) comes before overdue (9801 * 0.8 = 7840.8).
  EXPECT_EQ(ids(listActions(root, ListKind::kToday, "", wednesday())),
            (std::vector<std::string>{uid(1), uid(2)}));
  // TodayOnly drops the overdue row and keeps only the deadline equal to the day.
  EXPECT_EQ(ids(listActions(root, ListKind::kTodayOnly, "", wednesday())),
            (std::vector<std::string>{uid(1)}));
  // Weekly takes the rows flagged weekly, whatever their deadline, again lowest score first.
  EXPECT_EQ(ids(listActions(root, ListKind::kWeekly, "", wednesday())),
            (std::vector<std::string>{uid(2), uid(3)}));
  // All lists every open row by ascending score: 99 for the important category comes before every
  // score based on 9801, and done action 5 is left out.
  EXPECT_EQ(ids(listActions(root, ListKind::kAll, "", wednesday())),
            (std::vector<std::string>{uid(4), uid(1), uid(2), uid(3)}));
  // The All list is flat: no row is nested.
  for (const auto& a : listActions(root, ListKind::kAll, "", wednesday())) EXPECT_EQ(a.depth, 0);
}

TEST(Lists, SkipsNewestFirstFallingBackToInsertedAt) {
  PlannerRoot root;
  Rows rows{root};
  rows.action(uid(1), "a");
  rows.put("action_skips", {{"id", uid(10)}, {"action_id", uid(1)},
                            {"occurred_at", "2026-12-10T00:00:00.000Z"}});
  rows.put("action_skips", {{"id", uid(11)}, {"action_id", uid(1)},
                            {"inserted_at", "2026-12-12T00:00:00.000Z"}});
  rows.put("action_skips", {{"id", uid(12)}, {"action_id", uid(1)},
                            {"occurred_at", "2026-12-11T00:00:00.000Z"}});
  // Skips come newest first, dated by occurred_at when present and by inserted_at otherwise: 11
  // (inserted on the 12th), then 12 (the 11th), then 10 (the 10th).
  const auto skips = skipsOf(root, uid(1));
  ASSERT_EQ(skips.size(), 3u);
  EXPECT_EQ(textOf(*skips[0], "id"), uid(11));
  EXPECT_EQ(textOf(*skips[1], "id"), uid(12));
  EXPECT_EQ(textOf(*skips[2], "id"), uid(10));
}

}  // namespace
}  // namespace bw::planner
