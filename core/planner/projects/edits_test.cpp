/*
 * Tests the planner's edit operations against an in-memory PlannerRoot. Each test seeds rows
 * through Rows, runs one edit through runNow with TestSink as the write target, then checks both
 * the resulting table rows and what the sink recorded: `calls` holds each write with its action
 * name, id and input, and `log` holds the write sequence with "begin" and "end" marking one undo
 * group. Parameterised suites cover what Enter does at the end of a list, edits on score-ranked
 * lists, indents that would loop a parent chain, and delete refusals.
 */
#include "core/planner/projects/edits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/planner/model/graph_rules.h"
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

// Shared fixture. `root` is declared first, so it is built before `rows` and `sink`, which both
// take it; seeded rows and the sink's writes therefore land in the same tables the assertions
// read.
struct EditsTest : ::testing::Test {
  PlannerRoot root;
  Rows rows{root};
  TestSink sink{root};
  // Dereferences the lookup directly, so tests call it only for actions they expect to still
  // exist; destroyed rows are checked with getById against nullptr instead.
  const Row& action(int n) { return *root.table("actions").getById(uid(n)); }
};

// setDeadline sets weekly only when the deadline falls before the next Monday, measured from
// wednesday().
TEST_F(EditsTest, DeadlineInThisWeekMakesWeeklyNextMondayDoesNot) {
  rows.action(uid(1), "a");
  rows.action(uid(2), "b");
  runNow(setDeadline(sink, {uid(1)}, std::string("2026-12-20"), wednesday()));  // this Sunday
  runNow(setDeadline(sink, {uid(2)}, std::string("2026-12-21"), wednesday()));  // next Monday
  EXPECT_TRUE(boolOf(action(1), "weekly"));
  EXPECT_FALSE(boolOf(action(2), "weekly"));
  EXPECT_EQ(textOf(action(2), "deadline"), "2026-12-21");
  // The update carries only what changed.
  ASSERT_EQ(sink.calls.size(), 2u);
  // Action 2's weekly is unchanged by its edit, so it is absent from the second call's input; only
  // the deadline is sent.
  EXPECT_EQ(sink.calls[1].input, (json::object{{"deadline", "2026-12-21"}}));
}

// uid(99) names no row: editActions skips it without throwing. kToggleDone flips each existing
// action, so false becomes true for 1 and true becomes false for 2.
TEST_F(EditsTest, EditsEachSelectedActionAndSkipsGoneOnes) {
  rows.action(uid(1), "a");
  rows.action(uid(2), "b", {{"done", true}});
  // The is_self person is what kAssignMe assigns further down.
  rows.put("people", {{"id", uid(50)}, {"name", "Me"}, {"is_self", true}});
  runNow(editActions(sink, {uid(1), uid(2), uid(99)}, ActionEdit::kToggleDone, wednesday()));
  EXPECT_TRUE(boolOf(action(1), "done"));
  EXPECT_FALSE(boolOf(action(2), "done"));
  // The batch opens an undo group before its first write.
  EXPECT_EQ(sink.log.front(), "begin");

  sink.log.clear();
  // kMustToday sets the deadline to wednesday()'s own date and also sets weekly and important.
  runNow(editActions(sink, {uid(1)}, ActionEdit::kMustToday, wednesday()));
  EXPECT_EQ(textOf(action(1), "deadline"), "2026-12-16");
  EXPECT_TRUE(boolOf(action(1), "weekly"));
  EXPECT_TRUE(boolOf(action(1), "important"));
  runNow(editActions(sink, {uid(1)}, ActionEdit::kClearPlan, wednesday()));
  EXPECT_FALSE(boolOf(action(1), "weekly"));
  // kClearPlan writes an explicit null deadline rather than dropping the field.
  EXPECT_TRUE(action(1).at("deadline").is_null());

  // A skip changes no field of the action; it is recorded as its own createActionSkip write,
  // stamped with the sink's clock text.
  runNow(editActions(sink, {uid(1)}, ActionEdit::kSkip, wednesday()));
  const ActionCall& skip = sink.calls.back();
  EXPECT_EQ(skip.action, "createActionSkip");
  EXPECT_EQ(skip.input, (json::object{{"actionId", uid(1)}, {"occurredAt", sink.nowText}}));

  runNow(editActions(sink, {uid(1)}, ActionEdit::kAssignMe, wednesday()));
  // The second kAssignMe finds the link to uid(50) already there and writes nothing, so exactly
  // one addAssigneeToAction call is recorded.
  runNow(editActions(sink, {uid(1)}, ActionEdit::kAssignMe, wednesday()));
  EXPECT_TRUE(root.join("action_assignees").has(uid(1), uid(50)));
  EXPECT_EQ(sink.calls.back().action, "addAssigneeToAction");
  EXPECT_EQ(std::count_if(sink.calls.begin(), sink.calls.end(),
                          [](const ActionCall& c) { return c.action == "addAssigneeToAction"; }),
            1);
}

// setPriorityNumber parses free text. Zero, values above 99, fractions, non-digits and negatives
// all get the same refusal text; ADD_FAILURE marks a value that was wrongly accepted, and the loop
// still tries the rest.
TEST_F(EditsTest, PriorityNumberRefusals) {
  rows.action(uid(1), "a");
  for (const char* bad : {"0", "100", "2.5", "x", "-3"}) {
    try {
      runNow(setPriorityNumber(sink, uid(1), bad));
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Enter a whole number from 1 to 99.") << bad;
    }
  }
  // Surrounding spaces are accepted: " 7 " is stored as the number 7.
  runNow(setPriorityNumber(sink, uid(1), " 7 "));
  EXPECT_EQ(intOf(action(1), "priority_number"), 7);
  try {
    // A missing action is refused with a different message than bad input.
    runNow(setPriorityNumber(sink, uid(9), "5"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "This action is no longer available.");
  }
}

// Inserting after a row places the new action at the midpoint between that row and its next
// sibling: after sort_order 0 and before 4 gives (0 + 4) / 2 = 2.
TEST_F(EditsTest, NewActionAfterUsesMidpointOrRenumbers) {
  rows.project(uid(10), "P");
  rows.action(uid(1), "a", {{"zov_block_id", uid(10)}, {"sort_order", 0}});
  rows.action(uid(2), "b", {{"zov_block_id", uid(10)}, {"sort_order", 4}});
  // The request gives the list kind, the list's id, the row to insert after, whether to make a
  // sub-action, and the title.
  NewActionRequest request{ListKind::kProject, uid(10), uid(1), false, "new"};
  const std::string mid = runNow(createActionIn(sink, request, wednesday()));
  EXPECT_EQ(numberOf(*root.table("actions").getById(mid), "sort_order"), 2);
  // The new action takes its project from the request's list id.
  EXPECT_EQ(textOf(*root.table("actions").getById(mid), "zov_block_id"), uid(10));

  // Two siblings with the same value: renumbered 0, 1, gap, 3 in one undo step.
  rows.action(uid(3), "c", {{"zov_block_id", uid(10)}, {"sort_order", 4}});
  sink.log.clear();
  request.after = uid(2);
  const std::string gap = runNow(createActionIn(sink, request, wednesday()));
  EXPECT_EQ(sink.log.front(), "begin");
  EXPECT_EQ(numberOf(action(1), "sort_order"), 0);
  EXPECT_EQ(numberOf(*root.table("actions").getById(mid), "sort_order"), 1);
  EXPECT_EQ(numberOf(action(2), "sort_order"), 2);
  EXPECT_EQ(numberOf(*root.table("actions").getById(gap), "sort_order"), 3);
  EXPECT_EQ(numberOf(action(3), "sort_order"), 4);
}

// With no `after`, the new action goes past the list's highest sort_order: 5 + 1 = 6.
TEST_F(EditsTest, NewActionAtEndAndEmptyLastTitle) {
  rows.action(uid(1), "a", {{"sort_order", 5}});
  NewActionRequest request{ListKind::kInbox, "", std::nullopt, false, ""};
  const std::string made = runNow(createActionIn(sink, request, wednesday()));
  EXPECT_EQ(numberOf(*root.table("actions").getById(made), "sort_order"), 6);
  const std::size_t count = root.table("actions").count();
  // The list now ends in an action with an empty title, so a second empty-title request returns
  // that action's id and creates nothing.
  EXPECT_EQ(runNow(createActionIn(sink, request, wednesday())), made);
  EXPECT_EQ(root.table("actions").count(), count);

  // The Today list's create rule gives the new action wednesday()'s date as its deadline and sets
  // weekly.
  NewActionRequest today{ListKind::kToday, "", std::nullopt, false, "due"};
  const std::string due = runNow(createActionIn(sink, today, wednesday()));
  const Row& row = *root.table("actions").getById(due);
  EXPECT_EQ(textOf(row, "deadline"), "2026-12-16");
  EXPECT_TRUE(boolOf(row, "weekly"));
  EXPECT_EQ(numberOf(row, "sort_order"), 0);  // empty Today list
}

// Enter on a row sends the row as `after`; whether that reuses the list's empty last action is
// the core's rule, whichever way the request names the end of the list.
struct EnterCase {
  // Used both as the printed case and as the generated test name.
  const char* name;
  std::optional<int> after;  // the row Enter was pressed on; none: the end of the list
  // The request's sub flag, set for Shift+Enter.
  bool sub;
  bool lastIsSub;  // the list's last action is a sub-action of uid(1)
  bool reused;     // answers the empty last action and makes nothing
  // Whitespace only by default, so a title that is blank once trimmed counts as empty for reuse.
  const char* lastTitle = "  ";
};
// Lets gtest print a case by its name in failure output.
std::ostream& operator<<(std::ostream& out, const EnterCase& c) { return out << c.name; }

struct EnterOnListTest : EditsTest, ::testing::WithParamInterface<EnterCase> {};

// The list's last action is uid(2): either a top-level action after uid(1), or uid(1)'s only
// sub-action. Every request here has an empty title.
TEST_P(EnterOnListTest, TheEmptyLastActionIsReusedOnlyForANewActionAtTheEnd) {
  const EnterCase& c = GetParam();
  rows.action(uid(1), "first", {{"sort_order", 0}});
  if (c.lastIsSub) {
    rows.action(uid(2), c.lastTitle, {{"parent_action_id", uid(1)}, {"sort_order", 0}});
  } else {
    rows.action(uid(2), c.lastTitle, {{"sort_order", 1}});
  }
  NewActionRequest request{ListKind::kInbox, "", std::nullopt, c.sub, ""};
  if (c.after) request.after = uid(*c.after);
  const std::size_t count = root.table("actions").count();
  const std::string answered = runNow(createActionIn(sink, request, wednesday()));
  // Reuse returns uid(2) and leaves the sink with no writes at all.
  if (c.reused) {
    EXPECT_EQ(answered, uid(2));
    EXPECT_EQ(root.table("actions").count(), count);
    EXPECT_TRUE(sink.calls.empty());
  } else {
    EXPECT_NE(answered, uid(2));
    EXPECT_EQ(root.table("actions").count(), count + 1);
    // After a sub-action, the new one is its sibling under the same parent.
    if (c.after == 2 && c.lastIsSub) {
      EXPECT_EQ(textOf(*root.table("actions").getById(answered), "parent_action_id"), uid(1));
    }
  }
}

// Reuse happens only at the list's end, or on Enter pressed on the blank last action, whether it
// is top-level or a sub-action. A row above it, Shift+Enter or a titled last action each make a
// new row. The name lambda turns each case's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnterOnListTest,
    ::testing::Values(EnterCase{"EndOfList", std::nullopt, false, false, true},
                      EnterCase{"EnterOnTheEmptyLastRow", 2, false, false, true},
                      EnterCase{"EnterOnTheEmptyLastSubAction", 2, false, true, true},
                      EnterCase{"EnterOnARowAboveTheEmptyLastRow", 1, false, false, false},
                      EnterCase{"ShiftEnterOnTheEmptyLastRowMakesASubAction", 2, true, false,
                                false},
                      EnterCase{"EnterOnATitledLastRow", 2, false, false, false, "b"},
                      EnterCase{"EnterOnATitledLastSubAction", 2, false, true, false, "b"}),
    [](const auto& info) { return std::string(info.param.name); });

// Shift+Enter on a sub-action makes a sibling under the same parent, never a grandchild. It goes
// after uid(2)'s sort_order 0, so it gets 1.
TEST_F(EditsTest, SubActionOfSubActionGoesUnderItsParent) {
  rows.action(uid(1), "top");
  rows.action(uid(2), "sub", {{"parent_action_id", uid(1)}, {"sort_order", 0}});
  NewActionRequest request{ListKind::kInbox, "", uid(2), true, "x"};
  const std::string made = runNow(createActionIn(sink, request, wednesday()));
  const Row& row = *root.table("actions").getById(made);
  EXPECT_EQ(textOf(row, "parent_action_id"), uid(1));
  EXPECT_EQ(numberOf(row, "sort_order"), 1);
  // With `after` on the parent itself, the sub-action goes at the end of that parent's
  // sub-actions: past 0 and 1 comes 2.
  request.after = uid(1);
  const std::string second = runNow(createActionIn(sink, request, wednesday()));
  EXPECT_EQ(textOf(*root.table("actions").getById(second), "parent_action_id"), uid(1));
  EXPECT_EQ(numberOf(*root.table("actions").getById(second), "sort_order"), 2);
}

TEST_F(EditsTest, ReorderKeepsStarredFirst) {
  rows.action(uid(1), "starred", {{"important", true}, {"sort_order", 0}});
  rows.action(uid(2), "b", {{"sort_order", 1}});
  rows.action(uid(3), "c", {{"sort_order", 2}});
  // Moving b up would put it above the starred action, so the call returns without writing rather
  // than throwing.
  runNow(reorderAction(sink, uid(2), -1, ListKind::kInbox, "", wednesday()));
  EXPECT_TRUE(sink.calls.empty());
  // c moves up past b: the two swap sort_orders 1 and 2 inside one undo group.
  runNow(reorderAction(sink, uid(3), -1, ListKind::kInbox, "", wednesday()));
  EXPECT_EQ(numberOf(action(3), "sort_order"), 1);
  EXPECT_EQ(numberOf(action(2), "sort_order"), 2);
  EXPECT_EQ(sink.log.front(), "begin");
}

// Today, This week and All are ranked by score, so the rows on screen around an action belong to
// other projects and the Inbox. Enter and Alt+Up/Down there must write no other row's hand order.
struct RankedCase {
  // Also the generated test name.
  const char* name;
  ListKind list;
  // Checked against the new action's deadline.
  bool deadlineToday;  // the list's create rule sets deadline today
  bool weekly;         // ... and weekly
};
// gtest's print hook for a parameter: prints the case name only.
void PrintTo(const RankedCase& c, std::ostream* os) { *os << c.name; }

struct RankedListTest : EditsTest, ::testing::WithParamInterface<RankedCase> {
  void SetUp() override {
    // Listed by score: 1, 2 and 5 (project P), then 3 (project Q), then 4 (Inbox). 1 and 2 share
    // a sort_order, so treating the list as siblings would renumber across P, Q and the Inbox.
    rows.project(uid(10), "P", {{"importance", 1}});
    rows.project(uid(11), "Q", {{"importance", 2}});
    // Each action is due today and weekly, so every ranked list here holds all five.
    const json::object due{{"deadline", "2026-12-16"}, {"weekly", true}};
    // Merges the due fields into the given object; a key present in both takes the due value.
    auto with = [&](json::object extra) {
      for (const auto& kv : due) extra[kv.key()] = kv.value();
      return extra;
    };
    rows.action(uid(1), "p1", with({{"zov_block_id", uid(10)}, {"sort_order", 0}}));
    rows.action(uid(2), "p2", with({{"zov_block_id", uid(10)}, {"sort_order", 0}}));
    rows.action(uid(3), "q1", with({{"zov_block_id", uid(11)}, {"sort_order", 0}}));
    rows.action(uid(4), "inbox", with({{"sort_order", 7}}));
    // A sub-action of uid(1), listed flat in these ranked lists.
    rows.action(uid(5), "p1 sub",
                with({{"zov_block_id", uid(10)}, {"parent_action_id", uid(1)}, {"sort_order", 3}}));
  }
  // Every sort_order, to show none changed.
  std::vector<double> orders() {
    std::vector<double> out;
    for (int n = 1; n <= 5; ++n) out.push_back(numberOf(action(n), "sort_order"));
    return out;
  }
  const Row& made(const std::string& id) { return *root.table("actions").getById(id); }
  // The only write is the new action's create.
  void expectOnlyTheCreate(const std::string& id) {
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].action, "createAction");
    EXPECT_EQ(sink.calls[0].id, id);
  }
};

TEST_P(RankedListTest, EnterMakesTheListsNewActionAtItsEndAndRenumbersNothing) {
  const RankedCase& c = GetParam();
  const auto listed = listActions(root, c.list, "", wednesday());
  ASSERT_EQ(listed.size(), 5u);
  // Confirms the score ranking the expectations below rely on.
  ASSERT_EQ(listed[0].id, uid(1));
  const std::vector<double> before = orders();
  // Enter after row 1, after row 3 (another project), and at the end. Calls are cleared each pass,
  // but the created rows stay.
  for (std::optional<int> after :
       {std::optional<int>(1), std::optional<int>(3), std::optional<int>()}) {
    // Cleared so that expectOnlyTheCreate sees only this pass's writes.
    sink.calls.clear();
    NewActionRequest request{c.list, "", std::nullopt, false, "new"};
    if (after) request.after = uid(*after);
    const std::string id = runNow(createActionIn(sink, request, wednesday()));
    expectOnlyTheCreate(id);
    EXPECT_EQ(orders(), before);
    const Row& row = made(id);
    // Past every listed sort_order, and made with the list's create rule: an unfiled action.
    double highest = 0;
    for (const auto& a : listActions(root, c.list, "", wednesday())) {
      if (a.id != id) highest = std::max(highest, numberOf(*a.row, "sort_order"));
    }
    EXPECT_EQ(numberOf(row, "sort_order"), highest + 1);
    // Even after a row in project P, the new action is filed in no project and under no parent.
    EXPECT_TRUE(textOf(row, "zov_block_id").empty());
    EXPECT_TRUE(textOf(row, "parent_action_id").empty());
    EXPECT_EQ(textOf(row, "deadline"), c.deadlineToday ? "2026-12-16" : "");
    EXPECT_EQ(boolOf(row, "weekly"), c.weekly);
  }
}

// The parent's project is copied onto the new sub-action, and it goes past the parent's other
// sub-actions.
TEST_P(RankedListTest, ShiftEnterMakesASubActionAtTheEndOfItsParentsSubActions) {
  const RankedCase& c = GetParam();
  const std::vector<double> before = orders();
  // On a top-level row, and on its sub-action (listed flat here): both go under 1, after 5.
  for (int on : {1, 5}) {
    sink.calls.clear();
    NewActionRequest request{c.list, "", uid(on), true, "sub"};
    const std::string id = runNow(createActionIn(sink, request, wednesday()));
    expectOnlyTheCreate(id);
    EXPECT_EQ(orders(), before);
    const Row& row = made(id);
    EXPECT_EQ(textOf(row, "parent_action_id"), uid(1));
    EXPECT_EQ(textOf(row, "zov_block_id"), uid(10));  // where its parent lives
    double highest = 0;
    for (const Row& a : root.table("actions")) {
      if (textOf(a, "parent_action_id") == uid(1) && textOf(a, "id") != id) {
        highest = std::max(highest, numberOf(a, "sort_order"));
      }
    }
    EXPECT_EQ(numberOf(row, "sort_order"), highest + 1);
  }
}

// reorderHintOf gives kRankedReorderHint for every ranked list, and reorderAction throws it as an
// Error with reason "ranked_list" before writing anything.
TEST_P(RankedListTest, MovingUpOrDownIsRefusedWithTheHint) {
  const RankedCase& c = GetParam();
  ASSERT_EQ(reorderHintOf(c.list), std::optional<std::string_view>(kRankedReorderHint));
  const std::vector<double> before = orders();
  for (int direction : {-1, 1}) {
    for (int n : {1, 2, 3, 4}) {
      try {
        runNow(reorderAction(sink, uid(n), direction, c.list, "", wednesday()));
        ADD_FAILURE() << "moving " << n << " by " << direction << " was not refused";
      } catch (const Error& e) {
        EXPECT_EQ(e.message(), kRankedReorderHint);
        EXPECT_EQ(e.reason(), std::optional<std::string>("ranked_list"));
      }
    }
  }
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_EQ(orders(), before);
}

// Today and TodayOnly create with a deadline of today and weekly, Weekly sets weekly only, and All
// sets neither.
INSTANTIATE_TEST_SUITE_P(Lists, RankedListTest,
                         ::testing::Values(RankedCase{"Today", ListKind::kToday, true, true},
                                           RankedCase{"TodayOnly", ListKind::kTodayOnly, true,
                                                      true},
                                           RankedCase{"Weekly", ListKind::kWeekly, false, true},
                                           RankedCase{"All", ListKind::kAll, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A hand-ordered list gives no hint, so moving up and down is offered there.
TEST_F(EditsTest, HandOrderedListsOfferReordering) {
  for (ListKind list : {ListKind::kInbox, ListKind::kProject, ListKind::kCategory}) {
    EXPECT_EQ(reorderHintOf(list), std::nullopt);
  }
}

TEST_F(EditsTest, IndentAndOutdent) {
  rows.action(uid(1), "a", {{"sort_order", 0}});
  rows.action(uid(2), "b", {{"sort_order", 1}});
  rows.action(uid(3), "c", {{"sort_order", 2}});
  // No row above the top action, so nothing is written.
  runNow(indentAction(sink, uid(1), ListKind::kInbox, "", wednesday()));  // at the top
  EXPECT_TRUE(sink.calls.empty());
  runNow(indentAction(sink, uid(2), ListKind::kInbox, "", wednesday()));
  EXPECT_EQ(textOf(action(2), "parent_action_id"), uid(1));
  // The row above c is now the sub-action b; c's parent stays empty.
  runNow(indentAction(sink, uid(3), ListKind::kInbox, "", wednesday()));  // below a sub-action
  EXPECT_TRUE(textOf(action(3), "parent_action_id").empty());
  // outdentAction takes no list; the result is checked in the Inbox's sibling order.
  runNow(outdentAction(sink, uid(2), wednesday()));
  EXPECT_TRUE(action(2).at("parent_action_id").is_null());
  EXPECT_EQ(numberOf(action(2), "sort_order"), 1);  // between a (0) and c (2)
}

// In a flat list a sub-action can be listed above its own parent; indenting the parent under it
// would loop the two, and looped rows drop out of every nested list. The core refuses it.
struct IndentCase {
  const char* name;
  ListKind list;
  int indented;      // the action indented
  int wouldBeUnder;  // the closest top-level row above it in that list
};
void PrintTo(const IndentCase& c, std::ostream* os) { *os << c.name; }

struct IndentLoopTest : EditsTest, ::testing::WithParamInterface<IndentCase> {};

// The parent chain is 1 <- 2 <- 3. Sort orders 0, 1 and 5 put 3 above 2 above 1 in the flat lists.
TEST_P(IndentLoopTest, IndentNeverMakesAParentLoop) {
  // 1 (top) <- 2 <- 3; all due today and weekly, so the flat lists hold all three. Sort orders
  // put the sub-actions above their parents where the list is flat.
  rows.action(uid(1), "top", {{"sort_order", 5}, {"deadline", "2026-12-16"}, {"weekly", true}});
  rows.action(uid(2), "child",
              {{"sort_order", 1},
               {"deadline", "2026-12-16"},
               {"weekly", true},
               {"parent_action_id", uid(1)}});
  rows.action(uid(3), "grandchild",
              {{"sort_order", 0},
               {"deadline", "2026-12-16"},
               {"weekly", true},
               {"parent_action_id", uid(2)}});
  const IndentCase& c = GetParam();
  const auto listed = listActions(root, c.list, "", wednesday());
  std::size_t at = 0;
  while (at < listed.size() && listed[at].id != uid(c.indented)) ++at;
  // It must be found and must not be first, so that a row above it exists.
  ASSERT_GT(at, 0u);
  ASSERT_LT(at, listed.size());
  ASSERT_EQ(listed[at - 1].id, uid(c.wouldBeUnder));  // the row it would go under

  // The current parent id is copied into a std::string before the write, so the later comparison
  // uses the value from before the indent.
  const std::string before = textOf(action(c.indented), "parent_action_id").empty()
                                 ? std::string()
                                 : std::string(textOf(action(c.indented), "parent_action_id"));
  try {
    runNow(indentAction(sink, uid(c.indented), c.list, "", wednesday()));
    // FAIL is fatal, so the checks below run only after a refusal.
    FAIL() << "indent was not refused";
  } catch (const Error& e) {
    EXPECT_EQ(e.reason(), std::optional<std::string>("parent_cycle"));
    EXPECT_EQ(e.message(), kParentCycleRefusal);
  }
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_EQ(std::string(textOf(action(c.indented), "parent_action_id")), before);
  // The Inbox still lists all three actions, which it would not if a loop had been written.
  EXPECT_EQ(listActions(root, ListKind::kInbox, "", wednesday()).size(), 3u);
}

// Today, Weekly and All each try to put 1 under its own child 2; the last case tries to put 2
// under its own child 3.
INSTANTIATE_TEST_SUITE_P(Cases, IndentLoopTest,
                         ::testing::Values(IndentCase{"TodayUnderChild", ListKind::kToday, 1, 2},
                                           IndentCase{"WeeklyUnderChild", ListKind::kWeekly, 1, 2},
                                           IndentCase{"AllUnderChild", ListKind::kAll, 1, 2},
                                           IndentCase{"TodayChildUnderGrandchild", ListKind::kToday,
                                                      2, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Any write that would loop a parent chain is refused by the write itself, whatever made it.
TEST_F(EditsTest, AParentLoopIsRefusedWhateverWritesIt) {
  // Making uid(1)'s parent its own child uid(2) would close the loop 1 -> 2 -> 1.
  rows.action(uid(1), "top");
  rows.action(uid(2), "child", {{"parent_action_id", uid(1)}});
  json::object fields{{"parent_action_id", uid(2)}};
  EXPECT_THROW(runNow(updateActionFields(sink, uid(1), fields)), Error);
  // The refused write leaves the stored parent as it was.
  EXPECT_TRUE(textOf(action(1), "parent_action_id").empty());
}

// A new tag whose name another tag already holds, after Unicode normalisation and
// lower-casing, is that tag: the picker links it instead of making a second one the data model
// refuses.
TEST_F(EditsTest, NewTagFindsTheTagWhoseNameMatchesAfterNormalisation) {
  rows.action(uid(1), "a");
  // The stored name is upper-case with a precomposed É.
  rows.put("tags", {{"id", uid(60)}, {"name", "CAF\u00c9"}, {"color", "blue"}});
  // The typed name is lower-case, with an e followed by a combining acute accent; normalised and
  // lower-cased, both names match.
  const std::string id = runNow(createTagFor(sink, "cafe\u0301", uid(1)));
  EXPECT_EQ(id, uid(60));
  EXPECT_EQ(root.table("tags").count(), 1u);
  // The found tag is linked to the action as a new one would be.
  EXPECT_TRUE(root.join("action_tags").has(uid(1), uid(60)));
}

// Action 1 has a category and notes, a direct sub-action 2 and a grandchild 3.
TEST_F(EditsTest, TurnIntoProjectMovesSubActionsInOneStep) {
  rows.category(uid(50), "Area");
  rows.action(uid(1), "  Plan trip ", {{"category_id", uid(50)}, {"notes", "<p>Rome</p>"}});
  rows.action(uid(2), "book", {{"parent_action_id", uid(1)}, {"category_id", uid(50)}});
  rows.action(uid(3), "pack", {{"parent_action_id", uid(2)}});
  const std::string project =
      runNow(turnIntoProject(sink, uid(1), "  ", "", "Rest", "project"));
  const Row& p = *root.table("zov_blocks").getById(project);
  EXPECT_EQ(textOf(p, "title"), "Untitled");
  // The action's notes become the project's result.
  EXPECT_EQ(textOf(p, "result"), "<p>Rome</p>");
  EXPECT_EQ(textOf(p, "purpose"), "Rest");
  // The action's category is carried over as a category link on the project.
  EXPECT_TRUE(root.join("category_zov_blocks").has(uid(50), project));
  EXPECT_EQ(root.table("actions").getById(uid(1)), nullptr);
  // The direct sub-action becomes a top-level action in the new project, and its own category is
  // cleared.
  EXPECT_TRUE(action(2).at("parent_action_id").is_null());
  EXPECT_EQ(textOf(action(2), "zov_block_id"), project);
  EXPECT_TRUE(action(2).at("category_id").is_null());
  // The grandchild keeps its parent and also moves into the project.
  EXPECT_EQ(textOf(action(3), "parent_action_id"), uid(2));
  EXPECT_EQ(textOf(action(3), "zov_block_id"), project);
  EXPECT_EQ(sink.log.front(), "begin");
  EXPECT_EQ(sink.log.back(), "end");
  // The source action is destroyed last in the group, after its sub-actions have been moved off
  // it.
  EXPECT_EQ(sink.log[sink.log.size() - 2], "destroyAction " + uid(1));
}

// The refusal text counts every sub-action, done ones included: s1 and the done s2 make 2.
TEST_F(EditsTest, TurnIntoGoalRefusedWithSubActions) {
  rows.action(uid(1), "big", {{"notes", "why"}});
  rows.action(uid(2), "s1", {{"parent_action_id", uid(1)}});
  rows.action(uid(3), "s2", {{"parent_action_id", uid(1)}, {"done", true}});
  try {
    runNow(turnIntoGoal(sink, uid(1)));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "This action has 2 sub-actions, and a goal can't hold them. Move or delete them "
              "first, or turn it into a project instead.");
  }
  // A refused conversion writes nothing.
  EXPECT_TRUE(sink.calls.empty());
  rows.action(uid(4), "small", {{"notes", "why"}});
  const std::string goal = runNow(turnIntoGoal(sink, uid(4)));
  const Row& g = *root.table("goals").getById(goal);
  // The action's notes become the goal's outcome, and the goal starts active.
  EXPECT_EQ(textOf(g, "outcome"), "why");
  EXPECT_EQ(textOf(g, "status"), "active");
  EXPECT_EQ(root.table("actions").getById(uid(4)), nullptr);
  // A sub-action can itself be turned into an experiment, which keeps its title.
  const std::string experiment = runNow(turnIntoExperiment(sink, uid(2)));
  EXPECT_EQ(textOf(*root.table("experiments").getById(experiment), "title"), "s1");
}

TEST_F(EditsTest, ArchiveWithMarkDoneIsOneUndoStep) {
  rows.project(uid(10), "Garden");
  rows.action(uid(1), "a", {{"zov_block_id", uid(10)}});
  rows.action(uid(2), "b", {{"zov_block_id", uid(10)}});
  rows.action(uid(3), "c", {{"zov_block_id", uid(10)}, {"done", true}});
  // Marking the project done returns a prompt to archive it. Its text counts only open actions: c
  // is done, so 2.
  const auto prompt = runNow(setProjectStatus(sink, uid(10), "done"));
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->title, "\u201CGarden\u201D is Done. Archive it?");
  EXPECT_EQ(prompt->text, "2 actions are still open.");
  sink.log.clear();
  // Passing true marks each open action done, then archives, all in one undo group. c, already
  // done, is not rewritten.
  runNow(archiveProject(sink, uid(10), true));
  EXPECT_EQ(sink.log, (std::vector<std::string>{"begin", "updateAction " + uid(1),
                                                "updateAction " + uid(2),
                                                "archiveZovBlock " + uid(10), "end"}));
  EXPECT_TRUE(boolOf(action(1), "done"));
  EXPECT_TRUE(boolOf(action(2), "done"));
  EXPECT_TRUE(isArchived(*root.table("zov_blocks").getById(uid(10))));
  // Status again on an archived project: no prompt.
  EXPECT_FALSE(runNow(setProjectStatus(sink, uid(10), "cancelled")));
}

// archiveFromMenu archives at once when no action is open, and returns a prompt without archiving
// otherwise.
TEST_F(EditsTest, ArchiveFromMenuAsksOnlyWithOpenActions) {
  rows.project(uid(10), "Empty");
  rows.project(uid(11), "Busy");
  rows.action(uid(1), "a", {{"zov_block_id", uid(11)}});
  EXPECT_FALSE(runNow(archiveFromMenu(sink, uid(10))));
  EXPECT_TRUE(isArchived(*root.table("zov_blocks").getById(uid(10))));
  const auto prompt = runNow(archiveFromMenu(sink, uid(11)));
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->title, "Archive \u201CBusy\u201D?");
  EXPECT_FALSE(isArchived(*root.table("zov_blocks").getById(uid(11))));
}

// The write layer's refusal of a destroy as the reason and text it throws, and what the list
// shows for it.
struct DeleteRefusalCase {
  const char* name;
  const char* reason;
  // The shown message for a refusal other than local mode is built from this text.
  const char* text;  // after the action's name
  // What deleteActions reports for the refused action.
  const char* shown;
};
std::ostream& operator<<(std::ostream& out, const DeleteRefusalCase& c) { return out << c.name; }

struct DeleteRefusalTest : EditsTest, ::testing::WithParamInterface<DeleteRefusalCase> {};

// The sink refuses only the destroy of uid(2). deleteActions collects the refusal and still
// destroys uid(3), so a and c go and b stays.
TEST_P(DeleteRefusalTest, DeleteActionsGoesOnAfterARefusalAndShowsItsText) {
  const DeleteRefusalCase& c = GetParam();
  rows.action(uid(1), "a");
  rows.action(uid(2), "b");
  rows.action(uid(3), "c");
  sink.refuse.insert(uid(2));
  sink.refuseReason = c.reason;
  sink.refuseText = c.text;
  const auto refused = runNow(deleteActions(sink, {uid(1), uid(2), uid(3)}));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].id, uid(2));
  EXPECT_EQ(refused[0].message, c.shown);
  EXPECT_EQ(root.table("actions").count(), 1u);
  EXPECT_NE(root.table("actions").getById(uid(2)), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteRefusalTest,
    ::testing::Values(
        // A bound workspace in local mode cannot destroy an action with sub-actions or skips.
        DeleteRefusalCase{"LocalModeOfABoundWorkspace", "local_mode_unavailable",
                          " needs your account connected", "Needs your account connected"},
        // Any other refusal keeps the write layer's own text.
        DeleteRefusalCase{"Frozen", "workspace_frozen",
                          " is refused while this workspace is being linked to an account",
                          "destroyAction is refused while this workspace is being linked to an "
                          "account"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditsTest, TagsAndPeople) {
  rows.action(uid(1), "a");
  // Creating the tag with an action id also links it to that action.
  const std::string tag = runNow(createTagFor(sink, " Urgent ", uid(1)));
  EXPECT_TRUE(root.join("action_tags").has(uid(1), tag));
  // Same name in another case: the existing tag is used.
  EXPECT_EQ(runNow(createTagFor(sink, "urgent", std::nullopt)), tag);
  const std::size_t writes = sink.calls.size();
  // Linking an already linked tag writes nothing.
  runNow(tagAction(sink, uid(1), tag, true));  // already linked
  EXPECT_EQ(sink.calls.size(), writes);
  try {
    // A missing action is refused with a message that says the tag draft was kept.
    runNow(tagAction(sink, uid(9), tag, true));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "The action is no longer available. Your tag draft has been kept.");
  }
  // The flag tag for "must" carries the danger color.
  const std::string must = runNow(ensureFlagTag(sink, "must"));
  EXPECT_EQ(textOf(*root.table("tags").getById(must), "color"), "danger");

  // Giving an action id assigns the new person to it; Bob, made second, gets sort_order 1.
  const std::string ann = runNow(createPerson(sink, "Ann", uid(1)));
  const std::string bob = runNow(createPerson(sink, "Bob", std::nullopt));
  EXPECT_TRUE(root.join("action_assignees").has(uid(1), ann));
  EXPECT_EQ(numberOf(*root.table("people").getById(bob), "sort_order"), 1);
  runNow(updatePerson(sink, ann, json::object{{"is_self", true}}));
  sink.log.clear();
  // Setting is_self on Bob first clears it on Ann, inside one undo group, so only one person holds
  // it.
  runNow(updatePerson(sink, bob, json::object{{"is_self", true}}));
  EXPECT_EQ(sink.log, (std::vector<std::string>{"begin", "updatePerson " + ann,
                                                "updatePerson " + bob, "end"}));
  EXPECT_FALSE(boolOf(*root.table("people").getById(ann), "is_self"));
  EXPECT_TRUE(boolOf(*root.table("people").getById(bob), "is_self"));
}

TEST_F(EditsTest, ReviewMarksAndReset) {
  rows.category(uid(50), "Area");
  rows.project(uid(10), "P", {{"reviewed_at", "2026-12-01T10:00:00.000Z"}});
  // markReviewed stamps reviewed_at with the sink's clock text.
  runNow(markReviewed(sink, "category", uid(50)));
  EXPECT_EQ(textOf(*root.table("categories").getById(uid(50)), "reviewed_at"), sink.nowText);
  // resetReviews clears the category's mark, which was set from the sink's clock; the project's
  // mark from an earlier day stays.
  runNow(resetReviews(sink, wednesday()));
  EXPECT_TRUE(root.table("categories").getById(uid(50))->at("reviewed_at").is_null());
  // Reviewed on another day: left alone.
  EXPECT_EQ(textOf(*root.table("zov_blocks").getById(uid(10)), "reviewed_at"),
            "2026-12-01T10:00:00.000Z");
}

}  // namespace
}  // namespace bw::planner
