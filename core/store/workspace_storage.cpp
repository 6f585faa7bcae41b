/*
 * Opens, clears and removes a workspace's stored data. openExistingForReading tries the SQLite
 * store and then the legacy one, and re-raises the SQLite failure when both fail. deleteLocalData
 * deletes the database and then clears the journal keys, only warning when that fails.
 * removeWorkspaceStorage runs removalSteps in a fixed order under a deadline; its last step,
 * removeJournalStrictly, throws when storage is missing or keys survive.
 */
#include "core/store/workspace_storage.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>

#include "core/platform/deadline.h"
#include "core/platform/error.h"

namespace bw::store {

using platform::deadlineFirst;

namespace asio = boost::asio;
using platform::Task;

namespace {

// This step is strict: a null storage, or any key still under the prefix after removal, throws, so
// the whole removal is reported as failed.
void removeJournalStrictly(platform::Storage* storage, const std::string& workspaceId) {
  if (storage == nullptr) throw Error(kJournalStorageUnavailable, "storage_unavailable");
  std::string prefix = writeJournalPrefix(workspaceId);
  for (const std::string& key : storage->keys(prefix)) storage->removeItem(key);
  // The keys are listed again after removal to confirm that none remain.
  if (!storage->keys(prefix).empty()) throw Error(kJournalEntriesRemain, "entries_remain");
}

Task<void> removalSteps(RemovalContext context, std::string workspaceId) {
  co_await context.bridge.sqlite().remove(workspaceId);
  for (const char* prefix : {kLegacyDatabasePrefix, kDraftsDatabasePrefix}) {
    std::string name = prefix + workspaceId;
    DeleteOutcome outcome = co_await context.browserDatabases.deleteDatabase(name);
    // A blocked deletion is only reported through onBlocked, when it is set, and the later steps
    // still run.
    if (outcome == DeleteOutcome::kBlocked && context.onBlocked) context.onBlocked(name);
  }
  co_await context.removeCaptureDrafts(workspaceId);
  removeJournalStrictly(context.localStorage, workspaceId);
}

}  // namespace

std::string writeJournalPrefix(const std::string& workspaceId) {
  return "zov.journal." + workspaceId + ".";
}

Task<ExistingStore> openExistingForReading(platform::HostBridge& bridge,
                                           LegacyBrowserStores& legacy, std::string workspaceId) {
  ExistingStore out;
  std::exception_ptr firstFailure;
  try {
    out.store = co_await DocumentStore::openReadOnly(bridge, workspaceId);
    co_return out;
  } catch (...) {
    // The SQLite failure is kept so that the caller sees it, not the legacy store's failure, when
    // both opens fail.
    firstFailure = std::current_exception();
  }
  try {
    out.legacy = co_await legacy.openReadOnly(workspaceId);
    co_return out;
  } catch (...) {
  }
  std::rethrow_exception(firstFailure);
}

Task<void> deleteLocalData(platform::HostBridge& bridge, platform::Storage* localStorage,
                           std::string workspaceId, WarningSink warn) {
  co_await DocumentStore::deleteFor(bridge, workspaceId);
  try {
    // Throwing here sends a missing storage to the same warning as a failed key removal.
    if (localStorage == nullptr) throw Error(kJournalStorageUnavailable);
    std::string prefix = writeJournalPrefix(workspaceId);
    for (const std::string& key : localStorage->keys(prefix)) localStorage->removeItem(key);
  } catch (const std::exception&) {
    std::string line = "[sync] could not clear the write journal of " + workspaceId;
    if (warn) {
      warn(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
}

Task<void> removeWorkspaceStorage(RemovalContext context, std::string workspaceId) {
  // This is checked before the deadline starts because removalSteps calls the drafts removal
  // unconditionally.
  if (!context.removeCaptureDrafts) {
    throw std::invalid_argument("removeWorkspaceStorage needs the capture-draft removal");
  }
  platform::Clock& clock = context.clock;
  bool timedOut = co_await deadlineFirst(clock, kRemovalDeadline,
                                         removalSteps(std::move(context), std::move(workspaceId)));
  // Only the deadline case becomes kRemovalTimedOut here; steps that already finished are not
  // undone.
  if (timedOut) throw Error(kRemovalTimedOut, "storage_in_use");
}

}  // namespace bw::store
