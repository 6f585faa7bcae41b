/*
 * Checks the local deletion cascade against a small fixture graph and the undo records built for
 * writes and removals. The cascade cases compare deletionSet and hasChildRows with
 * planner::destroyCascade over the same root. The undo cases run inverseOfWrite and
 * inverseOfRemoval with both empty traits and catalogue traits. They also check that calendar
 * re-creations send only resend fields and come back without server-maintained columns.
 */
#include "core/sync/local_writes/local_writes.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <set>

#include "core/planner/actions/action_plan.h"
#include "core/planner/model/table_registry.h"

namespace bw::sync {
namespace {

namespace json = boost::json;

// Keys come out in group order, then in change order within each group, so an exact vector
// comparison also pins that order.
std::vector<std::string> keysOf(const store::RowChangeSet& set, store::ChangeType type) {
  std::vector<std::string> keys;
  for (const auto& group : set) {
    for (const auto& change : group.changes) {
      if (change.type == type) keys.push_back(change.key);
    }
  }
  return keys;
}

// Fixture: block p is referenced by actions a and other through zov_block_id; child points to a
// and grandchild to child through parent_action_id; skip points to child; and tag t is joined to
// grandchild and other.
class CascadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.table("zov_blocks").put(json::object{{"id", "p"}, {"title", "Project"}});
    root.table("actions").put(json::object{{"id", "a"}, {"title", "A"}, {"zov_block_id", "p"}});
    root.table("actions").put(
        json::object{{"id", "child"}, {"title", "C"}, {"parent_action_id", "a"}});
    root.table("actions").put(
        json::object{{"id", "grandchild"}, {"title", "G"}, {"parent_action_id", "child"}});
    root.table("actions").put(json::object{{"id", "other"}, {"title", "O"}, {"zov_block_id", "p"}});
    root.table("action_skips")
        .put(json::object{{"id", "skip"}, {"action_id", "child"}, {"occurred_at", "x"}});
    root.table("tags").put(json::object{{"id", "t"}, {"name", "tag"}});
    root.join("action_tags").put("grandchild", "t");
    root.join("action_tags").put("other", "t");
  }
  planner::PlannerRoot root;
};

TEST_F(CascadeTest, DestroyRuleFollowsChildrenRecursivelyWithTheirJoinRows) {
  // Deleting a reaches child and then grandchild through the parent link, plus child's skip and
  // grandchild's tag join. Action other and its join survive, and nothing is upserted, so no
  // set-null reference points at these rows.
  store::RowChangeSet set = deletionSet(root, "actions", "a");
  EXPECT_EQ(keysOf(set, store::ChangeType::kDelete),
            (std::vector<std::string>{"actions/a", "actions/child", "actions/grandchild",
                                      "action_skips/skip", "action_tags/grandchild/t"}));
  EXPECT_TRUE(keysOf(set, store::ChangeType::kUpsert).empty());
  EXPECT_TRUE(hasChildRows(root, "actions", "a"));
  // Action other's only dependent is a join row, which hasChildRows ignores.
  EXPECT_FALSE(hasChildRows(root, "actions", "other"));
}

TEST_F(CascadeTest, SetNullRuleRewritesSurvivorsAndLeavesTheirOtherFields) {
  // Block p's dependents a and other are rewritten rather than deleted, so the expected deletes
  // hold only the block itself.
  store::RowChangeSet set = deletionSet(root, "zov_blocks", "p");
  EXPECT_EQ(keysOf(set, store::ChangeType::kDelete), std::vector<std::string>{"zov_blocks/p"});
  EXPECT_EQ(keysOf(set, store::ChangeType::kUpsert),
            (std::vector<std::string>{"actions/a", "actions/other"}));
  for (const auto& group : set) {
    for (const auto& change : group.changes) {
      if (change.type != store::ChangeType::kUpsert) continue;
      EXPECT_TRUE(change.doc.at("zov_block_id").is_null());
      // A non-empty title on each upsert shows the full row is written, not just the nulled
      // reference.
      EXPECT_FALSE(change.doc.at("title").as_string().empty());
    }
  }
}

TEST_F(CascadeTest, AbsentRowHasNoDeletionSet) {
  // An id not in memory gives an empty set rather than an error.
  EXPECT_TRUE(deletionSet(root, "actions", "missing").empty());
}

// The local cascade is the planner's destroy cascade: the rows it removes and rewrites are
// exactly the local deletion set (the row itself first), for every kind of dependent.
TEST_F(CascadeTest, LocalCascadeIsThePlannersDestroyCascade) {
  // Tag t covers a row whose only dependents are join rows.
  const std::pair<std::string, std::string> cases[] = {
      {"actions", "a"}, {"actions", "child"}, {"zov_blocks", "p"}, {"tags", "t"}};
  for (const auto& [table, id] : cases) {
    SCOPED_TRACE(table + " " + id);
    planner::DestroyCascade cascade = planner::destroyCascade(root, table, id);
    // The cascade's removed list does not hold the row itself, so it is put first here to match
    // deletionSet.
    std::vector<std::string> removed{table + "/" + id};
    std::set<std::string> nulled;
    for (const planner::RowChange& change : cascade.removed) {
      removed.push_back(planner::documentKey(change.table, json::value(change.row)));
    }
    for (const planner::RowChange& change : cascade.nulled) {
      nulled.insert(planner::documentKey(change.table, json::value(change.row)));
      EXPECT_EQ(change.op, planner::RowChange::Op::kPut);
    }
    store::RowChangeSet set = deletionSet(root, table, id);
    std::vector<std::string> deletes = keysOf(set, store::ChangeType::kDelete);
    std::vector<std::string> upserts = keysOf(set, store::ChangeType::kUpsert);
    // Beyond the first key, order is not compared; the size check still catches a duplicated
    // delete that the set comparison would hide.
    EXPECT_EQ(deletes.front(), removed.front());
    EXPECT_EQ(std::set<std::string>(deletes.begin(), deletes.end()),
              std::set<std::string>(removed.begin(), removed.end()));
    EXPECT_EQ(deletes.size(), removed.size());
    EXPECT_EQ(std::set<std::string>(upserts.begin(), upserts.end()), nulled);
  }
}

TEST(UndoRecords, WriteOfAnExistingRowRemembersOldValuesAndTheOppositeAction) {
  struct Case {
    std::string action;
    std::string expected;
  };
  // "updateAction" has no pair, and "pausedThing" fails the upper-case check after "pause", so
  // both map to themselves.
  for (const Case& c :
       {Case{"archiveZovBlock", "unarchiveZovBlock"}, Case{"unarchiveZovBlock", "archiveZovBlock"},
        Case{"completeAction", "reopenAction"}, Case{"pauseHabit", "resumeHabit"},
        Case{"updateAction", "updateAction"}, Case{"pausedThing", "pausedThing"}}) {
    EXPECT_EQ(oppositeActionByName(c.action), c.expected);
  }
  json::object before{{"id", "a"}, {"title", "Old"}, {"zov_block_id", "p"}};
  MutateRequest request{"actions", json::object{{"id", "a"}, {"title", "New"}}, "updateAction",
                        json::object{{"title", "New"}, {"zovBlockId", nullptr}, {"deadline", "d"}}};
  // Empty traits leave opposite unset, so the by-name pairs give the undo action. zovBlockId maps
  // back to zov_block_id and restores "p", and deadline, absent before, restores null.
  std::optional<InverseOp> op = inverseOfWrite(request, &before, ActionTraits{});
  ASSERT_TRUE(op);
  EXPECT_EQ(op->kind, InverseOp::Kind::kMutate);
  EXPECT_EQ(op->input,
            (json::object{{"title", "Old"}, {"zovBlockId", "p"}, {"deadline", nullptr}}));
  EXPECT_EQ(op->doc, before);
}

TEST(UndoRecords, CreateIsUndoneByTheTablesDestroyOrIsNotUndoable) {
  MutateRequest request{"actions", json::object{{"id", "a"}}, "createAction", {}};
  // Without a destroyAction trait, undoing a create is impossible, so there is no record.
  EXPECT_FALSE(inverseOfWrite(request, nullptr, ActionTraits{}));
  std::optional<InverseOp> op = inverseOfWrite(request, nullptr, catalogueActionTraits());
  ASSERT_TRUE(op);
  EXPECT_EQ(op->kind, InverseOp::Kind::kRemove);
  EXPECT_EQ(op->id, "a");
  EXPECT_EQ(op->action, "destroyAction");
}

TEST(UndoRecords, RemovalOfAnActionRecreatesItWithItsFlags) {
  // The row has no zov_block_id or parent_action_id, so neither appears in the expected input,
  // while a set category_id does.
  json::object row{{"id", "a"},          {"title", "T"},         {"sort_order", 3}, {"done", true},
                   {"category_id", "c"}, {"priority_number", 2}, {"notes", nullptr}};
  std::vector<InverseOp> ops = inverseOfRemoval("actions", row, {}, catalogueActionTraits());
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, InverseOp::Kind::kCreate);
  EXPECT_EQ(ops[0].action, "createAction");
  EXPECT_EQ(ops[0].input, (json::object{{"title", "T"}, {"sortOrder", 3}, {"categoryId", "c"}}));
  ASSERT_TRUE(ops[0].followUp);
  EXPECT_EQ(ops[0].followUp->first, "updateAction");
  // important, weekly, deadline and timeEstimate are missing from the row, so they take their
  // defaults; notes is stored as null and stays null.
  EXPECT_EQ(ops[0].followUp->second, (json::object{{"done", true},
                                                   {"important", false},
                                                   {"weekly", false},
                                                   {"deadline", nullptr},
                                                   {"timeEstimate", nullptr},
                                                   {"notes", nullptr},
                                                   {"priorityNumber", 2}}));
  // zov_blocks is neither actions nor a calendar table, so its removal cannot be undone.
  EXPECT_TRUE(inverseOfRemoval("zov_blocks", json::object{{"id", "p"}}, {}, catalogueActionTraits())
                  .empty());
}

// Undo of a calendar removal re-creates the row with the calendar fields its create may send,
// never the ones only the server maintains, and brings it back without them.
TEST(UndoRecords, RemovalOfACalendarRowSendsOnlyTheFieldsADeviceWrites) {
  struct Case {
    std::string table;
    json::object row;
    json::object input;       // what the re-creating create sends
    json::object doc;         // the row memory gets back
  };
  // user_id is kept in the returned doc but is not among the expected input keys, while series_id,
  // occurrence_date and edited? are dropped from both.
  const json::object event{{"id", "e"},           {"title", "Standup"},
                           {"starts_at", "2026-01-05T09:00:00Z"},
                           {"duration_minutes", 15},
                           {"calendar_id", "c"},  {"time_zone", "Europe/Paris"},
                           {"series_id", "s"},    {"occurrence_date", "2026-01-05"},
                           {"edited?", true},     {"user_id", "u"}};
  json::object eventBack = event;
  eventBack.erase("series_id");
  eventBack.erase("occurrence_date");
  eventBack.erase("edited?");
  const json::object series{{"id", "s"},
                            {"title", "Gym"},
                            {"anchor_date", "2026-01-05"},
                            {"weekdays", json::array{1, 3}},
                            {"materialized_until", "2026-03-01"}};
  json::object seriesBack = series;
  seriesBack.erase("materialized_until");
  // For overrides, series_id is not in the server-maintained list, so it is both sent and kept in
  // the doc; no "source" key is added for this table.
  const json::object override_{
      {"id", "o"}, {"series_id", "s"}, {"starts_on", "2026-01-07"}, {"skip", true}};
  const Case cases[] = {
      {"events", event,
       json::object{{"title", "Standup"},
                    {"startsAt", "2026-01-05T09:00:00Z"},
                    {"durationMinutes", 15},
                    {"calendarId", "c"},
                    {"timeZone", "Europe/Paris"},
                    {"source", "restore"}},
       eventBack},
      {"event_series", series,
       json::object{{"title", "Gym"},
                    {"anchorDate", "2026-01-05"},
                    {"weekdays", json::array{1, 3}},
                    {"source", "restore"}},
       seriesBack},
      // An override's link to its series is one of its own fields.
      {"series_overrides", override_,
       json::object{{"seriesId", "s"}, {"startsOn", "2026-01-07"}, {"skip", true}}, override_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    std::vector<InverseOp> ops = inverseOfRemoval(c.table, c.row, {}, catalogueActionTraits());
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].kind, InverseOp::Kind::kCreate);
    EXPECT_EQ(ops[0].input, c.input);
    EXPECT_EQ(ops[0].doc, c.doc);
  }
  // Rows to bring back with a series follow the same rule.
  RemoveOptions options;
  // The series re-creation comes last, so the event's record sits at index 0 and must equal the
  // standalone event case.
  options.childResurrects.emplace_back("events", event);
  std::vector<InverseOp> withChild =
      inverseOfRemoval("event_series", series, options, catalogueActionTraits());
  ASSERT_EQ(withChild.size(), 2u);
  EXPECT_EQ(withChild[0].input, cases[0].input);
  EXPECT_EQ(withChild[0].doc, eventBack);
}

}  // namespace
}  // namespace bw::sync
