// The opener the program uses: each workspace opens its document store, the write journal of
// this window on the shared local storage, and a SyncEngine in local mode that hydrates the
// PlannerRoot the screens read. The open workspace is also what the pages' calls read
// (api::Workspace): its id, display name, planner data and undo/redo.
//
// Contract:
// - open(): journal, then store (store::openForUse, so legacy adoption and the too-new check
//   apply), then the engine is started (journal replay, hydration), then the planner index
//   (plannerIndex()) is built over the hydrated root and follows it from there. Any failure closes what was
//   already opened and raises the first failure unchanged.
// - freeze()/thaw() are the engine's; close() first tells `onClosing` (so whoever shows the
//   workspace stops reading it), then disposes the engine (stop + store close) and drops the
//   journal. close() is idempotent.
// - The engine runs with the options of an ordinary workspace (sync/engine/workspace_options.h):
//   local mode; a record bound to an account keeps its writes queued (bound).
//
// Thread rules: the core loop only. Everything in Deps outlives the opener and every workspace
// it opened; a workspace must be closed (close() awaited) before it is destroyed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/api/api.h"
#include "core/planner/model/planner_root.h"
#include "core/planner/projects/index.h"
#include "core/platform/clock.h"
#include "core/platform/core_loop.h"
#include "core/platform/host_bridge.h"
#include "core/platform/storage.h"
#include "core/store/document_store.h"
#include "core/store/legacy_store.h"
#include "core/sync/engine/engine_action_sink.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/local_writes/write_journal.h"
#include "core/workspaces/workspace_opener.h"

namespace bw::workspaces {

class EngineWorkspace final : public OpenWorkspace, public api::Workspace {
 public:
  using ClosingHook = std::function<void(EngineWorkspace&)>;

  EngineWorkspace(std::string databaseId, std::string name, ClosingHook onClosing);
  ~EngineWorkspace() override;

  // OpenWorkspace
  const std::string& databaseId() const override { return id_; }
  Task<void> freeze() override;
  void thaw() override;
  Task<void> close() override;

  // api::Workspace
  std::string id() const override { return id_; }
  std::string name() const override { return name_; }
  planner::PlannerRoot& planner() override { return *root_; }
  const planner::PlannerIndex* plannerIndex() override { return index_.get(); }
  planner::ActionSink* actions() override { return closed_ ? nullptr : sink_.get(); }
  Task<bool> undo() override;
  Task<bool> redo() override;

  // The display name after a rename (the catalog is the source; the owner copies it here).
  void setName(std::string name) { name_ = std::move(name); }
  sync::SyncEngine& engine() { return *engine_; }
  store::DocumentStore& store() { return *store_; }
  bool closed() const { return closed_; }

 private:
  friend class EngineWorkspaceOpener;

  std::string id_;
  std::string name_;
  ClosingHook onClosing_;
  std::unique_ptr<sync::WriteJournal> journal_;
  std::unique_ptr<store::DocumentStore> store_;
  std::unique_ptr<planner::PlannerRoot> root_ = std::make_unique<planner::PlannerRoot>();
  // Declared after root_ so that it is destroyed first (it listens to the root).
  std::unique_ptr<planner::PlannerIndex> index_;
  std::unique_ptr<sync::SyncEngine> engine_;
  std::unique_ptr<sync::EngineActionSink> sink_;
  bool closed_ = false;
};

class EngineWorkspaceOpener final : public WorkspaceOpener {
 public:
  struct Deps {
    platform::CoreLoop& loop;
    platform::HostBridge& bridge;
    store::LegacyBrowserStores& legacy;
    platform::Storage& localStorage;    // the program's one LocalStorage (holds the journal)
    platform::Storage& sessionStorage;  // this window's journal session id
    platform::Clock& clock;
    // Called at the start of each close(), on the loop.
    EngineWorkspace::ClosingHook onClosing = nullptr;
    // The engine's console lines; default: standard error.
    std::function<void(const std::string&)> console = nullptr;
  };

  explicit EngineWorkspaceOpener(Deps deps) : deps_(std::move(deps)) {}
  Task<std::unique_ptr<OpenWorkspace>> open(const WorkspaceRecord& record) override;

 private:
  Deps deps_;
};

}  // namespace bw::workspaces
