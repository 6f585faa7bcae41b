#include "core/sync/local_writes/local_writes.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace bw::sync {
namespace {

namespace json = boost::json;

std::vector<std::string> keysOf(const store::RowChangeSet& set, store::ChangeType type) {
  std::vector<std::string> keys;
  for (const auto& group : set) {
    for (const auto& change : group.changes) {
      if (change.type == type) keys.push_back(change.key);
    }
  }
  return keys;
}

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
  store::RowChangeSet set = deletionSet(root, "actions", "a");
  EXPECT_EQ(keysOf(set, store::ChangeType::kDelete),
            (std::vector<std::string>{"actions/a", "actions/child", "actions/grandchild",
                                      "action_skips/skip", "action_tags/grandchild/t"}));
  EXPECT_TRUE(keysOf(set, store::ChangeType::kUpsert).empty());
  EXPECT_TRUE(hasChildRows(root, "actions", "a"));
  EXPECT_FALSE(hasChildRows(root, "actions", "other"));
}

TEST_F(CascadeTest, SetNullRuleRewritesSurvivorsAndLeavesTheirOtherFields) {
  store::RowChangeSet set = deletionSet(root, "zov_blocks", "p");
  EXPECT_EQ(keysOf(set, store::ChangeType::kDelete), std::vector<std::string>{"zov_blocks/p"});
  EXPECT_EQ(keysOf(set, store::ChangeType::kUpsert),
            (std::vector<std::string>{"actions/a", "actions/other"}));
  for (const auto& group : set) {
    for (const auto& change : group.changes) {
      if (change.type != store::ChangeType::kUpsert) continue;
      EXPECT_TRUE(change.doc.at("zov_block_id").is_null());
      EXPECT_FALSE(change.doc.at("title").as_string().empty());
    }
  }
}

TEST_F(CascadeTest, AbsentRowHasNoDeletionSet) {
  EXPECT_TRUE(deletionSet(root, "actions", "missing").empty());
}

TEST(UndoRecords, WriteOfAnExistingRowRemembersOldValuesAndTheOppositeAction) {
  struct Case {
    std::string action;
    std::string expected;
  };
  for (const Case& c :
       {Case{"archiveZovBlock", "unarchiveZovBlock"}, Case{"unarchiveZovBlock", "archiveZovBlock"},
        Case{"completeAction", "reopenAction"}, Case{"pauseHabit", "resumeHabit"},
        Case{"updateAction", "updateAction"}, Case{"pausedThing", "pausedThing"}}) {
    EXPECT_EQ(oppositeActionByName(c.action), c.expected);
  }
  json::object before{{"id", "a"}, {"title", "Old"}, {"zov_block_id", "p"}};
  MutateRequest request{"actions", json::object{{"id", "a"}, {"title", "New"}}, "updateAction",
                        json::object{{"title", "New"}, {"zovBlockId", nullptr}, {"deadline", "d"}}};
  std::optional<InverseOp> op = inverseOfWrite(request, &before, ActionTraits{});
  ASSERT_TRUE(op);
  EXPECT_EQ(op->kind, InverseOp::Kind::kMutate);
  EXPECT_EQ(op->input,
            (json::object{{"title", "Old"}, {"zovBlockId", "p"}, {"deadline", nullptr}}));
  EXPECT_EQ(op->doc, before);
}

TEST(UndoRecords, CreateIsUndoneByTheTablesDestroyOrIsNotUndoable) {
  MutateRequest request{"actions", json::object{{"id", "a"}}, "createAction", {}};
  EXPECT_FALSE(inverseOfWrite(request, nullptr, ActionTraits{}));
  std::optional<InverseOp> op = inverseOfWrite(request, nullptr, catalogueActionTraits());
  ASSERT_TRUE(op);
  EXPECT_EQ(op->kind, InverseOp::Kind::kRemove);
  EXPECT_EQ(op->id, "a");
  EXPECT_EQ(op->action, "destroyAction");
}

TEST(UndoRecords, RemovalOfAnActionRecreatesItWithItsFlags) {
  json::object row{{"id", "a"},          {"title", "T"},         {"sort_order", 3}, {"done", true},
                   {"category_id", "c"}, {"priority_number", 2}, {"notes", nullptr}};
  std::vector<InverseOp> ops = inverseOfRemoval("actions", row, {}, catalogueActionTraits());
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, InverseOp::Kind::kCreate);
  EXPECT_EQ(ops[0].action, "createAction");
  EXPECT_EQ(ops[0].input, (json::object{{"title", "T"}, {"sortOrder", 3}, {"categoryId", "c"}}));
  ASSERT_TRUE(ops[0].followUp);
  EXPECT_EQ(ops[0].followUp->first, "updateAction");
  EXPECT_EQ(ops[0].followUp->second, (json::object{{"done", true},
                                                   {"important", false},
                                                   {"weekly", false},
                                                   {"deadline", nullptr},
                                                   {"timeEstimate", nullptr},
                                                   {"notes", nullptr},
                                                   {"priorityNumber", 2}}));
  EXPECT_TRUE(inverseOfRemoval("zov_blocks", json::object{{"id", "p"}}, {}, catalogueActionTraits())
                  .empty());
}

}  // namespace
}  // namespace bw::sync
