// The live queries' push after one edit, core-side: a workspace of 10,000 actions across 500
// projects and 20 categories, with the subscriptions the main screen holds (sidebar tree, Inbox,
// Today); one action's star is toggled in the PlannerRoot, and the time runs until every
// subscription has pushed its fresh, serialized result. Goal: under 16 ms. The workspace holds a
// live PlannerIndex, as the program's workspaces do, so the queries read the actions through it.
// Baseline, same run: the same edit and the same hop through the core loop with no
// subscription, i.e. what the edit costs before any live query recomputes.
#include <boost/json.hpp>
#include <future>
#include <memory>
#include <string>

#include "bench/bench_util.h"
#include "core/api/api.h"
#include "core/planner/model/planner_root.h"
#include "core/planner/projects/index.h"
#include "core/platform/core_loop.h"
#include "core/platform/crypto.h"
#include "core/platform/storage.h"

namespace {

namespace json = boost::json;
using bw::platform::CoreLoop;

class BenchWorkspace final : public bw::api::Workspace {
 public:
  std::string id() const override { return "bench"; }
  std::string name() const override { return "Bench"; }
  bw::planner::PlannerRoot& planner() override { return *root; }
  const bw::planner::PlannerIndex* plannerIndex() override { return index.get(); }
  bw::platform::Task<bool> undo() override { co_return false; }
  bw::platform::Task<bool> redo() override { co_return false; }
  std::unique_ptr<bw::planner::PlannerRoot> root;
  // Built after the fill, destroyed before the root (it listens to it).
  std::unique_ptr<bw::planner::PlannerIndex> index;
};

struct Fixture {
  CoreLoop loop;
  bw::platform::SessionStorage storage;
  bw::platform::Events events;
  BenchWorkspace workspace;
  std::unique_ptr<bw::api::Api> api;
  std::string editedId;
  bool star = false;
  int expected = 0;
  int pushes = 0;
  std::promise<void>* done = nullptr;

  explicit Fixture(bool subscribe) {
    loop.runOnLoopAndWait([&] {
      workspace.root = std::make_unique<bw::planner::PlannerRoot>();
      fill(*workspace.root);
      workspace.index = std::make_unique<bw::planner::PlannerIndex>(*workspace.root);
      api = std::make_unique<bw::api::Api>(loop, storage, events, [this](std::string message) {
        if (message.find("\"event\":\"query\"") == std::string::npos) return;
        if (++pushes == expected && done != nullptr) done->set_value();
      });
      api->setWorkspace(&workspace);
    });
    if (!subscribe) return;
    const char* subscriptions[] = {
        R"({"id":1,"subscribe":"planner.sidebar","params":{}})",
        R"({"id":2,"subscribe":"planner.list","params":{"list":"inbox"}})",
        R"({"id":3,"subscribe":"planner.list","params":{"list":"today"}})",
    };
    for (const char* message : subscriptions) {
      std::promise<std::string> reply;
      auto future = reply.get_future();
      api->receive(message, [&reply](std::string r) { reply.set_value(std::move(r)); });
      std::string answer = future.get();
      if (answer.find("\"ok\":true") == std::string::npos) {
        throw std::runtime_error("subscription refused: " + answer);
      }
      ++expected;
    }
    // Let the pushes of the subscriptions themselves pass.
    loop.runOnLoopAndWait([] {});
    loop.runOnLoopAndWait([] {});
  }
  ~Fixture() {
    loop.runOnLoopAndWait([&] {
      api.reset();
      workspace.index.reset();
      workspace.root.reset();
    });
  }

  void fill(bw::planner::PlannerRoot& root) {
    std::vector<std::string> categories;
    for (int i = 0; i < 20; ++i) {
      json::object row{{"id", bw::platform::randomUuidV4()},
                       {"name", "Area " + std::to_string(i)},
                       {"importance", i % 9 + 1}};
      categories.push_back(std::string(row["id"].as_string()));
      root.table("categories").put(std::move(row));
    }
    std::vector<std::string> projects;
    for (int i = 0; i < 500; ++i) {
      json::object row{{"id", bw::platform::randomUuidV4()},
                       {"title", "Project " + std::to_string(i)},
                       {"block_type", i % 7 == 0 ? "responsibility" : "project"},
                       {"importance", i % 20 + 1}};
      projects.push_back(std::string(row["id"].as_string()));
      root.join("category_zov_blocks").put(categories[i % 20], projects.back());
      root.table("zov_blocks").put(std::move(row));
    }
    for (int i = 0; i < 10000; ++i) {
      json::object row{{"id", bw::platform::randomUuidV4()},
                       {"title", "Action " + std::to_string(i)},
                       {"done", i % 13 == 0},
                       {"important", i % 17 == 0},
                       {"weekly", i % 11 == 0},
                       {"deadline", i % 10 == 0 ? json::value("2026-12-1" + std::to_string(i % 8))
                                                : json::value(nullptr)},
                       {"sort_order", i},
                       {"zov_block_id", i % 20 == 0 ? json::value(nullptr)
                                                    : json::value(projects[i % 500])}};
      if (i == 40) editedId = std::string(row["id"].as_string());  // an Inbox action due today
      root.table("actions").put(std::move(row));
    }
  }

  // One edit; returns when every subscription has pushed (or at once without subscriptions).
  void editAndWait() {
    std::promise<void> finished;
    auto future = finished.get_future();
    pushes = 0;
    done = expected > 0 ? &finished : nullptr;
    star = !star;
    loop.runOnLoopAndWait([&] {
      auto& actions = workspace.root->table("actions");
      json::object row = *actions.getById(editedId);
      row["important"] = star;
      actions.put(std::move(row));
    });
    if (expected > 0) {
      future.wait();
    } else {
      loop.runOnLoopAndWait([] {});
    }
    done = nullptr;
  }
};

void BM_PushAfterEdit(benchmark::State& state) {
  Fixture fixture(true);
  for (auto _ : state) fixture.editAndWait();
}
BENCHMARK(BM_PushAfterEdit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EditWithoutLiveQueries(benchmark::State& state) {
  Fixture fixture(false);
  for (auto _ : state) fixture.editAndWait();
}
BENCHMARK(BM_EditWithoutLiveQueries)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bw::bench::runWithRatios(argc, argv, {{"BM_PushAfterEdit", "BM_EditWithoutLiveQueries"}});
}
