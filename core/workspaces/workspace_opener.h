// Opening one workspace for use: its document store and the session that runs it. The start-up
// and switching logic (workspace_controller.h) only sees these two interfaces, so it runs with
// a fake in tests and with whichever real opener the program plugs in.
//
// StoreWorkspaceOpener is the opener over the document store alone: it opens (creating when
// needed) the workspace's SQLite database through the host's commands. The program uses
// EngineWorkspaceOpener (engine_workspace_opener.h), which also runs the sync engine.
//
// Thread rules: the core loop only. An OpenWorkspace must be closed (close() awaited) before it
// is destroyed; the opener outlives every workspace it opened.
#pragma once

#include <memory>
#include <string>

#include "core/platform/host_bridge.h"
#include "core/store/document_store.h"
#include "core/store/legacy_store.h"
#include "core/workspaces/catalog.h"

namespace bw::workspaces {

using platform::Task;

class OpenWorkspace {
 public:
  virtual ~OpenWorkspace() = default;
  virtual const std::string& databaseId() const = 0;
  // Stops accepting writes and waits until none is in flight (before the workspace is left).
  virtual Task<void> freeze() = 0;
  // Undoes freeze() when leaving failed.
  virtual void thaw() = 0;
  // Releases everything the workspace holds open.
  virtual Task<void> close() = 0;
};

class WorkspaceOpener {
 public:
  virtual ~WorkspaceOpener() = default;
  // Opens the record's database for use; its failure is raised unchanged
  // (store::StorageTooNewError for a store written by a newer build).
  virtual Task<std::unique_ptr<OpenWorkspace>> open(const WorkspaceRecord& record) = 0;
};

class StoreWorkspace final : public OpenWorkspace {
 public:
  explicit StoreWorkspace(std::unique_ptr<store::DocumentStore> store) : store_(std::move(store)) {}
  const std::string& databaseId() const override { return store_->workspaceId(); }
  Task<void> freeze() override { co_return; }
  void thaw() override {}
  Task<void> close() override;
  store::DocumentStore& store() { return *store_; }

 private:
  std::unique_ptr<store::DocumentStore> store_;
};

class StoreWorkspaceOpener final : public WorkspaceOpener {
 public:
  StoreWorkspaceOpener(platform::HostBridge& bridge, store::LegacyBrowserStores& legacy)
      : bridge_(bridge), legacy_(legacy) {}
  Task<std::unique_ptr<OpenWorkspace>> open(const WorkspaceRecord& record) override;

 private:
  platform::HostBridge& bridge_;
  store::LegacyBrowserStores& legacy_;
};

}  // namespace bw::workspaces
