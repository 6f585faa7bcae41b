// SyncEngine: runs one open workspace. It loads the stored rows into the PlannerRoot the screens
// read, takes the user's edits (memory first, then the store, with the write journal around the
// store call), keeps the undo log and, for a synced workspace, the queue counters and the drain.
//
// Modes, fixed at creation:
//   synced         a transport keeps the store in step with the server (the promotion seam
//                  below); writes queue mutations
//   local, unbound no transport; writes queue nothing; removals cascade locally
//   local, bound   no transport; writes queue mutations that wait for synced mode
// Cross-window coordination is off on the desktop (one window): start() makes the engine leader
// at once. Options::crossTab = true is refused at construction.
//
// Lifecycle: created -> start() (journal replay, hydration, counters, leadership) -> stop().
// dispose() stops and closes the store. Every long procedure captures the epoch (bumped by stop
// and by each sending hold) and abandons its work when it moved on.
//
// Serialisation: every store write runs on the storage chain, every drain pass on the drain
// chain (both SerialQueues); hydration is single-flight. A write changes memory synchronously,
// inside the call, so it is visible before the call returns. Every writer (the edits, undo and
// redo, the template storage and dropLocal) enters one ordered path inside the call: the store
// parts reach the storage chain in call order, whenever their tasks are awaited, starting on a
// later turn of the loop. The returned task ends when the write is stored (or fails, after
// memory was taken back); the store part runs even if the task is never awaited.
//
// Holds: holdSync() stops sending while held (bumps the epoch; the last release requests a
// drain). holdHydration() defers hydration (the last release resumes). freeze(reason) refuses
// writes (WorkspaceFrozen) and waits until no write is in flight and both chains are idle;
// thaw() lifts it. setReadOnly(true) refuses writes (WorkspaceDetached).
//
// Diagnostics: logSync(text) writes "[sync] " text to the console sink and keeps {at, text} in
// state().recentErrors (the last 20). Boot-log events (engine.journal, engine.hydrate, ...) go
// to Options::bootLog.
//
// Thread rules: the core loop only; the store, root, clock, journal and loop outlive the
// engine, and the engine outlives every task it returned. Call stop() (and await it) before
// destroying a started engine.
#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/planner/model/planner_root.h"
#include "core/platform/bus.h"
#include "core/platform/clock.h"
#include "core/platform/core_loop.h"
#include "core/platform/epoch.h"
#include "core/platform/serial_queue.h"
#include "core/store/document_store.h"
#include "core/sync/local_writes/local_writes.h"
#include "core/sync/local_writes/undo_log.h"
#include "core/sync/local_writes/write_journal.h"
#include "core/sync/queue/mutation_queue.h"

namespace bw::sync {

enum class EngineMode { kSynced, kLocal };

inline constexpr std::size_t kRecentLimit = 20;

struct RecentEnvelope {
  std::string at;
  std::int64_t cursor = 0;
  std::size_t events = 0;
};

struct RecentMessage {
  std::string at;
  std::string message;
};

// What the screens observe of an engine.
struct SyncState {
  std::string status = "connecting";  // "connecting", "live", "offline" or "local"
  bool isLeader = false;
  std::string role = "unknown";  // "unknown", "leader" or "follower"
  bool leaderFresh = true;
  std::optional<std::string> leaderError;
  bool frozen = false;
  bool readOnly = false;
  bool hydrated = false;
  std::int64_t pending = 0;
  std::int64_t failed = 0;
  std::int64_t discarded = 0;
  std::optional<std::string> lastEnvelopeAt;
  std::optional<std::string> lastDrainAt;
  std::deque<RecentEnvelope> recentEnvelopes;  // oldest first, at most 20
  std::deque<RecentMessage> recentErrors;      // oldest first, at most 20

  boost::json::object toJson() const;
};

class SyncEngine;

// Promotion of a synced-mode leader: opens the connection, fetches a snapshot when needed, waits
// for the first answer and runs the repair passes. Supplied by the channel transport; until
// then a synced engine's promotion fails and is retried (1 s doubling to 60 s).
using Promotion = std::function<Task<void>(SyncEngine& engine)>;

class SyncEngine {
 public:
  // What a coherent source answers: every synced table's rows as of `counter`, and `adopt`,
  // run in the same step as the rows replace memory.
  struct CoherentRows {
    std::int64_t counter = 0;
    std::vector<std::pair<std::string, boost::json::value>> rows;  // as DocumentStore::loadAll
    std::function<void()> adopt;
  };

  struct Options {
    platform::CoreLoop* loop = nullptr;       // required
    store::DocumentStore* storage = nullptr;  // required
    planner::PlannerRoot* root = nullptr;     // required
    platform::Clock* clock = nullptr;         // required
    EngineMode mode = EngineMode::kSynced;
    bool bound = true;  // local mode only
    std::optional<std::string> workspaceId;
    bool crossTab = false;
    platform::Bus* bus = nullptr;  // "ops" messages go to the workspace bus
    WriteJournal* journal = nullptr;
    bool journalLocalCommands = false;
    bool retainFailedJournalWrites = false;  // journal-backed workspaces
    bool journalRequired = false;            // journal-backed workspaces
    ActionTraits actions;
    MutationQueue::Options queue;                     // `bound` is set from the mode
    Promotion promote;                                // synced mode
    MutationTransport* transport = nullptr;           // synced mode; nullptr: not connected
    std::function<void(const std::string&)> console;  // default: standard error
    std::function<void(const std::string&, const boost::json::object&)> bootLog;
    std::function<void(const SyncState&)> onState;
    // Coherent hydration (journal-backed workspaces): hydration passes read this source instead
    // of the store, and a write's or a resume's change counter is not taken as seen (only a
    // hydration sets it).
    std::function<Task<CoherentRows>()> coherentHydration;
  };

  explicit SyncEngine(Options options);
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  // --- Lifecycle ---
  Task<void> start();
  Task<void> stop();
  Task<void> dispose();
  Task<void> resume();
  void suspend();
  Task<void> whenLeaderSynced();
  Task<void> whenLeaderReadyForLocalWork();

  const SyncState& state() const { return state_; }
  EngineMode mode() const { return options_.mode; }
  bool bound() const { return bound_; }
  bool stopped() const { return stopped_; }
  std::int64_t seenChanges() const { return seenChanges_; }
  std::int64_t currentCursor() const { return cursor_; }
  const platform::Epoch& epoch() const { return epoch_; }
  store::DocumentStore& reader() { return store_; }
  MutationQueue& queue() { return queue_; }
  // The bus channel of this workspace ("zov:vault:" + encoded id + ":bus", or the default).
  const std::string& busChannel() const { return busChannel_; }
  const std::string& leaderLockName() const { return lockName_; }
  const std::string& leaseKey() const { return leaseKey_; }

  // --- Holds ---
  // Each returns its release function; calling it more than once releases once.
  std::function<void()> holdSync();
  std::function<void()> holdHydration();
  Task<void> freeze(std::string reason);
  void thaw();
  void setReadOnly(bool readOnly);
  const std::optional<std::string>& frozenReason() const { return frozenReason_; }
  bool canSend() const;

  // --- Hydration ---
  // Loads every synced table into memory until `wanted` (a store change counter) is seen.
  Task<void> hydrate(std::int64_t wanted = 0);
  bool hydrationDirty() const { return hydrationDirty_; }

  // --- Draining ---
  void requestDrain();
  Task<void> flush();
  Task<void> forceDrain();
  Task<void> refreshCounters();

  // --- Writes (each refuses first when frozen or read-only) ---
  Task<void> mutate(MutateRequest request);
  Task<void> mutateJoin(JoinRequest request);
  // A failed write takes memory back to exactly what it held before the call (rows and join
  // rows with all their fields). remove() of a row memory does not hold still deletes it in the
  // store (with the dependents memory holds), as a step that cannot be undone.
  Task<void> remove(std::string table, std::string id, std::string action,
                    RemoveOptions options = {});
  Task<void> queueUnapplied(std::string action, std::string id, boost::json::object input);
  Task<bool> dropLocal(std::string id);
  Task<void> asOneUndoStep(std::function<Task<void>()> work);

  // The store as the review-template and review-entry commands write to it: its five write
  // operations, each entering the ordered write path inside the call (like an edit) as a write
  // in flight and, when the engine has a journal, journaled around the call (an entry with the
  // changes, the mutation, and the base fingerprints of the rows as memory holds them at the
  // call; cleared after, kept by the same rules as an edit's entry when the call fails). Memory
  // and undo are the caller's.
  class TemplateStorage {
   public:
    explicit TemplateStorage(SyncEngine& engine) : engine_(engine) {}
    Task<std::int64_t> applyLocal(std::string table, std::vector<store::RowChange> changes);
    Task<std::int64_t> applyLocalMany(store::RowChangeSet changes);
    Task<std::int64_t> applyLocalAndEnqueue(std::string table,
                                            std::vector<store::RowChange> changes,
                                            store::Mutation m);
    Task<std::int64_t> applyLocalManyAndEnqueue(store::RowChangeSet changes, store::Mutation m);
    Task<void> enqueue(store::Mutation m);

   private:
    SyncEngine& engine_;
  };
  TemplateStorage& storageForTemplateCommands() { return templateStorage_; }

  Task<void> undo();
  Task<void> redo();
  bool canUndo() const { return undo_.canUndo(); }
  bool canRedo() const { return undo_.canRedo(); }
  std::optional<std::uint64_t> lastStepId() const { return undo_.lastStepId(); }
  const UndoLog& undoLog() const { return undo_; }
  std::size_t writesInFlight() const { return inFlight_; }

  // --- Diagnostics ---
  void logSync(const std::string& text);
  void warn(const std::string& line);

  struct Completion;  // internal

 private:
  enum class WriteKind { kTable, kSet, kEnqueueOnly };
  struct WriteJob;
  void setState(const std::function<void(SyncState&)>& change);
  void emitBoot(const std::string& event, boost::json::object detail = {});
  std::string nowIso() const;
  void checkWritable(const std::string& action) const;
  Task<void> becomeLeader();
  Task<void> promotionLoop(platform::Epoch::Guard guard);
  Task<bool> hydrationPass();
  Task<void> waitForIdleWrites();
  Task<void> waitChainsIdle();
  void writeStarted();
  void writeEnded();
  void recordUndo(std::optional<InverseOp> op);
  void recordUndoOps(std::vector<InverseOp> ops);
  void noteFrame(bool opened);
  void applyToMemory(const std::string& table, const store::RowChange& change);
  void applySetToMemory(const store::RowChangeSet& set);
  void postOps(const store::RowChangeSet& set, std::optional<std::int64_t> counter);
  // Counts the job in flight and puts it on the ordered write path (job->done ends with it);
  // launch() also answers a task that ends with it.
  void enqueueJob(std::shared_ptr<WriteJob> job);
  Task<void> launch(std::shared_ptr<WriteJob> job);
  Task<void> runJob(std::shared_ptr<WriteJob> job);
  // The ordered write path: every writer's store step enters it inside the call; the steps
  // reach the storage chain in the order they entered (run() must enter the chain before its
  // first other suspension).
  struct OrderedStep {
    std::function<Task<void>()> run;                  // reports its own outcome
    std::function<void(std::exception_ptr)> abandon;  // the engine went away first
  };
  void enterOrdered(OrderedStep step);
  static Task<void> runOrdered(OrderedStep step);
  Task<std::int64_t> journaled(WriteJob& job);
  // journaled() as one step of the storage chain.
  Task<std::int64_t> journaledOnChain(std::shared_ptr<WriteJob> job);
  // The store call of a write job (with its queued mutation when it has one).
  Task<std::int64_t> storeWrite(WriteJob& job);
  // A write of the template storage: its journal entry, then the ordered path.
  Task<std::int64_t> templateWrite(std::shared_ptr<WriteJob> job);
  static Task<std::int64_t> counterOf(std::shared_ptr<WriteJob> job);
  static std::shared_ptr<WriteJob> templateJob(WriteKind kind, store::RowChangeSet set,
                                               std::optional<store::Mutation> m);
  Task<void> replayStep(InverseOp op);
  Task<void> replay(UndoLog::Stack from, UndoLog::Stack recordsTo);
  void scheduleCounterRefresh();
  // Publishes the queue's cached counts in the state.
  void adoptQueueCounters();
  // After a stored write that queued a mutation: the counts published, a drain requested.
  void queueMoved(const WriteJob& job);
  // Starts work that stop() and flush() wait for.
  void spawnBackground(Task<void> task);
  Task<void> waitBackground();

  Options options_;
  store::DocumentStore& store_;
  planner::PlannerRoot& root_;
  platform::Clock& clock_;
  MutationQueue queue_;
  bool bound_;
  SyncState state_;
  platform::Epoch epoch_;
  platform::SerialQueue storageChain_;
  platform::SerialQueue drainChain_;
  platform::LockManager hydrationGate_;
  std::string busChannel_;
  std::string lockName_;
  std::string leaseKey_;

  bool started_ = false;
  bool stopped_ = false;
  bool holdsLock_ = false;
  bool visible_ = true;
  std::int64_t cursor_ = 0;
  std::int64_t seenChanges_ = 0;
  std::int64_t requestedChanges_ = 0;
  bool hydrating_ = false;
  bool hydrationDirty_ = false;
  int hydrationHolds_ = 0;
  int sendingHolds_ = 0;
  std::size_t inFlight_ = 0;
  std::optional<std::string> frozenReason_;
  bool counterRefreshQueued_ = false;
  std::chrono::milliseconds retryDelay_{1000};
  UndoLog undo_;
  std::shared_ptr<Completion> idle_;  // resolved when no write is in flight
  std::size_t background_ = 0;
  std::shared_ptr<Completion> backgroundIdle_;  // resolved when no background task runs
  std::shared_ptr<Completion> leaderSynced_;
  std::shared_ptr<Completion> readyForLocal_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  TemplateStorage templateStorage_{*this};
};

}  // namespace bw::sync
