// Test support (not part of the library): an open workspace over the program's real command
// path. HostStack is the host's command surface with its database service, the command runner
// thread, CoreHostPort and the core loop with its HostBridge, over an application data folder.
// Workspace is what the application opens for one workspace: local storage with the write
// journal, the document store, the PlannerRoot and the SyncEngine. Used by the engine tests, the
// crash editor and the edit-path benchmark.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "core/planner/model/planner_root.h"
#include "core/platform/clock.h"
#include "core/platform/core_loop.h"
#include "core/platform/host_bridge.h"
#include "core/platform/storage.h"
#include "core/store/document_store.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/engine/workspace_options.h"
#include "core/sync/local_writes/write_journal.h"
#include "db/paths.h"
#include "host/command_surface.h"
#include "host/core_host_port.h"
#include "host/host_commands.h"

namespace bw::sync::testing {

class HostStack {
 public:
  explicit HostStack(std::filesystem::path folder)
      : folder_(std::move(folder)),
        services_([dir = folder_] { return dir; }),
        runner_(surface_),
        port_(runner_),
        bridge_(loop_, port_) {
    host::installHostCommands(surface_, services_);
  }
  ~HostStack() { loop_.shutdown(); }

  platform::CoreLoop& loop() { return loop_; }
  platform::HostBridge& bridge() { return bridge_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path databaseFile(const std::string& id) const {
    return folder_ / "sqlite" / db::databaseFileName(id);
  }
  std::filesystem::path localStorageFile() const { return folder_ / "local_storage.sqlite"; }

  // Runs the coroutine `body()` makes on the loop and waits for it. `body` stays alive (it is
  // this call's parameter) while the coroutine runs, so a lambda may capture by reference.
  template <class F>
  auto run(F body) {
    return loop_.runOnLoopAndWait(body());
  }
  template <class F>
  auto onLoop(F fn) {
    return loop_.runOnLoopAndWait(std::move(fn));
  }

 private:
  std::filesystem::path folder_;
  platform::CoreLoop loop_;
  host::CommandSurface surface_;
  host::HostServices services_;
  host::CommandRunner runner_;
  host::CoreHostPort port_;
  platform::HostBridge bridge_;
};

struct WorkspaceConfig {
  std::string id = "ws-1";
  EngineMode mode = EngineMode::kLocal;
  bool bound = false;
  bool journal = true;
  std::function<void(SyncEngine::Options&)> adjust;
};

// One open workspace. open() and close() run on the loop.
class Workspace {
 public:
  Workspace(HostStack& host, platform::Clock& clock) : host_(host), clock_(clock) {}

  Task<void> open(WorkspaceConfig config, bool start = true) {
    if (config.journal) local = platform::LocalStorage::open(host_.localStorageFile());
    WriteJournal::Options journalOptions;
    journalOptions.workspaceId = config.id;
    journalOptions.warn = [this](const std::string& line) { console.push_back(line); };
    if (config.journal) {
      journal = co_await WriteJournal::open(*local, session, clock_, journalOptions);
    }
    std::string id = config.id;
    store = co_await store::DocumentStore::open(host_.bridge(), std::move(id));
    root = std::make_unique<planner::PlannerRoot>();
    // The options the program opens an ordinary workspace with; `adjust` departs from them.
    WorkspaceParts parts;
    parts.loop = &host_.loop();
    parts.storage = store.get();
    parts.root = root.get();
    parts.clock = &clock_;
    parts.journal = journal.get();
    parts.workspaceId = config.id;
    parts.bound = config.bound;
    SyncEngine::Options options = ordinaryWorkspaceOptions(parts);
    options.mode = config.mode;
    options.console = [this](const std::string& line) { console.push_back(line); };
    options.bootLog = [this](const std::string& event, const boost::json::object& detail) {
      boot.emplace_back(event, detail);
    };
    if (config.adjust) config.adjust(options);
    engine = std::make_unique<SyncEngine>(std::move(options));
    if (start) co_await engine->start();
  }

  Task<void> close() {
    if (engine) co_await engine->stop();
    engine.reset();
    root.reset();
    store.reset();
    journal.reset();
    local.reset();
  }

  std::unique_ptr<platform::LocalStorage> local;
  platform::SessionStorage session;
  std::unique_ptr<WriteJournal> journal;
  std::unique_ptr<store::DocumentStore> store;
  std::unique_ptr<planner::PlannerRoot> root;
  std::unique_ptr<SyncEngine> engine;
  std::vector<std::string> console;
  std::vector<std::pair<std::string, boost::json::object>> boot;

 private:
  HostStack& host_;
  platform::Clock& clock_;
};

}  // namespace bw::sync::testing
