#include "core/planner/projects/tree.h"

#include <gtest/gtest.h>

#include "core/planner/projects/index.h"
#include "core/planner/projects/projects_test_sink.h"

namespace bw::planner {
namespace {

using testing::Rows;
using testing::uid;
using testing::wednesday;

std::string idOf(const Row* row) { return std::string(textOf(*row, "id")); }

// Two categories (B more important than A), a project in both, one only in A, one in none.
struct TreeFixture : ::testing::Test {
  PlannerRoot root;
  Rows rows{root};
  void SetUp() override {
    rows.category(uid(1), "Alpha");
    rows.category(uid(2), "Beta", {{"importance", 3}});
    rows.project(uid(10), "Shared");
    rows.project(uid(11), "Only alpha", {{"sort_order", 1}});
    rows.project(uid(12), "Loose project");
    rows.project(uid(13), "Resp", {{"block_type", "responsibility"}, {"importance", 50}});
    rows.project(uid(14), "Old", {{"archived_at", "2026-01-01T00:00:00.000Z"}});
    rows.link("category_zov_blocks", uid(2), uid(10));  // first category: Beta
    rows.link("category_zov_blocks", uid(1), uid(10));
    rows.link("category_zov_blocks", uid(1), uid(11));
    rows.link("category_zov_blocks", uid(1), uid(13));
    rows.link("category_zov_blocks", uid(1), uid(14));
    rows.goal(uid(20), "Goal in alpha");
    rows.goal(uid(21), "Free goal");
    rows.link("goal_categories", uid(20), uid(1));
    rows.action(uid(100), "shared a", {{"zov_block_id", uid(10)}});
    rows.action(uid(101), "alpha loose", {{"category_id", uid(1)}});
    rows.action(uid(102), "only alpha", {{"zov_block_id", uid(11)}});
    rows.action(uid(103), "loose project", {{"zov_block_id", uid(12)}});
    rows.action(uid(104), "inbox");
    rows.action(uid(105), "done inbox", {{"done", true}});
    rows.action(uid(106), "archived", {{"zov_block_id", uid(14)}});
  }
};

TEST_F(TreeFixture, SidebarOrdersCountsAndTotals) {
  const Sidebar tree = sidebarTree(root);
  ASSERT_EQ(tree.categories.size(), 2u);
  EXPECT_EQ(idOf(tree.categories[0].category), uid(2));  // importance before missing
  const auto& alpha = tree.categories[1];
  ASSERT_EQ(alpha.projects.size(), 3u);  // archived one left out
  EXPECT_EQ(idOf(alpha.projects[0]), uid(13));  // responsibility first
  EXPECT_EQ(idOf(alpha.projects[1]), uid(11));
  EXPECT_EQ(idOf(alpha.projects[2]), uid(10));
  ASSERT_EQ(alpha.goals.size(), 1u);
  ASSERT_EQ(tree.looseProjects.size(), 1u);
  EXPECT_EQ(idOf(tree.looseProjects[0]), uid(12));
  ASSERT_EQ(tree.looseGoals.size(), 1u);
  EXPECT_EQ(idOf(tree.looseGoals[0]), uid(21));
  EXPECT_EQ(tree.counts.project(uid(10)), 1);
  EXPECT_EQ(tree.counts.loose(uid(1)), 1);
  EXPECT_EQ(tree.totals.inbox, 1);
  EXPECT_EQ(tree.totals.projects, 4);
  EXPECT_EQ(tree.totals.goals, 2);
  EXPECT_EQ(tree.totals.categories, 2);
}

TEST_F(TreeFixture, GroupedListPutsSharedProjectUnderFirstCategoryOnly) {
  const auto groups = groupedList(root, ListKind::kAll, false, false, wednesday());
  ASSERT_EQ(groups.size(), 3u);
  // Beta first (importance 3): the shared project.
  EXPECT_EQ(idOf(groups[0].category), uid(2));
  ASSERT_EQ(groups[0].projects.size(), 1u);
  EXPECT_EQ(idOf(groups[0].projects[0].project), uid(10));
  // Alpha: only its own project, plus the loose action; not the shared one.
  EXPECT_EQ(idOf(groups[1].category), uid(1));
  ASSERT_EQ(groups[1].projects.size(), 1u);
  EXPECT_EQ(idOf(groups[1].projects[0].project), uid(11));
  ASSERT_EQ(groups[1].loose.size(), 1u);
  EXPECT_EQ(groups[1].loose[0].id, uid(101));
  // Inbox: the uncategorised project's action under a heading, then the loose inbox action.
  EXPECT_EQ(groups[2].category, nullptr);
  ASSERT_EQ(groups[2].projects.size(), 1u);
  EXPECT_EQ(idOf(groups[2].projects[0].project), uid(12));
  ASSERT_EQ(groups[2].loose.size(), 1u);
  EXPECT_EQ(groups[2].loose[0].id, uid(104));
}

TEST_F(TreeFixture, GroupedListShowsAnActionOfAnotherCategoryOnceUnderItsProject) {
  // In Only alpha (first category Alpha) but filed under Beta: listed once, under its project's
  // heading in Alpha, and not again among Beta's loose actions.
  // The open workspace's live index sees the action made in the project, then filed under Beta.
  const PlannerIndex live(root);
  ASSERT_EQ(groupedList(root, ListKind::kAll, false, false, wednesday(), &live).size(), 3u);
  rows.action(uid(107), "beta in alpha project", {{"zov_block_id", uid(11)}});
  ASSERT_EQ(groupedList(root, ListKind::kAll, false, false, wednesday(), &live).size(), 3u);
  rows.action(uid(107), "beta in alpha project",
              {{"zov_block_id", uid(11)}, {"category_id", uid(2)}});
  const auto groups = groupedList(root, ListKind::kAll, false, false, wednesday(), &live);
  auto ids = [](const std::vector<ListedAction>& rows) {
    std::vector<std::string> out;
    for (const ListedAction& r : rows) out.emplace_back(r.id);
    return out;
  };
  int shown = 0;
  for (const ActionGroup& g : groups) {
    for (const ListedAction& r : g.loose) shown += r.id == uid(107);
    for (const ProjectGroup& p : g.projects) {
      for (const ListedAction& r : p.rows) shown += r.id == uid(107);
    }
  }
  EXPECT_EQ(shown, 1);
  ASSERT_EQ(groups.size(), 3u);
  ASSERT_EQ(idOf(groups[0].category), uid(2));
  EXPECT_TRUE(ids(groups[0].loose).empty());
  ASSERT_EQ(idOf(groups[1].projects[0].project), uid(11));
  // In score order: Beta's importance ranks it first.
  EXPECT_EQ(ids(groups[1].projects[0].rows), (std::vector<std::string>{uid(107), uid(102)}));
}

TEST_F(TreeFixture, GroupedListDropsEmptyUnlessAsked) {
  const auto today = groupedList(root, ListKind::kToday, false, false, wednesday());
  EXPECT_TRUE(today.empty());
  const auto all = groupedList(root, ListKind::kToday, false, true, wednesday());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].projects.size(), 2u);  // Resp and Only alpha, first category Alpha
  ASSERT_EQ(all[2].projects.size(), 1u);  // the project without a category gets a heading
}

TEST_F(TreeFixture, MoveTargetsAndReview) {
  const auto targets = moveTargets(root);
  ASSERT_EQ(targets.size(), 4u + 2u + 1u);
  EXPECT_EQ(targets[0].id, uid(13));
  EXPECT_EQ(targets[0].hint, "Responsibility");
  EXPECT_EQ(targets[1].hint, "Block");
  EXPECT_EQ(targets[4].id, uid(2));
  EXPECT_EQ(targets[4].hint, "Category");
  EXPECT_EQ(targets.back().label, "Inbox");
  EXPECT_EQ(targets.back().kind, MoveTarget::Kind::kInbox);

  // Reviewed at 23:30 UTC on the 15th is the 16th one hour east of UTC.
  rows.project(uid(11), "Only alpha", {{"reviewed_at", "2026-12-15T23:30:00.000Z"}});
  DayContext east = wednesday();
  east.utcOffsetMinutes = 60;
  const ReviewSet set = reviewSet(root, east);
  EXPECT_EQ(set.totalProjects, 3);  // the shared project counts once
  EXPECT_EQ(set.reviewedToday, 1);
  EXPECT_EQ(reviewSet(root, wednesday()).reviewedToday, 0);
  ASSERT_EQ(set.categories[1].projects.size(), 3u);
  EXPECT_EQ(set.categories[1].projects[2].open, 1);
}

TEST(People, SelfFirstThenSortOrder) {
  PlannerRoot root;
  Rows rows{root};
  rows.put("people", {{"id", uid(1)}, {"name", "B"}, {"sort_order", 2}});
  rows.put("people", {{"id", uid(2)}, {"name", "A"}, {"sort_order", 1}});
  rows.put("people", {{"id", uid(3)}, {"name", "Me"}, {"sort_order", 5}, {"is_self", true}});
  const auto people = peopleInOrder(root);
  ASSERT_EQ(people.size(), 3u);
  EXPECT_EQ(idOf(people[0]), uid(3));
  EXPECT_EQ(idOf(people[1]), uid(2));
  EXPECT_EQ(idOf(people[2]), uid(1));
}

}  // namespace
}  // namespace bw::planner
