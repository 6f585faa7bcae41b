/*
 * Decides what start-up shows, then creates, renames, switches and removes workspaces, all on top
 * of the catalog store, the lock manager and the opener. Switches and removals are queued through
 * `chain_` and run under the device selection lock. The open workspace holds a shared lease lock,
 * which a removal must take exclusive. `current_`, `currentLease_` and `started_` are the shared
 * state: a switch is refused until start() has finished without being blocked. Each change to the
 * catalog or to the open workspace is followed by announce(), which posts the active id as an
 * event.
 */
#include "core/workspaces/workspace_controller.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <exception>

#include "core/platform/crypto.h"
#include "core/platform/deadline.h"
#include "core/platform/error.h"
#include "core/platform/js/utf.h"
#include "core/store/document_store.h"
#include "core/store/workspace_storage.h"

namespace bw::workspaces {

using platform::deadlineFirst;

namespace asio = boost::asio;
namespace json = boost::json;
using platform::LockHandle;
using platform::LockMode;

namespace {

constexpr const char* kJournalSessionKey = "zov.journal.session";
// Counted in UTF-16 code units, as the rename check converts the name before comparing.
constexpr std::size_t kMaxSyncedNameLength = 120;


StartupOutcome entryScreen(std::optional<std::string> error = std::nullopt) {
  StartupOutcome out;
  out.kind = StartupOutcome::Kind::kEntryScreen;
  out.error = std::move(error);
  return out;
}

StartupOutcome blocked(std::string reason, std::optional<std::string> cause = std::nullopt) {
  StartupOutcome out;
  out.kind = StartupOutcome::Kind::kBlocked;
  out.blockedReason = std::move(reason);
  out.error = std::move(cause);
  return out;
}

// The blocked state for a failure of reading or changing the catalog at start-up.
StartupOutcome blockedByCatalog(const Error& e) {
  // Only a too-new catalog gets its own screen; every other catalog error shows
  // "catalog-unreadable" with the error's message.
  if (e.reason() == std::optional<std::string>(kCatalogTooNew)) {
    return blocked("storage-too-new", e.message());
  }
  return blocked("catalog-unreadable", e.message());
}

// Default for `removeCaptureDrafts`, so removal can always call it.
Task<void> noCaptureDrafts(std::string) { co_return; }

}  // namespace

// An unknown reason gives a screen with an empty title and text.
BlockedScreen blockedScreen(const std::string& reason) {
  if (reason == "catalog-unreadable") {
    return {reason, "The list of what this browser holds can’t be read",
            "Brightwell keeps a small record of which workspaces this browser holds, and it "
            "can’t be read. Your data has not been touched. Export it below if you can, then "
            "reload."};
  }
  if (reason == "storage-too-new") {
    return {reason, "This app is older than your data",
            "This app is older than your data. Update the app to continue."};
  }
  if (reason == "vault-removal-held") {
    return {reason, "Local workspace removal is paused",
            "The previous removal could not finish safely. Close other windows using this "
            "workspace, then reload to retry. Its remaining data and recovery files have been "
            "kept."};
  }
  if (reason == "vault-recovery") {
    return {reason, "This workspace needs recovery",
            "The app could not verify this workspace’s local journal and connection. Its "
            "existing data has been preserved. Recovery is required before sync can resume."};
  }
  if (reason == "unavailable") {
    return {reason, "Can’t reach your account",
            "The server didn’t answer the sign-in handoff. It may be down or unreachable."};
  }
  return {reason, "", ""};
}

WorkspaceController::WorkspaceController(Deps deps)
    : deps_(std::move(deps)), catalog_(deps_.localStorage, deps_.locks, deps_.catalogClock) {
  if (!deps_.removeCaptureDrafts) deps_.removeCaptureDrafts = noCaptureDrafts;
}

WorkspaceController::~WorkspaceController() = default;

void WorkspaceController::warn(const std::string& line) const {
  if (deps_.warn) {
    deps_.warn(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// A catalog read failure still posts the event, with `active` set to null rather than raising.
void WorkspaceController::announce() {
  json::object detail;
  try {
    WorkspaceCatalog c = catalog_.read();
    detail["active"] = c.active ? json::value(*c.active) : json::value(nullptr);
  } catch (const std::exception&) {
    detail["active"] = nullptr;
  }
  deps_.events.post(kCatalogChangedEvent, detail);
}

// The event is posted for both true and false; switchSteps() always posts false after posting
// true.
void WorkspaceController::setSwitching(bool value) {
  switching_ = value;
  json::object detail;
  detail["switching"] = value;
  deps_.events.post(kSwitchingEvent, detail);
}

// --- Start-up ---

Task<StartupOutcome> WorkspaceController::start() {
  std::optional<StartupOutcome> decided;
  std::optional<WorkspaceRecord> toOpen;
  try {
    // Unfinished removals are completed first, and one that cannot finish can block start-up
    // before the catalog is adopted.
    decided = co_await finishPendingDeletions();
    if (!decided) {
      std::optional<std::string> signedIn;  // a device without an account
      co_await catalog_.adopt(std::move(signedIn));
      WorkspaceCatalog c = catalog_.read();
      auto active = activeWorkspace(c);
      // The checks run in order: a catalog this build can't write, an attach in progress, no
      // usable active workspace, then an unfinished download.
      if (!c.writable()) {
        decided = blocked("storage-too-new");
      } else if (attachInFlight(c)) {
        // Finishing an attach needs the account it goes to.
        decided = blocked("unavailable");
      } else if (!active || active->record.beingDeleted()) {
        decided = entryScreen();
      } else if (active->record.vault() && active->record.vault()->remote &&
                 !active->record.ready()) {
        // A download that never finished needs the account to be verified.
        decided = blocked("unavailable");
      } else {
        toOpen = active->record;
      }
    }
  } catch (const Error& e) {
    // Only catalog errors become a blocked screen; anything else propagates to the caller.
    if (!e.reason() || (*e.reason() != kCatalogCorrupt && *e.reason() != kCatalogUnavailable &&
                        *e.reason() != kCatalogTooNew)) {
      throw;
    }
    decided = blockedByCatalog(e);
  }
  // Opening happens outside the try, because openAtStart() turns the opener's failures into
  // outcomes itself.
  if (toOpen) decided = co_await openAtStart(std::move(*toOpen));
  // A blocked start leaves `started_` false, so every later switch is refused with "not_started".
  if (decided->kind != StartupOutcome::Kind::kBlocked) started_ = true;
  co_return *decided;
}

// Records marked for deletion are removed storage first, then catalog record. If a record with
// identity cannot take the exclusive lease or remove its storage, start-up is blocked. A record
// without identity is only warned about, and it stays marked for the next start.
Task<std::optional<StartupOutcome>> WorkspaceController::finishPendingDeletions() {
  WorkspaceCatalog c = catalog_.read();
  for (const WorkspaceRecord& record : c.records) {
    if (!record.beingDeleted()) continue;
    std::string id = record.id();
    std::exception_ptr failure;
    try {
      LockHandle lease;
      if (record.hasIdentity()) {
        std::string leaseName = openLeaseLock(id);
        lease = co_await deps_.locks.request(std::move(leaseName), LockMode::kExclusive, true);
        if (!lease) throw Error(kLeaseHeldForRemovalMessage, "lease_held");
      }
      co_await removeStorage(record);
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    if (failure) {
      std::string message = "removal failed";
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        message = e.what();
      }
      if (record.hasIdentity()) co_return blocked("vault-removal-held", message);
      warn("[workspaces] could not finish removing " + id + ": " + message);
      continue;
    }
    // The record is dropped only after its storage is gone.
    co_await catalog_.remove(id);
    try {
      deps_.localStorage.removeItem(viewStateKey(id));
    } catch (const std::exception&) {
      warn("[workspaces] could not clear the view state of " + id);
    }
  }
  co_return std::nullopt;
}

Task<StartupOutcome> WorkspaceController::openAtStart(WorkspaceRecord record) {
  const std::string id = record.id();
  std::string leaseName = openLeaseLock(id);
  // The shared lease is requested with a third argument of `true`; when no handle is granted, the
  // entry screen is shown with the lease message.
  LockHandle lease = co_await deps_.locks.request(std::move(leaseName), LockMode::kShared, true);
  if (!lease) co_return entryScreen(std::string(kOpenLeaseMessage));
  std::unique_ptr<OpenWorkspace> opened;
  std::optional<StartupOutcome> failed;
  try {
    opened = co_await deps_.opener.open(record);
  } catch (const store::StorageTooNewError& e) {
    // A store too new for this build blocks start-up. Any other open failure goes back to the
    // entry screen with its message, or a default message if it has none.
    failed = blocked("storage-too-new", e.message());
  } catch (const std::exception& e) {
    std::string message = e.what();
    failed = entryScreen(message.empty() ? std::string(kOpenFailedMessage) : message);
  }
  if (failed) co_return *failed;
  std::exception_ptr readyFailure;
  try {
    co_await catalog_.ready(id);
  } catch (...) {
    readyFailure = std::current_exception();
  }
  // If the catalog cannot be marked ready, the workspace already opened is closed again before the
  // catalog error becomes a blocked screen.
  if (readyFailure) {
    co_await opened->close();
    try {
      std::rethrow_exception(readyFailure);
    } catch (const Error& e) {
      co_return blockedByCatalog(e);
    }
  }
  // The workspace becomes current only after the catalog accepted it as ready.
  current_ = std::move(opened);
  currentLease_ = std::move(lease);
  if (deps_.restoreViewState) deps_.restoreViewState(readViewState(deps_.localStorage, id));
  announce();
  StartupOutcome out;
  out.kind = StartupOutcome::Kind::kOpened;
  out.databaseId = id;
  co_return out;
}

// --- Creating and renaming ---

Task<std::string> WorkspaceController::createWorkspace(std::string name) {
  // The name is checked first, then the switch guards, so a refused create leaves nothing behind.
  // The catalog gains the record with `active` unchanged, and switchTo() then opens and selects
  // it.
  std::optional<std::string> checked = checkedName(name);
  if (!checked) throw Error(kRenameRuleMessage, "invalid_name");
  // Refusals (an open dialog, a guard, a failing flusher) come before anything is created.
  co_await deps_.guards.check();
  std::string id = platform::randomUuidV4();
  CatalogClock& clock = deps_.catalogClock;
  CatalogStore::Change change = [&](const WorkspaceCatalog& c, bool) -> Transition {
    Transition next = withLocalVault(c, id, *checked, clock);
    next->active = c.active;  // the switch selects it once it opened
    return next;
  };
  co_await catalog_.mutate(std::move(change));
  announce();
  co_await switchTo(id);
  co_return id;
}

Task<void> WorkspaceController::renameWorkspace(std::string id, std::string name) {
  std::optional<std::string> checked = checkedName(name);
  if (!checked) throw Error(kRenameRuleMessage, "invalid_name");
  WorkspaceCatalog c = catalog_.read();
  const WorkspaceRecord* record = c.find(id);
  if (record == nullptr || record->beingDeleted()) {
    throw Error(kWorkspaceUnavailableMessage, "workspace_unavailable");
  }
  // A synced workspace is always refused: first for length, then with "sign_in_required", because
  // its name lives in the owner's account.
  if (record->vault() && record->vault()->remote) {
    if (platform::js::utf8ToUtf16(*checked).size() > kMaxSyncedNameLength) {
      throw Error("Synced workspace names must contain 1 to 120 characters.", "invalid_name");
    }
    // A synced name is saved to the owner's account; this device holds no credentials.
    throw Error(kRemoteRenameMessage, "sign_in_required");
  }
  bool identity = record->hasIdentity();
  // A record with identity changes its vault name; one without keeps the name and gets an alias.
  CatalogStore::Change change = [&](const WorkspaceCatalog& current, bool) -> Transition {
    if (identity) return withVaultName(current, id, *checked);
    return withVaultAlias(current, id, *checked);
  };
  co_await catalog_.mutate(std::move(change));
  announce();
}

// --- Switching ---

Task<void> WorkspaceController::switchTo(std::string id, bool refresh) {
  // Queued on `chain_`, so switches and removals never interleave. With `refresh`, the same
  // workspace is closed and opened again, and a different id is refused.
  auto task = [this, id, refresh]() -> Task<void> { return switchSteps(id, refresh); };
  co_await chain_.run(std::move(task));
}

// Navigation failures are posted as an event instead of raised, with a default message when the
// error has none.
Task<void> WorkspaceController::followLink(std::string id) {
  std::optional<std::string> failure;
  try {
    co_await switchTo(id);
  } catch (const std::exception& e) {
    std::string message = e.what();
    failure = message.empty() ? std::string(kNavigationFailedMessage) : message;
  }
  if (failure) deps_.events.post(kNavigationErrorEvent, json::value(*failure));
}

Task<void> WorkspaceController::switchSteps(std::string id, bool refresh) {
  std::string lockName = kDeviceSelectionLock;
  // The device selection lock is taken before `started_` and `current_` are read, so both are read
  // while the lock is held.
  LockHandle selection = co_await deps_.locks.request(std::move(lockName));
  if (!started_) throw Error(kStillOpeningMessage, "not_started");
  bool same = current_ && current_->databaseId() == id;
  if (same && !refresh) co_return;
  if (refresh && !same) throw Error(kRefreshMovedMessage, "active_changed");

  // `switching` goes true here and back to false on every path below, and the failure is raised
  // only after that.
  setSwitching(true);
  std::exception_ptr failure;
  try {
    // Guards run before anything is frozen, so a refusal leaves the open workspace untouched.
    co_await deps_.guards.check();
    WorkspaceCatalog before = catalog_.read();
    const WorkspaceRecord* found = before.find(id);
    // A workspace with an attach in progress, or one without identity that isn't ready, cannot be
    // switched to.
    if (found == nullptr || found->beingDeleted() || found->hasAttach() ||
        (!found->hasIdentity() && !found->ready())) {
      throw Error(kUnavailableForSwitchMessage, "workspace_unavailable");
    }
    if (found->vault() && found->vault()->remote && !found->ready()) {
      throw Error(kDownloadFirstMessage, "download_pending");
    }
    const WorkspaceRecord target = *found;
    OpenWorkspace* previous = current_.get();
    // The previous workspace is frozen before the new one opens. Every failure after this point
    // thaws it again.
    if (previous) co_await freezeCurrent();

    std::unique_ptr<OpenWorkspace> opened;
    LockHandle lease;
    std::exception_ptr openFailure;
    try {
      if (previous) {
        // With the previous workspace frozen, journal entries of this window still present for it
        // refuse the switch.
        checkJournalEmpty(previous->databaseId());
        saveViewState(previous->databaseId());
      }
      std::string leaseName = openLeaseLock(id);
      lease = co_await deps_.locks.request(std::move(leaseName), LockMode::kShared, true);
      if (!lease) throw Error(kOpenLeaseMessage, "lease_unavailable");
      opened = co_await deps_.opener.open(target);
      // If the active workspace changed while the new one was opening, the switch is abandoned.
      if (catalog_.read().active != before.active) {
        throw Error(kActiveMovedMessage, "active_changed");
      }
      // The selection fails if the target's record changed since it was read. withReady is applied
      // on top of the selection when it has a change; otherwise the selection alone is kept.
      CatalogStore::Change select = [&](const WorkspaceCatalog& c, bool) -> Transition {
        const WorkspaceRecord* now = c.find(id);
        if (now == nullptr || !(*now == target)) {
          throw Error(kSelectionChangedMessage, "selection_changed");
        }
        Transition selected = withSelectedVault(c, id);
        Transition readied = withReady(selected ? *selected : c, id);
        return readied ? std::move(readied) : std::move(selected);
      };
      co_await catalog_.mutate(std::move(select));
    } catch (...) {
      openFailure = std::current_exception();
    }
    // The workspace opened in this attempt is closed, and a failure to close it is only warned
    // about. The previous workspace is thawed, then the original failure is raised.
    if (openFailure) {
      if (opened) {
        try {
          co_await opened->close();
        } catch (const std::exception& e) {
          warn(std::string("[workspaces] could not close the workspace that failed to open: ") +
               e.what());
        }
      }
      if (previous) previous->thaw();
      std::rethrow_exception(openFailure);
    }

    // The new workspace is installed first. `oldLease` lives until the end of this block, so the
    // previous lease is released only after the old workspace has closed.
    std::unique_ptr<OpenWorkspace> old = std::move(current_);
    LockHandle oldLease = std::move(currentLease_);
    current_ = std::move(opened);
    currentLease_ = std::move(lease);
    if (deps_.restoreViewState) deps_.restoreViewState(readViewState(deps_.localStorage, id));
    announce();
    if (old) {
      try {
        // A failure to close the old workspace is only warned about, since the switch has already
        // happened.
        co_await old->close();
      } catch (const std::exception& e) {
        warn(std::string(kPreviousNotClosedMessage) + " (" + e.what() + ")");
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  setSwitching(false);
  if (failure) std::rethrow_exception(failure);
}

Task<void> WorkspaceController::freezeCurrent() {
  std::exception_ptr failure;
  bool timedOut = false;
  try {
    // The freeze races the deadline. On a timeout or a failure the workspace is thawed, so it
    // keeps working and the switch is refused.
    Task<void> freezing = current_->freeze();
    timedOut = co_await deadlineFirst(deps_.clock, kFreezeDeadline, std::move(freezing));
  } catch (...) {
    failure = std::current_exception();
  }
  if (timedOut || failure) current_->thaw();
  if (timedOut) throw Error(kStillSavingMessage, "still_saving");
  if (failure) std::rethrow_exception(failure);
}

void WorkspaceController::checkJournalEmpty(const std::string& id) const {
  // Without session storage, or a session id for this window, there is nothing to check.
  if (deps_.sessionStorage == nullptr) return;
  std::optional<std::string> session = deps_.sessionStorage->getItem(kJournalSessionKey);
  if (!session) return;  // this window never journaled a write
  // Only this window's entries for the workspace count, under the journal prefix of the id
  // followed by the session id and a dot.
  std::string prefix = store::writeJournalPrefix(id) + *session + ".";
  if (!deps_.localStorage.keys(prefix).empty())
    throw Error(kUnsavedEditsMessage, "journal_pending");
}

void WorkspaceController::saveViewState(const std::string& id) {
  if (!deps_.captureViewState) return;
  try {
    writeViewState(deps_.localStorage, id, deps_.captureViewState());
  } catch (const std::exception& e) {
    // The view state is a convenience; losing it must not keep the user from switching.
    warn("[workspaces] could not save the view state of " + id + ": " + e.what());
  }
}

// --- Removing ---

Task<void> WorkspaceController::removeWorkspace(std::string id) {
  auto task = [this, id]() -> Task<void> { return removeSteps(id); };
  co_await chain_.run(std::move(task));
}

// The record is copied before the catalog changes, because the removal needs its identity and
// storage details afterwards.
Task<void> WorkspaceController::removeSteps(std::string id) {
  std::string lockName = kDeviceSelectionLock;
  LockHandle selection = co_await deps_.locks.request(std::move(lockName));
  WorkspaceCatalog c = catalog_.read();
  const WorkspaceRecord* found = c.find(id);
  if (found == nullptr) throw Error(kWorkspaceUnavailableMessage, "workspace_unavailable");
  const WorkspaceRecord record = *found;
  const std::string leaseName = openLeaseLock(id);
  bool leaving = current_ && current_->databaseId() == id;

  // Refuse before anything changes while another holder has the workspace open.
  if (record.hasIdentity()) {
    // Our own shared lease is not counted. Example: we have the workspace open and one other
    // window does too, so sharedHeld is 2 against 1 of ours, and the removal is refused.
    platform::LockManager::Snapshot holders = deps_.locks.query(leaseName);
    int ours = leaving && currentLease_ ? 1 : 0;
    if (holders.exclusiveHeld || holders.sharedHeld > ours) {
      throw Error(kLeaseHeldForRemovalMessage, "lease_held");
    }
  }
  if (leaving) {
    co_await deps_.guards.check();
    co_await freezeCurrent();
    std::unique_ptr<OpenWorkspace> closing = std::move(current_);
    // Our shared lease is released before the exclusive request below, which it would otherwise
    // compete with.
    currentLease_.release();
    co_await closing->close();
    announce();
  }
  LockHandle lease;
  if (record.hasIdentity()) {
    std::string exclusiveName = leaseName;
    lease = co_await deps_.locks.request(std::move(exclusiveName), LockMode::kExclusive, true);
    if (!lease) throw Error(kLeaseHeldForRemovalMessage, "lease_held");
  }
  // The deletion mark goes in first, so a failed storage removal leaves a record that the next
  // start finishes.
  co_await catalog_.recordDeletion(id);
  std::exception_ptr failure;
  try {
    co_await removeStorage(record);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The record stays, marked for deletion: the next start finishes the removal.
    announce();
    std::rethrow_exception(failure);
  }
  co_await catalog_.remove(id);
  try {
    deps_.localStorage.removeItem(viewStateKey(id));
  } catch (const std::exception&) {
    warn("[workspaces] could not clear the view state of " + id);
  }
  announce();
}

// A record without identity has its local data deleted; one with identity goes through the full
// storage removal with the removal context.
Task<void> WorkspaceController::removeStorage(const WorkspaceRecord& record) {
  std::string id = record.id();
  if (!record.hasIdentity()) {
    store::WarningSink sink = [this](const std::string& line) { warn(line); };
    co_await store::deleteLocalData(deps_.bridge, &deps_.localStorage, std::move(id),
                                    std::move(sink));
    co_return;
  }
  store::RemovalContext context{deps_.bridge,
                                deps_.clock,
                                deps_.browserDatabases,
                                &deps_.localStorage,
                                deps_.removeCaptureDrafts,
                                nullptr};
  co_await store::removeWorkspaceStorage(std::move(context), std::move(id));
}

Task<void> WorkspaceController::shutdown() {
  std::unique_ptr<OpenWorkspace> closing = std::move(current_);
  // The workspace is closed before its lease is released.
  if (closing) co_await closing->close();
  currentLease_.release();
}

}  // namespace bw::workspaces
