// MutationQueue: the durable, ordered, coalescing queue of a bound workspace's writes, kept in
// the store's `mutations` table, and the drain pass that sends it in order.
//
// A row of `mutations` is a store::Mutation. Statuses: "pending" (waiting, or being sent),
// "failed" (rejected; kept for the user's retry or discard), "discarded" (its row is gone or its
// action retired; kept until forgotten). An accepted write, or one with nothing left to do, is
// deleted. Rules of one write (traits, dedupe key, error classes, retry classes) are in
// mutation_rules.h.
//
// Durability: every operation that changes the queue is ONE database command (several
// statements are one transaction). applyLocalAndEnqueue and applyLocalManyAndEnqueue put the
// document rows (confirmed flag 0), the enqueue statements and the change-counter increment in
// one transaction, so after a crash or a failing statement the database holds both the edit and
// its write, or neither.
//
// Enqueue:
// - Idempotent by id: enqueueing an id that exists changes nothing, whatever the content.
// - The new write goes to the end: seq = largest seq of the whole table + 1, computed inside the
//   transaction.
// - A pending write with the same dedupe key is replaced (deleted); the new write keeps its own
//   arguments, except that the older `input.expectedRevision` is kept when the new input has
//   one (the revision the coalesced edits started from).
//
// Blocking: a rejected write that introduces a row id strands every later pending write that
// refers to that id (transitively); they become failed with `blocked_by` = that id and stay
// failed until retried, by id, by group (retryGroup) or all together.
//
// Draining (drainPass): pending writes in seq order, one at a time, each outcome filed back
// (mutation_rules.h has the table). A transport failure ends the pass at that write and marks
// nothing, so a lost connection never reorders writes. The caller chains passes (at most one
// runs at a time: the engine's drain chain).
//
// Repair passes (repair_passes.cpp), run by a new leader after its first contact with the
// server, in this order, by runRepairPasses:
//   1. pushStrandedRows: every local-only row (unconfirmed key) whose id no queued (pending or
//      failed) write introduces, user_settings excepted, gets its re-creation `heal:<id>` (the
//      queueRepair recipe) placed before the earliest queued write whose args.id is that id, or
//      at the end. Also run with the kept keys after a full snapshot.
//   2. retryHealable: failed writes that refer to an orphaned local row (local-only, introduced
//      by no queued write) go back to pending.
//   3. discardUnsatisfiable: failed "not_found" writes (updateUserSettings excepted): destroying
//      ones are deleted; any other whose referenced ids (its introduced id excepted) name no id
//      a queued write introduces and no local-only row is discarded; one with no such id stays.
//   4. retryDeadLetters.
// Each pass checks RepairHooks::stillCurrent after every await and stops there when the epoch
// moved on (what it already committed stays: each commit is one transaction); the passes after
// it do not run. The caller requests a drain afterwards. Nothing here sends. The engine passes
// its epoch as `hooks.stillCurrent = [guard = epoch.capture()] { return guard.stillCurrent(); }`.
// Pass 1 queues, so on an unbound workspace it throws UnboundQueueError (when it has a row to
// push). Display grouping and a row's save state are pure functions in queue_display.h.
//
// Sign-out readiness (signOutReadiness, retryForSignOut): the numbers the sign-out dialog shows
// and its once-per-attempt retry of the writes rejected for an "other" reason.
//
// Counters: pending/failed/discarded counts read by refreshCounters() (one query), cached in
// counters(). applyLocalAndEnqueue and applyLocalManyAndEnqueue read them together with the
// change counter after their transaction (one query, so an edit pays for one read); the other
// store-level operations do not refresh them; drainPass does at its end, the repair passes and
// retryForSignOut after they change the queue (unless the epoch moved on), and the engine
// refreshes after each other operation of its own that changes the queue.
//
// Thread rules: the core loop only. The store (and the transport during a pass) must outlive
// the queue and every call in flight. Queue writes of one engine run on its storage chain;
// reads made to build a write are not locked (one engine writes a workspace at a time).
//
// GCC 12: see serial_queue.h on temporaries inside co_await expressions.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/error.h"
#include "core/platform/host_bridge.h"
#include "core/store/document_store.h"
#include "core/store/store_types.h"
#include "core/sync/queue/mutation_rules.h"

namespace bw::sync {

using platform::Statement;
using platform::Task;

inline constexpr const char* kUnboundQueueText = "an unbound workspace queues nothing";
// Writes read per drain round.
inline constexpr std::size_t kDrainBatch = 500;
// Steps followed along the own revision chain before a send.
inline constexpr int kRevisionChainSteps = 1000;

// The queue of an unbound workspace was asked to queue.
class UnboundQueueError : public Error {
 public:
  UnboundQueueError() : Error(kUnboundQueueText, "unbound_workspace") {}
};

struct QueueCounters {
  std::int64_t pending = 0;
  std::int64_t failed = 0;
  std::int64_t discarded = 0;
  bool operator==(const QueueCounters&) const = default;
};

struct SentId {
  std::string id;
  std::string sentMutationId;
};

// The write channel of the transport. The channel issue implements it; tests use a fake.
// Thread rules: the core loop only.
class MutationTransport {
 public:
  virtual ~MutationTransport() = default;
  // False when the connection reports its write channel is not joined (the pass stops).
  virtual bool writeChannelJoined() const = 0;
  // Sends one write with its idempotency id. Throwing means "connection failed": the pass
  // ends and the write stays pending. Kind kUnreachable likewise ends the pass.
  virtual Task<SendOutcome> send(std::string action, boost::json::value args,
                                 std::string sentMutationId) = 0;
};

// The create registry entry of a table: the creating action and the fields (server names, a
// trailing "?" marks an optional one) a re-creation carries. Supplied by the write-action
// catalogue.
struct CreateRecipe {
  std::string action;
  std::vector<std::string> fields;
};
using CreateRecipeLookup = std::function<std::optional<CreateRecipe>(std::string_view table)>;

// What a drain pass may ask of the engine around it. Every member is optional.
struct DrainHooks {
  // Synced mode, no hold on sending, engine not stopped, this engine the leader.
  std::function<bool()> maySend;
  // False once the engine's epoch moved on since the pass began (checked after every await).
  std::function<bool()> stillCurrent;
  // Removes the local row with this id (memory and store); answers whether there was one.
  // Without it the queue deletes the stored row itself.
  std::function<Task<bool>(std::string id)> removeLocalRow;
  // Diagnostics line (the engine prefixes "[sync] " and keeps the last ones).
  std::function<void(const std::string&)> log;
  // Console line for a rejection, with the errors.
  std::function<void(const std::string&, const boost::json::array&)> console;
  // Usage event ("sync_recovered", "sync_write_rejected") with its properties.
  std::function<void(const std::string&, const boost::json::object&)> usage;
  // A pass ended asking for another right away (a repair write was queued).
  std::function<void()> requestDrain;
  // Wall time for the last-drain stamp; the queue's own clock when absent.
  std::function<std::int64_t()> nowMs;
};

// How a pass ended.
enum class DrainEnd {
  kNotAllowed,   // sending not allowed or write channel not joined: nothing read
  kEmpty,        // no pending write left
  kStale,        // the epoch moved on
  kHalted,       // transport failure or unreachable: the current write stays pending
  kRepairQueued  // a repair write was queued; another pass was requested
};

struct DrainReport {
  DrainEnd end = DrainEnd::kEmpty;
  std::vector<std::string> done;       // deleted after acceptance or "nothing left to do"
  std::vector<std::string> failed;     // failed, rejected writes and those they stranded
  std::vector<std::string> discarded;  // set aside
};

// What a repair pass may ask of the engine around it. Every member is optional.
struct RepairHooks {
  // False once the engine's epoch moved on since the passes began (checked after every await).
  std::function<bool()> stillCurrent;
  // Diagnostics line (the engine prefixes "[sync] ").
  std::function<void(const std::string&)> log;
};

// What repair passes did. A single pass fills only its own fields.
struct RepairReport {
  bool complete = true;               // false: abandoned because the epoch moved on
  int passesRun = 0;                  // runRepairPasses: passes begun (1..4)
  std::vector<std::string> pushed;    // 1: row keys whose re-creation was queued
  std::vector<std::string> requeued;  // 2: failed writes back to pending
  std::vector<std::string> cleared;   // 3: failed destroys deleted
  std::vector<std::string> setAside;  // 3: failed writes discarded
  std::int64_t deadLetters = 0;       // 4: failed writes back to pending
};

// One opening of the sign-out dialog: the failed writes it already sent back to pending.
struct SignOutAttempt {
  std::set<std::string> retried;
};

// What signing out now would leave behind.
struct SignOutReadiness {
  std::int64_t draining = 0;           // pending writes
  std::vector<std::string> retryable;  // failed, class "other", not yet retried by this attempt
  std::int64_t lost = 0;               // the other failed writes plus the discarded ones
  bool operator==(const SignOutReadiness&) const = default;
};

class MutationQueue {
 public:
  struct Options {
    // Only a bound workspace queues.
    bool bound = true;
    // Runs one transaction. Default: the store's database transaction. The local-writes layer
    // sets it to a guarded transaction once the workspace has a journal state.
    std::function<Task<void>(std::vector<Statement>)> commit;
    // New idempotency ids. Default: random UUID v4.
    std::function<std::string()> newSentId;
    // Create registry for repair writes. Without it no row can be repaired.
    CreateRecipeLookup createRecipe;
    // Wall time (repair writes' clientMutatedAt, the last-drain stamp). Default: system time.
    std::function<std::int64_t()> nowMs;
  };

  explicit MutationQueue(store::DocumentStore& store);
  MutationQueue(store::DocumentStore& store, Options options);
  MutationQueue(const MutationQueue&) = delete;
  MutationQueue& operator=(const MutationQueue&) = delete;

  bool bound() const { return options_.bound; }
  void setBound(bool bound) { options_.bound = bound; }
  void setCommit(std::function<Task<void>(std::vector<Statement>)> commit);

  // --- Enqueue ---

  // The statements that enqueue `m` (empty when its id exists), for a caller that puts them
  // into a transaction of its own. Throws UnboundQueueError when unbound.
  Task<std::vector<Statement>> enqueueStatements(Mutation m);
  Task<void> enqueue(Mutation m);
  // Document changes (flag 0), the enqueue, the change-counter increment: one transaction.
  // Answers the change counter after it; counters() is current afterwards.
  Task<std::int64_t> applyLocalAndEnqueue(std::string table, std::vector<store::RowChange> changes,
                                          Mutation m);
  Task<std::int64_t> applyLocalManyAndEnqueue(store::RowChangeSet changes, Mutation m);
  // Places `m` (pending, no dedupe key) just before `seq`, after deleting every pending write
  // for which `supersedes` holds; nothing when m's id exists. One transaction.
  Task<void> enqueueBefore(double seq, Mutation m, std::function<bool(const Mutation&)> supersedes);

  // --- Reads ---

  Task<std::vector<Mutation>> pending(std::optional<std::int64_t> limit = std::nullopt);
  Task<std::vector<Mutation>> failed(std::optional<std::int64_t> limit = std::nullopt);
  Task<std::vector<Mutation>> discarded(std::optional<std::int64_t> limit = std::nullopt);
  Task<std::int64_t> pendingCount();
  Task<std::int64_t> failedCount();
  Task<std::int64_t> discardedCount();
  Task<std::optional<Mutation>> find(std::string id);

  // --- Transitions ---

  Task<void> markDone(std::string id);
  Task<void> recordSent(std::vector<SentId> ids);
  Task<void> markFailed(std::string id, std::optional<std::string> error,
                        std::optional<boost::json::value> errors);
  // A rejection with the writes it strands; answers the ids changed, the rejected one first.
  Task<std::vector<std::string>> failWithDependents(std::string id,
                                                    std::optional<std::string> error,
                                                    std::optional<boost::json::value> errors);
  // Failed ones among `ids` back to pending (error, errors, blocked_by cleared).
  Task<void> retryMutations(std::vector<std::string> ids);
  Task<void> retryFailed();
  // The failed writes that introduce `rowId` (only the first of those) or are blocked by it go
  // back to pending with a fresh dedupe key. Answers their ids.
  Task<std::vector<std::string>> retryGroup(std::string rowId);
  Task<void> markDiscarded(std::vector<std::string> ids);
  // Deletes the write when it is failed (the user's discard).
  Task<void> discardFailed(std::string id);
  Task<void> forgetDiscarded(std::string id);

  // --- Repair and automatic retry ---

  // The dead-letter step: every failed write back to pending, remembered as retried after a
  // failure (for sync_recovered). Answers how many.
  Task<std::int64_t> retryDeadLetters();
  // Queues the re-creation of a row the server never received, ahead of `beforeSeq`. Answers
  // whether a repair write was queued (false: absent, confirmed, already repaired, introduced
  // by a queued write, or no recipe for its table).
  Task<bool> queueRepair(std::string rowId, double beforeSeq,
                         const std::function<void(const std::string&)>& log);
  const std::set<std::string>& retriedAfterFailure() const { return retried_; }
  const std::set<std::string>& repaired() const { return repaired_; }

  // --- Repair passes (contract at the top) ---

  // Repair pass 1 over the local-only keys, or over `keptKeys` (the keys reconcile kept after a
  // full snapshot) when given. Logs "pushing <key>, the server has never received it" per row
  // and refreshes the counters when something was queued. Each pushed id counts as repaired.
  Task<RepairReport> pushStrandedRows(RepairHooks hooks,
                                      std::optional<std::vector<std::string>> keptKeys = {});
  // Repair pass 2. Logs "re-queued <n> write(s) waiting on a row the server never received".
  Task<RepairReport> retryHealable(RepairHooks hooks);
  // Repair pass 3. Logs "cleared <n> write(s) whose target was already gone" and "set aside <n>
  // write(s) against rows that no longer exist anywhere; see Sync debug". One transaction.
  Task<RepairReport> discardUnsatisfiable(RepairHooks hooks);
  // Passes 1, 2, 3 and the dead-letter step (logging "re-queued <n> write(s) the server had
  // refused, the network is back"), in order, each abandoned when the epoch moved on; then the
  // counters. The caller requests a drain.
  Task<RepairReport> runRepairPasses(RepairHooks hooks);

  // --- Sign-out ---

  // Reads only. `attempt` must outlive the call.
  Task<SignOutReadiness> signOutReadiness(const SignOutAttempt& attempt);
  // When `connectionUp`, the retryable writes not yet retried by `attempt` go back to pending
  // (remembered in `attempt` and as retried after a failure) and the counters are refreshed.
  // Answers their ids; nothing when the connection is down. `attempt` must outlive the call.
  Task<std::vector<std::string>> retryForSignOut(SignOutAttempt& attempt, bool connectionUp);

  // --- Draining ---

  // One drain pass over `transport` (nullptr: no connection; the first send is unreachable).
  Task<DrainReport> drainPass(MutationTransport* transport, DrainHooks hooks);
  // The revision recorded as succeeding `revision` after this engine's own accepted writes.
  std::optional<std::string> revisionSuccessor(const std::string& revision) const;
  std::optional<std::int64_t> lastDrainAt() const { return lastDrainAt_; }

  // --- Counters ---

  Task<QueueCounters> refreshCounters();
  const QueueCounters& counters() const { return counters_; }

 private:
  Task<std::vector<Mutation>> byStatus(const char* status, std::optional<std::int64_t> limit);
  // The change counter and the queue's counts in one read; updates counters().
  Task<std::int64_t> changeCounterAndCounts();
  Task<std::int64_t> countOf(const char* status);
  Task<void> commit(std::vector<Statement> statements);
  Task<DrainEnd> drainRounds(MutationTransport* transport, const DrainHooks& hooks,
                             DrainReport& report);
  std::string followRevisions(const std::string& revision) const;
  // The re-creation `heal:<rowId>` of a row from the create registry, or nothing without a
  // recipe for `table`.
  std::optional<Mutation> repairWrite(std::string_view table, const boost::json::value& doc,
                                      const std::string& rowId) const;
  // Pending updates and creates of `rowId`, superseded by its full re-creation.
  static std::function<bool(const Mutation&)> repairSupersedes(const std::string& rowId);
  void recordRevision(const Mutation& sent, const boost::json::value& sentArgs,
                      const SendOutcome& outcome);

  store::DocumentStore& store_;
  Options options_;
  QueueCounters counters_;
  std::set<std::string> retried_;
  std::set<std::string> repaired_;
  std::map<std::string, std::string> revisionSuccessors_;
  std::optional<std::int64_t> lastDrainAt_;
};

using store::changeCounterIncrement;
using store::localChangeStatements;

}  // namespace bw::sync
