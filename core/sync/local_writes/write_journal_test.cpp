/*
 * Exercises WriteJournal, which keeps each begun local write as a JSON item in local storage under
 * a key built from the workspace, a per-window session id and the entry id, and lists readable
 * items through pending(). The fixture opens every journal on a CoreLoop with two SessionStorage
 * instances standing in for local and session storage, a ManualClock, and a warn hook that
 * collects lines into warnings. The tests cover round trip and commit, reuse of the session id,
 * ordering and failure counts, unreadable items kept for recovery, clamping of out-of-range
 * numbers, and when another window's entries become visible, either by age or by lock.
 */
#include "core/sync/local_writes/write_journal.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/platform/core_loop.h"
#include "core/platform/js/json_parse.h"

namespace bw::sync {
namespace {

namespace json = boost::json;

// Builds a minimal entry: one upsert of {"id": id} to the "actions" table under key
// "actions/<id>", plus a base record for that key with no prior value.
JournalEntry entry(const std::string& id, const std::string& at) {
  JournalEntry e;
  e.id = id;
  e.clientMutatedAt = at;
  store::changesFor(e.byTable, "actions")
      .push_back({store::ChangeType::kUpsert, "actions/" + id, json::object{{"id", id}}});
  e.base.emplace_back("actions/" + id, std::nullopt);
  return e;
}

class WriteJournalTest : public ::testing::Test {
 protected:
  // The warn hook is overwritten here, so any warn passed in by a test is replaced and every
  // warning lands in the fixture's vector instead.
  std::unique_ptr<WriteJournal> open(WriteJournal::Options options) {
    options.warn = [this](const std::string& line) { warnings.push_back(line); };
    // open is asynchronous, so the task is made here and then run to completion on the loop before
    // the journal is returned.
    auto make = [&]() { return WriteJournal::open(local, session, clock, options); };
    return loop.runOnLoopAndWait(make());
  }
  platform::CoreLoop loop;
  platform::SessionStorage local;  // the Storage contract; durability is LocalStorage's own
  platform::SessionStorage session;
  platform::ManualClock clock;
  std::vector<std::string> warnings;
};

TEST_F(WriteJournalTest, EntriesRoundTripUnderTheirKeyAndCommitRemovesThem) {
  auto journal = open({"ws.1"});
  // The generated session id is eight characters long.
  ASSERT_EQ(journal->sessionId().size(), 8u);
  JournalEntry e = entry("e1", "2024-01-01T00:00:00.000Z");
  e.mutation = JournalMutation{
      "e1", "createAction", json::object{{"id", "e1"}}, e.clientMutatedAt, {"actions/e1"}};
  auto handle = journal->begin(e);
  // The key is "zov.journal.<workspace>.<sessionId>.<entryId>", so the workspace "ws.1" appears
  // with its dot as given.
  EXPECT_EQ(handle.key, "zov.journal.ws.1." + journal->sessionId() + ".e1");
  json::value stored = platform::js::parseJson(*local.getItem(handle.key));
  // The first entry begun in a fresh journal is stored with order 1, and "at" is the clock's
  // current time in milliseconds.
  EXPECT_EQ(stored.at("order").as_int64(), 1);
  EXPECT_EQ(stored.at("at").as_int64(), clock.nowMs());

  auto pending = journal->pending();
  ASSERT_EQ(pending.size(), 1u);
  // Comparing the toJson forms checks that every field, mutation included, survives the write and
  // read.
  EXPECT_EQ(json::value(pending[0].entry.toJson()), json::value(e.toJson()));
  EXPECT_EQ(pending[0].entry.mutation->restoreKeys, std::vector<std::string>{"actions/e1"});
  // After commit the item is gone, so pending() has nothing left to list.
  journal->commit(handle);
  EXPECT_TRUE(journal->pending().empty());
}

// A second journal opened on the same session storage reuses the id stored under
// kJournalSessionKey rather than making a new one.
TEST_F(WriteJournalTest, SessionIdIsKeptInSessionStorage) {
  auto first = open({"ws"});
  auto second = open({"ws"});
  EXPECT_EQ(first->sessionId(), second->sessionId());
  EXPECT_EQ(session.getItem(kJournalSessionKey), first->sessionId());
}

TEST_F(WriteJournalTest, PendingSortsByTimeThenOrderAndCountsFailures) {
  auto journal = open({"ws"});
  auto late = journal->begin(entry("late", "2024-01-02T00:00:00.000Z"));
  journal->begin(entry("b", "2024-01-01T00:00:00.000Z"));
  journal->begin(entry("a", "2024-01-01T00:00:00.000Z"));
  auto pending = journal->pending();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].entry.id, "b");  // same time: written first
  EXPECT_EQ(pending[1].entry.id, "a");
  EXPECT_EQ(pending[2].entry.id, "late");
  // noteFailure returns the running attempt count for that entry, and pending() reports the same
  // count afterwards.
  EXPECT_EQ(journal->noteFailure(late), 1);
  EXPECT_EQ(journal->noteFailure(late), 2);
  EXPECT_EQ(journal->pending()[2].attempts, 2);
}

TEST_F(WriteJournalTest, UnreadableEntriesAreKeptForRecoveryAndSkipped) {
  auto journal = open({"ws"});
  // Both ws items fail to read, one as invalid JSON and one because its id is a number, and each
  // gives one warning; the item from workspace "other" gives neither a warning nor a manifest
  // line.
  local.setItem("zov.journal.ws.abcdefgh.bad", "{not json");
  local.setItem("zov.journal.ws.abcdefgh.noid", R"({"at":1,"order":1,"entry":{"id":5}})");
  local.setItem("zov.journal.other.abcdefgh.x", "{}");
  EXPECT_TRUE(journal->pending().empty());
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0],
            "[sync] retained an unreadable journal entry zov.journal.ws.abcdefgh.bad for recovery");
  // The manifest holds the raw stored text, so the unreadable item can be recovered exactly as it
  // was written.
  auto manifest = journal->recoveryManifest();
  ASSERT_EQ(manifest.size(), 2u);  // this workspace's items only, sorted by key
  EXPECT_EQ(manifest[0].first, "zov.journal.ws.abcdefgh.bad");
  EXPECT_EQ(manifest[0].second, "{not json");
}

// Stored numbers are JavaScript numbers: any of them, however large, reads without overflow and
// keeps its order (an entry stored with order 1e999 still sorts last, and one that failed
// "Infinity" times has given up rather than counting from a wrapped negative number).
TEST_F(WriteJournalTest, NumbersBeyondTheIntegerRangeReadClampedInOrder) {
  auto journal = open({"ws"});
  const std::string entryJson =
      R"("entry":{"id":"x","clientMutatedAt":"2024-01-01T00:00:00.000Z","byTable":{}})";
  local.setItem("zov.journal.ws.abcdefgh.huge", R"({"at":1e999,"order":1e999,"attempts":1e999,)" +
                                                    entryJson + "}");
  local.setItem("zov.journal.ws.abcdefgh.tiny", R"({"at":-1e999,"order":-1e300,)" + entryJson + "}");
  local.setItem("zov.journal.ws.abcdefgh.two", R"({"at":5,"order":2,)" + entryJson + "}");
  auto pending = journal->pending();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].key, "zov.journal.ws.abcdefgh.tiny");
  EXPECT_EQ(pending[1].key, "zov.journal.ws.abcdefgh.two");
  EXPECT_EQ(pending[2].key, "zov.journal.ws.abcdefgh.huge");
  // 9007199254740991 is the largest safe JavaScript integer; 1e999 reads as that value, and -1e999
  // reads as its negative, which is why "tiny" sorts first.
  EXPECT_EQ(pending[2].at, 9007199254740991);
  EXPECT_EQ(pending[0].at, -9007199254740991);
  EXPECT_EQ(pending[2].attempts, 9007199254740991);
  // Failing the clamped entry once more returns one past the clamped count rather than wrapping.
  EXPECT_EQ(journal->noteFailure({"zov.journal.ws.abcdefgh.huge"}), 9007199254740992);
}

// Without the single-window option, another session's entry stays hidden until it is 30000 ms old:
// at 29999 ms it is still hidden and at 30000 ms it shows; with singleWindow it shows at once.
TEST_F(WriteJournalTest, ForeignSessionsAreLeftAloneWhileAliveUnlessSingleWindow) {
  auto mine = open({"ws"});
  // Another window's entry, written now.
  platform::SessionStorage otherSession;
  auto make = [&]() {
    return WriteJournal::open(local, otherSession, clock, WriteJournal::Options{"ws"});
  };
  auto other = loop.runOnLoopAndWait(make());
  other->begin(entry("theirs", "2024-01-01T00:00:00.000Z"));

  struct Case {
    bool singleWindow;
    std::int64_t ageMs;
    std::size_t expected;
  };
  for (const Case& c :
       {Case{true, 0, 1}, Case{false, 0, 0}, Case{false, 29999, 0}, Case{false, 30000, 1}}) {
    // A clock advanced by ageMs stands in for the time since the other window wrote its entry;
    // opening on the shared session storage keeps this journal's own session id.
    platform::ManualClock later(clock.nowMs() + c.ageMs);
    WriteJournal::Options options{"ws"};
    options.singleWindow = c.singleWindow;
    auto view = [&]() { return WriteJournal::open(local, session, later, options); };
    auto journal = loop.runOnLoopAndWait(view());
    EXPECT_EQ(journal->pending().size(), c.expected)
        << "singleWindow " << c.singleWindow << " age " << c.ageMs;
  }
}

// With a LockManager, liveness depends on whether the other session still holds its lock, not on
// the entry's age.
TEST_F(WriteJournalTest, WithLocksALiveSessionIsTheOneHoldingItsLock) {
  platform::LockManager locks;
  platform::SessionStorage otherSession;
  WriteJournal::Options options{"ws"};
  options.singleWindow = false;
  options.locks = &locks;
  auto openWith = [&](platform::SessionStorage& s) {
    return loop.runOnLoopAndWait(WriteJournal::open(local, s, clock, options));
  };
  auto other = openWith(otherSession);
  other->begin(entry("theirs", "2024-01-01T00:00:00.000Z"));
  auto mine = openWith(session);
  EXPECT_TRUE(mine->pending().empty()) << "the other window is alive";
  // A duplicated window inherits the session id and must take a new one.
  platform::SessionStorage duplicated;
  // The copied window starts with mine's session id, whose lock mine still holds, so opening it
  // must pick a fresh id.
  duplicated.setItem(kJournalSessionKey, mine->sessionId());
  auto copy = openWith(duplicated);
  EXPECT_NE(copy->sessionId(), mine->sessionId());
  // Destroying the other journal on the loop releases its lock, after which mine lists the
  // orphaned entry.
  loop.runOnLoopAndWait([&] { other.reset(); });  // that window closed: its lock is released
  EXPECT_EQ(mine->pending().size(), 1u);
  // The remaining journals are destroyed on the loop as well, so their locks are released there.
  loop.runOnLoopAndWait([&] {
    mine.reset();
    copy.reset();
  });
}

}  // namespace
}  // namespace bw::sync
