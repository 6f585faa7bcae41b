// The store layout of earlier browser builds (one browser database per workspace, named "zov_"
// + workspace id), seen only through the reads that adoption and recovery need. This build never
// writes it.
//
// The desktop program has no such database: DesktopLegacyStores opens nothing (every opening
// reports the database missing) and has no browser databases to delete. The adoption logic is
// written against the interfaces so that it stays testable with an in-memory store.
//
// Failure texts of an opening (bw::Error):
// - kLegacyMissing: the database does not exist (or would need creating); adoption stops.
// - kLegacyBusy: no answer within 8000 ms; kLegacyBlocked: another window is changing it.
//
// Thread rules: the core loop only. A store object is used by one caller at a time and closed
// by it.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/platform/host_bridge.h"
#include "core/store/store_types.h"

namespace bw::store {

inline constexpr const char* kLegacyMissing =
    "This database is missing. Its catalog and recovery evidence have been kept.";
inline constexpr const char* kLegacyBusy =
    "This workspace is still in use. Close other tabs and try again.";
inline constexpr const char* kLegacyBlocked =
    "Another tab is changing this workspace. Please try again.";

// Name prefixes of the browser databases that belong to a workspace.
inline constexpr const char* kLegacyDatabasePrefix = "zov_";
inline constexpr const char* kDraftsDatabasePrefix = "zov_drafts_";

class LegacyBrowserStore {
 public:
  virtual ~LegacyBrowserStore() = default;
  virtual platform::Task<bool> hasAnyRow() = 0;
  // Queue entries by status, each in `seq` order.
  virtual platform::Task<std::vector<Mutation>> pending() = 0;
  virtual platform::Task<std::vector<Mutation>> failed() = 0;
  virtual platform::Task<std::vector<Mutation>> discarded() = 0;
  // Every row document of a synced table.
  virtual platform::Task<std::vector<boost::json::value>> loadRows(std::string table) = 0;
  // The subset of `keys` recorded as confirmed by the server.
  virtual platform::Task<std::set<std::string>> confirmed(std::vector<std::string> keys) = 0;
  virtual platform::Task<std::int64_t> getCursor() = 0;
  virtual platform::Task<void> close() = 0;
};

enum class DeleteOutcome { kDeleted, kBlocked };

class LegacyBrowserStores {
 public:
  virtual ~LegacyBrowserStores() = default;
  // Opens the workspace's legacy store read-only; fails with one of the texts above.
  virtual platform::Task<std::unique_ptr<LegacyBrowserStore>> openReadOnly(
      std::string workspaceId) = 0;
  // Deletes a browser database by name (a missing one counts as deleted). kBlocked is answered
  // while another window holds it open; the deletion then completes when it is released.
  virtual platform::Task<DeleteOutcome> deleteDatabase(std::string name) = 0;
};

class DesktopLegacyStores final : public LegacyBrowserStores {
 public:
  platform::Task<std::unique_ptr<LegacyBrowserStore>> openReadOnly(
      std::string workspaceId) override;
  platform::Task<DeleteOutcome> deleteDatabase(std::string name) override;
};

}  // namespace bw::store
