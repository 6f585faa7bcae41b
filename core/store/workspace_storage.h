// A workspace's local storage as the workspace and account layers handle it: opening an
// existing store for reading, deleting the local data, and removing everything the workspace
// keeps on this device.
//
// Thread rules: the core loop only. Everything passed in must outlive the call, and for
// removeWorkspaceStorage also the removal itself: after the deadline the call fails but the
// removal steps that are under way keep running to their end (their results are kept; the
// caller retries the whole removal).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/platform/clock.h"
#include "core/platform/host_bridge.h"
#include "core/platform/storage.h"
#include "core/store/document_store.h"
#include "core/store/legacy_store.h"

namespace bw::store {

inline constexpr std::chrono::milliseconds kRemovalDeadline{8000};
inline constexpr const char* kRemovalTimedOut =
    "Workspace storage is still in use. Close other windows and retry removal. Its saved "
    "authorization has been kept.";
inline constexpr const char* kJournalStorageUnavailable =
    "Workspace recovery storage is unavailable; removal must be retried.";
inline constexpr const char* kJournalEntriesRemain =
    "Workspace recovery entries remain; removal must be retried.";

// Local-storage key prefix of the workspace's write-journal entries
// ("zov.journal.<workspace>.<session>.<entry>").
std::string writeJournalPrefix(const std::string& workspaceId);

// Either store, whichever could be opened: the SQLite store read-only, else the legacy store.
struct ExistingStore {
  std::unique_ptr<DocumentStore> store;
  std::unique_ptr<LegacyBrowserStore> legacy;
};

// openReadOnly; if that fails, the legacy store read-only; if that fails too, the first
// failure is raised.
platform::Task<ExistingStore> openExistingForReading(platform::HostBridge& bridge,
                                                     LegacyBrowserStores& legacy,
                                                     std::string workspaceId);

// deleteFor, then the write-journal entries leniently: a failure there is only warned about
// ("[sync] could not clear the write journal of <id>"). `localStorage` may be null.
platform::Task<void> deleteLocalData(platform::HostBridge& bridge, platform::Storage* localStorage,
                                     std::string workspaceId, WarningSink warn = {});

struct RemovalContext {
  platform::HostBridge& bridge;
  platform::Clock& clock;
  LegacyBrowserStores& browserDatabases;
  platform::Storage* localStorage = nullptr;  // null: local storage is unavailable
  // Removes the workspace's capture drafts (owned by the capture-draft module).
  std::function<platform::Task<void>(std::string workspaceId)> removeCaptureDrafts;
  // Told each browser database name whose deletion is blocked by another window.
  std::function<void(const std::string& database)> onBlocked;
};

// Deletes the SQLite database, the browser databases "zov_<id>" and "zov_drafts_<id>", the
// capture drafts and (strictly) the write-journal entries, in that order, raced against
// kRemovalDeadline of the context's clock. Fails with kRemovalTimedOut when the deadline comes
// first; otherwise with the first step's failure.
platform::Task<void> removeWorkspaceStorage(RemovalContext context, std::string workspaceId);

}  // namespace bw::store
