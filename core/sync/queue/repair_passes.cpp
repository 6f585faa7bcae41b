// The repair passes a new leader runs over its queue, and the sign-out readiness of the queue.
// The contract is in mutation_queue.h.
#include <algorithm>
#include <unordered_set>

#include "core/store/document_key.h"
#include "core/sync/queue/mutation_queue.h"

namespace bw::sync {

namespace json = boost::json;
using namespace std::string_literals;

namespace {

// Returns a failed write to pending and clears its error data and `blocked_by`. The `status =
// 'failed'` guard makes the statement match nothing if the write changed status after it was read.
constexpr const char* kRetryFailedOne =
    "UPDATE mutations SET status = 'pending', error = NULL, errors = NULL, blocked_by = NULL "
    "WHERE id = ? AND status = 'failed'";
// Deletes the row outright; the same status guard applies.
constexpr const char* kDeleteFailedOne =
    "DELETE FROM mutations WHERE id = ? AND status = 'failed'";
// Keeps the row as 'discarded' and clears its `dedupe_key`; the same status guard applies.
constexpr const char* kDiscardFailedOne =
    "UPDATE mutations SET status = 'discarded', dedupe_key = NULL WHERE id = ? AND status = "
    "'failed'";

// Parameter array for the single `?` placeholder in each statement above.
json::array idParam(const std::string& id) {
  json::array out;
  out.emplace_back(json::string(id));
  return out;
}


// The table of a document key: everything before the first "/".
std::string_view tableOfKey(std::string_view key) { return key.substr(0, key.find('/')); }

// The ids the queued (pending or failed) writes bring into being.
std::unordered_set<std::string> introducedIds(const std::vector<Mutation>& writes) {
  std::unordered_set<std::string> out;
  for (const Mutation& m : writes) {
    // Discarded writes and writes of any other status are ignored, so what they would have
    // introduced does not count.
    if (m.status != "pending" && m.status != "failed") continue;
    if (std::optional<std::string> id = introducedId(m)) out.insert(*id);
  }
  return out;
}

// The ids of local-only rows.
std::unordered_set<std::string> idsOfKeys(const std::vector<std::string>& keys) {
  std::unordered_set<std::string> out;
  for (const std::string& key : keys) {
    std::string_view id = store::idOfKey(key);
    // Keys whose id part is empty are dropped.
    if (!id.empty()) out.insert(std::string(id));
  }
  return out;
}

// A write with no stored errors gives JSON null.
json::value errorsOf(const Mutation& m) { return m.errors.value_or(json::value()); }

// Without a `stillCurrent` hook the epoch is always treated as current. The hook is asked again on
// every call, so a check after each await sees an epoch that moved on during that await.
struct Current {
  const RepairHooks& hooks;
  bool operator()() const { return !hooks.stillCurrent || hooks.stillCurrent(); }
};

// What passes 2 and 3 judge by: the queued (pending and failed) writes in seq order, the ids
// they introduce, and the ids of the rows known only locally. Nothing when the epoch moved on.
struct RepairView {
  std::vector<Mutation> queued;
  std::unordered_set<std::string> introduced;
  std::unordered_set<std::string> localOnly;
};

Task<std::optional<RepairView>> readRepairView(store::DocumentStore& store, const Current& current) {
  // Keys are read before the writes. Either await can outlast the epoch, hence the check after
  // each one.
  std::vector<std::string> keys = co_await store.unconfirmedKeys();
  if (!current()) co_return std::nullopt;
  json::array rows = co_await store.database().all(
      "SELECT * FROM mutations WHERE status IN ('pending', 'failed') ORDER BY seq"s);
  if (!current()) co_return std::nullopt;
  RepairView view;
  view.queued = store::mutationsFromRows(rows);
  view.introduced = introducedIds(view.queued);
  view.localOnly = idsOfKeys(keys);
  co_return view;
}

}  // namespace

// --- Pass 1: push stranded rows ---

Task<RepairReport> MutationQueue::pushStrandedRows(
    RepairHooks hooks, std::optional<std::vector<std::string>> keptKeys) {
  RepairReport report;
  Current current{hooks};
  std::vector<std::string> keys;
  // A caller-supplied key list replaces the store's unconfirmed keys.
  if (keptKeys) {
    keys = std::move(*keptKeys);
  } else {
    keys = co_await store_.unconfirmedKeys();
  }
  if (!current()) {
    report.complete = false;
    co_return report;
  }
  // Every write of any status: a heal id that exists already (even discarded) is not queued
  // again, so the pass does not claim a push it did not make.
  json::array rows = co_await store_.database().all("SELECT * FROM mutations ORDER BY seq"s);
  if (!current()) {
    report.complete = false;
    co_return report;
  }
  std::vector<Mutation> writes = store::mutationsFromRows(rows);
  std::unordered_set<std::string> introduced = introducedIds(writes);
  std::unordered_set<std::string> existing;
  // `existing` holds every write id of any status. Each row this pass pushes is recorded as
  // "heal:" + id, so a row already healed once is never pushed again.
  for (const Mutation& m : writes) existing.insert(m.id);

  for (const std::string& key : keys) {
    // The table is the text before the first "/", e.g. "a/b" gives "a".
    std::string_view table = tableOfKey(key);
    std::string id(store::idOfKey(key));
    // Skipped: settings keys, keys with no id, and rows a queued write already introduces, since
    // their creation is already in the queue.
    if (table == "user_settings" || id.empty() || introduced.count(id)) continue;
    if (existing.count("heal:" + id)) continue;
    std::optional<store::FoundRow> row = co_await store_.findRow(id);
    if (!current()) {
      report.complete = false;
      break;
    }
    // The row must still exist, and in the table the key names; otherwise it is not rebuilt.
    if (!row || row->table != table) continue;
    std::optional<Mutation> repair = repairWrite(row->table, row->doc, id);
    if (!repair) continue;  // no create recipe (join tables among them): cannot be rebuilt

    // Before the earliest queued write of the row, or at the end.
    const Mutation* first = nullptr;
    // `writes` is in seq order, so the first pending or failed write whose args id is this row is
    // its earliest queued write.
    for (const Mutation& m : writes) {
      if ((m.status == "pending" || m.status == "failed") && argsId(m.args) == id) {
        first = &m;
        break;
      }
    }
    Mutation write = std::move(*repair);
    // Enqueued ahead of that write so the rebuilt create reaches the server before writes that
    // depend on it. `repairSupersedes` decides what the new write replaces.
    if (first != nullptr) {
      double seq = first->seq;
      std::function<bool(const Mutation&)> supersedes = repairSupersedes(id);
      co_await enqueueBefore(seq, std::move(write), std::move(supersedes));
    } else {
      co_await enqueue(std::move(write));
    }
    // Updating the sets makes a later duplicate key for the same id fall out at the checks above
    // within this same loop.
    introduced.insert(id);
    existing.insert("heal:" + id);
    repaired_.insert(id);
    report.pushed.push_back(key);
    if (hooks.log) hooks.log("pushing " + key + ", the server has never received it");
    // The push has already happened, so it stays in the report; only the loop stops.
    if (!current()) {
      report.complete = false;
      break;
    }
  }
  // Counters are refreshed only when the pass ran to the end and pushed at least one row.
  if (report.complete && !report.pushed.empty()) co_await refreshCounters();
  co_return report;
}

// --- Pass 2: retry healable ---

Task<RepairReport> MutationQueue::retryHealable(RepairHooks hooks) {
  RepairReport report;
  Current current{hooks};
  std::optional<RepairView> view = co_await readRepairView(store_, current);
  if (!view) {
    report.complete = false;
    co_return report;
  }
  const std::vector<Mutation>& queued = view->queued;
  const std::unordered_set<std::string>& introduced = view->introduced;
  // Orphans are local-only rows that no queued write creates, so the server cannot learn of them
  // from the queue.
  std::vector<std::string> orphans;
  for (const std::string& id : view->localOnly) {
    if (!introduced.count(id)) orphans.push_back(id);
  }
  std::vector<Statement> statements;
  for (const Mutation& m : queued) {
    if (m.status != "failed") continue;
    std::string text = referenceText(m.args);
    // Matches by substring search of each orphan id in the write's reference text.
    bool waits = std::any_of(orphans.begin(), orphans.end(), [&](const std::string& id) {
      return text.find(id) != std::string::npos;
    });
    if (!waits) continue;
    statements.push_back({kRetryFailedOne, idParam(m.id)});
    report.requeued.push_back(m.id);
  }
  // Nothing to retry: no commit and no counter refresh, and the report keeps its initial
  // `complete` value.
  if (statements.empty()) co_return report;
  // All retries go in one `commit` call.
  co_await commit(std::move(statements));
  if (hooks.log) {
    hooks.log("re-queued " + std::to_string(report.requeued.size()) +
              " write(s) waiting on a row the server never received");
  }
  // The commit has already been applied; a moved epoch only marks the report incomplete and skips
  // the refresh.
  if (!current()) {
    report.complete = false;
    co_return report;
  }
  co_await refreshCounters();
  co_return report;
}

// --- Pass 3: discard the unsatisfiable ---

Task<RepairReport> MutationQueue::discardUnsatisfiable(RepairHooks hooks) {
  RepairReport report;
  Current current{hooks};
  std::optional<RepairView> view = co_await readRepairView(store_, current);
  if (!view) {
    report.complete = false;
    co_return report;
  }
  const std::vector<Mutation>& queued = view->queued;
  const std::unordered_set<std::string>& introduced = view->introduced;
  const std::unordered_set<std::string>& localOnly = view->localOnly;
  std::vector<Statement> statements;
  for (const Mutation& m : queued) {
    // Only failed writes are judged, and settings writes are never touched.
    if (m.status != "failed" || m.action == "updateUserSettings") continue;
    // A write is judged only when its errors carry the not_found type.
    if (!hasErrorType(errorsOf(m), "not_found")) continue;
    // A destroying write whose target is not found has nothing left to do, so it is deleted rather
    // than kept.
    if (isDestroying(m.action)) {
      statements.push_back({kDeleteFailedOne, idParam(m.id)});
      report.cleared.push_back(m.id);
      continue;
    }
    std::vector<std::string> ids = referencedIds(m.args);
    // A write's own introduced id is removed so it cannot satisfy itself. E.g. a create of Y
    // naming project X gives [Y, X], then [X]; if no queued write introduces X and X is not
    // local-only, the write is set aside.
    if (std::optional<std::string> own = introducedId(m)) std::erase(ids, *own);
    if (ids.empty()) continue;  // nothing to judge it by: left alone
    bool satisfiable = std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
      return introduced.count(id) > 0 || localOnly.count(id) > 0;
    });
    if (satisfiable) continue;
    statements.push_back({kDiscardFailedOne, idParam(m.id)});
    report.setAside.push_back(m.id);
  }
  if (statements.empty()) co_return report;
  co_await commit(std::move(statements));
  if (hooks.log && !report.cleared.empty()) {
    hooks.log("cleared " + std::to_string(report.cleared.size()) +
              " write(s) whose target was already gone");
  }
  if (hooks.log && !report.setAside.empty()) {
    hooks.log("set aside " + std::to_string(report.setAside.size()) +
              " write(s) against rows that no longer exist anywhere; see Sync debug");
  }
  if (!current()) {
    report.complete = false;
    co_return report;
  }
  co_await refreshCounters();
  co_return report;
}

// --- The four passes in order ---

Task<RepairReport> MutationQueue::runRepairPasses(RepairHooks hooks) {
  // Runs the passes strictly in order and stops at the first one that comes back incomplete or
  // finds the epoch moved on. `passesRun` then names the pass reached.
  RepairReport report;
  Current current{hooks};
  // Marks the report incomplete and returns a copy of what the finished passes gathered.
  auto stale = [&report] {
    report.complete = false;
    return report;
  };

  if (!current()) co_return stale();
  report.passesRun = 1;
  // Each pass takes its hooks by value and they are moved in, so each gets a fresh copy.
  RepairHooks hooks1 = hooks;
  // Left empty so pass 1 reads the unconfirmed keys itself.
  std::optional<std::vector<std::string>> allLocalOnly;
  RepairReport pushed = co_await pushStrandedRows(std::move(hooks1), std::move(allLocalOnly));
  report.pushed = std::move(pushed.pushed);
  if (!pushed.complete || !current()) co_return stale();

  report.passesRun = 2;
  RepairHooks hooks2 = hooks;
  RepairReport healable = co_await retryHealable(std::move(hooks2));
  report.requeued = std::move(healable.requeued);
  if (!healable.complete || !current()) co_return stale();

  report.passesRun = 3;
  RepairHooks hooks3 = hooks;
  RepairReport unsatisfiable = co_await discardUnsatisfiable(std::move(hooks3));
  report.cleared = std::move(unsatisfiable.cleared);
  report.setAside = std::move(unsatisfiable.setAside);
  if (!unsatisfiable.complete || !current()) co_return stale();

  report.passesRun = 4;
  // Pass 4 has no epoch check before it runs; the check after it only decides whether counters are
  // refreshed.
  report.deadLetters = co_await retryDeadLetters();
  if (report.deadLetters > 0 && hooks.log) {
    hooks.log("re-queued " + std::to_string(report.deadLetters) +
              " write(s) the server had refused, the network is back");
  }
  if (!current()) co_return stale();
  co_await refreshCounters();
  co_return report;
}

// --- Sign-out ---

Task<SignOutReadiness> MutationQueue::signOutReadiness(const SignOutAttempt& attempt) {
  // A failed write is retryable only when its error class is `kOther` and this attempt has not
  // retried it yet. Every other failed write counts as lost, together with all discarded writes.
  // `draining` is the count of pending writes.
  SignOutReadiness readiness;
  std::vector<Mutation> failedWrites = co_await failed();
  std::int64_t lostFailed = 0;
  for (const Mutation& m : failedWrites) {
    if (errorClassOf(errorsOf(m)) == ErrorClass::kOther && !attempt.retried.count(m.id)) {
      readiness.retryable.push_back(m.id);
    } else {
      ++lostFailed;
    }
  }
  readiness.draining = co_await pendingCount();
  readiness.lost = lostFailed + co_await discardedCount();
  co_return readiness;
}

Task<std::vector<std::string>> MutationQueue::retryForSignOut(SignOutAttempt& attempt,
                                                              bool connectionUp) {
  // Without a connection nothing is retried and the list is empty.
  if (!connectionUp) co_return std::vector<std::string>{};
  SignOutReadiness readiness = co_await signOutReadiness(attempt);
  std::vector<std::string> ids = readiness.retryable;
  if (ids.empty()) co_return ids;
  // `retryMutations` takes the list by move, so a copy keeps `ids` available to return.
  std::vector<std::string> retry = ids;
  co_await retryMutations(std::move(retry));
  // Once recorded in `attempt.retried`, a write that fails again counts as lost on the next
  // readiness check instead of being offered for retry again.
  for (const std::string& id : ids) {
    attempt.retried.insert(id);
    retried_.insert(id);
  }
  co_await refreshCounters();
  co_return ids;
}

}  // namespace bw::sync
