// The device's workspace catalog: which workspaces this device holds, which one is active, and
// how each record came to be. Stored as JSON in local storage under kCatalogKey; every window
// reads the same document and changes it only through the pure transitions below, applied one
// at a time under the catalog lock (catalog_store.h).
//
// Keeping what is stored: records and identities are backed by the JSON object they were read
// from. A member this build does not model (an account binding, an attach, a replacement backup,
// anything a newer build added) is carried through every transition and written back unchanged;
// a transition only touches the members it is about.
//
// Errors are bw::Error with one of the reasons kCatalogCorrupt, kCatalogUnavailable and
// kCatalogTooNew (detail {"version": n}); the message is the exact failure text.
//
// Transitions are pure: catalog and arguments in, new catalog out. A transition that changes
// nothing answers std::nullopt ("unchanged"), which makes the store skip the write and every
// side effect of it.
//
// All functions are pure and thread-safe except the default CatalogClock, which reads the
// system's random source.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/clock.h"

namespace bw::workspaces {

// --- Storage names ---

inline constexpr const char* kCatalogKey = "zov:workspaces";
inline constexpr const char* kLastUserKey = "zov:lastUser";
inline constexpr const char* kDetachedKey = "zov:detached";
inline constexpr const char* kCondemnedKey = "zov:condemned";
inline constexpr const char* kCatalogLock = "zov:workspaces:lock";
inline constexpr const char* kDeviceSelectionLock = "zov:vault:device-selection";
inline constexpr const char* kViewStatePrefix = "zov:vault:view:";

inline constexpr double kCatalogVersion = 2;
inline constexpr std::size_t kMaxNameLength = 200;  // UTF-16 code units, after trimming

// Error reasons.
inline constexpr const char* kCatalogCorrupt = "CatalogCorrupt";
inline constexpr const char* kCatalogUnavailable = "CatalogUnavailable";
inline constexpr const char* kCatalogTooNew = "CatalogTooNew";

// "zov:vault:" + the URI-component-encoded database id: the stem of every per-workspace lock,
// channel and key.
std::string vaultNamespace(std::string_view databaseId);
std::string openLeaseLock(std::string_view databaseId);        // ":open"
std::string connectionLock(std::string_view databaseId);       // ":connection"
std::string draftCheckpointLock(std::string_view databaseId);  // ":draft-checkpoint"
std::string replacementLock(std::string_view databaseId);      // ":replacement"
std::string viewStateKey(std::string_view databaseId);         // "zov:vault:view:" + encoded id

// --- Values ---

// Source of the time stamps and operation ids that transitions write.
class CatalogClock {
 public:
  virtual ~CatalogClock() = default;
  virtual std::string now() = 0;          // ISO time text (Date#toISOString)
  virtual std::string operationId() = 0;  // a new random UUID
};

// Wall time from a platform Clock, operation ids from randomUuidV4.
class SystemCatalogClock final : public CatalogClock {
 public:
  explicit SystemCatalogClock(platform::Clock& clock) : clock_(clock) {}
  std::string now() override;
  std::string operationId() override;

 private:
  platform::Clock& clock_;
};

struct RemoteIdentity {
  std::string id;
  std::string incarnation;
  bool operator==(const RemoteIdentity&) const = default;
};

struct ConnectionTransition {
  std::string operationId;
  std::string kind;  // "publish", "disconnect", "reconnect" or "download"
  std::string stage;
  bool operator==(const ConnectionTransition&) const = default;
};

// A workspace's own identity (the record's `vault` member). Every modelled field is validated
// when read, so the typed fields hold the stored values exactly; members this build does not
// know stay in `stored` and are written back as they were. A nullable field that is absent
// reads as null.
struct VaultIdentity {
  std::string id;    // not empty
  std::string name;  // 1..200 characters after trimming
  std::optional<std::string> alias;
  std::optional<std::string> ownerAccountId;
  std::optional<std::string> memberAccountId;
  std::optional<RemoteIdentity> remote;
  std::string syncIntent = "off";  // "off" or "on"
  std::string generation;
  std::optional<ConnectionTransition> transition;
  boost::json::object stored;  // the object it was read from ({} for a new identity)

  // Nothing when the value breaks a field rule or the invariant (remote null => intent "off";
  // remote present => owner and member present).
  static std::optional<VaultIdentity> fromJson(const boost::json::value& value);
  // `stored` with the modelled fields written over it (their positions kept).
  boost::json::object toJson() const;
};

struct Deletion {
  std::string operationId;
  std::string requestedAt;
};

// One catalog record, backed by its stored JSON object. Reading it never loses a member.
// Validated when read (WorkspaceCatalog::parse): id, boundAccountId, vault, localAlias,
// localNavigation and initialization.state; every other getter reads leniently (a member of
// the wrong type reads as its default and is still written back as stored).
class WorkspaceRecord {
 public:
  // A new record: {id, boundAccountId, createdAt = now, initialization {state, origin,
  // operationId}, deletion null}.
  static WorkspaceRecord create(std::string id, std::optional<std::string> boundAccountId,
                                std::string_view origin, std::string_view state,
                                CatalogClock& clock);
  // Validates the stored value under its catalog key; throws CatalogCorrupt "the workspace
  // catalog's record for <key> is not a workspace".
  static WorkspaceRecord fromJson(std::string_view key, const boost::json::value& value);

  const std::string& id() const { return id_; }
  const std::optional<std::string>& boundAccountId() const { return boundAccountId_; }
  bool bound() const { return boundAccountId_.has_value(); }
  std::string createdAt() const;
  std::string state() const;   // "pending" or "ready"
  std::string origin() const;  // "" when unreadable
  bool ready() const { return state() == "ready"; }
  // A removal was requested and is not finished (`deletion` present and not null).
  bool beingDeleted() const;
  std::optional<Deletion> deletion() const;  // lenient view of `deletion`
  const std::optional<VaultIdentity>& vault() const { return vault_; }
  bool hasIdentity() const { return vault_.has_value(); }
  std::optional<std::string> localAlias() const;
  bool localNavigation() const;
  bool hasAttach() const;  // `attach` present and not null
  std::optional<std::string> forkedFromWorkspaceId() const;
  std::optional<std::string> replacementFor() const;

  void setBoundAccountId(std::optional<std::string> account);
  void setState(std::string_view state);
  void setDeletion(const Deletion& deletion);
  void setVault(VaultIdentity vault);
  void setLocalAlias(std::optional<std::string> alias);
  void setLocalNavigation(bool value);

  const boost::json::object& json() const { return json_; }
  bool operator==(const WorkspaceRecord& other) const { return json_ == other.json_; }

 private:
  WorkspaceRecord() = default;
  boost::json::object json_;
  std::string id_;
  std::optional<std::string> boundAccountId_;
  std::optional<VaultIdentity> vault_;
};

// The whole catalog document. `records` keeps the stored order; `other` keeps every top-level
// member besides version, active and workspaces (entry resolutions, drafts, replacement
// backups, members of newer builds) exactly as stored.
struct WorkspaceCatalog {
  double version = kCatalogVersion;
  std::optional<std::string> active;
  std::vector<WorkspaceRecord> records;
  boost::json::object other;

  // Nothing gives the empty catalog. Otherwise the first broken rule, in this order, throws
  // CatalogCorrupt: not JSON; not an object; no finite numeric version; active neither null nor a
  // string; workspaces not an object; each record in stored order (WorkspaceRecord::fromJson).
  // A version above 2 is read (writable() tells whether it may be written).
  static WorkspaceCatalog parse(const std::optional<std::string>& text);

  bool writable() const { return version <= kCatalogVersion; }
  const WorkspaceRecord* find(std::string_view id) const;
  WorkspaceRecord* find(std::string_view id);
  // Replaces the record with the same id in place, or appends it.
  void put(WorkspaceRecord record);
  bool erase(std::string_view id);

  boost::json::object toJson() const;
  std::string toText() const;  // JSON.stringify of toJson()
  bool operator==(const WorkspaceCatalog& other) const;
};

// --- Errors ---

[[noreturn]] void throwCorrupt(const std::string& message);
[[noreturn]] void throwTooNew(double version);

// --- Names ---

// Trims (JavaScript's String#trim) and checks 1..`max` UTF-16 code units; nothing otherwise.
std::optional<std::string> checkedName(std::string_view text, std::size_t max = kMaxNameLength);
// checkedName, or CatalogCorrupt "workspace names must contain 1 to 200 characters".
std::string requireName(std::string_view text);

// The alias, else the name, of a record with identity; the local alias, else "Existing
// workspace", of a legacy record.
std::string vaultDisplayName(const WorkspaceRecord& record);

// --- Queries ---

struct ActiveWorkspace {
  std::string id;
  bool bound = false;
  WorkspaceRecord record;
};
// Nothing when `active` is null or names no record.
std::optional<ActiveWorkspace> activeWorkspace(const WorkspaceCatalog& catalog);
// The id of the first record (stored order) being deleted.
std::optional<std::string> pendingDeletion(const WorkspaceCatalog& catalog);

struct AttachInFlight {
  std::string workspaceId;
  boost::json::object transition;
  WorkspaceRecord record;
};
// The first record with an attach; throws CatalogCorrupt "the workspace catalog's attach for
// <id> is not a transition" when that attach is malformed.
std::optional<AttachInFlight> attachInFlight(const WorkspaceCatalog& catalog);

// --- Transitions (std::nullopt = unchanged) ---

using Transition = std::optional<WorkspaceCatalog>;

// Adopts the database of a build from before the catalog: a ready record bound to `lastId`,
// made active. Refused unless `accountId` equals `lastId`.
Transition adoptLegacy(const WorkspaceCatalog& catalog, const std::string& lastId,
                       const std::optional<std::string>& accountId, CatalogClock& clock);
// A new pending record, made active.
Transition withPending(const WorkspaceCatalog& catalog, const std::string& id,
                       const std::optional<std::string>& boundAccountId, std::string_view origin,
                       CatalogClock& clock);
// Marks a pending record ready; unchanged when missing or ready.
Transition withReady(const WorkspaceCatalog& catalog, const std::string& id);
// Records that removal was requested; unchanged when missing.
Transition withDeletion(const WorkspaceCatalog& catalog, const std::string& id,
                        CatalogClock& clock);
// Drops the record (and the active pointer when it named it); unchanged when absent and not
// active.
Transition without(const WorkspaceCatalog& catalog, const std::string& id);
// A new pending local workspace with its own identity (random database id = identity id),
// made active; version set to 2. Refused when too new, or when the id exists.
Transition withLocalVault(const WorkspaceCatalog& catalog, const std::string& id,
                          std::string_view name, CatalogClock& clock);
// Makes a record active; a legacy record without picker navigation gets it in the same write.
// Refused when too new, or when the record is missing or being deleted.
Transition withSelectedVault(const WorkspaceCatalog& catalog, const std::string& id);
// Sets the checked alias (or null): `vault.alias`, or `localAlias` of a legacy record.
Transition withVaultAlias(const WorkspaceCatalog& catalog, const std::string& id,
                          const std::optional<std::string>& alias);
// Renames a local identity (no remote): `vault.name` = checked name, alias cleared. Refused
// with "This workspace changed. Try again." (reason "workspace_changed") when the record lost
// its identity, is being deleted or gained a remote since the caller looked.
Transition withVaultName(const WorkspaceCatalog& catalog, const std::string& id,
                         std::string_view name);

}  // namespace bw::workspaces
