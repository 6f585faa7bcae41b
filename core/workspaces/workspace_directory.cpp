/*
 * ControllerDirectory passes the pages' workspace calls to the WorkspaceController and keeps the
 * Api pointed at the controller's open workspace. Each call awaits the controller and then runs
 * refresh(). The catalog-changed subscription runs refresh() on every event and marks "workspaces"
 * changed. refresh() compares the controller's current, not-closed EngineWorkspace with shown_ and
 * hands any change to the Api. closing() and the destructor take a shown workspace away from the
 * Api.
 */
#include "core/workspaces/workspace_directory.h"

#include "core/workspaces/catalog.h"

namespace bw::workspaces {

ControllerDirectory::ControllerDirectory(WorkspaceController& controller, api::Api& api,
                                         platform::Events& events)
    : controller_(controller), api_(api) {
  // The subscription lives in catalogChanged_, and the lambda captures this, so it must not
  // outlive the object.
  catalogChanged_ = events.on(kCatalogChangedEvent, [this](const boost::json::value&) {
    refresh();
    api_.touch("workspaces");
  });
}

ControllerDirectory::~ControllerDirectory() {
  // Only detaches when something is shown; the Api is never left holding a pointer to a workspace
  // this object gave it.
  if (shown_ != nullptr) api_.setWorkspace(nullptr);
}

Task<StartupOutcome> ControllerDirectory::start() {
  StartupOutcome outcome = co_await controller_.start();
  refresh();
  co_return outcome;
}

void ControllerDirectory::closing(EngineWorkspace& workspace) {
  if (shown_ != &workspace) return;
  shown_ = nullptr;
  api_.setWorkspace(nullptr);
}

void ControllerDirectory::refresh() {
  auto* open = dynamic_cast<EngineWorkspace*>(controller_.current());
  // A closed workspace counts as none, so the Api falls back to showing nothing.
  if (open != nullptr && open->closed()) open = nullptr;
  // A different workspace, or none, replaces the shown one, and the rename check below is skipped
  // for this pass.
  if (open != shown_) {
    shown_ = open;
    api_.setWorkspace(open);
    return;
  }
  if (open == nullptr) return;
  // Same workspace: its name may have changed (rename).
  WorkspaceCatalog catalog = controller_.catalog().read();
  const WorkspaceRecord* record = catalog.find(open->id());
  if (record == nullptr) return;
  std::string name = vaultDisplayName(*record);
  if (name != open->name()) {
    open->setName(std::move(name));
    api_.touch("workspace");
  }
}

std::vector<api::WorkspaceDirectory::Entry> ControllerDirectory::list() {
  WorkspaceCatalog catalog = controller_.catalog().read();
  std::vector<Entry> out;
  for (const WorkspaceRecord& record : catalog.records) {
    // Records marked as being deleted are left out, so the pages never list them.
    if (record.beingDeleted()) continue;
    Entry entry;
    entry.id = record.id();
    entry.name = vaultDisplayName(record);
    entry.active = catalog.active == record.id();
    out.push_back(std::move(entry));
  }
  return out;
}

Task<std::string> ControllerDirectory::create(std::string name) {
  std::string id = co_await controller_.createWorkspace(std::move(name));
  refresh();
  co_return id;
}

Task<void> ControllerDirectory::switchTo(std::string id) {
  co_await controller_.switchTo(std::move(id));
  refresh();
}

Task<void> ControllerDirectory::rename(std::string id, std::string name) {
  co_await controller_.renameWorkspace(std::move(id), std::move(name));
  refresh();
}

Task<void> ControllerDirectory::remove(std::string id) {
  co_await controller_.removeWorkspace(std::move(id));
  refresh();
}

}  // namespace bw::workspaces
