// The program's workspace path through the pages' API: the controller with the engine-backed
// opener, the Api answering `workspaces.*` through ControllerDirectory, real SQLite files over
// the command path. Covers create -> open -> edit -> restart -> rehydrate, undo through the
// open engine, switching (the previous engine is closed), rename, remove, and failures.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <future>

#include "core/api/api.h"
#include "core/platform/bus.h"
#include "core/platform/clock.h"
#include "core/platform/lock_manager.h"
#include "core/platform/storage.h"
#include "core/platform/test_support.h"
#include "core/store/store_test_env.h"
#include "core/workspaces/engine_workspace_opener.h"
#include "core/workspaces/switch_guards.h"
#include "core/workspaces/workspace_controller.h"
#include "core/workspaces/workspace_directory.h"

namespace bw::workspaces {
namespace {

namespace json = boost::json;
using store::testing::HostEnv;

// One run of the program's core: everything Desktop builds on the loop for workspaces.
struct Program {
  // Each member is built in declaration order, so `legacy`, `session`, `locks`, `events` and
  // `guards` already exist when the opener and controller take references to them. The two lambdas
  // capture `this` and read `directory` or `console` only when called. A workspace closes only
  // after start(), and by then the constructor body has set `directory`.
  Program(HostEnv& env, platform::Storage& local, platform::Clock& clock)
      : catalogClock(clock),
        opener(EngineWorkspaceOpener::Deps{
            .loop = env.loop(),
            .bridge = env.bridge(),
            .legacy = legacy,
            .localStorage = local,
            .sessionStorage = session,
            .clock = clock,
            .onClosing = [this](EngineWorkspace& w) { directory->closing(w); },
            .console = [this](const std::string& line) { console.push_back(line); },
        }),
        controller(WorkspaceController::Deps{
            .localStorage = local,
            .sessionStorage = &session,
            .locks = locks,
            .events = events,
            .clock = clock,
            .catalogClock = catalogClock,
            .bridge = env.bridge(),
            .browserDatabases = legacy,
            .opener = opener,
            .guards = guards,
        }),
        api(env.loop(), local, events, [](std::string) {}) {
    // The directory needs both the controller and the Api, so it is made in the body once both
    // exist. Registering it with the Api is what lets `workspaces.*` and `workspace.current` calls
    // reach the controller.
    directory = std::make_unique<ControllerDirectory>(controller, api, events);
    api.setWorkspaceDirectory(directory.get());
  }

  // Declaration order is the construction order the initializer list relies on, and its reverse is
  // the destruction order: `directory` goes first, then the Api, the controller and the opener,
  // and the services they reference go last.
  SystemCatalogClock catalogClock;
  platform::SessionStorage session;
  platform::LockManager locks;
  platform::Events events;
  store::DesktopLegacyStores legacy;
  SwitchGuards guards;
  // Filled by the opener's `console` hook, so the engine's lines stay in the test instead of going
  // to standard error.
  std::vector<std::string> console;
  EngineWorkspaceOpener opener;
  WorkspaceController controller;
  api::Api api;
  std::unique_ptr<ControllerDirectory> directory;
};

// The HostEnv folder and `local_` persist across shutdown()/boot(). A reboot therefore sees the
// same database files, catalog and journal keys, as a real restart would.
class EngineWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opened once per test and never rebuilt, so it outlives every Program, as the opener's Deps
    // require.
    local_ = platform::LocalStorage::open(env_.folder() / "local_storage.sqlite");
    boot();
  }
  void TearDown() override { shutdown(); }

  // A fresh program over the same files, as after a restart.
  void boot() {
    // The Program is built on the core loop because the opener and controller may only be used
    // there.
    env_.loop().runOnLoopAndWait(
        [this] { program_ = std::make_unique<Program>(env_, *local_, clock_); });
  }
  // The early return makes a second shutdown (the test's own, then TearDown) do nothing.
  void shutdown() {
    if (!program_) return;
    // Closes the open workspace through the controller before the Program is destroyed; a
    // workspace must be closed before it is destroyed.
    env_.run([&] { return program_->controller.shutdown(); });
    env_.loop().runOnLoopAndWait([this] { program_.reset(); });
  }
  StartupOutcome start() {
    return env_.run([&] { return program_->directory->start(); });
  }

  // One bridge message through the Api; the parsed reply.
  json::value send(const json::value& message) {
    // The Api answers through a callback, and the promise lets the test thread block until the
    // reply string arrives.
    std::promise<std::string> got;
    auto future = got.get_future();
    program_->api.receive(json::serialize(message),
                          [&got](std::string reply) { got.set_value(std::move(reply)); });
    json::value reply = json::parse(future.get());
    // The loop is settled after the reply, so work the call started has a chance to run before the
    // test checks state.
    platform::testing::settle(env_.loop());
    return reply;
  }
  json::value call(const std::string& name, json::object args = {}) {
    // Each call takes a fresh id: the first message gets 1, the next 2.
    json::object m{{"id", ++nextId_}, {"name", name}, {"args", std::move(args)}};
    return send(m);
  }
  // The value of a call that must succeed.
  json::value ok(const std::string& name, json::object args = {}) {
    json::value reply = call(name, std::move(args));
    EXPECT_EQ(reply.at("ok"), true) << json::serialize(reply);
    // A reply with no "value" (a call answering nothing) yields a null value, so calls that return
    // nothing can still go through ok().
    return reply.as_object().if_contains("value") ? reply.at("value") : json::value();
  }
  json::value current() { return ok("workspace.current"); }
  // Reads a row count by subscribing to `planner.count` and taking the first answer. send() does
  // not advance `nextId_`, so the unsubscribe names the same id as the subscription.
  std::int64_t count(const std::string& table) {
    json::object m{{"id", ++nextId_}, {"subscribe", "planner.count"},
                   {"params", json::object{{"table", table}}}};
    json::value reply = send(m);
    send(json::object{{"unsubscribe", nextId_}});
    EXPECT_EQ(reply.at("ok"), true) << json::serialize(reply);
    return reply.at("value").to_number<std::int64_t>();
  }
  void addAction(const std::string& id, const std::string& title) {
    // The write goes straight through the shown workspace's engine, not through the Api. ASSERT_NE
    // here returns only from this helper, not from the test.
    EngineWorkspace* open = program_->directory->shown();
    ASSERT_NE(open, nullptr);
    env_.run([&]() -> Task<void> {
      // The fields are: table, the full document, the action name, and that action's arguments.
      sync::MutateRequest request{"actions", json::object{{"id", id}, {"title", title}},
                                  "createAction", json::object{{"title", title}}};
      co_await open->engine().mutate(std::move(request));
    });
  }

  HostEnv env_;
  platform::ManualClock clock_;
  std::unique_ptr<platform::LocalStorage> local_;
  std::unique_ptr<Program> program_;
  std::int64_t nextId_ = 0;
};

TEST_F(EngineWorkspaceTest, CreatedWorkspaceIsServedByItsEngineAndReopensAfterARestart) {
  EXPECT_EQ(start().kind, StartupOutcome::Kind::kEntryScreen);
  EXPECT_EQ(current(), (json::object{{"state", "entry"}}));
  EXPECT_EQ(ok("workspaces.list"), json::array());

  // The padded name comes back trimmed, as the next two assertions show ("  Home  " becomes
  // "Home").
  json::value created = ok("workspaces.create", {{"name", "  Home  "}});
  std::string id(created.at("id").as_string());
  EXPECT_EQ(current(), (json::object{{"state", "open"}, {"id", id}, {"name", "Home"}}));
  EXPECT_EQ(ok("workspaces.list"),
            (json::array{json::object{{"id", id}, {"name", "Home"}, {"active", true}}}));
  EngineWorkspace* open = program_->directory->shown();
  ASSERT_NE(open, nullptr);
  // "local" is the engine's status in the local mode the opener starts it in; `hydrated` shows the
  // root was filled before the workspace was shown.
  EXPECT_EQ(open->engine().state().status, "local");
  EXPECT_TRUE(open->engine().state().hydrated);

  addAction("a1", "Write the plan");
  addAction("a2", "Review it");
  EXPECT_EQ(count("actions"), 2);
  // Undo through the page's shortcut reaches this workspace's engine.
  EXPECT_EQ(ok("shell.shortcut", {{"command", "undo"}}), (json::object{{"handled", true}}));
  EXPECT_EQ(count("actions"), 1);
  EXPECT_EQ(ok("shell.shortcut", {{"command", "redo"}}), (json::object{{"handled", true}}));
  EXPECT_EQ(count("actions"), 2);
  // Every write reached the store: the journal holds nothing for this workspace.
  EXPECT_TRUE(local_->keys("zov.journal." + id + ".").empty());

  // A restart: the same files, a new Program. start() must now open the active workspace itself,
  // and the count and titles must come from the stored rows.
  shutdown();
  boot();
  StartupOutcome again = start();
  ASSERT_EQ(again.kind, StartupOutcome::Kind::kOpened);
  EXPECT_EQ(again.databaseId, id);
  EXPECT_EQ(current(), (json::object{{"state", "open"}, {"id", id}, {"name", "Home"}}));
  EXPECT_EQ(count("actions"), 2);  // hydrated from the stored rows
  EXPECT_EQ(program_->directory->shown()->planner().table("actions").getById("a2")->at("title"),
            "Review it");
}

TEST_F(EngineWorkspaceTest, SwitchRenameAndRemoveMoveTheApiAndCloseTheEngines) {
  // The start outcome is not checked here; the empty catalog leads to the entry screen, as the
  // first test shows.
  start();
  std::string first(ok("workspaces.create", {{"name", "Home"}}).at("id").as_string());
  addAction("h1", "Home task");
  EngineWorkspace* home = program_->directory->shown();
  std::string second(ok("workspaces.create", {{"name", "Work"}}).at("id").as_string());
  EXPECT_NE(first, second);
  // Creating switched: the Api reads the new, empty workspace; the previous one was closed.
  EXPECT_EQ(current().at("name"), "Work");
  EXPECT_EQ(count("actions"), 0);
  // A different pointer shows that "Home" was replaced and closed, not reused.
  EXPECT_NE(program_->directory->shown(), home);

  ok("workspaces.switch", {{"id", first}});
  EXPECT_EQ(current().at("id"), json::value(first));
  // Switching back reopens "Home" from its store, which still has the one action written before
  // the switch.
  EXPECT_EQ(count("actions"), 1);

  ok("workspaces.rename", {{"id", first}, {"name", "Family"}});
  EXPECT_EQ(current().at("name"), "Family");
  json::value list = ok("workspaces.list");
  ASSERT_EQ(list.as_array().size(), 2u);
  // The list keeps creation order, and only the open workspace is active.
  EXPECT_EQ(list.at(0), (json::object{{"id", first}, {"name", "Family"}, {"active", true}}));
  EXPECT_EQ(list.at(1), (json::object{{"id", second}, {"name", "Work"}, {"active", false}}));

  // The controller's refusals reach the page with its message and reason.
  json::value bad = call("workspaces.rename", {{"id", first}, {"name", "   "}});
  EXPECT_EQ(bad.at("ok"), false);
  EXPECT_EQ(bad.at("error").at("message"), kRenameRuleMessage);
  EXPECT_EQ(bad.at("error").at("reason"), "invalid_name");
  json::value missing = call("workspaces.switch", {{"id", "no-such-workspace"}});
  EXPECT_EQ(missing.at("ok"), false);
  // The failed switch to an unknown id left the open workspace in place.
  EXPECT_EQ(current().at("id"), json::value(first));  // still where the user was

  // Removing the open workspace leaves it: the pages go back to the entry screen.
  ok("workspaces.remove", {{"id", first}});
  EXPECT_EQ(current(), (json::object{{"state", "entry"}}));
  EXPECT_EQ(program_->directory->shown(), nullptr);
  EXPECT_EQ(ok("workspaces.list"),
            (json::array{json::object{{"id", second}, {"name", "Work"}, {"active", false}}}));
  // The database file is gone, so removal reached storage and did not only drop the catalog
  // record.
  EXPECT_FALSE(std::filesystem::exists(env_.databaseFile(first)));
}

// A write the store refused was reported to the caller and taken back in memory: it must not
// come back at the next start (no journal entry is kept for it, nothing is replayed).
TEST_F(EngineWorkspaceTest, AWriteTheStoreRefusedStaysRefusedAfterARestart) {
  start();
  std::string id(ok("workspaces.create", {{"name", "Home"}}).at("id").as_string());
  addAction("a1", "Kept");
  {
    // The raw connection closes at the end of this block, before the engine writes again.
    store::testing::RawDb raw(env_.databaseFile(id));
    // The trigger fires on UPDATE only: the row for a1 was already inserted as "Kept", and only
    // changes to it fail.
    raw.exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON docs BEGIN SELECT RAISE(ABORT, 'disk says no'); "
        "END;");
  }
  EngineWorkspace* open = program_->directory->shown();
  ASSERT_NE(open, nullptr);
  std::string failure;
  env_.run([&]() -> Task<void> {
    // The stored document is copied and changed here; the write carries the whole new document.
    json::object doc = *open->planner().table("actions").getById("a1");
    doc["title"] = "Refused";
    sync::MutateRequest request{"actions", doc, "updateAction",
                                json::object{{"title", "Refused"}}};
    try {
      co_await open->engine().mutate(std::move(request));
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  EXPECT_NE(failure.find("disk says no"), std::string::npos) << failure;
  // After the refusal the in-memory row is back to "Kept".
  EXPECT_EQ(open->planner().table("actions").getById("a1")->at("title"), "Kept");
  // No journal entry survived the refused write, so nothing can be replayed at the next start.
  EXPECT_TRUE(local_->keys("zov.journal." + id + ".").empty());

  shutdown();
  // The trigger is dropped while no program has the file open, so the next start can write
  // normally.
  store::testing::RawDb(env_.databaseFile(id)).exec("DROP TRIGGER refuse;");
  boot();
  ASSERT_EQ(start().kind, StartupOutcome::Kind::kOpened);
  EXPECT_EQ(program_->directory->shown()->planner().table("actions").getById("a1")->at("title"),
            "Kept");
  // The stored row also still says "Kept", checked on disk without the engine.
  EXPECT_EQ(store::testing::RawDb(env_.databaseFile(id))
                .text("SELECT json_extract(doc, '$.title') FROM docs WHERE key='actions/a1'"),
            "Kept");
}

TEST_F(EngineWorkspaceTest, CallsWithoutADirectoryOrWithBadArgumentsAreRefused) {
  // With the directory unset, `workspaces.*` calls are refused with "no_workspaces" rather than
  // failing later.
  env_.loop().runOnLoopAndWait([this] { program_->api.setWorkspaceDirectory(nullptr); });
  json::value none = call("workspaces.list");
  EXPECT_EQ(none.at("ok"), false);
  EXPECT_EQ(none.at("error").at("reason"), "no_workspaces");
  env_.loop().runOnLoopAndWait(
      [this] { program_->api.setWorkspaceDirectory(program_->directory.get()); });
  // The arguments lack "name", which gives "bad_args", and the list shows that nothing was
  // created.
  json::value noName = call("workspaces.create", {{"title", "x"}});
  EXPECT_EQ(noName.at("error").at("reason"), "bad_args");
  EXPECT_EQ(ok("workspaces.list"), json::array());  // nothing was created
}

}  // namespace
}  // namespace bw::workspaces
