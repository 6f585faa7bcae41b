// DocumentStore: one workspace's SQLite database as the sync engine sees it: the rows of every
// synced table (`docs`), the durable write queue (`mutations`), the bookkeeping key/value table
// (`meta`) and the journal write guard (`vault_write_guard`). Every statement goes through the
// host's database commands; the store caches no rows. Its only state is the database handle, the
// workspace id, the `tablesChanged` flag and the unknown table names already warned about.
//
// Layout (schema.h has the script): `docs(key, table_name, id, doc, confirmed)` keyed by the
// document key (document_key.h), `doc` the row as JSON text with the server's field names,
// `confirmed` 1 once the server sent the row. PRAGMA user_version is the layout version (1).
//
// Bookkeeping keys in `meta` (all values are text; numbers in decimal):
//   cursor                 position of the last applied server change; absent means 0
//   change_counter         +1 with every transaction that changes documents
//   min_reader_version     lowest reader version that may open the store; only grows
//   schema_version         layout version, 1
//   synced_tables          comma-joined sorted table names the last build knew
//   migration_in_progress  "1" exactly while migration scripts run
//   legacy_idb_adopted     "1" once the earlier browser store was imported
//   vault_client_v2        workspace journal state; its presence arms the guard triggers
//   vault_transfer:<name>  staging of paged transfers
//
// Invariants:
// - Every change of several statements is ONE transaction command, never separate runs, and
//   every document write ends with the change-counter increment, so another window sees all of
//   a change or none and can tell from one number that the database moved.
// - In a workspace with a journal state, writes to `docs` and `mutations` succeed only inside a
//   guarded transaction (guardedTransaction), whose compares are a compare-and-swap on meta
//   values: a compare that no longer holds rolls everything back as VaultStateConflict.
// - A crash while migration scripts run leaves `migration_in_progress`; the next opening puts
//   the pre-migration backup back before anything else touches the database.
// - A read-only store (openReadOnly) never writes: no schema, no migration, no bookkeeping;
//   every write fails with "Recovery storage is read only.".
//
// Failures propagate as the host's bw::Error unchanged, except StorageTooNewError at opening
// and VaultStateConflict for a failed guard compare.
//
// Thread rules: the core loop only. The store must outlive every call in flight, and the
// bridge the store. Reads made to build a write (pending queue, local-only rows) are not locked:
// the engine serialises its store writes on one queue.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/platform/error.h"
#include "core/platform/host_bridge.h"
#include "core/store/store_database.h"
#include "core/store/store_types.h"

namespace bw::store {

// This build reads stores whose min_reader_version is at most this.
inline constexpr std::int64_t kReaderVersion = 9;
// Layout version this build writes (PRAGMA user_version and meta schema_version).
inline constexpr std::int64_t kSchemaVersion = 1;

inline constexpr const char* kVaultConflictText =
    "workspace journal changed; retry from its current state";
inline constexpr const char* kGuardTriggerText = "vault journal writer required";

// The store was written by a newer build: "this store needs reader version N, this build reads
// 9". Nothing was written.
class StorageTooNewError : public Error {
 public:
  explicit StorageTooNewError(double minReaderVersion);
  double minReaderVersion() const { return minReaderVersion_; }

 private:
  double minReaderVersion_;
};

// A guard compare failed: the meta value changed since the writer read it. The transaction left
// nothing behind; the writer re-reads and retries.
class VaultStateConflict : public Error {
 public:
  VaultStateConflict();
};

// "Compare meta `key` with the raw value the writer last read" (nullopt: the key was absent).
struct GuardCompare {
  std::string key;
  std::optional<std::string> expected;
};

// What importLegacy writes: rows by table, the confirmed keys, the cursor and the queue entries
// (pending, then failed, then discarded).
struct LegacySnapshot {
  std::vector<std::pair<std::string, std::vector<boost::json::value>>> rowsByTable;
  std::set<std::string> confirmedKeys;
  std::int64_t cursor = 0;
  std::vector<Mutation> queue;
};

struct SchemaVersions {
  std::int64_t schemaVersion = 1;
  std::int64_t minReaderVersion = 1;
  bool operator==(const SchemaVersions&) const = default;
};

struct FoundRow {
  std::string table;
  boost::json::value doc;
};

struct RowsPage {
  std::vector<boost::json::value> rows;
  std::optional<std::string> next;  // key to continue after; nothing at the end
};

// Receives the store's warnings ("[sync] ..." lines). Default: standard error.
using WarningSink = std::function<void(const std::string&)>;

class DocumentStore {
 public:
  struct Options {
    WarningSink warn;
  };

  // Ordinary opening: reader-version check, interrupted-migration restore, schema script,
  // migration to this build's version, version seeding, synced-table note.
  static Task<std::unique_ptr<DocumentStore>> open(platform::HostBridge& bridge,
                                                   std::string workspaceId, Options options = {});
  // Read-only opening for recovery and read-only viewing; fails at once for a missing database.
  static Task<std::unique_ptr<DocumentStore>> openReadOnly(platform::HostBridge& bridge,
                                                           std::string workspaceId,
                                                           Options options = {});
  // Deletes the workspace database (desktop_sqlite_delete).
  static Task<void> deleteFor(platform::HostBridge& bridge, std::string workspaceId);

  // A store over any database; open/openReadOnly are the usual ways in.
  DocumentStore(std::unique_ptr<StoreDatabase> database, std::string workspaceId,
                Options options = {});
  DocumentStore(const DocumentStore&) = delete;
  DocumentStore& operator=(const DocumentStore&) = delete;

  const std::string& workspaceId() const { return workspaceId_; }
  bool readOnly() const { return database_->readOnly(); }
  StoreDatabase& database() { return *database_; }

  // --- Opening steps and bookkeeping ---

  // If `migration_in_progress` is present: restore the backup, then delete the marker.
  Task<void> restoreInterrupted();
  // Brings PRAGMA user_version to `target`, running steps[v] .. steps[target-1] that exist
  // under a backup and the `migration_in_progress` marker.
  Task<void> migrate(std::int64_t target = kSchemaVersion,
                     std::vector<std::optional<std::string>> steps = {std::nullopt});
  // Seeds min_reader_version and schema_version ("1") when min_reader_version is absent.
  Task<void> adoptVersions();
  // Records this build's table list; sets schemaDirty() when a different list was stored and
  // the cursor is above 0.
  Task<void> noteSyncedTables();

  Task<bool> tableExists(std::string name);
  Task<std::int64_t> getCursor();         // 0 when absent or without `meta`
  Task<std::int64_t> changeCounter();     // 0 when absent or without `meta`
  Task<SchemaVersions> schemaVersions();  // each 1 when absent or without `meta`
  bool schemaDirty() const { return tablesChanged_; }
  Task<bool> hasAnyRow();
  Task<bool> legacyIdbAdopted();
  // Backup, then one transaction: rows, queue entries, cursor, legacy_idb_adopted, counter.
  Task<void> importLegacy(LegacySnapshot snapshot);
  Task<std::optional<std::string>> readVaultState();
  Task<std::optional<std::string>> readVaultTransfer(std::string name);
  // Upserts `vault_transfer:<name>`, or deletes it for nothing.
  Task<void> writeVaultTransfer(std::string name, std::optional<std::string> value);
  // Nothing to release: the database service owns connections.
  Task<void> close() { co_return; }

  // One transaction: a guard row per compare, then `statements`, then the guard table emptied.
  // Throws VaultStateConflict when a compare fails; any other failure unchanged.
  Task<void> guardedTransaction(std::vector<GuardCompare> compares,
                                std::vector<Statement> statements);

  // --- Documents ---

  // Applies a server batch with its cursor (unknown tables skipped and warned about once,
  // pending local edits rebased over incoming rows, local ghosts replaced by server rows).
  // Answers the changes actually applied. A payload that is not JSON fails the whole batch
  // before anything is sent.
  Task<RowChangeSet> applyEnvelope(std::vector<ServerEvent> events, std::int64_t cursor);
  // Local edits (confirmed flag 0, never lowering a stored 1); answer the counter after.
  Task<std::int64_t> applyLocal(std::string table, std::vector<RowChange> changes);
  Task<std::int64_t> applyLocalMany(RowChangeSet changes);
  // Deletes confirmed rows missing from a full snapshot, keeps local-only ones (answered) and
  // forgets the cursor.
  Task<std::vector<std::string>> reconcile(std::unordered_set<std::string> snapshotKeys);
  Task<std::vector<std::string>> unconfirmedKeys();
  Task<std::set<std::string>> confirmed(std::vector<std::string> keys);
  Task<std::optional<FoundRow>> findRow(std::string id);
  // Every document of `table`; empty without a `docs` table.
  Task<std::vector<boost::json::value>> loadRows(std::string table);
  // Every document of every table as (table, row) pairs in one scan, for hydration.
  Task<std::vector<std::pair<std::string, boost::json::value>>> loadAll();
  // A page of `table` for the recovery export; see the limits in the implementation.
  Task<RowsPage> readVaultRowsPage(std::string table, std::optional<std::string> afterKey = {},
                                   double limit = 128);
  // Queue entries with status "pending", in `seq` order.
  Task<std::vector<Mutation>> pendingMutations();

 private:
  Task<bool> hasMeta();
  Task<std::optional<std::string>> metaValue(std::string key);
  void warn(const std::string& line) const;

  std::unique_ptr<StoreDatabase> database_;
  std::string workspaceId_;
  Options options_;
  bool tablesChanged_ = false;
  std::set<std::string, std::less<>> warnedTables_;
};

// --- Module-level operations of the workspace and account layers ---

// The statements that store `changes` of `table` as rows known only locally (confirmed flag 0,
// never lowering a stored 1), without the change-counter increment: the rows applyLocal writes.
// For callers that must put them into a transaction of their own (the mutation queue).
std::vector<Statement> localChangeStatements(std::string_view table,
                                             const std::vector<RowChange>& changes);
// Adds one to the meta change counter.
Statement changeCounterIncrement();

class LegacyBrowserStores;

// Ordinary opening, then legacy adoption.
Task<std::unique_ptr<DocumentStore>> openForUse(platform::HostBridge& bridge,
                                                LegacyBrowserStores& legacy,
                                                std::string workspaceId,
                                                DocumentStore::Options options = {});

// Imports the earlier browser store once (see the contract in the implementation).
Task<void> adoptLegacy(DocumentStore& store, LegacyBrowserStores& legacy);

}  // namespace bw::store
