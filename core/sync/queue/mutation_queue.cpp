/*
 * Keeps outgoing writes as rows of a SQL mutations table, ordered by seq and tagged pending,
 * failed or discarded, and sends them to a transport. Each change is assembled as a list of
 * statements and applied in one go by commit(), which uses an injected commit function when one is
 * set and otherwise the store's database transaction. Enqueue coalesces pending writes that share
 * a dedupe key; drainPass reads batches of pending rows, makes idempotency ids durable before
 * sending, then completes, discards, fails (with the writes that depend on the failure) or queues
 * a rebuilding create ahead of each write. Cached counters, revision successors and the retried
 * and repaired id sets live in the object and carry over from one pass to the next.
 */
#include "core/sync/queue/mutation_queue.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <unordered_set>

#include "core/platform/crypto.h"
#include "core/platform/js/js_math.h"
#include "core/platform/js/json_writer.h"
#include "core/store/document_key.h"

namespace bw::sync {

namespace json = boost::json;
using namespace std::string_literals;
using platform::js::jsonStringify;

namespace {

// The new write goes after every row, the largest seq read inside the same transaction; an id
// that exists leaves the row as it is (enqueue is idempotent by id).
constexpr const char* kInsertAtEnd =
    "INSERT INTO mutations (id, seq, action, args, client_mutated_at, status, dedupe_key, "
    "sent_mutation_id) VALUES (?, (SELECT COALESCE(MAX(seq), 0) + 1 FROM mutations), ?, ?, ?, "
    "'pending', ?, ?) ON CONFLICT(id) DO NOTHING";
// Coalescing: the older pending write of the same key goes, unless the new id already exists
// (then the enqueue is a no-op as a whole).
constexpr const char* kDeleteCoalesced =
    "DELETE FROM mutations WHERE dedupe_key = ? AND status = 'pending' AND NOT EXISTS (SELECT 1 "
    "FROM mutations WHERE id = ?)";
// Places a write at an explicit seq chosen by enqueueBefore, with no dedupe key, so it is never
// coalesced.
constexpr const char* kInsertAt =
    "INSERT INTO mutations (id, seq, action, args, client_mutated_at, status) VALUES (?, ?, ?, ?, "
    "?, 'pending') ON CONFLICT(id) DO NOTHING";
constexpr const char* kDeleteById = "DELETE FROM mutations WHERE id = ?";
// Only pending rows go; a superseded row that has already failed or been discarded stays.
constexpr const char* kDeletePendingById =
    "DELETE FROM mutations WHERE id = ? AND status = 'pending'";
constexpr const char* kRecordSent = "UPDATE mutations SET sent_mutation_id = ? WHERE id = ?";
// Clearing dedupe_key keeps later writes with the same key from coalescing into this failed row; a
// NULL blocker parameter leaves any existing blocked_by as it was.
constexpr const char* kMarkFailed =
    "UPDATE mutations SET status = 'failed', dedupe_key = NULL, error = ?, errors = ?, "
    "blocked_by = COALESCE(?, blocked_by) WHERE id = ?";
// A blocked write carries no error of its own, only the id of the failed creation it waits on.
constexpr const char* kMarkBlocked =
    "UPDATE mutations SET status = 'failed', dedupe_key = NULL, error = NULL, errors = NULL, "
    "blocked_by = ? WHERE id = ?";
// The dedupe key cleared when the row failed is not restored here; kRetryWithKey is the variant
// that sets it again.
constexpr const char* kRetryOne =
    "UPDATE mutations SET status = 'pending', error = NULL, errors = NULL, blocked_by = NULL "
    "WHERE id = ? AND status = 'failed'";
constexpr const char* kRetryAll =
    "UPDATE mutations SET status = 'pending', error = NULL, errors = NULL, blocked_by = NULL "
    "WHERE status = 'failed'";
constexpr const char* kRetryWithKey =
    "UPDATE mutations SET status = 'pending', dedupe_key = ?, error = NULL, errors = NULL, "
    "blocked_by = NULL WHERE id = ? AND status = 'failed'";
// Discarding also clears the dedupe key, so a discarded row never absorbs later writes.
constexpr const char* kMarkDiscarded =
    "UPDATE mutations SET status = 'discarded', dedupe_key = NULL WHERE id = ?";
// Both deletes match only the named status, so a row that has moved on in the meantime is left
// alone.
constexpr const char* kDeleteFailed = "DELETE FROM mutations WHERE id = ? AND status = 'failed'";
constexpr const char* kDeleteDiscarded =
    "DELETE FROM mutations WHERE id = ? AND status = 'discarded'";

// Statement parameters, built by a function: GCC 12 cannot compile an initializer list inside a
// co_await expression.
template <class... T>
json::array params(T&&... values) {
  json::array out;
  out.reserve(sizeof...(T));
  (out.emplace_back(std::forward<T>(values)), ...);
  return out;
}

// An absent value binds as SQL NULL.
json::value optionalText(const std::optional<std::string>& text) {
  return text ? json::value(json::string(*text)) : json::value(nullptr);
}

// The value is stored as its JSON text, or NULL when absent.
json::value optionalJson(const std::optional<json::value>& value) {
  return value ? json::value(json::string(jsonStringify(*value))) : json::value(nullptr);
}

std::string quoted(std::string_view action) { return "\"" + std::string(action) + "\""; }

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Returns args.input only when args and input are both objects, and nullptr otherwise.
json::object* inputOf(json::value& args) {
  json::object* object = args.if_object();
  if (object == nullptr) return nullptr;
  json::value* input = object->if_contains("input");
  return input != nullptr ? input->if_object() : nullptr;
}

const json::object* inputOf(const json::value& args) {
  // The non-const overload only looks values up, so casting away const here does not modify args.
  return inputOf(const_cast<json::value&>(args));
}

std::optional<std::string> stringAt(const json::object* object, std::string_view name) {
  if (object == nullptr) return std::nullopt;
  const json::value* v = object->if_contains(name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// "due_at" -> "dueAt".
std::string snakeToCamel(std::string_view name) {
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // Only a lowercase letter directly after underscores is raised; the underscores themselves are
    // dropped, so "a__b" gives "aB" and a trailing underscore disappears.
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

std::int64_t systemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

MutationQueue::MutationQueue(store::DocumentStore& store) : MutationQueue(store, Options()) {}

MutationQueue::MutationQueue(store::DocumentStore& store, Options options)
    : store_(store), options_(std::move(options)) {
  // Missing hooks get defaults: random v4 UUIDs for idempotency ids and the system clock in
  // milliseconds.
  if (!options_.newSentId) options_.newSentId = [] { return platform::randomUuidV4(); };
  if (!options_.nowMs) options_.nowMs = systemNowMs;
}

void MutationQueue::setCommit(std::function<Task<void>(std::vector<Statement>)> commit) {
  options_.commit = std::move(commit);
}

// An empty list commits nothing at all, so callers may pass whatever they built, even if it is
// empty.
Task<void> MutationQueue::commit(std::vector<Statement> statements) {
  if (statements.empty()) co_return;
  if (options_.commit) {
    co_await options_.commit(std::move(statements));
  } else {
    co_await store_.database().transaction(std::move(statements));
  }
}

// --- Enqueue ---

Task<std::vector<Statement>> MutationQueue::enqueueStatements(Mutation m) {
  if (!options_.bound) throw UnboundQueueError();
  std::optional<std::string> key = dedupeKey(m.action, m.args);
  // A copy, so expectedRevision can be rewritten without touching the caller's mutation.
  json::value args = m.args;
  json::object* input = inputOf(args);
  // Coalescing into an older pending write keeps the revision the edits started from. Only
  // then is the queue read before the transaction.
  if (key && input != nullptr && input->contains("expectedRevision")) {
    // One read finds both the pending writes under this key and any row that already has the new
    // id.
    json::array rows = co_await store_.database().all(
        "SELECT * FROM mutations WHERE (dedupe_key = ? AND status = 'pending') OR id = ? ORDER "
        "BY seq"s,
        params(json::string(*key), json::string(m.id)));
    std::vector<Mutation> found = store::mutationsFromRows(rows);
    bool exists = std::any_of(found.begin(), found.end(),
                              [&](const Mutation& row) { return row.id == m.id; });
    // An id already queued makes the enqueue a no-op: no statements, so nothing is deleted or
    // inserted.
    if (exists) co_return std::vector<Statement>{};
    // Rows come in seq order, so the new write inherits expectedRevision from the oldest coalesced
    // write that has one.
    for (const Mutation& older : found) {
      const json::object* olderInput = inputOf(older.args);
      const json::value* revision =
          olderInput != nullptr ? olderInput->if_contains("expectedRevision") : nullptr;
      if (revision == nullptr) continue;
      (*input)["expectedRevision"] = *revision;
      break;
    }
  }
  std::vector<Statement> out;
  // The delete runs before the insert in the same transaction, so MAX(seq) is computed after it;
  // with rows at seq 1 to 5 where 5 is coalesced, the new write gets seq 5.
  if (key) out.push_back({kDeleteCoalesced, params(json::string(*key), json::string(m.id))});
  out.push_back(
      {kInsertAtEnd,
       params(json::string(m.id), json::string(m.action), json::string(jsonStringify(args)),
              json::string(m.clientMutatedAt), optionalText(key), optionalText(m.sentMutationId))});
  co_return out;
}

Task<void> MutationQueue::enqueue(Mutation m) {
  std::vector<Statement> statements = co_await enqueueStatements(std::move(m));
  co_await commit(std::move(statements));
}

// Local row changes, queue statements and the change-counter increment commit together. If the id
// already exists, the queue part is empty but the local changes and the increment still apply. The
// returned value is the counter read afterwards, which also refreshes counters_.
Task<std::int64_t> MutationQueue::applyLocalAndEnqueue(std::string table,
                                                       std::vector<store::RowChange> changes,
                                                       Mutation m) {
  std::vector<Statement> queued = co_await enqueueStatements(std::move(m));
  std::vector<Statement> statements = localChangeStatements(table, changes);
  for (Statement& statement : queued) statements.push_back(std::move(statement));
  statements.push_back(changeCounterIncrement());
  co_await commit(std::move(statements));
  co_return co_await changeCounterAndCounts();
}

Task<std::int64_t> MutationQueue::applyLocalManyAndEnqueue(store::RowChangeSet changes,
                                                           Mutation m) {
  std::vector<Statement> queued = co_await enqueueStatements(std::move(m));
  std::vector<Statement> statements;
  for (const store::TableChanges& group : changes) {
    for (Statement& statement : localChangeStatements(group.table, group.changes)) {
      statements.push_back(std::move(statement));
    }
  }
  for (Statement& statement : queued) statements.push_back(std::move(statement));
  statements.push_back(changeCounterIncrement());
  co_await commit(std::move(statements));
  co_return co_await changeCounterAndCounts();
}

// Inserts m just below seq, halfway from the nearest lower row that is not superseded: rows at 3,
// 5 and 7 with seq 7 give position 6; with no lower row, below is seq - 1, so seq 1 gives 0.5.
// Superseded pending rows are deleted in the same commit. An id already present makes the call a
// no-op.
Task<void> MutationQueue::enqueueBefore(double seq, Mutation m,
                                        std::function<bool(const Mutation&)> supersedes) {
  if (!options_.bound) throw UnboundQueueError();
  json::array rows = co_await store_.database().all("SELECT * FROM mutations ORDER BY seq"s);
  std::vector<Mutation> all = store::mutationsFromRows(rows);
  if (std::any_of(all.begin(), all.end(), [&](const Mutation& row) { return row.id == m.id; })) {
    co_return;
  }
  std::vector<Statement> statements;
  double below = seq - 1;
  bool found = false;
  for (const Mutation& row : all) {
    bool superseded = supersedes && supersedes(row);
    if (superseded && row.status == "pending") {
      statements.push_back({kDeletePendingById, params(json::string(row.id))});
      continue;
    }
    // Superseded rows that are not pending are neither deleted nor used as the lower neighbour.
    if (superseded || row.seq >= seq) continue;
    if (!found || row.seq > below) below = row.seq;
    found = true;
  }
  // Averaging doubles always lands strictly between below and seq, so no existing row has to be
  // renumbered.
  double position = (below + seq) / 2;
  statements.push_back(
      {kInsertAt, params(json::string(m.id), position, json::string(m.action),
                         json::string(jsonStringify(m.args)), json::string(m.clientMutatedAt))});
  co_await commit(std::move(statements));
}

// --- Reads ---

Task<std::vector<Mutation>> MutationQueue::byStatus(const char* status,
                                                    std::optional<std::int64_t> limit) {
  std::string sql = "SELECT * FROM mutations WHERE status = ? ORDER BY seq";
  json::array args = params(status);
  // The limit is bound as a parameter only when given; otherwise every row of that status is
  // returned.
  if (limit) {
    sql += " LIMIT ?";
    args.emplace_back(*limit);
  }
  json::array rows = co_await store_.database().all(std::move(sql), std::move(args));
  co_return store::mutationsFromRows(rows);
}

Task<std::vector<Mutation>> MutationQueue::pending(std::optional<std::int64_t> limit) {
  return byStatus("pending", limit);
}
Task<std::vector<Mutation>> MutationQueue::failed(std::optional<std::int64_t> limit) {
  return byStatus("failed", limit);
}
Task<std::vector<Mutation>> MutationQueue::discarded(std::optional<std::int64_t> limit) {
  return byStatus("discarded", limit);
}

Task<std::int64_t> MutationQueue::countOf(const char* status) {
  std::optional<json::object> row = co_await store_.database().first(
      "SELECT COUNT(*) AS n FROM mutations WHERE status = ?"s, params(status));
  const json::value* n = row ? row->if_contains("n") : nullptr;
  // A missing or non-numeric count reads as 0.
  co_return n != nullptr && n->is_number() ? n->to_number<std::int64_t>() : 0;
}

Task<std::int64_t> MutationQueue::pendingCount() { return countOf("pending"); }
Task<std::int64_t> MutationQueue::failedCount() { return countOf("failed"); }
Task<std::int64_t> MutationQueue::discardedCount() { return countOf("discarded"); }

Task<std::optional<Mutation>> MutationQueue::find(std::string id) {
  std::optional<json::object> row = co_await store_.database().first(
      "SELECT * FROM mutations WHERE id = ?"s, params(json::string(id)));
  if (!row) co_return std::nullopt;
  co_return store::mutationFromRow(*row);
}

namespace {

// Rows with any other status, including the NULL-status counter row, are skipped; statuses absent
// from the result keep the values QueueCounters starts with.
QueueCounters countersFromRows(const json::array& rows) {
  QueueCounters counters;
  for (const json::value& value : rows) {
    const json::object* row = value.if_object();
    if (row == nullptr) continue;
    std::optional<std::string> status = stringAt(row, "status");
    const json::value* n = row->if_contains("n");
    std::int64_t count = n != nullptr && n->is_number() ? n->to_number<std::int64_t>() : 0;
    if (status == "pending") counters.pending = count;
    if (status == "failed") counters.failed = count;
    if (status == "discarded") counters.discarded = count;
  }
  return counters;
}

}  // namespace

Task<QueueCounters> MutationQueue::refreshCounters() {
  json::array rows = co_await store_.database().all(
      "SELECT status, COUNT(*) AS n FROM mutations GROUP BY status"s);
  counters_ = countersFromRows(rows);
  co_return counters_;
}

// One round trip reads the change counter together with the per-status counts, and the counter row
// is told apart because its status is NULL.
Task<std::int64_t> MutationQueue::changeCounterAndCounts() {
  // The counter's row is told apart by a NULL status, which no queued write has.
  json::array rows = co_await store_.database().all(
      "SELECT NULL AS status, CAST(value AS INTEGER) AS n FROM meta WHERE key = 'change_counter'"
      " UNION ALL SELECT status, COUNT(*) AS n FROM mutations GROUP BY status"s);
  std::int64_t counter = 0;
  for (const json::value& value : rows) {
    const json::object* row = value.if_object();
    if (row == nullptr || !row->at("status").is_null()) continue;
    const json::value& n = row->at("n");
    // If meta has no change_counter row, the result stays 0.
    if (n.is_number()) counter = n.to_number<std::int64_t>();
  }
  counters_ = countersFromRows(rows);
  co_return counter;
}

// --- Transitions ---

Task<void> MutationQueue::markDone(std::string id) {
  // Deletes the row whatever its status.
  std::vector<Statement> statements;
  statements.push_back({kDeleteById, params(json::string(id))});
  co_await commit(std::move(statements));
}

Task<void> MutationQueue::recordSent(std::vector<SentId> ids) {
  std::vector<Statement> statements;
  for (const SentId& sent : ids) {
    statements.push_back(
        {kRecordSent, params(json::string(sent.sentMutationId), json::string(sent.id))});
  }
  co_await commit(std::move(statements));
}

Task<void> MutationQueue::markFailed(std::string id, std::optional<std::string> error,
                                     std::optional<json::value> errors) {
  std::vector<Statement> statements;
  // A NULL blocker keeps whatever blocked_by the row already had.
  statements.push_back(
      {kMarkFailed, params(optionalText(error), optionalJson(errors), nullptr, json::string(id))});
  co_await commit(std::move(statements));
}

// Fails a rejected write and returns the ids it changed, the rejected one first. If the id is not
// among the rows read, nothing changes and an empty list is returned.
Task<std::vector<std::string>> MutationQueue::failWithDependents(
    std::string id, std::optional<std::string> error, std::optional<json::value> errors) {
  json::array rows = co_await store_.database().all(
      "SELECT * FROM mutations WHERE status IN ('pending', 'failed') OR id = ? ORDER BY seq"s,
      params(json::string(id)));
  std::vector<Mutation> all = store::mutationsFromRows(rows);
  auto self = std::find_if(all.begin(), all.end(), [&](const Mutation& m) { return m.id == id; });
  if (self == all.end()) co_return std::vector<std::string>{};
  const Mutation rejected = *self;
  std::vector<Statement> statements;
  std::vector<std::string> changed{rejected.id};

  std::optional<std::string> introduced = introducedId(rejected);
  // A write that introduces no id strands nothing; it may itself be waiting on another failed
  // write whose introduced id or blocker appears in its reference text, and that id is recorded as
  // its blocked_by.
  if (!introduced) {
    // Blocked behind an earlier failed creation this write depends on, if any.
    std::string text = referenceText(rejected.args);
    std::optional<std::string> blocker;
    for (const Mutation& other : all) {
      if (other.id == rejected.id || other.status != "failed") continue;
      std::optional<std::string> target = introducedId(other);
      if (!target) target = other.blockedBy;
      if (target && !target->empty() && text.find(*target) != std::string::npos) {
        blocker = target;
        break;
      }
    }
    statements.push_back({kMarkFailed, params(optionalText(error), optionalJson(errors),
                                              optionalText(blocker), json::string(rejected.id))});
    co_await commit(std::move(statements));
    co_return changed;
  }

  // The writes stranded by the failed creation of X, transitively through the ids they
  // introduce themselves.
  const std::string& x = *introduced;
  // The scan goes in seq order, so an id introduced by one dependent can be matched by the pending
  // writes after it.
  std::set<std::string> ids{x};
  std::vector<const Mutation*> dependents;
  bool destroyedLocally = false;
  for (const Mutation& other : all) {
    if (other.status != "pending" || other.seq <= rejected.seq || other.id == rejected.id) {
      continue;
    }
    std::string text = referenceText(other.args);
    bool dependent = std::any_of(ids.begin(), ids.end(), [&](const std::string& known) {
      return !known.empty() && text.find(known) != std::string::npos;
    });
    if (!dependent) continue;
    dependents.push_back(&other);
    if (std::optional<std::string> more = introducedId(other)) ids.insert(*more);
    // A later destroy of X itself means the user removed the unsent row locally.
    if (startsWith(other.action, "destroy") && argsId(other.args) == x) destroyedLocally = true;
  }

  // Here the rejected create and the writes aimed directly at X are deleted, not failed, and the
  // other dependents are marked blocked on X; every one of them is still listed in the returned
  // ids.
  if (destroyedLocally) {
    // The row never reached the server and is gone here too: nothing of it is left to send.
    statements.push_back({kDeleteById, params(json::string(rejected.id))});
    for (const Mutation* dependent : dependents) {
      if (argsId(dependent->args) == x) {
        statements.push_back({kDeleteById, params(json::string(dependent->id))});
      } else {
        statements.push_back({kMarkBlocked, params(json::string(x), json::string(dependent->id))});
      }
      changed.push_back(dependent->id);
    }
  } else {
    // Otherwise each dependent waits, blocked on X, and the rejected write itself becomes failed
    // with its error.
    for (const Mutation* dependent : dependents) {
      statements.push_back({kMarkBlocked, params(json::string(x), json::string(dependent->id))});
      changed.push_back(dependent->id);
    }
    statements.push_back({kMarkFailed, params(optionalText(error), optionalJson(errors), nullptr,
                                              json::string(rejected.id))});
  }
  co_await commit(std::move(statements));
  co_return changed;
}

// Only rows still failed come back; their dedupe key stays cleared.
Task<void> MutationQueue::retryMutations(std::vector<std::string> ids) {
  std::vector<Statement> statements;
  for (const std::string& id : ids) statements.push_back({kRetryOne, params(json::string(id))});
  co_await commit(std::move(statements));
}

Task<void> MutationQueue::retryFailed() {
  std::vector<Statement> statements;
  statements.push_back({kRetryAll, {}});
  co_await commit(std::move(statements));
}

// Re-pends the failed writes that introduce rowId or are blocked by it, in seq order, restoring
// each one's dedupe key, and returns their ids.
Task<std::vector<std::string>> MutationQueue::retryGroup(std::string rowId) {
  std::vector<Mutation> failedWrites = co_await failed();
  std::vector<Statement> statements;
  std::vector<std::string> taken;
  std::set<std::string> introducedTaken;
  for (const Mutation& m : failedWrites) {
    std::optional<std::string> introduced = introducedId(m);
    bool introduces = introduced == rowId;
    if (!introduces && m.blockedBy != rowId) continue;
    if (introduced) {
      // Of several writes that introduce the same id, only the first goes back.
      if (introducedTaken.count(*introduced)) continue;
      introducedTaken.insert(*introduced);
    }
    statements.push_back(
        {kRetryWithKey, params(optionalText(dedupeKey(m.action, m.args)), json::string(m.id))});
    taken.push_back(m.id);
  }
  co_await commit(std::move(statements));
  co_return taken;
}

Task<void> MutationQueue::markDiscarded(std::vector<std::string> ids) {
  std::vector<Statement> statements;
  for (const std::string& id : ids) {
    statements.push_back({kMarkDiscarded, params(json::string(id))});
  }
  co_await commit(std::move(statements));
}

Task<void> MutationQueue::discardFailed(std::string id) {
  std::vector<Statement> statements;
  statements.push_back({kDeleteFailed, params(json::string(id))});
  co_await commit(std::move(statements));
}

Task<void> MutationQueue::forgetDiscarded(std::string id) {
  std::vector<Statement> statements;
  statements.push_back({kDeleteDiscarded, params(json::string(id))});
  co_await commit(std::move(statements));
}

// --- Repair and automatic retry ---

Task<std::int64_t> MutationQueue::retryDeadLetters() {
  std::vector<Mutation> failedWrites = co_await failed();
  if (failedWrites.empty()) co_return 0;
  std::vector<Statement> statements;
  for (const Mutation& m : failedWrites) {
    if (!retriedAutomatically(errorClassOf(m.errors.value_or(json::value())))) continue;
    statements.push_back({kRetryOne, params(json::string(m.id))});
  }
  std::int64_t count = static_cast<std::int64_t>(statements.size());
  co_await commit(std::move(statements));
  for (const Mutation& m : failedWrites) retried_.insert(m.id);
  co_return count;
}

// Builds a full create for the row from the table's recipe, with the id "heal:<rowId>". For a
// field "due_at?", the value is read from row["due_at?"], then from row["due_at"], and written to
// input["dueAt"]; a field found under neither name is left out. syncRepair marks the input, and
// clientMutatedAt is the current time as an ISO string.
std::optional<Mutation> MutationQueue::repairWrite(std::string_view table, const json::value& doc,
                                                   const std::string& rowId) const {
  if (!options_.createRecipe || !doc.is_object()) return std::nullopt;
  std::optional<CreateRecipe> recipe = options_.createRecipe(table);
  if (!recipe) return std::nullopt;
  const json::object& row = doc.get_object();
  json::object input;
  for (const std::string& field : recipe->fields) {
    std::string name = field;
    if (!name.empty() && name.back() == '?') name.pop_back();
    const json::value* value = row.if_contains(field);
    if (value == nullptr) value = row.if_contains(name);
    if (value == nullptr) continue;
    input[snakeToCamel(name)] = *value;
  }
  input["syncRepair"] = true;
  json::object args;
  args["id"] = rowId;
  args["input"] = std::move(input);
  Mutation repair;
  repair.id = "heal:" + rowId;
  repair.action = recipe->action;
  repair.args = std::move(args);
  repair.clientMutatedAt = platform::js::toIsoString(static_cast<double>(options_.nowMs()));
  return repair;
}

// The full re-creation carries every field, so the row's queued updates and creates go.
std::function<bool(const Mutation&)> MutationQueue::repairSupersedes(const std::string& rowId) {
  // The id is captured by value, so the predicate outlives the caller's string.
  return [target = rowId](const Mutation& m) {
    return m.status == "pending" && argsId(m.args) == target &&
           (startsWith(m.action, "update") || startsWith(m.action, "create"));
  };
}

// Returns false, queueing nothing, when the id is empty, was already repaired by this queue, or
// there is no recipe; also when a pending or failed write already introduces the row, when the row
// is missing locally or has no key, when the server already confirms it, or when the recipe yields
// no write.
Task<bool> MutationQueue::queueRepair(std::string rowId, double beforeSeq,
                                      const std::function<void(const std::string&)>& log) {
  if (rowId.empty() || repaired_.count(rowId) || !options_.createRecipe) co_return false;
  json::array rows = co_await store_.database().all(
      "SELECT * FROM mutations WHERE status IN ('pending', 'failed') ORDER BY seq"s);
  for (const Mutation& queued : store::mutationsFromRows(rows)) {
    if (introducedId(queued) == rowId) co_return false;
  }
  std::optional<store::FoundRow> row = co_await store_.findRow(rowId);
  if (!row || !row->doc.is_object()) co_return false;
  std::optional<std::string> key = store::rowKey(row->table, row->doc);
  if (!key) co_return false;
  std::vector<std::string> keys{*key};
  std::set<std::string> confirmed = co_await store_.confirmed(std::move(keys));
  if (confirmed.count(*key)) co_return false;
  std::optional<Mutation> repair = repairWrite(row->table, row->doc, rowId);
  if (!repair) co_return false;
  std::function<bool(const Mutation&)> supersedes = repairSupersedes(rowId);
  Mutation write = std::move(*repair);
  // Placing the repair before beforeSeq makes it go out ahead of the write the server rejected.
  co_await enqueueBefore(beforeSeq, std::move(write), std::move(supersedes));
  // repaired_ holds the row even if enqueueBefore found "heal:<rowId>" already queued, so each row
  // is rebuilt at most once per queue object.
  repaired_.insert(rowId);
  if (log) log("rebuilding " + *key + ", the server never received its create");
  co_return true;
}

// --- Draining ---

std::optional<std::string> MutationQueue::revisionSuccessor(const std::string& revision) const {
  auto it = revisionSuccessors_.find(revision);
  if (it == revisionSuccessors_.end()) return std::nullopt;
  return it->second;
}

// At most kRevisionChainSteps links are followed, which bounds a cycle; with a→b→c the result is
// c.
std::string MutationQueue::followRevisions(const std::string& revision) const {
  std::string current = revision;
  for (int step = 0; step < kRevisionChainSteps; ++step) {
    auto it = revisionSuccessors_.find(current);
    if (it == revisionSuccessors_.end()) break;
    current = it->second;
  }
  return current;
}

// Records which server revision replaced a local one, and only when the reply carries a string
// revisionId. For an answer, the expected revision maps to the returned one. For a create, it
// happens only when the reply's value is canonically equal to the value sent, and the local
// revision is read from input or else from the top-level args.
void MutationQueue::recordRevision(const Mutation& sent, const json::value& sentArgs,
                                   const SendOutcome& outcome) {
  const json::object* input = inputOf(sentArgs);
  const json::object* data = outcome.data.if_object();
  std::optional<std::string> returned = stringAt(data, "revisionId");
  if (!returned) return;
  if (sent.action == "answerReviewBlockValue") {
    std::optional<std::string> expected = stringAt(input, "expectedRevision");
    if (expected && *expected != *returned) revisionSuccessors_[*expected] = *returned;
  } else if (sent.action == "createReviewBlockValue") {
    const json::value* sentValue = input != nullptr ? input->if_contains("value") : nullptr;
    // data is non-null here, because returned was read from it.
    const json::value* replyValue = data->if_contains("value");
    if (sentValue == nullptr || replyValue == nullptr) return;
    if (platform::js::canonicalJson(*sentValue) != platform::js::canonicalJson(*replyValue)) return;
    std::optional<std::string> local = stringAt(input, "localRevision");
    if (!local) local = stringAt(sentArgs.if_object(), "localRevision");
    if (local && *local != *returned) revisionSuccessors_[*local] = *returned;
  }
}

Task<DrainReport> MutationQueue::drainPass(MutationTransport* transport, DrainHooks hooks) {
  DrainReport report;
  // Without a stillCurrent hook the pass always counts as current.
  auto current = [&hooks] { return !hooks.stillCurrent || hooks.stillCurrent(); };
  // An error is held rather than thrown at once, so the timestamp and counters below are still
  // updated before it is rethrown.
  std::exception_ptr failure;
  try {
    if ((hooks.maySend && !hooks.maySend()) ||
        (transport != nullptr && !transport->writeChannelJoined())) {
      report.end = DrainEnd::kNotAllowed;
    } else {
      report.end = co_await drainRounds(transport, hooks, report);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // However the pass ended: stamp it and refresh the counters.
  lastDrainAt_ = hooks.nowMs ? hooks.nowMs() : options_.nowMs();
  if (current()) {
    try {
      co_await refreshCounters();
    } catch (...) {
      // An error from the refresh is rethrown only when the drain itself did not fail first.
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return report;
}

// Reads pending writes in batches of kDrainBatch and sends them in seq order until none are left
// or a write ends the pass. handled keeps a write from being processed twice within one pass.
Task<DrainEnd> MutationQueue::drainRounds(MutationTransport* transport, const DrainHooks& hooks,
                                          DrainReport& report) {
  auto log = [&hooks](const std::string& line) {
    if (hooks.log) hooks.log(line);
  };
  auto current = [&hooks] { return !hooks.stillCurrent || hooks.stillCurrent(); };
  std::unordered_set<std::string> handled;

  for (;;) {
    std::vector<Mutation> batch = co_await pending(static_cast<std::int64_t>(kDrainBatch));
    // After every await, a pass that is no longer current stops with kStale, changing nothing
    // further.
    if (!current()) co_return DrainEnd::kStale;
    std::erase_if(batch, [&](const Mutation& m) { return handled.count(m.id) > 0; });
    if (batch.empty()) co_return DrainEnd::kEmpty;

    // Which user_settings rows the server holds: an unconfirmed one is sent as an upsert.
    std::vector<std::string> settingsKeys;
    for (const Mutation& m : batch) {
      if (m.action != "updateUserSettings") continue;
      if (std::optional<std::string> id = argsId(m.args))
        settingsKeys.push_back("user_settings/" + *id);
    }
    std::set<std::string> confirmedSettings;
    // One lookup serves every settings write in the batch.
    if (!settingsKeys.empty()) confirmedSettings = co_await store_.confirmed(settingsKeys);

    // Idempotency ids are durable before anything is sent, so a resend after a crash carries
    // the same id and the server applies the write at most once.
    std::vector<SentId> fresh;
    for (Mutation& m : batch) {
      if (m.sentMutationId) continue;
      // Writing the id into the batch copy means this same send already carries it.
      m.sentMutationId = options_.newSentId();
      fresh.push_back({m.id, *m.sentMutationId});
    }
    if (!fresh.empty()) co_await recordSent(std::move(fresh));
    if (!current()) co_return DrainEnd::kStale;

    for (const Mutation& w : batch) {
      if (handled.count(w.id)) continue;
      if (!current()) co_return DrainEnd::kStale;
      const std::string q = quoted(w.action);

      // A retired action is discarded without being sent.
      if (isRetiredAction(w.action)) {
        std::vector<std::string> ids{w.id};
        co_await markDiscarded(std::move(ids));
        handled.insert(w.id);
        report.discarded.push_back(w.id);
        log(q + " no longer exists (write discarded; see Sync debug)");
        continue;
      }

      // Only the copy that is sent carries the newest known revision; the stored args keep the
      // original.
      json::value args = w.args;
      if (json::object* input = inputOf(args)) {
        if (std::optional<std::string> expected = stringAt(input, "expectedRevision")) {
          (*input)["expectedRevision"] = followRevisions(*expected);
        }
      }
      std::string action = w.action;
      if (action == "updateUserSettings") {
        std::optional<std::string> id = argsId(w.args);
        // A settings row the server has not confirmed, or a write without an id, is sent as an
        // upsert.
        if (!id || !confirmedSettings.count("user_settings/" + *id)) action = "upsertUserSettings";
      }

      SendOutcome outcome;
      bool sendFailed = false;
      try {
        if (transport == nullptr) {
          outcome.kind = SendOutcome::Kind::kUnreachable;
        } else {
          outcome = co_await transport->send(action, args, *w.sentMutationId);
          // A not_found rejection of an update is tried once more as an upsert with the stored
          // args and the same idempotency id.
          if (action == "updateUserSettings" && outcome.kind == SendOutcome::Kind::kRejected &&
              hasErrorType(json::value(outcome.errors), "not_found")) {
            action = "upsertUserSettings";
            json::value original = w.args;
            outcome = co_await transport->send(action, std::move(original), *w.sentMutationId);
          }
        }
      } catch (...) {
        // An exception from the transport halts the pass with the write still pending and not
        // marked handled.
        sendFailed = true;
      }
      if (sendFailed) {
        log("drain halted: connection failed running " + q + ", kept queued");
        co_return DrainEnd::kHalted;
      }
      handled.insert(w.id);
      json::value errors(outcome.errors);

      switch (dispositionOf(action, outcome)) {
        case Disposition::kDone: {
          // kDone with any other outcome means the target is already gone, so the write is simply
          // dropped.
          if (outcome.kind == SendOutcome::Kind::kOk) {
            if (retried_.count(w.id) && hooks.usage) {
              hooks.usage("sync_recovered", json::object());
            }
            Mutation sent = w;
            sent.action = action;
            // recordRevision sees the action that was actually sent, which matters after an upsert
            // fallback.
            recordRevision(sent, args, outcome);
          } else {
            log(q + " had nothing left to do, its target is already gone");
          }
          co_await markDone(w.id);
          report.done.push_back(w.id);
          continue;
        }
        case Disposition::kHalt:
          // The write stays pending and keeps its place for the next pass.
          handled.erase(w.id);
          log("drain halted: could not reach the server running " + q + ", kept queued");
          co_return DrainEnd::kHalted;
        case Disposition::kDiscard: {
          // Deleted elsewhere: this write and the later pending writes aimed at the same id are
          // set aside, up to the first later write that re-creates it. With updates of X at seq 4
          // and 5, a create of X at 6 and an update at 7, a rejection of 4 sets aside 4 and 5.
          if (hasErrorType(errors, "deleted")) {
            std::optional<std::string> x = argsId(w.args);
            std::vector<std::string> setAside{w.id};
            if (x) {
              std::vector<Mutation> later = co_await pending();
              for (const Mutation& other : later) {
                if (other.seq <= w.seq || other.id == w.id) continue;
                if (introducedId(other) == x) break;  // a re-creation: it and what follows stay
                if (argsId(other.args) == x) setAside.push_back(other.id);
              }
            }
            bool removed = false;
            if (x) {
              // The local copy is removed by the hook when one is given; otherwise a delete change
              // and a counter increment are committed directly, and only when the row and its key
              // are found.
              if (hooks.removeLocalRow) {
                removed = co_await hooks.removeLocalRow(*x);
              } else {
                std::optional<store::FoundRow> row = co_await store_.findRow(*x);
                std::optional<std::string> key =
                    row ? store::rowKey(row->table, row->doc) : std::nullopt;
                if (key) {
                  std::vector<store::RowChange> changes{
                      {store::ChangeType::kDelete, *key, json::object{{"id", *x}}}};
                  std::vector<Statement> statements = localChangeStatements(row->table, changes);
                  statements.push_back(changeCounterIncrement());
                  co_await commit(std::move(statements));
                  removed = true;
                }
              }
            }
            std::vector<std::string> ids = setAside;
            co_await markDiscarded(std::move(ids));
            for (const std::string& id : setAside) {
              handled.insert(id);
              report.discarded.push_back(id);
            }
            log(q + " refused: " + (x ? *x : "the row"s) + " was deleted elsewhere" +
                (removed ? ", local copy removed" : ", nothing left here to remove") + " (" +
                std::to_string(setAside.size()) + " write(s) set aside; see Sync debug)");
          } else {
            // Any other discard drops just this write.
            std::vector<std::string> ids{w.id};
            co_await markDiscarded(std::move(ids));
            report.discarded.push_back(w.id);
            log(q +
                " refused: legacy review writes are retired for this account (write discarded; "
                "see Sync debug)");
          }
          continue;
        }
        case Disposition::kRepair: {
          bool queued = false;
          // The referenced ids are tried in order, and the first one whose repair gets queued ends
          // the pass; the next pass then sends the repair first, since it sits below this write's
          // seq.
          for (const std::string& id : referencedIds(w.args)) {
            std::function<void(const std::string&)> repairLog = hooks.log;
            if (co_await queueRepair(id, w.seq, repairLog)) {
              queued = true;
              break;
            }
          }
          if (queued) {
            if (hooks.requestDrain) hooks.requestDrain();
            co_return DrainEnd::kRepairQueued;
          }
          // If no repair could be queued, the rejection is handled like kFail below.
          break;  // nothing to rebuild: an ordinary rejection
        }
        case Disposition::kFail:
          break;
      }

      // Rejected: the write and the writes it strands become failed and stay until a retry.
      if (hooks.console)
        hooks.console("[sync] action " + q + " rejected by server", outcome.errors);
      if (hooks.usage) {
        json::object props;
        props["error_class"] = std::string(errorClassName(errorClassOf(errors)));
        props["retry"] = retried_.count(w.id) > 0;
        hooks.usage("sync_write_rejected", props);
      }
      // The error list is stored only when the server returned one.
      std::optional<json::value> errorList;
      if (!outcome.errors.empty()) errorList = errors;
      std::vector<std::string> changed =
          co_await failWithDependents(w.id, outcome.message, errorList);
      // Every write the failure changed counts as handled, so none of them is resent in this pass,
      // and all are reported as failed.
      for (const std::string& id : changed) {
        handled.insert(id);
        report.failed.push_back(id);
      }
      std::string line = q + " rejected by server: " + outcome.message.value_or("no message");
      if (changed.size() > 1) {
        line += " (+" + std::to_string(changed.size() - 1) + " write(s) it stranded)";
      }
      log(line);
    }
  }
}

}  // namespace bw::sync
