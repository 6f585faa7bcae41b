// ControllerDirectory: the pages' `workspaces.*` calls over the WorkspaceController, and the
// link that keeps the Api reading whichever engine-backed workspace is open.
//
// Contract:
// - The Api reads controller.current() (when it is an EngineWorkspace that is not closed): it is
//   re-checked after start, after every call here and on every kCatalogChangedEvent, which the
//   controller posts right after a switch selects the new workspace and before the previous one
//   is closed, so the pages move straight from the old workspace to the new one.
// - closing(w) must be the opener's ClosingHook: a workspace that closes while the Api reads it
//   is taken away from the Api first (the entry screen shows until another one opens).
// - A rename of the open workspace updates its display name and marks "workspace" changed.
// - Failures are the controller's, unchanged (bw::Error with its message).
//
// Thread rules: the core loop only. The controller, Api and Events outlive this object.
#pragma once

#include <string>
#include <vector>

#include "core/api/api.h"
#include "core/platform/bus.h"
#include "core/workspaces/engine_workspace_opener.h"
#include "core/workspaces/workspace_controller.h"

namespace bw::workspaces {

class ControllerDirectory final : public api::WorkspaceDirectory {
 public:
  ControllerDirectory(WorkspaceController& controller, api::Api& api, platform::Events& events);
  ~ControllerDirectory() override;

  // Runs the controller's start-up and shows what it opened.
  Task<StartupOutcome> start();
  // The opener's ClosingHook.
  void closing(EngineWorkspace& workspace);
  // Points the Api at the controller's open workspace (see the contract).
  void refresh();
  EngineWorkspace* shown() const { return shown_; }

  std::vector<Entry> list() override;
  Task<std::string> create(std::string name) override;
  Task<void> switchTo(std::string id) override;
  Task<void> rename(std::string id, std::string name) override;
  Task<void> remove(std::string id) override;

 private:
  WorkspaceController& controller_;
  api::Api& api_;
  EngineWorkspace* shown_ = nullptr;
  platform::Subscription catalogChanged_;
};

}  // namespace bw::workspaces
