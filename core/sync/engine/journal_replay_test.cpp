// Replay of journal entries left by interrupted writes, at engine start, over real SQLite files.
#include "core/sync/local_writes/journal_replay.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/platform/js/hashes.h"
#include "core/platform/js/json_parse.h"
#include "core/platform/js/json_writer.h"
#include "core/store/store_test_env.h"
#include "core/sync/engine/engine_test_env.h"

namespace bw::sync {
namespace {

namespace json = boost::json;
using platform::Task;

constexpr const char* kT = "2024-05-01T10:00:00.000Z";

struct Planted {
  std::string id;
  json::object row;                    // the row the write produces
  std::optional<json::object> before;  // the row before it (base)
  std::optional<std::string> action;   // queued write (bound)
  json::object input;
};

class ReplayTest : public ::testing::Test {
 protected:
  ReplayTest() : host(folder.path()), ws(host, clock) {}
  ~ReplayTest() override {
    auto body = [&]() -> Task<void> { co_await ws.close(); };
    host.run(body);
  }

  // Opens the workspace without starting it, so the test can plant what a crash leaves.
  void prepare(bool bound) {
    config.bound = bound;
    auto body = [&]() -> Task<void> { co_await ws.open(config, false); };
    host.run(body);
  }
  void storeRow(const json::object& row, const std::string& table = "actions") {
    std::string id(row.at("id").as_string());
    std::string doc = platform::js::jsonStringify(row);
    raw().exec("INSERT OR REPLACE INTO docs (key, table_name, id, doc, confirmed) VALUES ('" +
               table + "/" + id + "', '" + table + "', '" + id + "', '" + doc + "', 0)");
  }
  void queueWrite(const std::string& id, const std::string& action, const json::object& args,
                  double seq, const std::string& at) {
    raw().exec(
        "INSERT INTO mutations (id, seq, action, args, client_mutated_at, status) VALUES ('" + id +
        "', " + std::to_string(seq) + ", '" + action + "', '" + platform::js::jsonStringify(args) +
        "', '" + at + "', 'pending')");
  }
  void journal(const Planted& p) {
    JournalEntry e;
    e.id = p.id;
    e.clientMutatedAt = kT;
    std::string rowId(p.row.at("id").as_string());
    std::string key = "actions/" + rowId;
    store::changesFor(e.byTable, "actions").push_back({store::ChangeType::kUpsert, key, p.row});
    e.base.emplace_back(
        key, p.before ? std::optional(platform::js::rowFingerprint(*p.before)) : std::nullopt);
    if (p.action) {
      e.mutation =
          JournalMutation{p.id,
                          *p.action,
                          json::object{{"id", rowId}, {"input", p.input}, {"clientMutatedAt", kT}},
                          kT,
                          {}};
    }
    host.onLoop([&] { ws.journal->begin(e); });
  }
  void start() {
    auto body = [&]() -> Task<void> { co_await ws.engine->start(); };
    host.run(body);
  }
  std::int64_t counter() {
    return raw().count("SELECT COALESCE((SELECT value FROM meta WHERE key='change_counter'), 0)");
  }
  std::string title(const std::string& id) {
    return raw().text("SELECT json_extract(doc, '$.title') FROM docs WHERE key='actions/" + id +
                      "'");
  }
  std::size_t journalSize() {
    return host.onLoop([&] { return ws.local->keys("zov.journal.").size(); });
  }
  bool replayedEvent() {
    for (const auto& [event, detail] : ws.boot) {
      if (event == "engine.journal:replayed") return true;
    }
    return false;
  }
  store::testing::RawDb raw() { return store::testing::RawDb(host.databaseFile(config.id)); }

  store::testing::TempFolder folder;
  testing::HostStack host;
  platform::ManualClock clock;
  testing::Workspace ws;
  testing::WorkspaceConfig config;
};

json::object action(const std::string& id, const std::string& title) {
  return json::object{{"id", id}, {"title", title}};
}

TEST_F(ReplayTest, UnboundEntryNotYetStoredIsReplayedIntoStoreAndMemory) {
  prepare(false);
  journal({"e1", action("a", "Written"), std::nullopt});
  start();
  EXPECT_EQ(title("a"), "Written");
  EXPECT_TRUE(host.onLoop([&] { return ws.root->table("actions").getById("a") != nullptr; }));
  EXPECT_EQ(journalSize(), 0u);
  EXPECT_TRUE(replayedEvent());
}

TEST_F(ReplayTest, UnboundEntriesThatMustNotBeReplayedAreOnlyCleared) {
  struct Case {
    std::string name;
    std::optional<json::object> stored;  // the row in the store at the next start
    std::optional<json::object> before;  // the entry's base
    std::string expectedTitle;
  };
  json::object newer = action("a", "Server");
  newer["client_updated_at"] = "2024-05-01T10:00:01.000Z";
  for (const Case& c :
       std::vector<Case>{{"already stored", action("a", "Written"), action("a", "Old"), "Written"},
                         {"changed since its base", action("a", "Someone else"), action("a", "Old"),
                          "Someone else"},
                         {"newer write stored", newer, std::nullopt, "Server"},
                         {"deleted meanwhile", std::nullopt, action("a", "Old"), "<none>"}}) {
    SCOPED_TRACE(c.name);
    store::testing::TempFolder fresh;
    testing::HostStack freshHost(fresh.path());
    testing::Workspace freshWs(freshHost, clock);
    auto open = [&]() -> Task<void> { co_await freshWs.open(config, false); };
    freshHost.run(open);
    store::testing::RawDb db(freshHost.databaseFile(config.id));
    if (c.stored) {
      std::string doc = platform::js::jsonStringify(*c.stored);
      db.exec(
          "INSERT INTO docs (key, table_name, id, doc, confirmed) VALUES ('actions/a', "
          "'actions', 'a', '" +
          doc + "', 0)");
    }
    std::int64_t counterBefore = db.count("SELECT COUNT(*) FROM meta WHERE key='change_counter'")
                                     ? db.count("SELECT value FROM meta WHERE key='change_counter'")
                                     : 0;
    JournalEntry e;
    e.id = "e1";
    e.clientMutatedAt = kT;
    store::changesFor(e.byTable, "actions")
        .push_back({store::ChangeType::kUpsert, "actions/a", action("a", "Written")});
    e.base.emplace_back("actions/a", c.before
                                         ? std::optional(platform::js::rowFingerprint(*c.before))
                                         : std::nullopt);
    freshHost.onLoop([&] { freshWs.journal->begin(e); });
    auto run = [&]() -> Task<void> {
      co_await freshWs.engine->start();
      co_await freshWs.close();
    };
    freshHost.run(run);
    EXPECT_EQ(db.text("SELECT json_extract(doc, '$.title') FROM docs WHERE key='actions/a'"),
              c.expectedTitle);
    std::int64_t counterAfter = db.count("SELECT COUNT(*) FROM meta WHERE key='change_counter'")
                                    ? db.count("SELECT value FROM meta WHERE key='change_counter'")
                                    : 0;
    EXPECT_EQ(counterAfter, counterBefore) << "nothing may be written";
    auto local = platform::LocalStorage::open(freshHost.localStorageFile());
    EXPECT_TRUE(local->keys("zov.journal.").empty());
  }
}

TEST_F(ReplayTest, BoundEntryWhoseWriteIsQueuedAlreadyIsNotQueuedTwice) {
  prepare(true);
  storeRow(action("a", "Written"));
  queueWrite("e1", "createAction", json::object{{"id", "a"}, {"input", {{"title", "Written"}}}}, 1,
             kT);
  journal({"e1", action("a", "Written"), std::nullopt, "createAction", {{"title", "Written"}}});
  std::int64_t before = counter();
  start();
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM mutations"), 1);
  EXPECT_EQ(counter(), before);
  EXPECT_EQ(journalSize(), 0u);
  EXPECT_FALSE(replayedEvent());
}

TEST_F(ReplayTest, BoundEntryNotYetStoredGetsItsRowAndOneQueuedWrite) {
  prepare(true);
  journal({"e1", action("a", "Written"), std::nullopt, "createAction", {{"title", "Written"}}});
  start();
  EXPECT_EQ(title("a"), "Written");
  EXPECT_EQ(raw().text("SELECT id || ':' || action FROM mutations"), "e1:createAction");
  EXPECT_EQ(ws.engine->state().pending, 1);
  // A second start finds nothing to do.
  auto again = [&]() -> Task<void> {
    co_await ws.close();
    co_await ws.open(config);
  };
  host.run(again);
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM mutations"), 1);
}

TEST_F(ReplayTest, BoundEntryWithLaterQueuedWritesKeepsTheirFieldsAndGoesBeforeThem) {
  prepare(true);
  json::object stored{{"id", "a"}, {"title", "Later"}, {"notes", "old"}};
  storeRow(stored);
  queueWrite("later", "updateAction", json::object{{"id", "a"}, {"input", {{"title", "Later"}}}}, 5,
             "2024-05-01T10:00:05.000Z");
  json::object written{{"id", "a"}, {"title", "Mine"}, {"notes", "mine"}};
  journal({"e1",
           written,
           json::object{{"id", "a"}, {"title", "Old"}, {"notes", "old"}},
           "updateAction",
           {{"title", "Mine"}, {"notes", "mine"}}});
  start();
  EXPECT_EQ(title("a"), "Later");
  EXPECT_EQ(raw().text("SELECT json_extract(doc, '$.notes') FROM docs WHERE key='actions/a'"),
            "mine");
  EXPECT_EQ(raw().text("SELECT group_concat(id, ',') FROM (SELECT id FROM mutations ORDER BY seq)"),
            "e1,later");
}

TEST_F(ReplayTest, FailingReplayIsCountedAndRetainedForRecoveryFromTheThirdAttempt) {
  prepare(false);
  raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON docs BEGIN SELECT RAISE(ABORT, 'no'); END;");
  journal({"e1", action("a", "Written"), std::nullopt});
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto restart = [&]() -> Task<void> {
      if (attempt > 1) {
        co_await ws.close();
        co_await ws.open(config);
      } else {
        co_await ws.engine->start();
      }
    };
    host.run(restart);
    EXPECT_EQ(journalSize(), 1u);
    json::value item = platform::js::parseJson(
        host.onLoop([&] { return *ws.local->getItem(ws.local->keys("zov.journal.")[0]); }));
    EXPECT_EQ(item.at("attempts").as_int64(), attempt);
    const auto& recent = ws.engine->state().recentErrors;
    ASSERT_FALSE(recent.empty());
    std::string expected = attempt < 3
                               ? "could not replay the journaled write e1; kept for the next start"
                               : "could not recover replaying the journaled write e1 after 3 "
                                 "attempts; retained for recovery";
    EXPECT_EQ(recent.back().message.substr(0, expected.size()), expected);
  }
  EXPECT_EQ(host.onLoop([&] { return ws.journal->recoveryManifest().size(); }), 1u);
}

}  // namespace
}  // namespace bw::sync
