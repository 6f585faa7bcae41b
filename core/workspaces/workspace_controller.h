// WorkspaceController: the workspaces of a device without an account. Decides at start-up what
// to open, and creates, renames, switches and removes workspaces while the program runs.
//
// Start-up (start()):
//   1. every record whose removal was requested and never finished is removed first; a record
//      with its own identity that still cannot be removed blocks with "vault-removal-held";
//   2. the database of a build from before the catalog is adopted (CatalogStore::adopt);
//   3. decision: an unreadable catalog blocks with "catalog-unreadable", a newer one with
//      "storage-too-new"; an attach in flight or an identity whose download is unfinished needs
//      the account ("unavailable"); nothing active (or the active record being deleted) shows
//      the entry screen; otherwise the active workspace is opened and marked ready. A failure to
//      open shows the entry screen with the error (or kOpenFailedMessage), except a store
//      written by a newer build, which blocks with "storage-too-new".
//
// Switching (switchTo) and removing are serialised in this window by one chain and across
// windows by the lock kDeviceSelectionLock. A switch, in order: runs the switch guards and
// flushers (SwitchGuards::check), refuses unusable targets, freezes the open workspace (at most
// kFreezeDeadline), refuses while this window's write journal still holds entries for it, saves
// its view state, opens the target under its shared open lease, checks that the active pointer
// did not move meanwhile, selects the target and marks it ready in one catalog write (refused if
// the record changed while opening), restores the target's view state and closes the previous
// workspace (a failure there only warns). Any failure thaws the previous workspace and leaves
// the user where they were: same open workspace, same active record.
//
// Removing: refused while another holder has the workspace's open lease (nothing is changed
// then); the open workspace is left first (guards, freeze, close); the deletion is recorded, the
// local storage removed (store::removeWorkspaceStorage with its deadline for a workspace with
// identity, store::deleteLocalData for a legacy record) and only then is the record dropped. A
// failed removal keeps the record with its deletion mark (finished at the next start) and
// raises the removal's failure, whose text says what was kept.
//
// Events (Events::post): kCatalogChangedEvent {active} after every change the user sees;
// kSwitchingEvent {switching} around each switch; kNavigationErrorEvent with the message when
// followLink() fails.
//
// Thread rules: the core loop only. Everything in Deps outlives the controller; call
// shutdown() (and await it) before destroying a controller with an open workspace.
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/bus.h"
#include "core/platform/clock.h"
#include "core/platform/host_bridge.h"
#include "core/platform/lock_manager.h"
#include "core/platform/serial_queue.h"
#include "core/platform/storage.h"
#include "core/store/legacy_store.h"
#include "core/workspaces/catalog.h"
#include "core/workspaces/catalog_store.h"
#include "core/workspaces/switch_guards.h"
#include "core/workspaces/workspace_opener.h"

namespace bw::workspaces {

inline constexpr const char* kCatalogChangedEvent = "zov:vault-catalog-changed";
inline constexpr const char* kSwitchingEvent = "zov:vault-switching";
inline constexpr const char* kNavigationErrorEvent = "zov:vault-navigation-error";

inline constexpr std::chrono::milliseconds kFreezeDeadline{8000};

inline constexpr const char* kOpenFailedMessage =
    "The workspace could not be opened. Your local data is kept.";
inline constexpr const char* kNavigationFailedMessage =
    "The selected workspace could not be opened. Your current workspace is still available.";
inline constexpr const char* kStillOpeningMessage =
    "The workspace is still opening. Please try again in a moment.";
inline constexpr const char* kUnavailableForSwitchMessage =
    "This workspace is unavailable for switching.";
inline constexpr const char* kDownloadFirstMessage =
    "Download and verify this workspace before opening it.";
inline constexpr const char* kStillSavingMessage =
    "The current workspace is still saving. Its data and selection have been kept; please try "
    "again.";
inline constexpr const char* kUnsavedEditsMessage =
    "Some edits have not reached this workspace’s storage. Their recovery journal has been "
    "kept. Please finish saving before switching.";
inline constexpr const char* kActiveMovedMessage =
    "The active workspace changed while the target was opening.";
inline constexpr const char* kSelectionChangedMessage =
    "The workspace selection changed while opening. Please try again.";
inline constexpr const char* kRefreshMovedMessage =
    "The active workspace changed. Open it again to finish connecting.";
inline constexpr const char* kPreviousNotClosedMessage =
    "The new workspace is open; the previous workspace could not fully close.";
inline constexpr const char* kOpenLeaseMessage = "The workspace could not acquire its open lease.";
inline constexpr const char* kLeaseHeldForRemovalMessage =
    "Close the other windows using this workspace before removing its local copy. All data has "
    "been kept.";
inline constexpr const char* kRenameRuleMessage =
    "Workspace names must contain 1 to 200 characters.";
inline constexpr const char* kWorkspaceUnavailableMessage = "This workspace is unavailable.";
inline constexpr const char* kRemoteRenameMessage =
    "Sign in to this workspace’s owner account to rename it across browsers.";

// The blocked states a device without an account can reach, with their screen texts.
struct BlockedScreen {
  std::string reason;
  std::string title;
  std::string text;
};
// The title and text of a blocked reason ("catalog-unreadable", "storage-too-new",
// "vault-removal-held", "vault-recovery", "unavailable"); empty texts for an unknown reason.
BlockedScreen blockedScreen(const std::string& reason);

struct StartupOutcome {
  enum class Kind { kOpened, kEntryScreen, kBlocked };
  Kind kind = Kind::kEntryScreen;
  std::string databaseId;            // kOpened
  std::optional<std::string> error;  // kEntryScreen after a failed open; kBlocked: the cause
  std::string blockedReason;         // kBlocked
};

class WorkspaceController {
 public:
  struct Deps {
    platform::Storage& localStorage;
    platform::Storage* sessionStorage = nullptr;  // where this window's journal session id is
    platform::LockManager& locks;
    platform::Events& events;
    platform::Clock& clock;
    CatalogClock& catalogClock;
    platform::HostBridge& bridge;
    store::LegacyBrowserStores& browserDatabases;
    WorkspaceOpener& opener;
    SwitchGuards& guards;
    // Removes a workspace's capture drafts; none kept when not given.
    std::function<Task<void>(std::string)> removeCaptureDrafts = nullptr;
    // The view state of the workspace being left (stored under its key), and the stored state
    // of the workspace being opened (nothing when none is usable).
    std::function<boost::json::object()> captureViewState = nullptr;
    std::function<void(const std::optional<boost::json::object>&)> restoreViewState = nullptr;
    std::function<void(const std::string&)> warn = nullptr;  // default: standard error
  };

  explicit WorkspaceController(Deps deps);
  ~WorkspaceController();
  WorkspaceController(const WorkspaceController&) = delete;
  WorkspaceController& operator=(const WorkspaceController&) = delete;

  Task<StartupOutcome> start();

  // Creates a local workspace named `name` (a random UUID database id) and switches to it;
  // answers its id. If the switch fails, the new record stays (pending) and the previous active
  // pointer is kept.
  Task<std::string> createWorkspace(std::string name);
  Task<void> renameWorkspace(std::string databaseId, std::string name);
  // `refresh`: reopen the open workspace even though it already is the target.
  Task<void> switchTo(std::string databaseId, bool refresh = false);
  // switchTo; a failure is posted as kNavigationErrorEvent instead of raised.
  Task<void> followLink(std::string databaseId);
  Task<void> removeWorkspace(std::string databaseId);
  // Closes the open workspace (no guards); for program exit.
  Task<void> shutdown();

  CatalogStore& catalog() { return catalog_; }
  OpenWorkspace* current() { return current_.get(); }
  bool switching() const { return switching_; }

 private:
  Task<void> switchSteps(std::string databaseId, bool refresh);
  Task<void> removeSteps(std::string databaseId);
  Task<void> removeStorage(const WorkspaceRecord& record);
  Task<std::optional<StartupOutcome>> finishPendingDeletions();
  Task<StartupOutcome> openAtStart(WorkspaceRecord record);
  Task<void> freezeCurrent();
  Task<void> closeCurrent(bool warnOnly);
  void checkJournalEmpty(const std::string& databaseId) const;
  void saveViewState(const std::string& databaseId);
  void setSwitching(bool value);
  void announce();
  void warn(const std::string& line) const;

  Deps deps_;
  CatalogStore catalog_;
  platform::SerialQueue chain_;
  std::unique_ptr<OpenWorkspace> current_;
  platform::LockHandle currentLease_;
  bool started_ = false;
  bool switching_ = false;
};

}  // namespace bw::workspaces
