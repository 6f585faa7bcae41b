// WriteJournal: the second safety net of local writes. Every write is recorded in local storage
// before it is stored in the workspace database and removed after, so a write interrupted by a
// crash or a closed window is found, and replayed, at the next start.
//
// Storage layout (one LocalStorage item per write):
//   key    "zov.journal." workspaceId "." sessionId "." entryId
//   value  JSON {at: epoch ms when written, order: per-journal counter from 1, entry,
//                attempts: failed replays (present once a replay failed)}
// `entry` is JournalEntry::toJson below. Items are committed to disk (synchronous=FULL) before
// begin() returns, so an entry exists on disk for every write that reached the database.
//
// Session id: 8 random base-36 characters kept in the window's session storage under
// "zov.journal.session" (a reload keeps it, a new window gets a new one). In a multi-window
// context the window also holds the lock "zov.journal.session." id for its life, so another
// window can tell that its entries are still in flight; a taken lock (a duplicated window) makes
// the journal pick a new id.
//
// What survives a crash: an entry whose begin() returned is on disk; commit() removes it after
// the store call succeeded. A crash between the two leaves an entry whose write may or may not
// have reached the database; replay (journal_replay.h) tells the two apart and applies it at
// most once. So commit() removes lazily (removeItemLazily): the end of the process keeps the
// removal, a power cut may bring the entry back, and replay then skips it as already stored.
//
// Failures: begin/commit/noteFailure throw the storage's bw::Error unchanged; nothing changes
// then. Reads never throw (an unreadable item is reported by pending()).
//
// Thread rules: the core loop only. The storages (and the lock manager) must outlive it.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/clock.h"
#include "core/platform/host_bridge.h"
#include "core/platform/lock_manager.h"
#include "core/platform/storage.h"
#include "core/store/store_types.h"

namespace bw::sync {

using platform::Task;

inline constexpr const char* kJournalSessionKey = "zov.journal.session";
inline constexpr std::int64_t kForeignEntryGraceMs = 30000;

// The queued write a journal entry carries, as the write path built it.
struct JournalMutation {
  std::string id;
  std::string action;
  boost::json::value args;  // {id, input, clientMutatedAt, origin}
  std::string clientMutatedAt;
  std::vector<std::string> restoreKeys;

  boost::json::object toJson() const;
  static JournalMutation fromJson(const boost::json::object& value);
  store::Mutation toMutation() const;  // status "pending"; the queue fills the rest
};

// Document key -> fingerprint of the row before the write (nullopt: the row did not exist).
using BaseFingerprints = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct JournalEntry {
  std::string id;  // the write's id (its mutation id, or a fresh UUID)
  std::string clientMutatedAt;
  store::RowChangeSet byTable;
  std::optional<JournalMutation> mutation;
  BaseFingerprints base;
  std::optional<boost::json::value> vaultBase;

  boost::json::object toJson() const;
  // Throws bw::Error("unreadable journal entry") when `value` lacks a text id or its changes
  // cannot be read.
  static JournalEntry fromJson(const boost::json::value& value);
};

boost::json::value changeSetToJson(const store::RowChangeSet& set);
store::RowChangeSet changeSetFromJson(const boost::json::value& value);

// An entry found in storage.
struct StoredJournalEntry {
  std::string key;
  std::int64_t at = 0;
  std::int64_t order = 0;
  std::int64_t attempts = 0;
  JournalEntry entry;
};

class WriteJournal {
 public:
  struct Options {
    std::string workspaceId;
    // The desktop application: one window, so every entry found is this program's own and is
    // replayed. Otherwise entries of other live sessions are left alone.
    bool singleWindow = true;
    // Multi-window only: the session locks. Without it a foreign entry counts as alive while
    // it is younger than kForeignEntryGraceMs.
    platform::LockManager* locks = nullptr;
    // "[sync] ..." warnings.
    std::function<void(const std::string&)> warn;
  };

  struct Handle {
    std::string key;
  };

  // Reads or creates the session id (and takes the session lock when locks are given).
  static Task<std::unique_ptr<WriteJournal>> open(platform::Storage& local,
                                                  platform::Storage& session,
                                                  const platform::Clock& clock, Options options);
  WriteJournal(const WriteJournal&) = delete;
  WriteJournal& operator=(const WriteJournal&) = delete;

  const std::string& sessionId() const { return sessionId_; }
  const std::string& workspaceId() const { return options_.workspaceId; }
  // "zov.journal." workspaceId ".": every entry of the workspace starts with it.
  std::string prefix() const;

  // Writes the entry durably; answers its handle. Throws on a storage failure.
  Handle begin(const JournalEntry& entry);
  // Removes the entry. Throws on a storage failure.
  void commit(const Handle& handle);
  // Counts a failed replay in the stored item; answers the attempt count (1 on the first).
  std::int64_t noteFailure(const Handle& handle);

  // The entries to replay, sorted by clientMutatedAt then order. Unreadable items are kept in
  // storage for recovery, skipped and warned about; entries of other live sessions are skipped
  // unless single-window.
  std::vector<StoredJournalEntry> pending();
  // Every raw item of this workspace, by key, sorted by key (for the recovery export).
  std::vector<std::pair<std::string, std::string>> recoveryManifest() const;

 private:
  WriteJournal(platform::Storage& local, const platform::Clock& clock, Options options,
               std::string sessionId);
  bool foreignSessionAlive(const std::string& sessionId, std::int64_t at) const;

  platform::Storage& local_;
  const platform::Clock& clock_;
  Options options_;
  std::string sessionId_;
  platform::LockHandle sessionLock_;
  std::int64_t nextOrder_ = 1;
};

// 8 random base-36 characters (lowercase letters and digits).
std::string randomBase36(std::size_t length);

}  // namespace bw::sync
