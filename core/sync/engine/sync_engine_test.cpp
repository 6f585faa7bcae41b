// SyncEngine over the real command path with SQLite files in a temporary folder.
#include "core/sync/engine/sync_engine.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/platform/js/hashes.h"
#include "core/platform/test_support.h"
#include "core/store/store_test_env.h"
#include "core/sync/engine/engine_test_env.h"

namespace bw::sync {
namespace {

namespace json = boost::json;
using platform::Task;
using namespace std::string_literals;

// Each test opens workspaces through the shared HostStack, whose SQLite files live in the
// temporary folder, and moves timers by hand through the ManualClock. The destructor body runs
// before any member is destroyed, so every engine is closed while the host and clock still exist.
class EngineTest : public ::testing::Test {
 protected:
  // host is built from folder.path(); that works because folder is declared before host and so is
  // constructed first.
  EngineTest() : host(folder.path()) {}
  // Closing here, and not in the member destructors, stops every engine on a live loop. The engine
  // contract asks for stop() before a started engine is destroyed.
  ~EngineTest() override { closeAll(); }

  // The workspace is heap-allocated so the returned reference stays valid when the vector grows
  // and moves its unique_ptrs. The tests read state right after open(), so they rely on host.run
  // driving the open task to its end.
  testing::Workspace& open(testing::WorkspaceConfig config = {}) {
    auto ws = std::make_unique<testing::Workspace>(host, clock);
    testing::Workspace& ref = *ws;
    auto body = [&]() -> Task<void> { co_await ref.open(config); };
    host.run(body);
    workspaces.push_back(std::move(ws));
    return ref;
  }
  // Closes one workspace on the loop without removing it from the list; closeAll later visits it
  // again.
  void close(testing::Workspace& ws) {
    auto body = [&]() -> Task<void> { co_await ws.close(); };
    host.run(body);
  }
  // Clearing after the loop destroys the Workspace objects, so a second call (the destructor after
  // a test that already closed everything) finds nothing to close.
  void closeAll() {
    for (auto& ws : workspaces) close(*ws);
    workspaces.clear();
  }
  // Runs `fn` on the loop and then lets the posted work (implicit undo frames) settle.
  template <class F>
  void onLoop(F fn) {
    // host.onLoop hands back the lambda's result, as titleOf and the onLoop(...) expressions in
    // the tests rely on. An exception thrown inside the lambda reaches the test, which
    // EXPECT_THROW uses.
    host.onLoop(std::move(fn));
  }
  // Runs `body` on the loop, then waits until the engines' background store work (counter
  // refreshes) is done, so that the test's own connection reads a settled file.
  template <class F>
  void await(F body) {
    // Engines that are stopped or were never built are skipped by the settle pass. Every other
    // engine is flushed, so counters such as state().pending are final when the test reads them.
    host.run(body);
    auto settle = [&]() -> Task<void> {
      for (auto& ws : workspaces) {
        if (ws->engine && !ws->engine->stopped()) co_await ws->engine->flush();
      }
    };
    host.run(settle);
  }
  // Opens the workspace's database file on a connection of its own, outside the engine. This lets
  // tests check what was actually stored and install failing triggers behind the engine's back.
  store::testing::RawDb raw(const std::string& id = "ws-1") {
    return store::testing::RawDb(host.databaseFile(id));
  }
  // Builds an action create from its table, full row, action name and input. The input is what the
  // queued mutation stores under args.input, which is how the bound test finds "Alpha" at
  // $.input.title.
  static MutateRequest create(const std::string& id, const std::string& title) {
    return MutateRequest{"actions", json::object{{"id", id}, {"title", title}}, "createAction",
                         json::object{{"title", title}}};
  }
  // The whole row is copied so the upsert carries every stored field, with only the title changed.
  static MutateRequest retitle(const json::object& row, const std::string& title) {
    json::object doc = row;
    doc["title"] = title;
    return MutateRequest{"actions", doc, "updateAction", json::object{{"title", title}}};
  }
  std::string titleOf(testing::Workspace& ws, const std::string& id) {
    return host.onLoop([&]() -> std::string {
      const auto* row = ws.root->table("actions").getById(id);
      return row ? std::string(row->at("title").as_string()) : "<none>";
    });
  }

  // The clock goes before the loop: its pending timers hold handlers of the loop.
  store::testing::TempFolder folder;
  testing::HostStack host;
  platform::ManualClock clock;
  std::vector<std::unique_ptr<testing::Workspace>> workspaces;
};

// A first workspace writes an action, a tag and a link between them, then closes. The second open
// can only show them by hydrating the stored rows.
TEST_F(EngineTest, StartHydratesStoredRowsInRegistryOrderAndLeadsAtOnceInLocalMode) {
  testing::Workspace& first = open();
  await([&]() -> Task<void> {
    co_await first.engine->mutate(create("a", "Alpha"));
    MutateRequest tag{"tags", json::object{{"id", "t"}, {"name", "x"}}, "createTag", {}};
    co_await first.engine->mutate(std::move(tag));
    JoinRequest link{"action_tags",
                     "action_tags/a/t",
                     json::object{{"action_id", "a"}, {"tag_id", "t"}},
                     false,
                     "addActionTag",
                     "removeActionTag",
                     "a",
                     json::object{{"tagId", "t"}}};
    co_await first.engine->mutateJoin(std::move(link));
  });
  close(first);

  testing::Workspace& ws = open();
  const SyncState& s = ws.engine->state();
  EXPECT_TRUE(s.hydrated);
  EXPECT_TRUE(s.isLeader);
  EXPECT_EQ(s.role, "leader");
  EXPECT_EQ(s.status, "local");
  EXPECT_EQ(titleOf(ws, "a"), "Alpha");
  // The join row shows that join tables are hydrated too, not only plain tables.
  EXPECT_TRUE(host.onLoop([&] { return ws.root->join("action_tags").has("a", "t"); }));
  // Hydration records the store change counter it loaded up to, so seenChanges matches the meta
  // row in the file.
  EXPECT_EQ(ws.engine->seenChanges(),
            raw().count("SELECT value FROM meta WHERE key='change_counter'"));
  std::vector<std::string> events;
  for (const auto& [event, detail] : ws.boot) events.push_back(event);
  // An event that was never emitted gets events.size() as its position. The check that follows
  // therefore proves "engine.start:end" was logged at all.
  auto at = [&](const std::string& e) {
    return std::find(events.begin(), events.end(), e) - events.begin();
  };
  // Journal replay has to come before hydration, so memory loads rows that already include the
  // replayed writes.
  EXPECT_LT(at("engine.journal"), at("engine.hydrate"));
  EXPECT_LT(at("engine.hydrate"), at("engine.cursor"));
  EXPECT_LT(at("leader:local"), at("engine.start:end"));
  EXPECT_NE(at("engine.start:end"), static_cast<long>(events.size()));
}

// The workspace id is percent-encoded before it is placed in the namespace. For "a b/c", the space
// becomes %20 and the slash %2F, giving "a%20b%2Fc", which then takes the ":bus", ":leader" and
// ":lease" suffixes.
TEST_F(EngineTest, NamespaceFollowsTheWorkspaceId) {
  testing::WorkspaceConfig config;
  config.adjust = [](SyncEngine::Options& o) { o.workspaceId = "a b/c"; };
  testing::Workspace& ws = open(config);
  EXPECT_EQ(ws.engine->busChannel(), "zov:vault:a%20b%2Fc:bus");
  EXPECT_EQ(ws.engine->leaderLockName(), "zov:vault:a%20b%2Fc:leader");
  EXPECT_EQ(ws.engine->leaseKey(), "zov:vault:a%20b%2Fc:lease");
}

// In a bound local workspace a write queues its mutation even though nothing is sent. The journal
// entry written around the store call is cleared once the write is stored.
TEST_F(EngineTest, BoundWriteIsInMemoryAtOnceThenStoredWithItsQueuedWriteAndUnjournaled) {
  testing::WorkspaceConfig config;
  config.bound = true;
  testing::Workspace& ws = open(config);
  await([&]() -> Task<void> {
    // The task is not awaited yet. The memory change has already happened inside the call, while
    // the store step starts on a later turn; that is why writesInFlight reads 1 here.
    Task<void> write = ws.engine->mutate(create("a", "Alpha"));
    // Visible before anything was stored.
    EXPECT_NE(ws.root->table("actions").getById("a"), nullptr);
    EXPECT_EQ(ws.engine->writesInFlight(), 1u);
    co_await std::move(write);
    // flush waits for the counter refresh, so state().pending reads 1 afterwards.
    co_await ws.engine->flush();
  });
  EXPECT_EQ(raw().text("SELECT json_extract(doc, '$.title') FROM docs WHERE key='actions/a'"),
            "Alpha");
  EXPECT_EQ(raw().text("SELECT action FROM mutations WHERE status='pending'"), "createAction");
  EXPECT_EQ(raw().text("SELECT json_extract(args, '$.input.title') FROM mutations"), "Alpha");
  EXPECT_EQ(ws.engine->state().pending, 1);
  // No "zov.journal." keys are left, because a stored write clears its entry.
  EXPECT_TRUE(ws.local->keys("zov.journal.").empty());
  EXPECT_EQ(ws.engine->writesInFlight(), 0u);
}

// With an unbound workspace the create reaches the store but adds no mutation row. queueUnapplied
// is refused inside the call itself, so the exception leaves onLoop without the task ever being
// awaited.
TEST_F(EngineTest, UnboundWriteQueuesNothingAndQueueUnappliedIsRefused) {
  testing::Workspace& ws = open();
  await([&]() -> Task<void> { co_await ws.engine->mutate(create("a", "Alpha")); });
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM mutations"), 0);
  EXPECT_THROW(onLoop([&] { (void)ws.engine->queueUnapplied("updateAction", "a", {}); }),
               UnboundQueueError);
}

// The two triggers abort every UPDATE and INSERT on docs. Both the retitle of an existing row and
// the create of a new one therefore fail in the store after memory was already changed.
TEST_F(EngineTest, FailedStoreWriteLeavesMemoryExactlyAsBeforeAndSaysSo) {
  testing::Workspace& ws = open();
  await([&]() -> Task<void> { co_await ws.engine->mutate(create("a", "Alpha")); });
  raw().exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON docs BEGIN SELECT RAISE(ABORT, 'disk says no'); "
      "END;"
      "CREATE TRIGGER refuse2 BEFORE INSERT ON docs BEGIN SELECT RAISE(ABORT, 'disk says no'); "
      "END;");
  // Read before the failures, so the later comparison shows that changing memory and taking it
  // back each moved the table's version.
  std::uint64_t version = host.onLoop([&] { return ws.root->table("actions").version(); });
  std::string failure;
  await([&]() -> Task<void> {
    // Taken on the loop inside the body, so the comparison after the failure is against exactly
    // what memory held.
    const json::object before = *ws.root->table("actions").getById("a");
    try {
      co_await ws.engine->mutate(retitle(before, "Beta"));
    } catch (const std::exception& e) {
      failure = e.what();
    }
    EXPECT_EQ(*ws.root->table("actions").getById("a"), before);
    try {
      // A failed create must leave no row behind, not merely an old value.
      co_await ws.engine->mutate(create("b", "New"));
    } catch (const std::exception&) {
    }
    EXPECT_EQ(ws.root->table("actions").getById("b"), nullptr);
  });
  EXPECT_NE(failure.find("disk says no"), std::string::npos) << failure;
  EXPECT_GT(host.onLoop([&] { return ws.root->table("actions").version(); }), version);
  EXPECT_NE(std::find(ws.console.begin(), ws.console.end(),
                      "[sync] took back a local change to actions/a, it could not be saved"),
            ws.console.end());
  // The caller was told; nothing is left to replay a write the user saw fail.
  EXPECT_TRUE(ws.local->keys("zov.journal.").empty());
}

// Each case is refused inside the call. When the workspace is both frozen and read-only, the
// frozen message is the one reported.
TEST_F(EngineTest, FrozenAndReadOnlyWorkspacesRefuseEveryWrite) {
  testing::Workspace& ws = open();
  await([&]() -> Task<void> { co_await ws.engine->mutate(create("a", "Alpha")); });
  struct Case {
    bool frozen;
    bool readOnly;
    std::string message;
  };
  for (const Case& c :
       {Case{true, false,
             "createAction is refused while this workspace is being linked to an account"},
        Case{false, true,
             "createAction is refused: this account was disconnected from this device by another "
             "device"},
        Case{true, true,
             "createAction is refused while this workspace is being linked to an account"}}) {
    await([&]() -> Task<void> {
      // freeze is awaited because it waits until no write is in flight and both chains are idle.
      if (c.frozen) co_await ws.engine->freeze("linking");
      ws.engine->setReadOnly(c.readOnly);
    });
    std::string message;
    onLoop([&] {
      try {
        (void)ws.engine->mutate(create("b", "B"));
      } catch (const Error& e) {
        message = e.what();
      }
    });
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(titleOf(ws, "b"), "<none>");
    EXPECT_EQ(ws.engine->state().frozen, c.frozen);
    // thaw and setReadOnly(false) reset the engine for the next case. The final remove shows that
    // writes work again after every combination.
    onLoop([&] {
      ws.engine->thaw();
      ws.engine->setReadOnly(false);
    });
  }
  await([&]() -> Task<void> { co_await ws.engine->remove("actions", "a", "destroyAction"); });
  EXPECT_EQ(titleOf(ws, "a"), "<none>");
}

// In a bound local workspace a destroy waits in the queue for synced mode. Destroying a row that
// has children is refused instead, and memory keeps the parent.
TEST_F(EngineTest, BoundLocalModeCannotDestroyARowWithChildren) {
  testing::WorkspaceConfig config;
  config.bound = true;
  testing::Workspace& ws = open(config);
  await([&]() -> Task<void> {
    co_await ws.engine->mutate(create("a", "Parent"));
    MutateRequest child{"actions",
                        json::object{{"id", "c"}, {"title", "Child"}, {"parent_action_id", "a"}},
                        "createAction", json::object{{"parentActionId", "a"}}};
    co_await ws.engine->mutate(std::move(child));
  });
  std::string message;
  onLoop([&] {
    try {
      (void)ws.engine->remove("actions", "a", "destroyAction");
    } catch (const LocalModeUnavailable& e) {
      message = e.what();
    }
  });
  EXPECT_EQ(message, "destroyAction needs your account connected");
  EXPECT_EQ(titleOf(ws, "a"), "Parent");
  // A leaf is fine; the destroy waits in the queue.
  await([&]() -> Task<void> { co_await ws.engine->remove("actions", "c", "destroyAction"); });
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM mutations WHERE action='destroyAction'"), 1);
}

// The two creates are started in the same turn, before any await, so they share one undo step. The
// retitle comes after those awaits and makes a second step, giving a stack size of 2.
TEST_F(EngineTest, WritesStartedInOneTurnAreOneUndoStepAndLaterOnesAnother) {
  testing::Workspace& ws = open();
  await([&]() -> Task<void> {
    Task<void> a = ws.engine->mutate(create("a", "A"));
    Task<void> b = ws.engine->mutate(create("b", "B"));
    co_await std::move(a);
    co_await std::move(b);
    co_await ws.engine->mutate(retitle(*ws.root->table("actions").getById("a"), "A2"));
  });
  EXPECT_EQ(ws.engine->undoLog().size(UndoLog::Stack::kUndo), 2u);
  // The first undo reverts only the retitle, in memory and in the stored doc.
  await([&]() -> Task<void> { co_await ws.engine->undo(); });
  EXPECT_EQ(titleOf(ws, "a"), "A");
  EXPECT_EQ(raw().text("SELECT json_extract(doc,'$.title') FROM docs WHERE key='actions/a'"), "A");
  await([&]() -> Task<void> { co_await ws.engine->undo(); });  // both creates at once
  EXPECT_EQ(titleOf(ws, "a"), "<none>");
  EXPECT_EQ(titleOf(ws, "b"), "<none>");
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM docs WHERE table_name='actions'"), 0);
  EXPECT_FALSE(ws.engine->canUndo());
  // The redos run in stack order: the creates come back first, then the retitle to "A2". Nothing
  // is left to redo afterwards.
  await([&]() -> Task<void> {
    co_await ws.engine->redo();
    co_await ws.engine->redo();
  });
  EXPECT_EQ(titleOf(ws, "a"), "A2");
  EXPECT_EQ(titleOf(ws, "b"), "B");
  EXPECT_FALSE(ws.engine->canRedo());
}

// Unlike same-turn grouping, asOneUndoStep keeps one step open across the co_awaits inside work,
// so both creates undo together.
TEST_F(EngineTest, AsOneUndoStepGroupsWritesAcrossAwaits) {
  testing::Workspace& ws = open();
  await([&]() -> Task<void> {
    auto work = [&]() -> Task<void> {
      co_await ws.engine->mutate(create("a", "A"));
      co_await ws.engine->mutate(create("b", "B"));
    };
    co_await ws.engine->asOneUndoStep(work);
  });
  EXPECT_EQ(ws.engine->undoLog().size(UndoLog::Stack::kUndo), 1u);
  await([&]() -> Task<void> { co_await ws.engine->undo(); });
  EXPECT_EQ(titleOf(ws, "a"), "<none>");
  EXPECT_EQ(titleOf(ws, "b"), "<none>");
}

// An unbound workspace cascades removals itself. Removing the block nulls the reference in action
// "a", and removing "a" takes child "c" and the link "c/t" with it, all in the store as well as in
// memory.
TEST_F(EngineTest, UnboundRemovalCascadesInOneTransactionAndUndoBringsEverythingBack) {
  testing::Workspace& ws = open();
  await([&]() -> Task<void> {
    MutateRequest project{
        "zov_blocks", json::object{{"id", "p"}, {"title", "P"}}, "createZovBlock", {}};
    co_await ws.engine->mutate(std::move(project));
    MutateRequest parent{"actions",
                         json::object{{"id", "a"}, {"title", "A"}, {"zov_block_id", "p"}},
                         "createAction",
                         {}};
    co_await ws.engine->mutate(std::move(parent));
    MutateRequest child{"actions",
                        json::object{{"id", "c"}, {"title", "C"}, {"parent_action_id", "a"}},
                        "createAction",
                        {}};
    co_await ws.engine->mutate(std::move(child));
    MutateRequest tag{"tags", json::object{{"id", "t"}, {"name", "x"}}, "createTag", {}};
    co_await ws.engine->mutate(std::move(tag));
    JoinRequest link{"action_tags",
                     "action_tags/c/t",
                     json::object{{"action_id", "c"}, {"tag_id", "t"}},
                     false,
                     "addActionTag",
                     "removeActionTag",
                     "c",
                     {}};
    co_await ws.engine->mutateJoin(std::move(link));
  });
  // Each key is joined with its full doc text in key order, so any field difference after undo
  // changes the string.
  std::string snapshot =
      raw().text("SELECT group_concat(key || doc, '|') FROM (SELECT * FROM docs ORDER BY key)");

  // Removing the project nulls the reference; removing the parent takes child and link along.
  await([&]() -> Task<void> { co_await ws.engine->remove("zov_blocks", "p", "destroyZovBlock"); });
  EXPECT_TRUE(host.onLoop(
      [&] { return ws.root->table("actions").getById("a")->at("zov_block_id").is_null(); }));
  await([&]() -> Task<void> { co_await ws.engine->remove("actions", "a", "destroyAction"); });
  EXPECT_EQ(titleOf(ws, "c"), "<none>");
  EXPECT_FALSE(host.onLoop([&] { return ws.root->join("action_tags").has("c", "t"); }));
  EXPECT_EQ(
      raw().count(
          "SELECT COUNT(*) FROM docs WHERE table_name IN ('actions','action_tags','zov_blocks')"),
      0);

  // Two undos reverse the two removals, newest first. The stored docs must match the snapshot text
  // exactly, and "a" must point at the block again.
  await([&]() -> Task<void> {
    co_await ws.engine->undo();
    co_await ws.engine->undo();
  });
  EXPECT_EQ(
      raw().text("SELECT group_concat(key || doc, '|') FROM (SELECT * FROM docs ORDER BY key)"),
      snapshot);
  EXPECT_TRUE(host.onLoop([&] { return ws.root->join("action_tags").has("c", "t"); }));
  EXPECT_EQ(host.onLoop([&] {
    return std::string(ws.root->table("actions").getById("a")->at("zov_block_id").as_string());
  }),
            "p");
  // Redo removes them again.
  await([&]() -> Task<void> { co_await ws.engine->redo(); });
  EXPECT_EQ(titleOf(ws, "a"), "A");
  await([&]() -> Task<void> { co_await ws.engine->redo(); });
  EXPECT_EQ(titleOf(ws, "a"), "<none>");
}

// A bound destroy is undone by queuing a createAction for the same id followed by an updateAction.
// The queue ends as createAction,destroyAction,createAction,updateAction, and memory gets back the
// title, sort_order and both flags.
TEST_F(EngineTest, BoundRemovalOfAnActionIsUndoneWithTheSameIdTitleAndFlags) {
  testing::WorkspaceConfig config;
  config.bound = true;
  testing::Workspace& ws = open(config);
  await([&]() -> Task<void> {
    MutateRequest a{
        "actions",
        json::object{
            {"id", "a"}, {"title", "A"}, {"sort_order", 4}, {"done", true}, {"important", true}},
        "createAction",
        {}};
    co_await ws.engine->mutate(std::move(a));
    co_await ws.engine->remove("actions", "a", "destroyAction");
    co_await ws.engine->undo();
  });
  auto row = host.onLoop([&] { return *ws.root->table("actions").getById("a"); });
  EXPECT_EQ(row.at("title").as_string(), "A");
  EXPECT_EQ(row.at("sort_order").as_int64(), 4);
  EXPECT_TRUE(row.at("done").as_bool());
  EXPECT_TRUE(row.at("important").as_bool());
  EXPECT_EQ(
      raw().text(
          "SELECT group_concat(action, ',') FROM (SELECT action FROM mutations ORDER BY seq)"),
      "createAction,destroyAction,createAction,updateAction");
  // SQLite's json_extract turns a JSON true into the integer 1, which is why the expected text is
  // "1".
  EXPECT_EQ(
      raw().text(
          "SELECT json_extract(args,'$.input.done') FROM mutations WHERE action='updateAction'"),
      "1");
}

// dropLocal answers true for a row it found and false for an unknown id. It deletes the stored doc
// without queuing anything, so the only mutation row is the create.
TEST_F(EngineTest, DropLocalDeletesWithoutQueueing) {
  testing::WorkspaceConfig config;
  config.bound = true;
  testing::Workspace& ws = open(config);
  bool found = false, missing = true;
  await([&]() -> Task<void> {
    co_await ws.engine->mutate(create("a", "A"));
    found = co_await ws.engine->dropLocal("a");
    missing = co_await ws.engine->dropLocal("nope");
  });
  EXPECT_TRUE(found);
  EXPECT_FALSE(missing);
  EXPECT_EQ(titleOf(ws, "a"), "<none>");
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM docs"), 0);
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM mutations"), 1);  // only the create
}

// Every writer enters one ordered path when it is called: the template storage and dropLocal
// do not overtake an edit called before them in the same turn, whichever task is awaited first.
TEST_F(EngineTest, WritesOfEveryKindReachTheStoreInCallOrder) {
  testing::WorkspaceConfig config;
  config.bound = true;
  testing::Workspace& ws = open(config);
  bool dropped = false;
  await([&]() -> Task<void> {
    Task<void> created = ws.engine->mutate(create("a", "Alpha"));
    store::Mutation update;
    update.id = "update-a";
    update.action = "updateAction";
    update.args = json::object{{"id", "a"}, {"input", json::object{{"title", "Beta"}}}};
    update.clientMutatedAt = "2026-01-01T00:00:00.000Z";
    update.status = "pending";
    std::vector<store::RowChange> changes{
        {store::ChangeType::kUpsert, "actions/a", json::object{{"id", "a"}, {"title", "Beta"}}}};
    Task<std::int64_t> updated = ws.engine->storageForTemplateCommands().applyLocalAndEnqueue(
        "actions", std::move(changes), std::move(update));
    Task<void> other = ws.engine->mutate(create("b", "Bravo"));
    Task<bool> drop = ws.engine->dropLocal("b");
    // Awaiting the drop first must not let it run ahead of the create of "b". If it did, "b" would
    // still be stored at the end.
    dropped = co_await std::move(drop);
    co_await std::move(updated);
    co_await std::move(other);
    co_await std::move(created);
  });
  // The queue holds the create of a, the template update and the create of b. The drop adds no
  // mutation.
  EXPECT_EQ(raw().text("SELECT group_concat(action, ',') FROM (SELECT action FROM mutations "
                       "ORDER BY seq)"),
            "createAction,updateAction,createAction");
  // "Beta" is the stored title because the template update reached the store after the create of
  // "a".
  EXPECT_EQ(raw().text("SELECT json_extract(doc, '$.title') FROM docs WHERE key='actions/a'"),
            "Beta");
  EXPECT_TRUE(dropped);
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM docs WHERE key='actions/b'"), 0);
  EXPECT_EQ(titleOf(ws, "b"), "<none>");
}

// A failed write takes memory back to exactly what it held: a re-added link stays, an unlinked
// one comes back with all its fields, and so do the rows and links of a failed cascade.
TEST_F(EngineTest, FailedWritesTakeMemoryBackToExactlyWhatItHeld) {
  testing::Workspace& ws = open();
  const json::object linkRow{{"action_id", "a"}, {"tag_id", "t"}, {"user_id", "u"}};
  // The inverse action is the opposite of the forward one: add for a removal, remove for an add.
  auto link = [&](bool remove) {
    return JoinRequest{"action_tags",
                       "action_tags/a/t",
                       linkRow,
                       remove,
                       remove ? "removeActionTag" : "addActionTag",
                       remove ? "addActionTag" : "removeActionTag",
                       "a",
                       json::object{{"tagId", "t"}}};
  };
  await([&]() -> Task<void> {
    co_await ws.engine->mutate(create("a", "Alpha"));
    MutateRequest tag{"tags", json::object{{"id", "t"}, {"name", "x"}}, "createTag", {}};
    co_await ws.engine->mutate(std::move(tag));
    co_await ws.engine->mutateJoin(link(false));
  });
  raw().exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON docs BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"
      "CREATE TRIGGER refuse2 BEFORE INSERT ON docs BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"
      "CREATE TRIGGER refuse3 BEFORE DELETE ON docs BEGIN SELECT RAISE(ABORT, 'disk says no'); "
      "END;");
  // Returns the whole join row as memory holds it, so the comparison covers every field, not just
  // whether the link exists.
  auto heldLink = [&]() -> std::optional<json::object> {
    return host.onLoop([&]() -> std::optional<json::object> {
      for (const auto& row : ws.root->join("action_tags")) {
        if (row.at("action_id") == "a" && row.at("tag_id") == "t") return row;
      }
      return std::nullopt;
    });
  };
  struct Case {
    std::string name;
    std::function<Task<void>()> write;
  };
  // The re-add targets a link that already exists; the unlink and the cascade must bring back what
  // they took from memory.
  std::vector<Case> cases{
      {"re-add of the link", [&] { return ws.engine->mutateJoin(link(false)); }},
      {"unlink", [&] { return ws.engine->mutateJoin(link(true)); }},
      {"cascade", [&] { return ws.engine->remove("actions", "a", "destroyAction"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool failed = false;
    await([&]() -> Task<void> {
      try {
        co_await c.write();
      } catch (const std::exception&) {
        failed = true;
      }
    });
    EXPECT_TRUE(failed);
    EXPECT_EQ(heldLink(), std::optional<json::object>(linkRow));
    EXPECT_EQ(titleOf(ws, "a"), "Alpha");
    // The store still holds the link after each case, since every delete was aborted.
    EXPECT_EQ(raw().count("SELECT COUNT(*) FROM docs WHERE key='action_tags/a/t'"), 1);
  }
}

// A removal of a row that memory does not hold still removes the stored row.
TEST_F(EngineTest, RemovalOfARowMemoryDoesNotHoldRemovesTheStoredRow) {
  testing::Workspace& ws = open();
  await([&]() -> Task<void> {
    std::vector<store::RowChange> changes{
        {store::ChangeType::kUpsert, "actions/x", json::object{{"id", "x"}, {"title", "Hidden"}}}};
    std::string table = "actions";
    co_await ws.store->applyLocal(std::move(table), std::move(changes));
  });
  ASSERT_EQ(titleOf(ws, "x"), "<none>");
  ASSERT_EQ(raw().count("SELECT COUNT(*) FROM docs WHERE key='actions/x'"), 1);
  await([&]() -> Task<void> {
    // The removal still deletes the stored doc. There is no undo step, because there was nothing
    // in memory to restore.
    Task<void> removal = ws.engine->remove("actions", "x", "destroyAction");
    co_await std::move(removal);
  });
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM docs WHERE key='actions/x'"), 0);
  EXPECT_EQ(titleOf(ws, "x"), "<none>");
  EXPECT_FALSE(ws.engine->canUndo());  // nothing to bring back: memory never held the row
}

// A row holding a lone surrogate (a JavaScript string may) is stored, hydrated and
// fingerprinted as the same code units.
TEST_F(EngineTest, ARowWithALoneSurrogateIsStoredAndReadBack) {
  const std::string title =
      "a\xED\xA0\x80"
      "b";  // "a\ud800b"
  testing::Workspace& first = open();
  await([&]() -> Task<void> { co_await first.engine->mutate(create("a", title)); });
  const std::string fingerprint = host.onLoop([&] {
    return platform::js::rowFingerprint(json::value(*first.root->table("actions").getById("a")));
  });
  EXPECT_EQ(raw().text("SELECT doc FROM docs WHERE key='actions/a'"),
            R"({"id":"a","title":"a\ud800b"})");
  close(first);
  testing::Workspace& again = open();
  EXPECT_EQ(titleOf(again, "a"), title);
  EXPECT_EQ(host.onLoop([&] {
    return platform::js::rowFingerprint(json::value(*again.root->table("actions").getById("a")));
  }),
            fingerprint);
}

// Promotion throws on its first three calls. Retries wait 1 s, then 2 s, then 4 s, so the first
// three waits must leave calls at 1 and the fourth call arrives 7 s after the first failure.
TEST_F(EngineTest, SyncedPromotionFailuresRetryAfterOneTwoAndFourSecondsKeepingTheError) {
  int calls = 0;
  testing::WorkspaceConfig config;
  config.mode = EngineMode::kSynced;
  config.adjust = [&](SyncEngine::Options& o) {
    o.promote = [&](SyncEngine&) -> Task<void> {
      ++calls;
      if (calls <= 3) throw Error("server said no " + std::to_string(calls));
      co_return;
    };
  };
  testing::Workspace& ws = open(config);
  auto settle = [&] { platform::testing::settle(host.loop()); };
  // Settling runs the first, failing promotion and no timer.
  settle();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ws.engine->state().leaderError, "server said no 1");
  EXPECT_FALSE(ws.engine->state().isLeader);
  // Cumulative times: 999 ms gives no retry, 1000 ms gives call 2, 2999 ms nothing, 3000 ms call
  // 3, 6999 ms nothing, 7000 ms call 4, which succeeds.
  for (auto [wait, expected] : {std::pair{999, 1}, {1, 2}, {1999, 2}, {1, 3}, {3999, 3}, {1, 4}}) {
    // wait is init-captured because a lambda cannot capture a structured binding before C++20.
    onLoop([&, wait = wait] { clock.advance(std::chrono::milliseconds(wait)); });
    settle();
    EXPECT_EQ(calls, expected) << "after " << wait << " ms more";
  }
  // A successful promotion makes the engine leader and clears leaderError, while recentErrors
  // keeps the earlier failures, oldest first.
  EXPECT_TRUE(ws.engine->state().isLeader);
  EXPECT_FALSE(ws.engine->state().leaderError);
  ASSERT_GE(ws.engine->state().recentErrors.size(), 3u);
  EXPECT_EQ(ws.engine->state().recentErrors[0].message, "promotion failed: server said no 1");
  EXPECT_NE(std::find(ws.console.begin(), ws.console.end(),
                      "[sync] promotion failed, keeping the lock and retrying"),
            ws.console.end());
  // whenLeaderSynced resolves once a promotion has succeeded.
  await([&]() -> Task<void> { co_await ws.engine->whenLeaderSynced(); });
}

// Without a promotion seam every promotion fails with the "no connection" error. stop() must still
// resolve whenLeaderSynced, or this await would never end.
TEST_F(EngineTest, StopResolvesLeaderSyncedWhenNoPromotionSucceeded) {
  testing::WorkspaceConfig config;
  config.mode = EngineMode::kSynced;  // no promotion seam yet: promotion keeps failing
  testing::Workspace& ws = open(config);
  platform::testing::settle(host.loop());
  EXPECT_EQ(ws.engine->state().leaderError, "this workspace has no connection to the server yet");
  bool resolved = false;
  await([&]() -> Task<void> {
    co_await ws.engine->stop();
    co_await ws.engine->whenLeaderSynced();
    resolved = true;
  });
  EXPECT_TRUE(resolved);
  EXPECT_FALSE(ws.engine->state().isLeader);
}

// A promotion that succeeds at once makes the engine able to send before the holds are taken.
TEST_F(EngineTest, SendingHoldBumpsTheEpochAndStopsSendingUntilReleased) {
  testing::WorkspaceConfig config;
  config.mode = EngineMode::kSynced;
  config.adjust = [](SyncEngine::Options& o) {
    o.promote = [](SyncEngine&) -> Task<void> { co_return; };
  };
  testing::Workspace& ws = open(config);
  platform::testing::settle(host.loop());
  onLoop([&] {
    std::uint64_t before = ws.engine->epoch().current();
    EXPECT_TRUE(ws.engine->canSend());
    // Two holds are counted: the count goes 2, then 1 after the first release, then 0. Each hold
    // bumps the epoch.
    auto first = ws.engine->holdSync();
    auto second = ws.engine->holdSync();
    EXPECT_GT(ws.engine->epoch().current(), before);
    EXPECT_FALSE(ws.engine->canSend());
    first();
    // The second call of the same release finds it already used and leaves the count at 1.
    first();  // a release counts once
    EXPECT_FALSE(ws.engine->canSend());
    second();
    EXPECT_TRUE(ws.engine->canSend());
  });
}

// A second engine on the same database stands in for another window. It is opened without a
// journal, and its write changes the shared file.
TEST_F(EngineTest, HydrationHoldDefersAndItsReleaseCatchesUp) {
  testing::Workspace& ws = open();
  testing::WorkspaceConfig plain;
  plain.journal = false;
  testing::Workspace& other = open(plain);
  std::function<void()> release;
  onLoop([&] { release = ws.engine->holdHydration(); });
  // Another engine on the same database writes (as another window would).
  await([&]() -> Task<void> { co_await other.engine->mutate(create("x", "X")); });
  // With the hold active, hydrate returns without loading and marks hydration dirty, so "x" is not
  // in memory yet.
  await([&]() -> Task<void> { co_await ws.engine->hydrate(); });
  EXPECT_TRUE(ws.engine->hydrationDirty());
  EXPECT_EQ(titleOf(ws, "x"), "<none>");
  await([&]() -> Task<void> {
    // Releasing the last hold resumes hydration. The surrounding await then flushes, after which
    // memory holds "x".
    release();
    co_return;
  });
  EXPECT_EQ(titleOf(ws, "x"), "X");
}

// A coherent source replaces the store as what hydration reads: its rows and its counter, its
// adopt in the same step, and an answer below the requested counter is asked for again.
TEST_F(EngineTest, CoherentHydrationReadsTheSourceAndRetriesAnAnswerBehindTheRequest) {
  struct Source {
    std::int64_t counter = 3;
    std::string title = "From the source";
    int calls = 0;
    int adopted = 0;
    std::string seenByAdopt;
  } source;
  testing::WorkspaceConfig config;
  config.journal = false;
  testing::Workspace* opened = nullptr;
  config.adjust = [&](SyncEngine::Options& o) {
    o.coherentHydration = [&]() -> Task<SyncEngine::CoherentRows> {
      ++source.calls;
      SyncEngine::CoherentRows rows;
      rows.counter = source.counter;
      rows.rows.emplace_back("actions", json::object{{"id", "c"}, {"title", source.title}});
      std::string title = source.title;
      // adopt reads memory when it runs, so seenByAdopt shows whether the source's rows already
      // replaced memory within the same step.
      rows.adopt = [&source, &opened, title] {
        ++source.adopted;
        const auto* row = opened->root->table("actions").getById("c");
        source.seenByAdopt = row ? std::string(row->at("title").as_string()) : "<none>";
      };
      // Each answer moves the source on, as a journal that keeps receiving would.
      source.counter += 2;
      source.title = "Newer " + std::to_string(source.counter);
      co_return rows;
    };
  };
  // Built by hand instead of through open(): adopt needs `opened` set before the open task runs
  // hydration.
  auto ws = std::make_unique<testing::Workspace>(host, clock);
  opened = ws.get();
  host.run([&]() -> Task<void> { co_await opened->open(config); });
  workspaces.push_back(std::move(ws));

  // The stored rows are not read: the source's row is in memory, adopted with it.
  EXPECT_EQ(titleOf(*opened, "c"), "From the source");
  EXPECT_EQ(source.adopted, 1);
  EXPECT_EQ(source.seenByAdopt, "From the source");
  EXPECT_EQ(opened->engine->seenChanges(), 3);

  // Asked for counter 6: the answer at 5 is discarded, the one at 7 taken.
  await([&]() -> Task<void> { co_await opened->engine->hydrate(6); });
  EXPECT_EQ(source.calls, 3);
  EXPECT_EQ(source.adopted, 2);
  EXPECT_EQ(titleOf(*opened, "c"), "Newer 7");
  EXPECT_EQ(opened->engine->seenChanges(), 7);

  // A write's store counter is not taken as seen: only the source says what memory reflects.
  await([&]() -> Task<void> { co_await opened->engine->mutate(create("w", "Written")); });
  EXPECT_EQ(titleOf(*opened, "w"), "Written");
  EXPECT_EQ(opened->engine->seenChanges(), 7);
}

// The template commands' storage journals each call around the store write, with the base of
// the rows as memory holds them; a failed call's entry is kept for recovery here, a stored one
// cleared.
TEST_F(EngineTest, TemplateStorageJournalsEachCallWithTheBaseFromMemory) {
  // retainFailedJournalWrites keeps a failed call's entry in the journal instead of clearing it.
  testing::WorkspaceConfig config;
  config.bound = true;
  config.adjust = [](SyncEngine::Options& o) { o.retainFailedJournalWrites = true; };
  testing::Workspace& ws = open(config);
  await([&]() -> Task<void> { co_await ws.engine->mutate(create("r", "Weekly review")); });
  // Memory runs ahead of the store (as while an edit is being saved): the base is memory's.
  std::string memoryFingerprint = host.onLoop([&] {
    // put bypasses the engine, so the store still has "Weekly review" while memory has the edited
    // title. The journal base must come from memory.
    ws.root->table("actions").put(json::object{{"id", "r"}, {"title", "Edited in memory"}});
    return platform::js::rowFingerprint(*ws.root->table("actions").getById("r"));
  });
  auto write = [](const std::string& id, const std::string& title) {
    store::Mutation m;
    m.id = id;
    m.action = "updateAction";
    m.args = json::object{{"id", "r"}, {"input", {{"title", title}}}};
    m.clientMutatedAt = "2026-12-16T10:00:00.000Z";
    m.status = "pending";
    return m;
  };
  auto change = [](const std::string& id, const std::string& title) {
    return store::RowChange{store::ChangeType::kUpsert, "actions/" + id,
                            json::object{{"id", id}, {"title", title}}};
  };

  // Only UPDATE is refused. "r" is already stored, so its upsert fails, while the later insert of
  // "n" is allowed.
  raw().exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON docs BEGIN SELECT RAISE(ABORT, 'disk says no'); "
      "END;");
  std::string failure;
  await([&]() -> Task<void> {
    try {
      std::vector<store::RowChange> changes{change("r", "Refused")};
      co_await ws.engine->storageForTemplateCommands().applyLocalAndEnqueue(
          "actions"s, std::move(changes), write("m-refused", "Refused"));
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  EXPECT_NE(failure.find("disk says no"), std::string::npos) << failure;
  // The kept entry is named after the mutation id and records one attempt. Its base fingerprint is
  // memory's, not the stored row's.
  std::vector<StoredJournalEntry> kept = host.onLoop([&] { return ws.journal->pending(); });
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].entry.id, "m-refused");
  EXPECT_EQ(kept[0].attempts, 1);
  ASSERT_TRUE(kept[0].entry.mutation.has_value());
  EXPECT_EQ(kept[0].entry.mutation->action, "updateAction");
  EXPECT_EQ(kept[0].entry.base,
            (BaseFingerprints{{"actions/r", std::optional<std::string>(memoryFingerprint)}}));
  ASSERT_EQ(kept[0].entry.byTable.size(), 1u);
  EXPECT_EQ(kept[0].entry.byTable[0].changes.at(0).doc.at("title"), "Refused");

  raw().exec("DROP TRIGGER refuse");
  // Both rows and the mutation are stored together, and the change counter rises by exactly 1,
  // from before to before + 1.
  std::int64_t before = raw().count("SELECT value FROM meta WHERE key='change_counter'");
  std::int64_t counter = 0;
  await([&]() -> Task<void> {
    store::RowChangeSet set;
    store::changesFor(set, "actions").push_back(change("r", "Stored"));
    store::changesFor(set, "actions").push_back(change("n", "New row"));
    counter = co_await ws.engine->storageForTemplateCommands().applyLocalManyAndEnqueue(
        std::move(set), write("m-stored", "Stored"));
  });
  EXPECT_EQ(counter, before + 1);
  EXPECT_EQ(raw().text("SELECT json_extract(doc, '$.title') FROM docs WHERE key='actions/r'"),
            "Stored");
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM mutations WHERE id='m-stored'"), 1);
  // Two pending mutations: the create from the start and m-stored. The refused mutation was never
  // queued.
  EXPECT_EQ(ws.engine->state().pending, 2);
  // Only the refused call's entry is left; memory is the caller's to change.
  kept = host.onLoop([&] { return ws.journal->pending(); });
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].entry.id, "m-refused");
  // The template storage writes only the store, so memory keeps its own edit.
  EXPECT_EQ(titleOf(ws, "r"), "Edited in memory");
}

// Of 25 messages only the last 20 are kept, numbers 5 through 24. The console copy carries the
// "[sync] " prefix, and toJson exposes the same 20 entries.
TEST_F(EngineTest, DiagnosticsKeepTheLastTwentyMessages) {
  testing::Workspace& ws = open();
  onLoop([&] {
    for (int i = 0; i < 25; ++i) ws.engine->logSync("message " + std::to_string(i));
  });
  const auto& recent = ws.engine->state().recentErrors;
  ASSERT_EQ(recent.size(), 20u);
  EXPECT_EQ(recent.front().message, "message 5");
  EXPECT_EQ(recent.back().message, "message 24");
  EXPECT_EQ(ws.console.back(), "[sync] message 24");
  EXPECT_EQ(ws.engine->state().toJson().at("recentErrors").as_array().size(), 20u);
}

}  // namespace
}  // namespace bw::sync
