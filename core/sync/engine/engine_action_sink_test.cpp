// EngineActionSink over a real SyncEngine, store and SQLite files: each kind of write action
// reaches memory and the database, and comes back out with undo.
#include "core/sync/engine/engine_action_sink.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/store/store_test_env.h"
#include "core/sync/engine/engine_test_env.h"

namespace bw::sync {
namespace {

namespace json = boost::json;
using planner::ActionCall;
using platform::Task;

const std::string kA1 = "0b5d1a4e-0000-4000-8000-000000000001";
const std::string kA2 = "0b5d1a4e-0000-4000-8000-000000000002";
const std::string kT1 = "0b5d1a4e-0000-4000-8000-000000000003";
const std::string kP = "0b5d1a4e-0000-4000-8000-000000000004";
const std::string kC = "0b5d1a4e-0000-4000-8000-000000000005";
const std::string kB = "0b5d1a4e-0000-4000-8000-000000000006";
const std::string kGhost = "0b5d1a4e-0000-4000-8000-000000000007";

class EngineActionSinkTest : public ::testing::Test {
 protected:
  EngineActionSinkTest() : host(folder.path()) { open(); }
  ~EngineActionSinkTest() override { close(); }

  void open() {
    ws = std::make_unique<testing::Workspace>(host, clock);
    auto body = [&]() -> Task<void> {
      testing::WorkspaceConfig config;
      co_await ws->open(std::move(config));
    };
    host.run(body);
    sink = std::make_unique<EngineActionSink>(*ws->engine, *ws->root, clock);
  }
  void close() {
    if (!ws) return;
    sink.reset();
    auto body = [&]() -> Task<void> { co_await ws->close(); };
    host.run(body);
    ws.reset();
  }
  void perform(ActionCall call) {
    auto body = [&]() -> Task<void> { co_await sink->perform(std::move(call)); };
    host.run(body);
  }
  void undo() {
    auto body = [&]() -> Task<void> { co_await ws->engine->undo(); };
    host.run(body);
  }
  std::optional<json::object> row(const std::string& table, const std::string& id) {
    return host.onLoop([&]() -> std::optional<json::object> {
      const auto* r = ws->root->table(table).getById(id);
      if (r == nullptr) return std::nullopt;
      return *r;
    });
  }
  bool linked(const std::string& join, const std::string& a, const std::string& b) {
    return host.onLoop([&] { return ws->root->join(join).has(a, b); });
  }
  std::int64_t stored(const std::string& sql) {
    auto settle = [&]() -> Task<void> { co_await ws->engine->flush(); };
    host.run(settle);
    return store::testing::RawDb(host.databaseFile("ws-1")).count(sql);
  }

  store::testing::TempFolder folder;
  testing::HostStack host;
  platform::ManualClock clock;
  std::unique_ptr<testing::Workspace> ws;
  std::unique_ptr<EngineActionSink> sink;
};

TEST_F(EngineActionSinkTest, CreateAndUpdateReachTheDatabaseAndSurviveAReopen) {
  perform(ActionCall{"createAction", kA1, json::object{{"title", "Call the bank"}, {"sortOrder", 0}}});
  perform(ActionCall{"updateAction", kA1, json::object{{"important", true}}});
  ASSERT_TRUE(row("actions", kA1));
  EXPECT_EQ(row("actions", kA1)->at("important"), json::value(true));
  EXPECT_EQ(stored("SELECT COUNT(*) FROM docs WHERE table_name='actions'"), 1);

  close();
  open();
  auto back = row("actions", kA1);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("title"), json::value("Call the bank"));
  EXPECT_EQ(back->at("important"), json::value(true));
}

TEST_F(EngineActionSinkTest, UndoTakesBackAnUpdateALinkAndACreate) {
  perform(ActionCall{"createAction", kA1, json::object{{"title", "Draft"}, {"sortOrder", 0}}});
  perform(ActionCall{"createTag", kT1, json::object{{"name", "home"}, {"color", "info"}}});
  perform(ActionCall{"addTagToAction", kA1, json::object{{"tagId", kT1}}});
  perform(ActionCall{"updateAction", kA1, json::object{{"title", "Final"}}});
  EXPECT_TRUE(linked("action_tags", kA1, kT1));

  undo();
  EXPECT_EQ(row("actions", kA1)->at("title"), json::value("Draft"));
  undo();
  EXPECT_FALSE(linked("action_tags", kA1, kT1));
  EXPECT_EQ(stored("SELECT COUNT(*) FROM docs WHERE table_name='action_tags'"), 0);
  undo();  // the tag
  undo();  // the action
  EXPECT_FALSE(row("actions", kA1));
  EXPECT_EQ(stored("SELECT COUNT(*) FROM docs WHERE table_name='actions'"), 0);
}

TEST_F(EngineActionSinkTest, DestroyCascadesToSubActionsAndOneUndoBringsBothBack) {
  perform(ActionCall{"createAction", kP, json::object{{"title", "Parent"}, {"sortOrder", 0}}});
  perform(ActionCall{"createAction", kC,
                     json::object{{"title", "Child"}, {"parentActionId", kP}, {"sortOrder", 0}}});
  perform(ActionCall{"destroyAction", kP, {}});
  EXPECT_FALSE(row("actions", kP));
  EXPECT_FALSE(row("actions", kC));
  EXPECT_EQ(stored("SELECT COUNT(*) FROM docs WHERE table_name='actions'"), 0);

  undo();
  EXPECT_TRUE(row("actions", kP));
  ASSERT_TRUE(row("actions", kC));
  EXPECT_EQ(row("actions", kC)->at("parent_action_id"), json::value(kP));
  EXPECT_EQ(stored("SELECT COUNT(*) FROM docs WHERE table_name='actions'"), 2);
}

TEST_F(EngineActionSinkTest, WritesInsideOneUndoStepComeBackTogether) {
  perform(ActionCall{"createZovBlock", kB,
                     json::object{{"title", "Move house"}, {"blockType", "project"}}});
  perform(ActionCall{"createAction", kA1, json::object{{"title", "Boxes"}, {"zovBlockId", kB}, {"sortOrder", 0}}});
  perform(ActionCall{"createAction", kA2, json::object{{"title", "Van"}, {"zovBlockId", kB}, {"sortOrder", 1}}});
  auto body = [&]() -> Task<void> {
    auto work = [this]() -> Task<void> {
      ActionCall first{"updateAction", kA1, json::object{{"done", true}}};
      co_await sink->perform(std::move(first));
      ActionCall second{"updateAction", kA2, json::object{{"done", true}}};
      co_await sink->perform(std::move(second));
      ActionCall archive{"archiveZovBlock", kB, {}};
      co_await sink->perform(std::move(archive));
    };
    co_await sink->asOneUndoStep(std::move(work));
  };
  host.run(body);
  EXPECT_EQ(row("actions", kA1)->at("done"), json::value(true));
  EXPECT_FALSE(row("zov_blocks", kB)->at("archived_at").is_null());

  undo();
  EXPECT_EQ(row("actions", kA1)->at("done"), json::value(false));
  EXPECT_EQ(row("actions", kA2)->at("done"), json::value(false));
  auto block = row("zov_blocks", kB);
  EXPECT_TRUE(!block->contains("archived_at") || block->at("archived_at").is_null());
}

TEST_F(EngineActionSinkTest, AWriteToAMissingRowIsRefusedAndChangesNothing) {
  try {
    perform(ActionCall{"updateAction", kGhost, json::object{{"title", "x"}}});
    FAIL() << "expected a refusal";
  } catch (const Error& e) {
    EXPECT_EQ(e.reason(), "row_missing");
  }
  EXPECT_EQ(stored("SELECT COUNT(*) FROM docs"), 0);
  EXPECT_EQ(stored("SELECT COUNT(*) FROM mutations"), 0);
}

}  // namespace
}  // namespace bw::sync
