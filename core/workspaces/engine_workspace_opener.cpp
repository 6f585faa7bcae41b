/*
 * Opens a workspace for use from its catalog record. EngineWorkspaceOpener::open builds an
 * EngineWorkspace in order: the write journal, then the store, then a SyncEngine over both, which
 * it starts before building a planner index and an action sink on the workspace root. If any step
 * throws, the partly opened workspace is closed without its closing hook and the first failure is
 * rethrown. Once open, EngineWorkspace forwards freeze, thaw, undo and redo to the engine and does
 * nothing when there is no engine. close runs at most once: it calls the hook, then releases the
 * engine or the bare store, then the journal.
 */
#include "core/workspaces/engine_workspace_opener.h"

#include <exception>
#include <iostream>

#include "core/sync/engine/workspace_options.h"
#include "core/workspaces/catalog.h"

namespace bw::workspaces {

EngineWorkspace::EngineWorkspace(std::string databaseId, std::string name, ClosingHook onClosing)
    : id_(std::move(databaseId)), name_(std::move(name)), onClosing_(std::move(onClosing)) {}

EngineWorkspace::~EngineWorkspace() = default;

Task<void> EngineWorkspace::freeze() {
  // A workspace whose open failed before the engine existed has nothing to freeze.
  if (!engine_) co_return;
  // Every freeze from here passes the reason "switch" to the engine.
  std::string reason = "switch";
  co_await engine_->freeze(std::move(reason));
}

void EngineWorkspace::thaw() {
  if (engine_) engine_->thaw();
}

Task<void> EngineWorkspace::close() {
  // Close runs at most once; a second call, including the one from a failed open, returns at once.
  if (closed_) co_return;
  closed_ = true;
  // The hook sees the workspace before anything is released.
  if (onClosing_) onClosing_(*this);
  // dispose() stops the engine (waiting for writes in flight) and closes the store. A store
  // that never got an engine (a failed open) is closed directly.
  if (engine_) {
    co_await engine_->dispose();
  } else if (store_) {
    co_await store_->close();
  }
  // The journal is released last, after the engine and store it served.
  journal_.reset();
}

Task<bool> EngineWorkspace::undo() {
  // Reports false, and does nothing, when there is no engine or nothing to undo; redo does the
  // same.
  if (!engine_ || !engine_->canUndo()) co_return false;
  co_await engine_->undo();
  co_return true;
}

Task<bool> EngineWorkspace::redo() {
  if (!engine_ || !engine_->canRedo()) co_return false;
  co_await engine_->redo();
  co_return true;
}

Task<std::unique_ptr<OpenWorkspace>> EngineWorkspaceOpener::open(const WorkspaceRecord& record) {
  std::string id = record.id();
  std::string name = vaultDisplayName(record);
  // Whether the record is bound is read here and passed to the engine's options.
  bool bound = record.bound();
  auto workspace = std::make_unique<EngineWorkspace>(id, std::move(name), deps_.onClosing);

  std::exception_ptr failure;
  try {
    sync::WriteJournal::Options journalOptions;
    journalOptions.workspaceId = id;
    journalOptions.warn = deps_.console;
    workspace->journal_ = co_await sync::WriteJournal::open(
        deps_.localStorage, deps_.sessionStorage, deps_.clock, std::move(journalOptions));
    std::string storeId = id;
    workspace->store_ = co_await store::openForUse(deps_.bridge, deps_.legacy, std::move(storeId));

    sync::WorkspaceParts parts;
    parts.loop = &deps_.loop;
    parts.storage = workspace->store_.get();
    parts.root = workspace->root_.get();
    parts.clock = &deps_.clock;
    parts.journal = workspace->journal_.get();
    parts.workspaceId = id;
    parts.bound = bound;
    sync::SyncEngine::Options options = sync::ordinaryWorkspaceOptions(parts);
    if (deps_.console) options.console = deps_.console;
    workspace->engine_ = std::make_unique<sync::SyncEngine>(std::move(options));
    co_await workspace->engine_->start();
    workspace->index_ = std::make_unique<planner::PlannerIndex>(*workspace->root_);
    workspace->sink_ = std::make_unique<sync::EngineActionSink>(
        *workspace->engine_, *workspace->root_, deps_.clock);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Release what was opened without telling onClosing: nobody was shown this workspace.
    workspace->onClosing_ = nullptr;
    try {
      // An error from this close is logged and swallowed, so the caller receives the original open
      // failure.
      co_await workspace->close();
    } catch (const std::exception& e) {
      std::cerr << "[workspaces] could not close the workspace that failed to open: " << e.what()
                << "\n";
    }
    std::rethrow_exception(failure);
  }
  co_return std::unique_ptr<OpenWorkspace>(std::move(workspace));
}

}  // namespace bw::workspaces
