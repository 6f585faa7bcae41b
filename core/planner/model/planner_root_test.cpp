/*
 * Exercises PlannerRoot and its two view kinds through their public calls alone: put, remove,
 * lookups, version counters, change notifications, snapshot load and listener add and remove. Each
 * test builds its own root, so every version starts at 0 and no listener leaks between tests. A
 * Recorder listener turns each notification into one "table: key key ..." line, which lets a test
 * compare the whole sequence of notifications, and the keys in them, with one vector of strings.
 * Keys show up as "table/id" for document rows and "table/a/b" for join pairs.
 */
#include "core/planner/model/planner_root.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/js/json_parse.h"

namespace bw::planner {
namespace {

using platform::js::parseJson;

// Builds a Row from JSON text; every caller passes an object literal, so taking the object part is
// enough.
Row row(const char* json) { return parseJson(json).get_object(); }

// Lists the `id` of each row in the view's iteration order, which is how the tests check insertion
// order.
std::vector<std::string> ids(const TableView& view) {
  std::vector<std::string> out;
  for (const Row& r : view) out.emplace_back(r.at("id").as_string());
  return out;
}

// Copies a span from aFor or bFor into a vector so that EXPECT_EQ can compare it and print it on
// failure.
std::vector<std::string> strings(std::span<const std::string> span) {
  return {span.begin(), span.end()};
}

// Records every notification as "table: key key ...".
struct Recorder {
  // Registers the listener for the root's whole life; the returned id is dropped because no test
  // removes a Recorder.
  explicit Recorder(PlannerRoot& root) {
    root.addChangeListener([this](std::string_view table, std::span<const std::string> keys) {
      std::string line(table);
      line += ":";
      // Each key is preceded by a space, so a notification with keys {"actions/a1"} becomes
      // "actions: actions/a1".
      for (const std::string& key : keys) line += " " + key;
      lines.push_back(line);
    });
  }
  std::vector<std::string> lines;
};

// Version steps 0 → 1 (new row) → 1 (same canonical JSON) → 2 (updated_at added) → 2 (absent id) →
// 3 (removal), and each step is exactly one notification.
TEST(TableView, PutChangesVersionAndNotifiesOnlyWhenContentChanges) {
  PlannerRoot root;
  Recorder recorder(root);
  TableView& actions = root.table("actions");
  EXPECT_EQ(actions.version(), 0u);

  EXPECT_TRUE(actions.put(row(R"({"id":"a1","title":"One","sort_order":1})")));
  EXPECT_EQ(actions.version(), 1u);
  // Boost.JSON compares a value with a string literal directly, so no as_string is needed here.
  EXPECT_EQ(actions.getById("a1")->at("title"), "One");

  // The same content, keys reordered and 1 written as 1.0: no change at all.
  EXPECT_FALSE(actions.put(row(R"({"sort_order":1.0,"title":"One","id":"a1"})")));
  // The reordered keys and 1.0 give the same canonical JSON as the stored row, so the put returns
  // false and no line is recorded.
  EXPECT_EQ(actions.version(), 1u);

  // A confirmed copy whose bookkeeping moved is a change: queries order by these fields.
  EXPECT_TRUE(actions.put(
      row(R"({"id":"a1","title":"One","sort_order":1,"updated_at":"2024-01-01T00:00:00.000Z"})")));
  // rowsEqual would ignore updated_at as bookkeeping; the view compares stored content instead, so
  // the version moves to 2.
  EXPECT_EQ(actions.version(), 2u);

  EXPECT_FALSE(actions.remove("missing"));
  // Removing an id that is not held is not a change: the version stays 2 and no line is recorded.
  EXPECT_EQ(actions.version(), 2u);
  EXPECT_TRUE(actions.remove("a1"));
  EXPECT_EQ(actions.version(), 3u);
  EXPECT_EQ(actions.getById("a1"), nullptr);
  EXPECT_EQ(actions.count(), 0u);

  // Three lines for three version steps; the two calls that returned false added nothing.
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{"actions: actions/a1", "actions: actions/a1",
                                                      "actions: actions/a1"}));
  // A change to one table must not move the counter of any other table.
  EXPECT_EQ(root.table("tags").version(), 0u) << "other tables keep their version";
}

// Trace: puts of c, a and b give c a b; putting a again keeps its place; removing c and putting it
// back appends it, giving a b c.
TEST(TableView, KeepsInsertionOrderLikeAMap) {
  PlannerRoot root;
  TableView& tags = root.table("tags");
  for (const char* id : {"c", "a", "b"}) {
    Row r;
    r["id"] = id;
    r["name"] = id;
    // Builds the row field by field instead of through row(), so that a Row made in code is held
    // the same way as a parsed one.
    tags.put(std::move(r));
  }
  tags.put(row(R"({"id":"a","name":"renamed"})"));
  EXPECT_EQ(ids(tags), (std::vector<std::string>{"c", "a", "b"}));
  tags.remove("c");
  tags.put(row(R"({"id":"c","name":"back"})"));
  EXPECT_EQ(ids(tags), (std::vector<std::string>{"a", "b", "c"}));
  const auto all = tags.all();
  ASSERT_EQ(all.size(), 3u);
  // The first row is the re-put `a`, so its content was replaced while its position was kept.
  EXPECT_EQ(all[0]->at("name"), "renamed");
}

// A put carrying a deletion marker removes the held row of that id; if no such row is held,
// nothing changes.
TEST(TableView, RowCarryingADeletionMarkerRemovesTheRow) {
  PlannerRoot root;
  TableView& goals = root.table("goals");
  goals.put(row(R"({"id":"g","title":"x"})"));
  EXPECT_TRUE(goals.put(row(R"({"id":"g","title":"x","deleted_at":"2024-01-01T00:00:00Z"})")));
  EXPECT_EQ(goals.count(), 0u);
  // The removal of g is version step 2, the same as a plain remove would give.
  EXPECT_EQ(goals.version(), 2u);
  // h was never held, so its deletion marker has nothing to remove: the put returns false and the
  // version stays 2.
  EXPECT_FALSE(goals.put(row(R"({"id":"h","deleted_client_at":"2024-01-01T00:00:00Z"})")));
  EXPECT_EQ(goals.count(), 0u);
  EXPECT_EQ(goals.version(), 2u);
}

// A missing id, a numeric id and a null id all count as having no identity, and each is refused
// before any state moves.
TEST(TableView, RowWithoutIdentityIsRefusedAndChangesNothing) {
  PlannerRoot root;
  TableView& actions = root.table("actions");
  for (const char* json : {R"({"title":"x"})", R"({"id":3})", R"({"id":null})"}) {
    try {
      actions.put(row(json));
      ADD_FAILURE() << "accepted " << json;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "row has no identity");
    }
  }
  // After the three refused puts the version is still 0 and nothing is held.
  EXPECT_EQ(actions.version(), 0u);
  EXPECT_EQ(actions.count(), 0u);
}

// Each accessor names the wrong kind or the unknown name in its message; the loop then reaches
// every registry table through the accessor of its own kind.
TEST(PlannerRoot, ViewsByNameRefuseTheWrongKind) {
  PlannerRoot root;
  const auto expectError = [](auto call, const char* text) {
    try {
      call();
      ADD_FAILURE() << "no exception for " << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), text);
    }
  };
  expectError([&] { root.table("action_tags"); }, "not a document table: action_tags");
  expectError([&] { root.join("actions"); }, "not a join table: actions");
  expectError([&] { root.table("wiki"); }, "unknown table: wiki");
  expectError([&] { root.version("wiki"); }, "unknown table: wiki");
  for (const TableDef& def : tables()) {
    if (def.isJoin) {
      EXPECT_EQ(root.join(def.name).def().name, def.name);
    } else {
      EXPECT_EQ(root.table(def.name).def().name, def.name);
    }
  }
}

// The pairs are ordered (action, tag): bFor and aFor give the ids in the order the pairs were
// added, and has() is not symmetric.
TEST(JoinView, LooksUpFromEitherSide) {
  PlannerRoot root;
  Recorder recorder(root);
  JoinView& tags = root.join("action_tags");
  EXPECT_TRUE(tags.put("a1", "t1"));
  EXPECT_TRUE(tags.put("a1", "t2"));
  EXPECT_TRUE(tags.put(row(R"({"action_id":"a2","tag_id":"t1","user_id":"u"})")));
  // Putting an existing pair leaves the version at 3, the count of the three puts that changed
  // something.
  EXPECT_FALSE(tags.put("a1", "t2")) << "a pair is held once";
  EXPECT_EQ(tags.version(), 3u);
  EXPECT_EQ(tags.count(), 3u);

  EXPECT_EQ(strings(tags.bFor("a1")), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(strings(tags.aFor("t1")), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_TRUE(tags.bFor("nobody").empty());
  EXPECT_TRUE(tags.has("a2", "t1"));
  // The arguments are swapped, (t1, a2) instead of (a2, t1), so no such pair is held.
  EXPECT_FALSE(tags.has("t1", "a2"));
  // put(a, b) writes the table's own field names, action_id and tag_id, into the stored row.
  EXPECT_EQ(tags.all()[0]->at("action_id"), "a1");
  EXPECT_EQ(tags.all()[0]->at("tag_id"), "t1");

  EXPECT_TRUE(tags.remove("a1", "t1"));
  EXPECT_FALSE(tags.remove("a1", "t1"));
  EXPECT_EQ(strings(tags.bFor("a1")), (std::vector<std::string>{"t2"}));
  EXPECT_EQ(strings(tags.aFor("t1")), (std::vector<std::string>{"a2"}));
  // The second remove found nothing, so only the first moved the version, from 3 to 4.
  EXPECT_EQ(tags.version(), 4u);
  // A join key joins the table name and the two ids with slashes.
  EXPECT_EQ(recorder.lines.back(), "action_tags: action_tags/a1/t1");

  try {
    // The tag_id here is a number, so the pair has no identity; the throw must come before the
    // version moves.
    tags.put(row(R"({"action_id":"a1","tag_id":9})"));
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid join identity");
  }
  EXPECT_EQ(tags.version(), 4u);
}

// "a/b"+"c" and "a"+"b/c" would both give "a/b/c" if the ids were simply joined by the slash; the
// view must still hold them as two pairs.
TEST(JoinView, IdsContainingTheSeparatorStayDistinct) {
  PlannerRoot root;
  JoinView& goals = root.join("goal_categories");
  EXPECT_TRUE(goals.put("a/b", "c"));
  EXPECT_TRUE(goals.put("a", "b/c"));
  EXPECT_EQ(goals.count(), 2u);
  EXPECT_TRUE(goals.remove("a", "b/c"));
  // Removing one of the two pairs leaves the other one held.
  EXPECT_TRUE(goals.has("a/b", "c"));
}

// Builds the (table name, parsed row) list that load() takes, keeping the order of the
// initializer.
std::vector<std::pair<std::string, boost::json::value>> snapshot(
    std::initializer_list<std::pair<const char*, const char*>> rows) {
  std::vector<std::pair<std::string, boost::json::value>> out;
  for (const auto& [table, json] : rows) out.emplace_back(table, parseJson(json));
  return out;
}

// Ten rows: wiki_pages is unknown (1); the row with no id and the join row with only action_id
// lack identity (2); goals carries deleted_at (1); the rest leave a2, a1, t1, s1 and (a2, t1), so
// 5 are held.
TEST(PlannerRootLoad, FillsTablesInRegistryOrderAndSkipsWhatCannotBeHeld) {
  PlannerRoot root;
  std::vector<std::string> order;
  std::size_t tagsSeenByActionsListener = 0;
  std::uint64_t tagVersionSeenByActionsListener = 0;
  // Reading action_tags while actions is being notified shows whether every table was filled
  // before the first notification.
  root.addChangeListener([&](std::string_view table, std::span<const std::string>) {
    order.emplace_back(table);
    if (table == "actions") {
      tagsSeenByActionsListener = root.join("action_tags").count();
      tagVersionSeenByActionsListener = root.join("action_tags").version();
    }
  });
  const auto rows = snapshot({
      {"action_tags", R"({"action_id":"a2","tag_id":"t1"})"},
      {"tags", R"({"id":"t1","name":"x","color":"red"})"},
      {"actions", R"({"id":"a2","title":"second"})"},
      {"wiki_pages", R"({"id":"w"})"},
      {"actions", R"({"id":"a1","title":"first"})"},
      {"action_skips", R"({"id":"s1","action_id":"a1"})"},
      {"actions", R"({"id":"a2","title":"second, later copy"})"},
      {"actions", R"({"title":"no id"})"},
      {"action_tags", R"({"action_id":"a2"})"},
      {"goals", R"({"id":"g","deleted_at":"2024-01-01T00:00:00Z"})"},
  });
  const PlannerRoot::LoadCounts counts = root.load(rows);
  EXPECT_EQ(counts.loaded, 5u);
  EXPECT_EQ(counts.unknownTable, 1u);
  EXPECT_EQ(counts.noIdentity, 2u);
  EXPECT_EQ(counts.deleted, 1u);

  // Registry order puts document tables before join tables, whatever the order of the snapshot
  // list.
  EXPECT_EQ(order, (std::vector<std::string>{"action_skips", "actions", "tags", "action_tags"}));
  // action_tags is filled after actions, yet the actions listener already sees its one pair, so
  // every table is filled before any notification runs.
  EXPECT_EQ(tagsSeenByActionsListener, 1u) << "listeners see the whole loaded state";
  EXPECT_EQ(tagVersionSeenByActionsListener, 1u);

  const TableView& actions = root.table("actions");
  // The later copy of a2 replaced the first one in place, so a2 still comes before a1.
  EXPECT_EQ(ids(actions), (std::vector<std::string>{"a2", "a1"}));
  EXPECT_EQ(actions.getById("a2")->at("title"), "second, later copy");
  EXPECT_EQ(actions.version(), 1u);
  // goals received only a deleted row, so nothing changed there: no version step and no
  // notification.
  EXPECT_EQ(root.version("goals"), 0u);
  EXPECT_EQ(root.table("goals").count(), 0u);
  EXPECT_EQ(strings(root.join("action_tags").aFor("t1")), (std::vector<std::string>{"a2"}));
}

// Keys are reported only for rows that changed, were added or were removed; a table whose contents
// are unchanged gets neither a version step nor a line.
TEST(PlannerRootLoad, ReloadReplacesContentsAndReportsOnlyChangedKeys) {
  PlannerRoot root;
  root.load(snapshot({
      {"actions", R"({"id":"a1","title":"one"})"},
      {"actions", R"({"id":"a2","title":"two"})"},
      {"tags", R"({"id":"t1","name":"x"})"},
      {"action_tags", R"({"action_id":"a1","tag_id":"t1"})"},
  }));
  // The Recorder is added after the first load, so it hears only the two reloads.
  Recorder recorder(root);

  // The same rows again: nothing changed, nothing moves.
  root.load(snapshot({
      {"tags", R"({"name":"x","id":"t1"})"},
      {"action_tags", R"({"action_id":"a1","tag_id":"t1"})"},
      {"actions", R"({"id":"a1","title":"one"})"},
      {"actions", R"({"id":"a2","title":"two"})"},
  }));
  // Row order and key order differ from the first load, but the ids and content are the same, so
  // no table reports a change.
  EXPECT_TRUE(recorder.lines.empty());
  EXPECT_EQ(root.version("actions"), 1u);

  // a2 gone, a1 changed, a3 new; the tag dropped from its action; tags untouched.
  root.load(snapshot({
      {"actions", R"({"id":"a1","title":"one!"})"},
      {"actions", R"({"id":"a3","title":"three"})"},
      {"tags", R"({"id":"t1","name":"x"})"},
  }));
  // a1 changed and a3 is new, in list order, then a2 removed; action_tags lost its pair; tags is
  // unchanged and gets no line.
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{"actions: actions/a1 actions/a3 actions/a2",
                                                      "action_tags: action_tags/a1/t1"}));
  EXPECT_EQ(root.version("actions"), 2u);
  EXPECT_EQ(root.version("tags"), 1u);
  // action_tags went from 1 (first load) to 2 (emptied by this load).
  EXPECT_EQ(root.version("action_tags"), 2u);
  EXPECT_EQ(ids(root.table("actions")), (std::vector<std::string>{"a1", "a3"}));
  EXPECT_TRUE(root.join("action_tags").bFor("a1").empty());
  EXPECT_TRUE(root.join("action_tags").aFor("t1").empty());
}

// The first listener removes the second while the first change is being reported, so the second
// never runs; after the first is removed, a later change runs neither.
TEST(PlannerRoot, ListenersCanBeRemovedEvenFromInsideANotification) {
  PlannerRoot root;
  int first = 0, second = 0;
  PlannerRoot::ListenerId secondId = 0;
  const PlannerRoot::ListenerId firstId =
      root.addChangeListener([&](std::string_view, std::span<const std::string>) {
        ++first;
        root.removeChangeListener(secondId);  // the later listener must not hear this change
      });
  secondId =
      root.addChangeListener([&](std::string_view, std::span<const std::string>) { ++second; });
  root.table("tags").put(row(R"({"id":"t","name":"x"})"));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  root.removeChangeListener(firstId);
  root.table("tags").put(row(R"({"id":"t","name":"y"})"));
  EXPECT_EQ(first, 1);
  // The second put still moved the version to 2 even though no listener was left to hear it.
  EXPECT_EQ(root.table("tags").version(), 2u);
}

// The Recorder was added first, so it records actions; the second listener then puts a pair, and
// that nested change is reported to the Recorder in turn.
TEST(PlannerRoot, AListenerMayWriteAndTheNestedChangeIsReported) {
  PlannerRoot root;
  Recorder recorder(root);
  root.addChangeListener([&](std::string_view table, std::span<const std::string>) {
    if (table == "actions") root.join("action_tags").put("a1", "t1");
  });
  root.table("actions").put(row(R"({"id":"a1","title":"x"})"));
  // The write made from inside the listener is a real change of action_tags, so its version moves
  // from 0 to 1.
  EXPECT_EQ(root.version("action_tags"), 1u);
  EXPECT_EQ(recorder.lines,
            (std::vector<std::string>{"actions: actions/a1", "action_tags: action_tags/a1/t1"}));
}

}  // namespace
}  // namespace bw::planner
