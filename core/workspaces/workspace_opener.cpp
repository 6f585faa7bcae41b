/*
 * StoreWorkspaceOpener opens the record's document store with store::openForUse, using the bridge
 * and legacy stores. It wraps the result in a StoreWorkspace, whose close() awaits the store's own
 * close.
 */
#include "core/workspaces/workspace_opener.h"

namespace bw::workspaces {

Task<void> StoreWorkspace::close() { co_await store_->close(); }

Task<std::unique_ptr<OpenWorkspace>> StoreWorkspaceOpener::open(const WorkspaceRecord& record) {
  std::string id = record.id();
  std::unique_ptr<store::DocumentStore> store =
      co_await store::openForUse(bridge_, legacy_, std::move(id));
  co_return std::make_unique<StoreWorkspace>(std::move(store));
}

}  // namespace bw::workspaces
