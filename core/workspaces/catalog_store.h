// CatalogStore: the workspace catalog in local storage, read and changed the only safe way.
//
// Reading parses kCatalogKey (a missing key is the empty catalog). Mutating runs inside the
// exclusive lock kCatalogLock and, in order: reads the stored text again (never a cached copy),
// refuses a catalog above version 2 (CatalogTooNew), calls the transition with the catalog and
// whether one was stored, stops when it answers "unchanged" (no write, no side effect), writes
// the new text, and mirrors the active pointer into kLastUserKey (removed when null). A storage
// failure is CatalogUnavailable ("the workspace catalog cannot be read: " / "... written: " +
// the storage's text); a failed parse never rewrites the stored text.
//
// The store posts no event: callers that change what the user sees post
// "zov:vault-catalog-changed".
//
// View state: per workspace, under viewStateKey(id), {version: 1, query, ...}. A stored state is
// handed back only when it is version 1 and its `query` is a string; anything else reads as
// none.
//
// Thread rules: the core loop only. The storage, lock manager and clock outlive the store.
#pragma once

#include <boost/json/object.hpp>
#include <functional>
#include <optional>
#include <string>

#include "core/platform/host_bridge.h"
#include "core/platform/lock_manager.h"
#include "core/platform/storage.h"
#include "core/workspaces/catalog.h"

namespace bw::workspaces {

using platform::Task;

class CatalogStore {
 public:
  // (catalog as read, whether a catalog was stored) -> new catalog, or nothing for unchanged.
  using Change = std::function<Transition(const WorkspaceCatalog&, bool stored)>;

  struct Mutation {
    WorkspaceCatalog catalog;  // the catalog as it now stands
    bool changed = false;
  };

  CatalogStore(platform::Storage& storage, platform::LockManager& locks, CatalogClock& clock)
      : storage_(storage), locks_(locks), clock_(clock) {}

  WorkspaceCatalog read() const;
  Task<Mutation> mutate(Change change);

  // Adopts the database of a build from before the catalog (at every start, before anything
  // else reads the catalog). `accountId` is the signed-in user, else kDetachedKey's value.
  Task<void> adopt(std::optional<std::string> accountId);
  Task<void> ready(std::string id);
  Task<void> recordDeletion(std::string id);
  Task<bool> remove(std::string id);
  std::optional<std::string> pendingDeletion() const;
  std::optional<ActiveWorkspace> active() const;

  CatalogClock& clock() { return clock_; }
  platform::Storage& storage() { return storage_; }

 private:
  std::optional<std::string> readText() const;

  platform::Storage& storage_;
  platform::LockManager& locks_;
  CatalogClock& clock_;
};

std::optional<boost::json::object> readViewState(const platform::Storage& storage,
                                                 const std::string& databaseId);
// Stores `state` with version 1. Throws the storage's failure.
void writeViewState(platform::Storage& storage, const std::string& databaseId,
                    boost::json::object state);

}  // namespace bw::workspaces
