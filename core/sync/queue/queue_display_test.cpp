// Display grouping of failed writes and the save state of a row, as tables of cases.
#include "core/sync/queue/queue_display.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/platform/js/json_parse.h"

namespace bw::sync {
namespace {

// Builds a bare `Mutation` from JSON text for `args`; fields not set here keep their default
// values.
Mutation write(std::string id, std::string action, std::string args,
               std::optional<std::string> blockedBy = std::nullopt) {
  Mutation m;
  m.id = std::move(id);
  m.action = std::move(action);
  m.args = platform::js::parseJson(args);
  m.blockedBy = std::move(blockedBy);
  return m;
}

// "rowId<root>[members]" per group, then "|" and the ungrouped ids.
std::string describe(const FailedGrouping& grouping) {
  std::string out;
  for (const FailedGroup& group : grouping.groups) {
    // A group without a root prints as "P<>", so a missing root and a present one give different
    // strings.
    out += group.rowId + "<" + (group.root ? group.root->id : "") + ">[";
    // Comparing each member's address with `back()` drops the comma after the last member, e.g.
    // "cy,uy".
    for (const Mutation& m : group.blocked) out += m.id + (&m == &group.blocked.back() ? "" : ",");
    out += "] ";
  }
  out += "|";
  for (const Mutation& m : grouping.ungrouped) out += " " + m.id;
  return out;
}

// One table row: a label streamed on failure, the failed writes in queue order, and the expected
// `describe` text.
struct GroupingCase {
  const char* name;
  std::vector<Mutation> failed;
  const char* expected;
};

TEST(QueueDisplayTest, FailedWritesGroupByBlockerWithTheirIntroducingRoot) {
  // Read "X<cx>[cy,uy] |" as group X, rooted by `cx`, with members `cy` and `uy`, and nothing
  // ungrouped. The case with `c2` before `c1` exercises the second pass finding a root listed
  // after its member.
  const GroupingCase cases[] = {
      {"nothing failed", {}, "|"},
      {"a rejected create with the writes it stranded",
       {write("cx", "createProject", R"({"id":"X","input":{}})"),
        write("cy", "createAction", R"({"id":"Y","input":{"projectId":"X"}})", "X"),
        write("uy", "updateAction", R"({"id":"Y","input":{"title":"t"}})", "X")},
       "X<cx>[cy,uy] |"},
      {"a group whose creation is not among the failed writes has no root",
       {write("u1", "updateAction", R"({"id":"A","input":{}})", "P")}, "P<>[u1] |"},
      {"a failed create that strands nothing stays ungrouped",
       {write("cz", "createAction", R"({"id":"Z","input":{}})"),
        write("uz", "updateAction", R"({"id":"Z","input":{}})")},
       "| cz uz"},
      {"an update of the group's row is no root: it introduces nothing",
       {write("ux", "updateProject", R"({"id":"X","input":{}})"),
        write("b1", "updateAction", R"({"id":"A","input":{"projectId":"X"}})", "X")},
       "X<>[b1] | ux"},
      {"a blocked create is a member, not the root of its own blocker",
       {write("c2", "createAction", R"({"id":"X","input":{}})", "X"),
        write("c1", "createProject", R"({"id":"X","input":{}})")},
       "X<c1>[c2] |"},
      {"of two creates of the same id the first is the root",
       {write("k1", "createProject", R"({"id":"X","input":{}})"),
        write("k2", "createProject", R"({"id":"X","input":{}})"),
        write("b", "updateAction", R"({"id":"A","input":{"projectId":"X"}})", "X")},
       "X<k1>[b] | k2"},
      {"groups come in the order of their first blocked write",
       {write("a", "updateAction", R"({"id":"A","input":{}})", "Q"),
        write("b", "updateAction", R"({"id":"B","input":{}})", "P"),
        write("c", "updateAction", R"({"id":"C","input":{}})", "Q"),
        write("rp", "createProject", R"({"id":"P","input":{}})")},
       "Q<>[a,c] P<rp>[b] |"},
      {"a review write roots by the path it introduces",
       {write("pub", "publishReviewTemplate", R"({"id":"T","input":{"versionId":"V"}})"),
        write("act", "activateReviewTemplateVersion", R"({"id":"T","input":{"versionId":"V"}})",
              "V")},
       "V<pub>[act] |"},
  };
  // Each case is checked independently, and its name labels any mismatch.
  for (const GroupingCase& c : cases) {
    EXPECT_EQ(describe(groupFailedWrites(c.failed)), c.expected) << c.name;
  }
}

// `failed` and `pending` are passed as separate lists, so a row can be tested with writes of both
// kinds at once.
struct SaveCase {
  const char* name;
  const char* rowId;
  std::vector<Mutation> failed;
  std::vector<Mutation> pending;
  const char* status;
  const char* expected;
};

TEST(QueueDisplayTest, RowSaveStateFollowsItsQueuedWrites) {
  // `tagX` introduces T but names X through `actionId`, so it concerns X only through `refersTo`.
  // `updateY` concerns Y alone.
  const Mutation createX = write("cx", "createAction", R"({"id":"X","input":{}})");
  const Mutation updateX = write("ux", "updateAction", R"({"id":"X","input":{"title":"t"}})");
  const Mutation tagX = write("tx", "addTagToAction", R"({"id":"T","input":{"actionId":"X"}})");
  const Mutation updateY = write("uy", "updateAction", R"({"id":"Y","input":{"title":"t"}})");
  // Both "live" and "connecting" give "saving", while "offline" and "local" give "local". The
  // empty-id case returns "saved" even though writes are queued for X.
  const SaveCase cases[] = {
      {"nothing queued", "X", {}, {}, "live", "saved"},
      {"only other rows queued", "X", {updateY}, {updateY}, "live", "saved"},
      {"pending while live", "X", {}, {updateX}, "live", "saving"},
      {"pending while connecting", "X", {}, {updateX}, "connecting", "saving"},
      {"pending while offline", "X", {}, {updateX}, "offline", "local"},
      {"pending in a local-only workspace", "X", {}, {createX}, "local", "local"},
      {"a pending write that only refers to it", "X", {}, {tagX}, "live", "saving"},
      {"a failed write refers to it, even with pending ones", "X", {tagX}, {updateX}, "live",
       "failed"},
      {"a failed create introduces it, offline", "X", {createX}, {}, "offline", "failed"},
      {"an empty id is never queued", "", {updateX}, {updateX}, "live", "saved"},
  };
  for (const SaveCase& c : cases) {
    // The state is compared by its name, so the table also exercises `saveStateName`.
    EXPECT_EQ(saveStateName(rowSaveState(c.rowId, c.failed, c.pending, c.status)), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace bw::sync
