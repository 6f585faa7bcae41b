/*
 * Checks the sort_order arithmetic on small arrays. For insertAfter it covers the midpoint, the
 * step after the last sibling and renumbering, in both directions. It also checks endSortOrder on
 * an empty list, and moveAmongSiblings for swaps, refusals at either end and star boundaries.
 */
#include "core/planner/projects/ordering.h"

#include <gtest/gtest.h>

namespace bw::planner {
namespace {

TEST(InsertAfter, MidpointEndAndRenumber) {
  const double spaced[] = {0, 4, 8};
  // (0 + 4) / 2 = 2, with no renumbering needed.
  EXPECT_EQ(insertAfter(spaced, 0, false).value, 2);
  EXPECT_TRUE(insertAfter(spaced, 0, false).renumber.empty());
  // After the last sibling the value is 8 + 1 = 9.
  EXPECT_EQ(insertAfter(spaced, 2, false).value, 9);

  // Equal values leave no room: renumber 0, 1, gap, 3.
  const double equal[] = {5, 5, 5};
  const Insertion ins = insertAfter(equal, 1, false);
  EXPECT_EQ(ins.value, 2);
  ASSERT_EQ(ins.renumber.size(), 3u);
  EXPECT_EQ(ins.renumber[0].value, 0);
  EXPECT_EQ(ins.renumber[1].value, 1);
  EXPECT_EQ(ins.renumber[2].index, 2u);
  EXPECT_EQ(ins.renumber[2].value, 3);
}

TEST(InsertAfter, DescendingMirrors) {
  const double down[] = {8, 4, 0};
  // Descending, the midpoint of 8 and 4 is 6; after the last sibling the value is 0 - 1 = -1.
  EXPECT_EQ(insertAfter(down, 0, true).value, 6);
  EXPECT_EQ(insertAfter(down, 2, true).value, -1);
  const double equal[] = {1, 1};
  const Insertion ins = insertAfter(equal, 0, true);
  // Slots 2, (1 for the new one), 0.
  EXPECT_EQ(ins.value, 1);
  ASSERT_EQ(ins.renumber.size(), 2u);
  EXPECT_EQ(ins.renumber[0].value, 2);
  EXPECT_EQ(ins.renumber[1].value, 0);
}

TEST(EndSortOrder, LargestPlusOneOrZero) {
  const double values[] = {3, 7.5, -2};
  EXPECT_EQ(endSortOrder(values, false), 8.5);
  // The result is 7.5 + 1 ascending and -2 - 1 descending.
  EXPECT_EQ(endSortOrder(values, true), -3);
  EXPECT_EQ(endSortOrder({}, false), 0);
}

TEST(MoveAmongSiblings, SwapsAndRenumbersKeepingStars) {
  const double values[] = {10, 20, 30};
  const auto down = moveAmongSiblings(values, {}, 0, +1, false);
  ASSERT_TRUE(down);
  // New order: 1, 0, 2 -> values 0, 1, 2.
  std::vector<double> after(values, values + 3);
  for (const auto& w : *down) after[w.index] = w.value;
  EXPECT_EQ(after, (std::vector<double>{1, 0, 2}));
  EXPECT_FALSE(moveAmongSiblings(values, {}, 0, -1, false));
  EXPECT_FALSE(moveAmongSiblings(values, {}, 2, +1, false));

  const bool stars[] = {true, false, false};
  // Sibling 1 is unstarred and sibling 0 is starred, so sibling 1 cannot move up. Its lower
  // neighbour is also unstarred, so it can move down.
  EXPECT_FALSE(moveAmongSiblings(values, stars, 1, -1, false));
  EXPECT_TRUE(moveAmongSiblings(values, stars, 1, +1, false));

  // Swapping siblings 2 and 1 in a descending list gives the order 0, 2, 1 with slot values 2, 1,
  // 0. Every value changes, so after is fully rewritten even though it still holds the previous
  // result.
  const auto descending = moveAmongSiblings(values, {}, 2, -1, true);
  ASSERT_TRUE(descending);
  for (const auto& w : *descending) after[w.index] = w.value;
  EXPECT_EQ(after, (std::vector<double>{2, 0, 1}));
}

}  // namespace
}  // namespace bw::planner
