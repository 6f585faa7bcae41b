/*
 * Checks PlannerIndex against answers recomputed straight from a PlannerRoot's rows. Each test
 * edits the root through puts, removes, loads and join links. It then compares a text rendering of
 * the index's present action slots with the same rendering read from the rows, and uses the
 * rebuild counter to tell one-row updates from full rebuilds. The last test runs every planner
 * query once with and once without the index over a seeded random fixture, and expects identical
 * serialized JSON after each scripted and random edit. The root is always declared before the
 * index, so the index is destroyed first.
 */
#include "core/planner/projects/index.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <functional>
#include <memory>
#include <random>

#include "core/planner/projects/lists.h"
#include "core/planner/projects/planner_bridge.h"
#include "core/planner/projects/projects_test_sink.h"
#include "core/planner/projects/tree.h"

namespace bw::planner {
namespace {

using testing::Rows;
using testing::uid;
using testing::wednesday;
namespace json = boost::json;

// The facts every present action should have, read afresh from the root's rows in table order.
std::vector<std::string> expectedFacts(const PlannerRoot& root) {
  std::vector<std::string> out;
  // Walks the root's own iteration order, so comparing the two vectors also checks that the index
  // keeps its slots in table order.
  for (const Row& row : root.table("actions")) {
    // The lenient readers give 0, "" and false for absent or mistyped fields, the same defaults
    // readFacts applies, so a row with odd types still compares equal.
    const double sort = numberOf(row, "sort_order");
    // Fields are joined with "|" and the flags become letters, so a failing comparison shows which
    // field differed.
    out.push_back(std::string(textOf(row, "id")) + "|" + std::string(textOf(row, "zov_block_id")) +
                  "|" + std::string(textOf(row, "category_id")) + "|" +
                  std::string(textOf(row, "parent_action_id")) + "|" +
                  std::string(textOf(row, "deadline")) + "|" + std::to_string(sort) + "|" +
                  (boolOf(row, "done") ? "d" : "-") + (boolOf(row, "important") ? "i" : "-") +
                  (boolOf(row, "weekly") ? "w" : "-"));
  }
  return out;
}

// The same from the index, checking each row pointer against the root.
std::vector<std::string> indexedFacts(const PlannerIndex& index) {
  std::vector<std::string> out;
  // Every slot is walked, and those with present false are skipped, the way removed actions must
  // be.
  for (const ActionFacts& f : index.actionSlots()) {
    if (!f.present) continue;
    // A slot whose row pointer no longer matches the root's current row would show up here, for
    // example one kept from before a load replaced every row.
    EXPECT_EQ(index.root().table("actions").getById(f.id), f.row) << f.id;
    out.push_back(f.id + "|" + f.project + "|" + f.category + "|" + f.parent + "|" + f.deadline +
                  "|" + std::to_string(f.sortOrder) + "|" + (f.done ? "d" : "-") +
                  (f.important ? "i" : "-") + (f.weekly ? "w" : "-"));
  }
  return out;
}

json::object actionRow(int n, json::object extra = {}) {
  // Members in extra overwrite these defaults, so actionRow(3, {{"sort_order", "x"}}) replaces the
  // numeric sort order with text.
  json::object row{{"id", uid(n)}, {"title", "a" + std::to_string(n)}, {"sort_order", n}};
  for (auto& kv : extra) row[kv.key()] = kv.value();
  return row;
}

std::vector<std::pair<std::string, json::value>> loadRows(std::vector<json::object> actions) {
  std::vector<std::pair<std::string, json::value>> rows;
  // Every object is tagged for the actions table; a load built from these pairs holds only action
  // rows.
  for (json::object& a : actions) rows.emplace_back("actions", std::move(a));
  return rows;
}

TEST(PlannerIndex, FollowsEveryKindOfChange) {
  PlannerRoot root;
  // The four rows exist before the index, so its constructor does the one full build; the loop
  // below only measures growth from there.
  for (int i = 1; i <= 4; ++i) root.table("actions").put(actionRow(i));
  auto index = std::make_unique<PlannerIndex>(root);
  auto& actions = root.table("actions");

  struct Edit {
    std::string what;
    std::function<void()> apply;
    // Compared with whether rebuilds() grew during this one edit, not with its absolute value.
    bool rebuilds;  // a load reads every row again; a put or a remove only its own
  } edits[] = {
      {"new row", [&] { actions.put(actionRow(5, {{"deadline", "2026-12-16"}})); }, false},
      {"update keeps its place",
       [&] { actions.put(actionRow(2, {{"done", true}, {"zov_block_id", uid(90)}})); }, false},
      {"odd field types read leniently",
       [&] {
         // These read as sort order 0, deadline "" and weekly false, while the parent id is text
         // and is kept.
         actions.put(actionRow(3, {{"sort_order", "x"}, {"deadline", 7}, {"weekly", "yes"},
                                   {"parent_action_id", uid(1)}}));
       },
       false},
      {"same content tells nobody", [&] { actions.put(actionRow(4)); }, false},
      {"deletion marker removes", [&] { actions.put(actionRow(1, {{"deleted_at", "2026-12-16"}})); },
       false},
      {"remove", [&] { actions.remove(uid(4)); }, false},
      {"re-added id goes last", [&] { actions.put(actionRow(4, {{"important", true}})); }, false},
      {"load reorders and changes one row",
       [&] {
         // A load replaces every row, so even unchanged ids get new row pointers and the index has
         // to read every row again.
         root.load(loadRows({actionRow(5, {{"deadline", "2026-12-16"}}), actionRow(4, {{"important", true}}),
                             actionRow(2, {{"done", true}, {"zov_block_id", uid(90)}}),
                             actionRow(3, {{"weekly", true}})}));
       },
       true},
      {"load of fewer rows",
       [&] { root.load(loadRows({actionRow(3, {{"weekly", true}}), actionRow(6)})); }, true},
      {"put after a load", [&] { actions.put(actionRow(6, {{"category_id", uid(80)}})); }, false},
  };
  for (const Edit& edit : edits) {
    // The edits run in sequence on shared state, so each one starts from the rows the previous
    // edit left.
    const auto before = index->rebuilds();
    edit.apply();
    EXPECT_EQ(indexedFacts(*index), expectedFacts(root)) << edit.what;
    // actionCount counts ids in slotOf_, so removed slots still held in actionSlots() are not
    // counted.
    EXPECT_EQ(index->actionCount(), actions.count()) << edit.what;
    EXPECT_EQ(index->rebuilds() > before, edit.rebuilds) << edit.what;
  }
}

TEST(PlannerIndex, ManyRemovalsCompactAndKeepOrder) {
  PlannerRoot root;
  // Trace of the removals: with 300 slots, compaction needs removed_ of at least 64 and removed_ *
  // 4 of at least 300, so it first runs at the 75th removal, leaving 225 slots. The next runs at
  // 64 more, leaving 161. The last 11 removals stay as empty slots, and the 10 puts append, giving
  // 171 slots for 160 present rows.
  for (int i = 0; i < 300; ++i) root.table("actions").put(actionRow(i));
  PlannerIndex index(root);
  for (int i = 0; i < 300; i += 2) root.table("actions").remove(uid(i));
  for (int i = 300; i < 310; ++i) root.table("actions").put(actionRow(i));
  EXPECT_EQ(indexedFacts(index), expectedFacts(root));
  EXPECT_LT(index.actionSlots().size(), 300u);  // removed slots were dropped
  // Only one build is allowed: every removal and put went through the one-key path, and compaction
  // does not count as a rebuild.
  EXPECT_EQ(index.rebuilds(), 1u);              // the first build only
}

TEST(PlannerIndex, SmallTablesAreReadAgainWhenTheyMove) {
  PlannerRoot root;
  Rows rows{root};
  rows.category(uid(1), "A", {{"importance", 3}});
  rows.project(uid(10), "P", {{"importance", 2}});
  rows.action(uid(100), "a", {{"zov_block_id", uid(10)}});
  rows.action(uid(101), "sub", {{"parent_action_id", uid(100)}, {"sort_order", 2}});
  PlannerIndex index(root);
  // The project has no category link yet; these first reads build the lazy maps and record the
  // versions they came from.
  EXPECT_EQ(index.project(uid(10))->firstCategory, "");
  EXPECT_EQ(index.skipCount(uid(100)), 0);
  EXPECT_EQ(index.childrenOf(uid(100)).size(), 1u);

  rows.link("category_zov_blocks", uid(1), uid(10));
  rows.put("action_skips", {{"id", uid(500)}, {"action_id", uid(100)}});
  rows.action(uid(102), "sub 0", {{"parent_action_id", uid(100)}, {"sort_order", 1}});
  rows.project(uid(10), "P", {{"importance", 2}, {"archived_at", "2026-12-01T00:00:00.000Z"}});
  // An importance of 150 must read back as 99, the top of the clamped range.
  rows.category(uid(1), "A", {{"importance", 150}});

  // Each lookup sees the new rows because the versions of the tables it depends on moved since the
  // first reads.
  EXPECT_EQ(index.project(uid(10))->firstCategory, uid(1));
  EXPECT_TRUE(index.project(uid(10))->archived);
  EXPECT_EQ(index.categoryImportance(uid(1)), 99);
  EXPECT_EQ(index.skipCount(uid(100)), 1);
  const auto& kids = index.childrenOf(uid(100));
  ASSERT_EQ(kids.size(), 2u);
  // The new sub-action has sort_order 1 and comes first, although it was put after the one with
  // sort_order 2.
  EXPECT_EQ(textOf(*kids[0], "id"), uid(102));
  root.table("zov_blocks").remove(uid(10));
  EXPECT_EQ(index.project(uid(10)), nullptr);
}

// A listener registered before the index reads it while the index has not heard the change
// yet: the read must still see the change.
TEST(PlannerIndex, ReadBeforeItsListenerSeesTheChange) {
  PlannerRoot root;
  root.table("actions").put(actionRow(1));
  std::unique_ptr<PlannerIndex> index;
  std::vector<std::string> seen;
  const auto early = root.addChangeListener([&](std::string_view table, auto) {
    if (table == "actions" && index) seen = indexedFacts(*index);
  });
  index = std::make_unique<PlannerIndex>(root);
  // When the early listener reads the index, the index's own listener has not run yet;
  // actionSlots() must notice the version moved and rebuild from the rows.
  root.table("actions").put(actionRow(1, {{"done", true}}));
  EXPECT_EQ(seen, expectedFacts(root));
  root.table("actions").remove(uid(1));
  // The only action was removed, so a read that reflects the change finds no present slot.
  EXPECT_TRUE(seen.empty());
  root.table("actions").put(actionRow(2));
  EXPECT_EQ(indexedFacts(*index), expectedFacts(root));
  root.removeChangeListener(early);
}

TEST(PlannerIndex, StopsListeningWhenDestroyed) {
  PlannerRoot root;
  root.table("actions").put(actionRow(1));
  auto index = std::make_unique<PlannerIndex>(root);
  EXPECT_TRUE(index->listening());
  // From here on, puts, removes and a load all notify the root's listeners; none may reach the
  // destroyed index.
  index.reset();
  // A listener left behind would run on freed memory here (the sanitizer build reports it).
  root.table("actions").put(actionRow(2));
  root.table("actions").remove(uid(1));
  root.load(loadRows({actionRow(3)}));
  PlannerIndex again(root);
  root.table("actions").put(actionRow(4));
  EXPECT_EQ(indexedFacts(again), expectedFacts(root));

  const PlannerRoot& constRoot = root;
  // Binding the root through a const reference selects the snapshot constructor, which registers
  // no listener.
  const PlannerIndex snapshot(constRoot, PlannerIndex::kSnapshot);
  EXPECT_FALSE(snapshot.listening());
  root.table("actions").put(actionRow(5));
  // Nothing told the snapshot about the put; its read compares versions and rebuilds.
  EXPECT_EQ(indexedFacts(snapshot), expectedFacts(root));  // rebuilt at the read
}

// ---- The queries read through a live index give what they give from the rows. ----

struct Fixture {
  PlannerRoot root;
  Rows rows{root};
  // A fixed seed makes every random row and edit the same on each run, so a failure can be
  // reproduced.
  std::mt19937 rng{20261216};
  int nextAction = 1000;

  // Uniform in [0, n - 1]; n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  json::object randomAction(const std::string& id) {
    json::object row{{"id", id}, {"title", "t" + id.substr(id.size() - 4)}};
    row["done"] = pick(5) == 0;
    if (pick(4) == 0) row["important"] = true;
    if (pick(3) == 0) row["weekly"] = true;
    const int d = pick(6);
    // Values 0 to 3 of d give a deadline, and 4 and 5 give none, so about one action in three has
    // no deadline.
    if (d < 4) row["deadline"] = "2026-12-" + std::to_string(13 + d * 2);  // 13, 15, 17, 19
    // Integer sort orders from 0 to 19 repeat often, which exercises the rule that ties keep table
    // order; one in eight is fractional.
    row["sort_order"] = pick(8) == 0 ? json::value(pick(10) + 0.5) : json::value(pick(20));
    const int home = pick(4);
    // The value of home decides where the action belongs: 0 means a project only, 1 a category
    // only, 2 neither and 3 both.
    if (home == 0 || home == 3) row["zov_block_id"] = uid(10 + pick(7));  // 16: no such project
    if (home == 1 || home == 3) row["category_id"] = uid(1 + pick(4));    // 4: no such category
    // The range reaches nextAction itself, so the parent may be the action being made or an id not
    // put yet.
    if (pick(4) == 0) row["parent_action_id"] = uid(1000 + pick(nextAction - 1000 + 1));
    return row;
  }

  void addAction() {
    const std::string id = uid(nextAction++);
    rows.put("actions", randomAction(id));
  }

  // Any id ever added, including ones since removed.
  std::string someAction() { return uid(1000 + pick(nextAction - 1000)); }

  Fixture() {
    // Category 2 has no importance field, so lookups of its importance read it without a stored
    // value.
    rows.category(uid(1), "Health", {{"importance", 2}});
    rows.category(uid(2), "work");
    rows.category(uid(3), "Home", {{"importance", 1}});
    for (int p = 0; p < 6; ++p) {
      json::object extra{{"importance", 1 + p % 3}, {"sort_order", 6 - p}};
      if (p == 2) extra["archived_at"] = "2026-12-01T00:00:00.000Z";
      if (p == 4) extra["block_type"] = "responsibility";
      rows.project(uid(10 + p), "P" + std::to_string(p), std::move(extra));
      // Project 5 gets no category link, and project 3 gets two more below, one of them to an id
      // with no category row, which firstCategory must not return.
      if (p != 5) rows.link("category_zov_blocks", uid(1 + p % 3), uid(10 + p));
    }
    rows.link("category_zov_blocks", uid(9), uid(13));  // a link to a missing category
    rows.link("category_zov_blocks", uid(3), uid(13));
    rows.goal(uid(40), "G");
    rows.link("goal_categories", uid(40), uid(1));
    rows.link("goal_zov_blocks", uid(40), uid(11));
    for (int i = 0; i < 120; ++i) addAction();
    for (int i = 0; i < 10; ++i) {
      // Skips are drawn at random, so one action can collect several and skipCount has to add them
      // up.
      rows.put("action_skips", {{"id", uid(700 + i)}, {"action_id", someAction()}});
    }
  }
};

const std::vector<std::pair<std::string, json::value>>& queries() {
  static const std::vector<std::pair<std::string, json::value>> kQueries = {
      {"planner.list", json::object{{"list", "inbox"}}},
      {"planner.list", json::object{{"list", "today"}}},
      {"planner.list", json::object{{"list", "todayOnly"}}},
      {"planner.list", json::object{{"list", "weekly"}}},
      {"planner.list", json::object{{"list", "all"}}},
      {"planner.list", json::object{{"list", "project"}, {"id", uid(10)}}},
      {"planner.list", json::object{{"list", "project"}, {"id", uid(14)}}},
      {"planner.list", json::object{{"list", "category"}, {"id", uid(1)}}},
      {"planner.grouped", json::object{{"list", "all"}}},
      {"planner.grouped", json::object{{"list", "today"}, {"includeEmpty", true}}},
      {"planner.grouped", json::object{{"list", "weekly"}, {"sortByImportance", true}}},
      {"planner.sidebar", json::object{}},
      {"planner.review", json::object{}},
      {"planner.projects", json::object{{"showArchived", true}}},
      {"planner.categories", json::object{}},
      {"planner.project", json::object{{"id", uid(11)}}},
      {"planner.category", json::object{{"id", uid(2)}}},
      {"planner.goal", json::object{{"id", uid(40)}}},
  };
  return kQueries;
}

// Both runs share the same DayContext and root, so any difference in the serialized JSON comes
// from the index alone.
void expectSameResults(Fixture& f, const PlannerIndex& index, const std::string& after) {
  const DayContext day = wednesday();
  for (const auto& [name, params] : queries()) {
    const std::string plain = json::serialize(runPlannerQuery(f.root, name, params, day));
    const std::string indexed = json::serialize(runPlannerQuery(f.root, name, params, day, &index));
    EXPECT_EQ(indexed, plain) << name << " " << json::serialize(params) << " after " << after;
  }
}

TEST(PlannerIndex, QueriesMatchTheRowsAfterEachEdit) {
  Fixture f;
  PlannerIndex index(f.root);
  auto& actions = f.root.table("actions");
  auto edited = [&](const std::string& id, json::object change) {
    const Row* row = actions.getById(id);
    // Changes merge into a copy of the current row, or into a bare row with just the id when it is
    // gone; a null value stays as a member that the lenient readers treat as absent.
    json::object next = row ? *row : json::object{{"id", id}};
    for (auto& kv : change) next[kv.key()] = kv.value();
    actions.put(std::move(next));
  };
  struct Edit {
    std::string what;
    std::function<void()> apply;
  } edits[] = {
      {"toggle star", [&] { edited(uid(1003), {{"important", true}}); }},
      {"mark done", [&] { edited(uid(1004), {{"done", true}}); }},
      {"due today", [&] { edited(uid(1005), {{"deadline", "2026-12-16"}, {"weekly", true}}); }},
      {"move to a project", [&] {
         edited(uid(1006), {{"zov_block_id", uid(13)}, {"category_id", nullptr}});
       }},
      {"move to the Inbox", [&] {
         edited(uid(1007), {{"zov_block_id", nullptr}, {"category_id", nullptr}, {"done", false}});
       }},
      {"indent", [&] { edited(uid(1008), {{"parent_action_id", uid(1009)}, {"done", false}}); }},
      {"new action", [&] { f.addAction(); }},
      {"deleted in transit", [&] { edited(uid(1010), {{"deleted_at", "2026-12-16T00:00:00Z"}}); }},
      {"destroy", [&] { actions.remove(uid(1011)); }},
      {"skip", [&] { f.rows.put("action_skips", {{"id", uid(799)}, {"action_id", uid(1012)}}); }},
      {"archive a project", [&] {
         f.rows.project(uid(11), "P1", {{"archived_at", "2026-12-16T00:00:00.000Z"}});
       }},
      {"category importance", [&] { f.rows.category(uid(2), "work", {{"importance", 1}}); }},
      {"unlink a category", [&] { f.root.join("category_zov_blocks").remove(uid(1), uid(10)); }},
      {"reload every action", [&] {
         std::vector<std::pair<std::string, json::value>> all;
         // The shuffle reorders the rows and pop_back drops one action, so this load changes table
         // order and removes an id in one step.
         for (const Row* row : f.root.table("actions").all()) all.emplace_back("actions", *row);
         std::shuffle(all.begin(), all.end(), f.rng);
         all.pop_back();
         // The other tables and joins are copied in as well, so the load carries their rows along
         // with the actions.
         for (const char* table : {"categories", "zov_blocks", "goals", "action_skips"}) {
           for (const Row& r : f.root.table(table)) all.emplace_back(table, r);
         }
         for (const char* join : {"category_zov_blocks", "goal_categories", "goal_zov_blocks"}) {
           for (const Row& r : f.root.join(join)) all.emplace_back(join, r);
         }
         f.root.load(all);
       }},
  };
  expectSameResults(f, index, "nothing");
  for (const Edit& edit : edits) {
    edit.apply();
    expectSameResults(f, index, edit.what);
  }
  // Then random puts and removes.
  for (int step = 0; step < 40; ++step) {
    const std::string id = f.someAction();
    // One step in five removes an id; the rest put a fresh random row under an existing id, which
    // also brings removed ids back, appended at the end.
    if (f.pick(5) == 0) {
      actions.remove(id);
    } else {
      actions.put(f.randomAction(id));
    }
    // Checking only every eighth step lets several one-key changes and removed slots pile up
    // between reads.
    if (step % 8 == 7) expectSameResults(f, index, "random step " + std::to_string(step));
  }
  // After the random steps, the slots and row pointers must still match the rows exactly.
  EXPECT_EQ(indexedFacts(index), expectedFacts(f.root));
}

}  // namespace
}  // namespace bw::planner
