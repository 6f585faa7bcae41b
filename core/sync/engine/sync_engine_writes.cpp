// The engine's write operations: memory first (synchronously, inside the call), then the store
// write queued on the storage chain inside the write journal, then the bookkeeping. Undo
// recording and replay live here too.
#include <boost/json/serialize.hpp>

#include "core/planner/actions/action_catalogue.h"
#include "core/planner/actions/action_plan.h"
#include "core/planner/model/table_registry.h"
#include "core/platform/crypto.h"
#include "core/platform/js/hashes.h"
#include "core/platform/js/js_math.h"
#include "core/store/document_key.h"
#include "core/sync/engine/engine_internal.h"
#include "core/sync/engine/sync_engine.h"

namespace bw::sync {
using namespace detail;

namespace {

// Returns the row's "id" text and throws when it is empty, so callers reject a row without an
// identity before they touch memory or record undo.
std::string idOfDoc(const json::object& doc) {
  std::string_view id = textOf(doc, "id");
  if (id.empty()) throw Error("row has no identity");
  return std::string(id);
}

// Builds a mutation's arguments. "id" and "clientMutatedAt" are always set, while "input" and
// "origin" are added only when given. Removals pass a null input, so their arguments carry no
// "input" key at all.
json::object writeArgs(const std::string& id, const json::object* input,
                       const std::string& clientMutatedAt,
                       const std::optional<std::string>& origin) {
  json::object args;
  args["id"] = id;
  if (input != nullptr) args["input"] = *input;
  args["clientMutatedAt"] = clientMutatedAt;
  if (origin) args["origin"] = *origin;
  return args;
}

// Each call draws a fresh v4 UUID. Callers reuse that id as the journal entry's id, so a journaled
// write and its queued mutation share one identity. New mutations always start as "pending".
store::Mutation newMutation(const std::string& action, json::object args,
                            const std::string& clientMutatedAt) {
  store::Mutation m;
  m.id = platform::randomUuidV4();
  m.action = action;
  m.args = std::move(args);
  m.clientMutatedAt = clientMutatedAt;
  m.status = "pending";
  return m;
}

// Copies the mutation into the journal's shape. restoreKeys stays empty unless a caller passes
// keys; only mutate does so, when its request asks to restore.
JournalMutation journalForm(const store::Mutation& m, std::vector<std::string> restoreKeys = {}) {
  JournalMutation j;
  j.id = m.id;
  j.action = m.action;
  j.args = m.args;
  j.clientMutatedAt = m.clientMutatedAt;
  j.restoreKeys = std::move(restoreKeys);
  return j;
}

// A null row becomes nullopt, so the journal's base can record "no row at this key" as distinct
// from any fingerprint.
std::optional<std::string> fingerprintOf(const json::object* row) {
  if (row == nullptr) return std::nullopt;
  return platform::js::rowFingerprint(*row);
}

// The join row memory holds for the pair `doc` names (with every field it has, `user_id`
// included), or nullptr.
const planner::Row* heldJoinRow(const planner::PlannerRoot& root, const std::string& table,
                                const json::object& doc) {
  // view.has is a quick test for whether the pair is held. Only then does the code scan the view
  // to return the full stored row, with every field it has, rather than the two join columns
  // alone.
  const planner::JoinView& view = root.join(table);
  const planner::TableDef& def = view.def();
  std::string_view a = textOf(doc, def.joinA().name);
  std::string_view b = textOf(doc, def.joinB().name);
  if (!view.has(a, b)) return nullptr;
  for (const planner::Row& row : view) {
    if (textOf(row, def.joinA().name) == a && textOf(row, def.joinB().name) == b) return &row;
  }
  return nullptr;
}

// The change that puts (table, key) back as memory holds it now: an upsert of the held row, or
// a delete when memory holds none.
store::RowChange currentState(const planner::PlannerRoot& root, const std::string& table,
                              const store::RowChange& change) {
  // A table this build does not know, or a pair or id memory does not hold, both lead to a delete.
  // For example, adding a link that memory lacks yields a delete of that pair, so restoring it
  // removes the new link again.
  const planner::TableDef* def = planner::findTable(table);
  const planner::Row* now = nullptr;
  if (def != nullptr && def->isJoin) {
    now = heldJoinRow(root, table, change.doc);
  } else if (def != nullptr) {
    now = root.table(table).getById(store::idOfKey(change.key));
  }
  if (now != nullptr) return {store::ChangeType::kUpsert, change.key, *now};
  return {store::ChangeType::kDelete, change.key, change.doc};
}

}  // namespace

// ---- Memory ----

void SyncEngine::applyToMemory(const std::string& table, const store::RowChange& change) {
  // An unknown table is skipped with a warning rather than an exception, so one foreign table does
  // not stop the other groups of a change set.
  const planner::TableDef* def = planner::findTable(table);
  if (def == nullptr) {
    warn("[sync] skipping rows for a table this build does not know: " + table);
    return;
  }
  // Join rows are put whole. They are removed by their two join columns read from change.doc, so a
  // join delete's doc must carry both columns.
  if (def->isJoin) {
    planner::JoinView& view = root_.join(table);
    if (change.type == store::ChangeType::kUpsert) {
      view.put(change.doc);
    } else {
      view.remove(textOf(change.doc, def->joinA().name), textOf(change.doc, def->joinB().name));
    }
    return;
  }
  planner::TableView& view = root_.table(table);
  if (change.type == store::ChangeType::kUpsert) {
    view.put(change.doc);
  } else {
    std::string key = change.key;
    // The id is the key minus the table name and one separator character. For table "tasks" (5
    // characters), a 9-character key gives substr(6), its last 3 characters. A key no longer than
    // the name plus one falls back to the doc's "id".
    std::string id = key.size() > table.size() + 1 ? key.substr(table.size() + 1)
                                                   : std::string(textOf(change.doc, "id"));
    view.remove(id);
  }
}

// Applies the groups in the set's order, and the changes within each group in order.
void SyncEngine::applySetToMemory(const store::RowChangeSet& set) {
  for (const store::TableChanges& group : set) {
    for (const store::RowChange& change : group.changes) applyToMemory(group.table, change);
  }
}

// Does nothing without a bus or with an empty set. The change counter goes out as "changes" only
// when known: take-backs pass nullopt because they store nothing.
void SyncEngine::postOps(const store::RowChangeSet& set, std::optional<std::int64_t> counter) {
  if (options_.bus == nullptr || set.empty()) return;
  json::object message;
  message["type"] = "ops";
  message["byTable"] = changeSetToJson(set);
  if (counter) message["changes"] = *counter;
  options_.bus->publish(busChannel_, std::move(message));
}

// ---- Undo recording ----

void SyncEngine::noteFrame(bool opened) {
  // Acts only when the record opened a new implicit frame. The close is posted to the loop, so
  // every record made before the loop reaches that task lands in the same undo step. The weak
  // pointer stops the task from touching an engine that is gone.
  if (!opened) return;
  // The implicit frame ends once the work started in this turn of the loop has recorded.
  std::weak_ptr<bool> alive = alive_;
  options_.loop->post([this, alive] {
    if (alive.expired()) return;
    undo_.closeImplicit();
  });
}

void SyncEngine::recordUndo(std::optional<InverseOp> op) {
  // nullopt means the write cannot be undone. It is still recorded as a non-undoable entry.
  noteFrame(op ? undo_.record(std::move(*op)) : undo_.recordNonUndoable());
}

void SyncEngine::recordUndoOps(std::vector<InverseOp> ops) {
  // An empty list counts as one non-undoable record. Otherwise each op is recorded, and only the
  // record that opened the frame posts its close.
  if (ops.empty()) {
    noteFrame(undo_.recordNonUndoable());
    return;
  }
  for (InverseOp& op : ops) noteFrame(undo_.record(std::move(op)));
}

// ---- The write path ----

void SyncEngine::enqueueJob(std::shared_ptr<WriteJob> job) {
  // writeStarted is matched by writeEnded in runJob. The completion exists before the job enters
  // the order, so launch can wait on it at once and abandon can fail it.
  writeStarted();
  job->done = std::make_shared<Completion>(options_.loop->context());
  std::shared_ptr<Completion> done = job->done;
  OrderedStep step;
  step.run = [this, job]() -> Task<void> { return runJob(job); };
  step.abandon = [done](std::exception_ptr e) { done->finish(e); };
  enterOrdered(std::move(step));
}

Task<void> SyncEngine::launch(std::shared_ptr<WriteJob> job) {
  // The job enters the order synchronously here, so its place among writes is fixed when this is
  // called, not when the returned task is awaited.
  enqueueJob(job);
  return waitFor(job->done);
}

void SyncEngine::enterOrdered(OrderedStep step) {
  // Every writer comes through here inside its call: the step is posted, then spawned, and its
  // first run enters the storage chain, so the chain sees the steps in the order they entered.
  // The caller's own synchronous work (answering the screens) comes first.
  std::weak_ptr<bool> alive = alive_;
  // If the engine is gone by the time the posted task runs, the step is abandoned with an error.
  // Its waiter then sees a failure instead of waiting forever.
  options_.loop->post([this, alive, step = std::move(step)]() mutable {
    if (alive.expired()) {
      step.abandon(std::make_exception_ptr(
          Error("the workspace closed before the write was stored; it was not saved")));
      return;
    }
    options_.loop->spawn(runOrdered(std::move(step)));
  });
}

// The coroutine holds the step by value, which keeps the run lambda's captures alive until its
// task finishes.
Task<void> SyncEngine::runOrdered(OrderedStep step) { co_await step.run(); }

Task<std::int64_t> SyncEngine::journaledOnChain(std::shared_ptr<WriteJob> job) {
  // The factory starts journaled only when the storage chain reaches it. Its captured shared_ptr
  // keeps the job alive until then.
  auto factory = [this, job]() -> Task<std::int64_t> { co_return co_await journaled(*job); };
  co_return co_await storageChain_.run(std::move(factory));
}

// counter stays -1 unless the store returns one. Enqueue-only writes always leave it at -1.
Task<void> SyncEngine::runJob(std::shared_ptr<WriteJob> job) {
  std::exception_ptr failure;
  std::int64_t counter = -1;
  try {
    counter = co_await journaledOnChain(job);
  } catch (...) {
    failure = std::current_exception();
  }
  // On failure the take-back puts memory back and posts the correction. A take-back that throws
  // only logs a warning, so the waiter still receives the original failure.
  if (failure && job->takeBack) {
    try {
      job->takeBack();
      warn("[sync] took back a local change to " + job->key + ", it could not be saved");
    } catch (const std::exception&) {
      warn("[sync] could not take back the failed write to " + job->key);
    }
  }
  writeEnded();
  // Set after every write, failed or not.
  hydrationDirty_ = true;
  // seenChanges_ advances only for a real counter, only when the job counts toward it (template
  // writes do not), and only without coherent hydration. Ops are posted only on success, because a
  // failure's take-back has already posted its correction.
  if (!failure) {
    job->counter = counter;
    if (counter >= 0 && job->counterSeen && !options_.coherentHydration) {
      seenChanges_ = std::max(seenChanges_, counter);
    }
    postOps(job->posted, counter >= 0 ? std::optional<std::int64_t>(counter) : std::nullopt);
    queueMoved(*job);
  }
  // Finished last, so a waiter that reads job->counter sees the stored value.
  job->done->finish(failure);
}

void SyncEngine::queueMoved(const WriteJob& job) {
  // Only writes that carry a mutation move the queue. An enqueue-only write gets back no change
  // counter, so its counts are refreshed separately. Every case ends by asking for a drain.
  if (!job.mutation) return;
  // A write with its row changes read the queue's counts together with the change counter.
  if (job.kind == WriteJob::Kind::kEnqueueOnly) {
    scheduleCounterRefresh();
  } else {
    adoptQueueCounters();
  }
  requestDrain();
}

namespace {

// The store call's outcome, for a journaled write that starts it before writing its entry.
struct StoreOutcome {
  // The completion is bound to the loop's context. counter stays -1 until storeWrite returns.
  explicit StoreOutcome(asio::io_context& context)
      : done(std::make_shared<SyncEngine::Completion>(context)) {}
  std::shared_ptr<SyncEngine::Completion> done;
  std::int64_t counter = -1;
};

}  // namespace

Task<std::int64_t> SyncEngine::storeWrite(WriteJob& job) {
  // -1 stays the result for enqueue-only writes, which return no change counter.
  std::int64_t counter = -1;
  switch (job.kind) {
    case WriteJob::Kind::kTable: {
      // Job fields are copied before being moved into the store call, so the job keeps its own
      // table, changes and mutation.
      std::string table = job.table;
      std::vector<store::RowChange> changes = job.changes;
      // With a mutation, the row changes and the enqueue go through the queue together. Without
      // one, only the local store is written.
      if (job.mutation) {
        store::Mutation m = *job.mutation;
        counter = co_await queue_.applyLocalAndEnqueue(std::move(table), std::move(changes),
                                                       std::move(m));
      } else {
        counter = co_await store_.applyLocal(std::move(table), std::move(changes));
      }
      break;
    }
    case WriteJob::Kind::kSet: {
      store::RowChangeSet set = job.set;
      if (job.mutation) {
        store::Mutation m = *job.mutation;
        counter = co_await queue_.applyLocalManyAndEnqueue(std::move(set), std::move(m));
      } else {
        counter = co_await store_.applyLocalMany(std::move(set));
      }
      break;
    }
    case WriteJob::Kind::kEnqueueOnly: {
      // Dereferences the mutation unchecked. Every enqueue-only job built here (queueUnapplied,
      // TemplateStorage::enqueue) carries one.
      store::Mutation m = *job.mutation;
      co_await queue_.enqueue(std::move(m));
      break;
    }
  }
  co_return counter;
}

Task<std::int64_t> SyncEngine::journaled(WriteJob& job) {
  std::optional<WriteJournal::Handle> handle;
  // handle is set only when begin succeeds. Without a journal, or with the job's journal flag off,
  // the write runs unjournaled.
  bool journaling = options_.journal != nullptr && job.journal;
  auto beginEntry = [&] {
    try {
      handle = options_.journal->begin(job.entry);
    } catch (const std::exception&) {
      // Only a required journal turns a begin failure into an error. Otherwise the write continues
      // with a warning and no handle.
      if (options_.journalRequired) throw Error(kJournalRequiredText, "journal_unavailable");
      warn("[sync] could not journal the write " + job.entry.id + "; it proceeds unjournaled");
    }
  };
  // A required journal must hold the entry before the store sees the write. Otherwise the store
  // call goes to the host first and the entry is synced to disk while the command runs: the
  // entry is on disk as early as before, and either order leaves a crash recoverable (a stored
  // write's entry is skipped on replay).
  bool entryFirst = journaling && options_.journalRequired;
  if (entryFirst) beginEntry();
  // The store write runs as its own task, so a journal entry that is not required can be written
  // while the store call is in flight.
  auto outcome = std::make_shared<StoreOutcome>(options_.loop->context());
  // The lambda captures nothing and takes raw pointers. job stays valid because this coroutine
  // waits on outcome->done before returning on every path past the spawn.
  auto run = [](SyncEngine* self, WriteJob* target,
                std::shared_ptr<StoreOutcome> out) -> Task<void> {
    std::exception_ptr error;
    try {
      out->counter = co_await self->storeWrite(*target);
    } catch (...) {
      error = std::current_exception();
    }
    out->done->finish(error);
  };
  options_.loop->spawn(run(this, &job, outcome));
  // In this position beginEntry cannot throw: it throws only when the journal is required, and
  // that makes entryFirst true. So the wait below always runs.
  if (journaling && !entryFirst) beginEntry();
  std::exception_ptr failure;
  try {
    co_await waitFor(outcome->done);
  } catch (...) {
    failure = std::current_exception();
  }
  std::int64_t counter = outcome->counter;
  // When failed entries are retained, the entry is marked as failed and kept. Otherwise a failure
  // other than an abort commits, which clears the entry, and an abort's entry stays for replay.
  // Either way the failure is rethrown.
  if (failure) {
    if (handle) {
      try {
        if (options_.retainFailedJournalWrites) {
          options_.journal->noteFailure(*handle);
        } else if (!isAbort(failure)) {
          // The caller is told the write failed and memory was taken back: nothing to replay.
          options_.journal->commit(*handle);
        }
      } catch (const std::exception&) {
        warn("[sync] could not clear the journaled write " + handle->key);
      }
    }
    std::rethrow_exception(failure);
  }
  // A commit that fails only logs a warning. The stored write still counts as a success.
  if (handle) {
    try {
      options_.journal->commit(*handle);
    } catch (const std::exception&) {
      warn("[sync] could not clear the journaled write " + handle->key);
    }
  }
  co_return counter;
}

// ---- Writes ----

Task<void> SyncEngine::mutate(MutateRequest request) {
  // The writability check comes before the closed check, so a write that is not allowed is refused
  // even on an open workspace.
  checkWritable(request.action);
  if (stopped_) throw Error("the workspace is closed; " + request.action + " was not saved");
  const planner::TableDef& def = planner::tableOrThrow(request.table);
  if (def.isJoin) throw std::invalid_argument("mutate needs a document table: " + request.table);
  // The id is checked before anything changes, so a doc without one leaves memory and undo
  // untouched.
  std::string id = idOfDoc(request.doc);
  std::string key = planner::documentKeyFor(request.table, id);
  // A copy is taken because applyToMemory below overwrites the held row. Undo, the take-back and
  // the journal base all need its earlier state.
  const planner::Row* current = root_.table(request.table).getById(id);
  std::optional<planner::Row> before;
  if (current != nullptr) before = *current;
  // Undo is recorded before memory changes, using the earlier row, or null for a create.
  if (request.undoable) {
    recordUndo(inverseOfWrite(request, before ? &*before : nullptr, options_.actions));
  }

  store::RowChange change{store::ChangeType::kUpsert, key, request.doc};
  std::string table = request.table;
  // Captures everything by value. It puts back the earlier row, or removes a row that did not
  // exist, then posts that correction without a counter.
  auto takeBack = [this, table, id, key, before] {
    store::RowChange correction;
    if (before) {
      root_.table(table).put(*before);
      correction = {store::ChangeType::kUpsert, key, *before};
    } else {
      root_.table(table).remove(id);
      correction = {store::ChangeType::kDelete, key, json::object{{"id", id}}};
    }
    store::RowChangeSet set;
    store::changesFor(set, table).push_back(std::move(correction));
    postOps(set, std::nullopt);
  };
  // The screens see the change first; the write's bookkeeping is built after it.
  applyToMemory(request.table, change);

  auto job = std::make_shared<WriteJob>();
  try {
    job->kind = WriteJob::Kind::kTable;
    job->table = request.table;
    job->key = key;
    std::string clientMutatedAt = nowIso();
    // A mutation exists only when the engine is bound or local commands are journaled. Otherwise
    // only the local store is written.
    if (bound_ || options_.journalLocalCommands) {
      job->mutation = newMutation(request.action,
                                  writeArgs(id, &request.input, clientMutatedAt, request.origin),
                                  clientMutatedAt);
    }
    // The entry reuses the mutation's id when there is one, so the two match. Otherwise it gets a
    // fresh id.
    job->entry.id = job->mutation ? job->mutation->id : platform::randomUuidV4();
    job->entry.clientMutatedAt = clientMutatedAt;
    store::changesFor(job->entry.byTable, request.table).push_back(change);
    if (job->mutation) {
      std::vector<std::string> restoreKeys;
      // A restore (replayed creates set it) lists the key in restoreKeys.
      if (request.restore) restoreKeys.push_back(key);
      job->entry.mutation = journalForm(*job->mutation, std::move(restoreKeys));
    }
    if (options_.journal != nullptr) {
      // The base holds the earlier row's fingerprint, or nullopt for a create.
      job->entry.base.emplace_back(key, fingerprintOf(before ? &*before : nullptr));
    }
    store::changesFor(job->posted, request.table).push_back(change);
    job->changes.push_back(std::move(change));
  } catch (...) {
    takeBack();
    throw;
  }
  job->takeBack = std::move(takeBack);
  return launch(std::move(job));
}

Task<void> SyncEngine::mutateJoin(JoinRequest request) {
  checkWritable(request.action);
  if (stopped_) throw Error("the workspace is closed; " + request.action + " was not saved");
  const planner::TableDef& def = planner::tableOrThrow(request.table);
  if (!def.isJoin) throw std::invalid_argument("mutateJoin needs a join table: " + request.table);

  // The inverse flips remove and swaps action with inverseAction, so undoing an add issues the
  // remove action, and redoing it adds again. Join writes always record undo.
  InverseOp inverse;
  inverse.kind = InverseOp::Kind::kJoin;
  inverse.table = request.table;
  inverse.key = request.key;
  inverse.doc = request.doc;
  inverse.remove = !request.remove;
  inverse.action = request.inverseAction;
  inverse.inverseAction = request.action;
  inverse.actionId = request.actionId;
  inverse.input = request.input;
  recordUndo(std::move(inverse));

  auto job = std::make_shared<WriteJob>();
  job->kind = WriteJob::Kind::kTable;
  job->table = request.table;
  job->key = request.key;
  store::RowChange change{request.remove ? store::ChangeType::kDelete : store::ChangeType::kUpsert,
                          request.key, request.doc};
  std::string clientMutatedAt = nowIso();
  if (bound_ || options_.journalLocalCommands) {
    // The mutation's id argument is the request's actionId, not the row key.
    job->mutation = newMutation(
        request.action, writeArgs(request.actionId, &request.input, clientMutatedAt, std::nullopt),
        clientMutatedAt);
    job->entry.mutation = journalForm(*job->mutation);
  }
  job->entry.id = job->mutation ? job->mutation->id : platform::randomUuidV4();
  job->entry.clientMutatedAt = clientMutatedAt;
  store::changesFor(job->entry.byTable, request.table).push_back(change);
  job->changes.push_back(change);
  store::changesFor(job->posted, request.table).push_back(change);

  // The link as memory holds it before the write (there or not, with all its fields): the
  // take-back restores exactly that, so a failed re-add of an existing link keeps the link.
  store::RowChange prior = currentState(root_, request.table, change);
  applyToMemory(request.table, change);

  std::string table = request.table;
  job->takeBack = [this, table, prior] {
    applyToMemory(table, prior);
    store::RowChangeSet set;
    store::changesFor(set, table).push_back(prior);
    postOps(set, std::nullopt);
  };
  return launch(std::move(job));
}

Task<void> SyncEngine::remove(std::string table, std::string id, std::string action,
                              RemoveOptions options) {
  checkWritable(action);
  if (stopped_) throw Error("the workspace is closed; " + action + " was not saved");
  const planner::TableDef& def = planner::tableOrThrow(table);
  if (def.isJoin) throw std::invalid_argument("remove needs a document table: " + table);
  const planner::Row* current = root_.table(table).getById(id);

  // Local mode cannot cascade server-side deletes for a bound workspace. A listed table whose held
  // row has child rows is therefore refused.
  if (options_.mode == EngineMode::kLocal && bound_ && current != nullptr &&
      std::find(std::begin(kServerCascadeTables), std::end(kServerCascadeTables), table) !=
          std::end(kServerCascadeTables) &&
      hasChildRows(root_, table, id)) {
    throw LocalModeUnavailable(action);
  }

  auto job = std::make_shared<WriteJob>();
  std::string clientMutatedAt = nowIso();
  job->entry.clientMutatedAt = clientMutatedAt;
  job->key = planner::documentKeyFor(table, id);

  if (!bound_) {
    // Unbound: nobody else will delete the dependents, so the cascade happens here.
    store::RowChangeSet set = deletionSet(root_, table, id);
    // held means memory had something to cascade. An empty set means memory lacks the row.
    bool held = !set.empty();
    if (!held) {
      // Memory does not hold the row but the store may: its delete is stored all the same, so
      // that the removal never answers success over a row left behind.
      store::changesFor(set, table)
          .push_back({store::ChangeType::kDelete, job->key, json::object{{"id", id}}});
    }
    // Every row the cascade touches, as memory holds it now (join rows with all their fields):
    // the undo puts back the rows that were there, the take-back restores exactly this state.
    store::RowChangeSet before;
    // before keeps only rows that exist now (upserts) and feeds the undo. prior keeps every
    // touched key, deletes included, for the take-back. For a project P held with one task T:
    // before is {P, T}, and so is prior. For a row memory lacks, prior holds just its delete.
    store::RowChangeSet prior;
    for (const store::TableChanges& group : set) {
      const planner::TableDef& t = planner::tableOrThrow(group.table);
      for (const store::RowChange& change : group.changes) {
        store::RowChange now = currentState(root_, group.table, change);
        if (now.type == store::ChangeType::kUpsert) {
          store::changesFor(before, group.table).push_back(now);
          // Join rows get no base fingerprint.
          if (options_.journal != nullptr && !t.isJoin) {
            job->entry.base.emplace_back(change.key, platform::js::rowFingerprint(now.doc));
          }
        }
        store::changesFor(prior, group.table).push_back(std::move(now));
      }
    }
    // Only a row memory held can be restored. Removing a row memory lacks records a non-undoable
    // step.
    if (held) {
      InverseOp inverse;
      inverse.kind = InverseOp::Kind::kRestoreRows;
      inverse.table = table;
      inverse.id = id;
      inverse.action = action;
      inverse.rows = before;
      recordUndo(std::move(inverse));
    } else {
      noteFrame(undo_.recordNonUndoable());
    }

    job->kind = WriteJob::Kind::kSet;
    job->set = set;
    // Unbound, a mutation exists only when local commands are journaled.
    if (options_.journalLocalCommands) {
      job->mutation = newMutation(action, writeArgs(id, nullptr, clientMutatedAt, std::nullopt),
                                  clientMutatedAt);
      job->entry.mutation = journalForm(*job->mutation);
    }
    job->entry.id = job->mutation ? job->mutation->id : platform::randomUuidV4();
    job->entry.byTable = set;
    job->posted = set;
    applySetToMemory(set);
    job->takeBack = [this, prior] {
      // Deleted rows come back; nulled references get their values again.
      applySetToMemory(prior);
      postOps(prior, std::nullopt);
    };
    return launch(std::move(job));
  }

  // Bound path: only the row itself is deleted here. inverseOfRemoval may give several ops, or
  // none, which counts as non-undoable.
  std::optional<planner::Row> remembered;
  if (current != nullptr) remembered = *current;
  if (remembered) {
    recordUndoOps(inverseOfRemoval(table, *remembered, options, options_.actions));
  } else {
    noteFrame(undo_.recordNonUndoable());
  }
  store::RowChange change{store::ChangeType::kDelete, job->key, json::object{{"id", id}}};
  job->kind = WriteJob::Kind::kTable;
  job->table = table;
  job->changes.push_back(change);
  // Bound, so a mutation is always queued.
  job->mutation =
      newMutation(action, writeArgs(id, nullptr, clientMutatedAt, std::nullopt), clientMutatedAt);
  job->entry.mutation = journalForm(*job->mutation);
  job->entry.id = job->mutation->id;
  store::changesFor(job->entry.byTable, table).push_back(change);
  if (options_.journal != nullptr) {
    job->entry.base.emplace_back(job->key, fingerprintOf(remembered ? &*remembered : nullptr));
  }
  store::changesFor(job->posted, table).push_back(change);
  applyToMemory(table, change);
  std::string key = job->key;
  // A row memory did not hold has nothing to put back.
  job->takeBack = [this, table, key, remembered] {
    if (!remembered) return;
    root_.table(table).put(*remembered);
    store::RowChangeSet set;
    store::changesFor(set, table).push_back({store::ChangeType::kUpsert, key, *remembered});
    postOps(set, std::nullopt);
  };
  return launch(std::move(job));
}

// No memory change, undo record or take-back. The job's key is the bare id, used only in log
// messages.
Task<void> SyncEngine::queueUnapplied(std::string action, std::string id, json::object input) {
  checkWritable(action);
  if (!bound_) throw UnboundQueueError();
  auto job = std::make_shared<WriteJob>();
  job->kind = WriteJob::Kind::kEnqueueOnly;
  job->key = id;
  std::string clientMutatedAt = nowIso();
  job->mutation =
      newMutation(action, writeArgs(id, &input, clientMutatedAt, std::nullopt), clientMutatedAt);
  job->entry.id = job->mutation->id;
  job->entry.clientMutatedAt = clientMutatedAt;
  job->entry.mutation = journalForm(*job->mutation);
  return launch(std::move(job));
}

// ---- Storage for the template commands ----

Task<std::int64_t> SyncEngine::templateWrite(std::shared_ptr<WriteJob> job) {
  // Template writes change memory themselves. This only fills the journal entry and stores the
  // write in order.
  if (stopped_) throw Error("the workspace is closed; the change was not saved");
  if (job->mutation) {
    job->entry.id = job->mutation->id;
    job->entry.clientMutatedAt = job->mutation->clientMutatedAt;
    job->entry.mutation = journalForm(*job->mutation);
  } else {
    job->entry.id = platform::randomUuidV4();
    job->entry.clientMutatedAt = nowIso();
  }
  job->entry.byTable = job->set;
  // Fingerprints come from memory as it is when this is called, before the job is queued. Unknown
  // and join tables are skipped.
  if (options_.journal != nullptr) {
    for (const store::TableChanges& group : job->set) {
      const planner::TableDef* def = planner::findTable(group.table);
      if (def == nullptr || def->isJoin) continue;
      for (const store::RowChange& change : group.changes) {
        std::string id(store::idOfKey(change.key));
        job->entry.base.emplace_back(change.key,
                                     fingerprintOf(root_.table(group.table).getById(id)));
      }
    }
  }
  // So runJob does not advance seenChanges_ for this write.
  job->counterSeen = false;
  enqueueJob(job);
  return counterOf(std::move(job));
}

// Returns the counter runJob stored on success, -1 for enqueue-only. A failure comes back through
// waitFor.
Task<std::int64_t> SyncEngine::counterOf(std::shared_ptr<WriteJob> job) {
  co_await waitFor(job->done);
  co_return job->counter;
}

std::shared_ptr<SyncEngine::WriteJob> SyncEngine::templateJob(WriteJob::Kind kind,
                                                              store::RowChangeSet set,
                                                              std::optional<store::Mutation> m) {
  auto job = std::make_shared<WriteJob>();
  job->kind = kind;
  // A table job uses only the set's first group. Its key is the first change's key, or the table
  // name when the group has no changes.
  if (kind == SyncEngine::WriteJob::Kind::kTable && !set.empty()) {
    job->table = set.front().table;
    job->changes = set.front().changes;
    job->key = job->changes.empty() ? job->table : job->changes.front().key;
  }
  job->set = std::move(set);
  job->mutation = std::move(m);
  return job;
}

namespace {

// Wraps one table's changes as a single-group set, so single-table calls share the set-based path.
store::RowChangeSet oneTable(std::string table, std::vector<store::RowChange> changes) {
  store::RowChangeSet set;
  store::TableChanges group;
  group.table = std::move(table);
  group.changes = std::move(changes);
  set.push_back(std::move(group));
  return set;
}

}  // namespace

// Each TemplateStorage call is routed into templateWrite, so template commands are journaled and
// ordered on the storage chain like the engine's own writes.
Task<std::int64_t> SyncEngine::TemplateStorage::applyLocal(std::string table,
                                                           std::vector<store::RowChange> changes) {
  return engine_.templateWrite(engine_.templateJob(
      WriteJob::Kind::kTable, oneTable(std::move(table), std::move(changes)), std::nullopt));
}

Task<std::int64_t> SyncEngine::TemplateStorage::applyLocalMany(store::RowChangeSet changes) {
  return engine_.templateWrite(
      engine_.templateJob(WriteJob::Kind::kSet, std::move(changes), std::nullopt));
}

Task<std::int64_t> SyncEngine::TemplateStorage::applyLocalAndEnqueue(
    std::string table, std::vector<store::RowChange> changes, store::Mutation m) {
  return engine_.templateWrite(templateJob(
      WriteJob::Kind::kTable, oneTable(std::move(table), std::move(changes)), std::move(m)));
}

Task<std::int64_t> SyncEngine::TemplateStorage::applyLocalManyAndEnqueue(
    store::RowChangeSet changes, store::Mutation m) {
  return engine_.templateWrite(
      engine_.templateJob(WriteJob::Kind::kSet, std::move(changes), std::move(m)));
}

Task<void> SyncEngine::TemplateStorage::enqueue(store::Mutation m) {
  // The counter is dropped, since an enqueue stores no row changes.
  co_await engine_.templateWrite(
      engine_.templateJob(WriteJob::Kind::kEnqueueOnly, store::RowChangeSet{}, std::move(m)));
}

namespace {

// What dropLocal found and did, shared between its step and its caller's task.
struct DropOutcome {
  // found stays false when the store holds no row with the id. Then table and counter go unused.
  bool found = false;
  std::string table;
  std::int64_t counter = 0;
};

Task<bool> dropResult(std::shared_ptr<SyncEngine::Completion> done,
                      std::shared_ptr<DropOutcome> outcome) {
  // Waits for the step, then returns whether a row was dropped.
  co_await waitFor(std::move(done));
  co_return outcome->found;
}

}  // namespace

Task<bool> SyncEngine::dropLocal(std::string id) {
  // The store is written directly, not through the journal, with no undo and no take-back. Memory
  // follows only after the store delete succeeds.
  writeStarted();
  auto done = std::make_shared<Completion>(options_.loop->context());
  auto outcome = std::make_shared<DropOutcome>();
  OrderedStep step;
  step.run = [this, id, done, outcome]() -> Task<void> {
    // The row is looked up on the chain, so that writes entered before this call are stored.
    auto factory = [this, id, outcome]() -> Task<void> {
      std::string lookup = id;
      std::optional<store::FoundRow> found = co_await store_.findRow(std::move(lookup));
      // A missing row ends the step with found false and nothing written.
      if (!found) co_return;
      outcome->found = true;
      outcome->table = found->table;
      std::string table = found->table;
      std::vector<store::RowChange> changes{{store::ChangeType::kDelete,
                                             planner::documentKeyFor(table, id),
                                             json::object{{"id", id}}}};
      outcome->counter = co_await store_.applyLocal(std::move(table), std::move(changes));
    };
    std::exception_ptr failure;
    try {
      co_await storageChain_.run(std::move(factory));
    } catch (...) {
      failure = std::current_exception();
    }
    writeEnded();
    if (!failure && outcome->found) {
      store::RowChange change{store::ChangeType::kDelete,
                              planner::documentKeyFor(outcome->table, id),
                              json::object{{"id", id}}};
      // Memory is updated only for tables this build knows. The post still goes out for any table.
      if (planner::findTable(outcome->table) != nullptr) applyToMemory(outcome->table, change);
      // Unlike runJob, this advances seenChanges_ whatever the hydration mode.
      seenChanges_ = std::max(seenChanges_, outcome->counter);
      store::RowChangeSet set;
      store::changesFor(set, outcome->table).push_back(change);
      postOps(set, outcome->counter);
    }
    done->finish(failure);
  };
  step.abandon = [done](std::exception_ptr e) { done->finish(e); };
  enterOrdered(std::move(step));
  return dropResult(std::move(done), std::move(outcome));
}

// ---- Undo ----

Task<void> SyncEngine::asOneUndoStep(std::function<Task<void>()> work) {
  // The explicit frame is closed whether work succeeds or fails, then any failure is rethrown.
  undo_.openExplicit();
  std::exception_ptr failure;
  try {
    co_await work();
  } catch (...) {
    failure = std::current_exception();
  }
  undo_.closeExplicit();
  if (failure) std::rethrow_exception(failure);
}

Task<void> SyncEngine::replayStep(InverseOp op) {
  switch (op.kind) {
    case InverseOp::Kind::kMutate: {
      // The remembered values of the fields the write changed, over the row as it is now (a
      // later server change of other fields stays).
      const planner::Row* now = root_.table(op.table).getById(textOf(op.doc, "id"));
      // Starts from the row as it is now, or the remembered doc if memory lacks it.
      json::object doc = now != nullptr ? *now : op.doc;
      // Each input key maps to its column, which gets back its remembered value or is erased when
      // the old row lacked it. For example, with input {title} and an old title "A", the title
      // becomes "A" again.
      for (const auto& [key, value] : op.input) {
        std::string column = columnOfInput(op.table, key);
        const json::value* old = op.doc.if_contains(column);
        if (old != nullptr) {
          doc[column] = *old;
        } else {
          doc.erase(column);
        }
      }
      // A toggle's partner (unarchive, reopen, resume) carries no input: what it takes back are
      // the columns the action itself sets, which go back to their values before the write.
      if (const planner::ActionDef* def = planner::findAction(op.action);
          def != nullptr && def->undo == planner::UndoRule::kOpposite) {
        for (const planner::FixedField& fixed : def->sets) {
          std::string column(fixed.column);
          const json::value* old = op.doc.if_contains(column);
          if (old != nullptr) {
            doc[column] = *old;
          } else {
            doc.erase(column);
          }
        }
      }
      // Row rules run after the restore, stamped with the current time, before the write goes
      // through mutate. Mutate records this write's own inverse.
      planner::applyRowRules(op.table, doc, nowIso());
      MutateRequest request{op.table, std::move(doc), op.action, op.input};
      return mutate(std::move(request));
    }
    case InverseOp::Kind::kCreate: {
      std::vector<Task<void>> tasks;
      MutateRequest create{op.table, op.doc, op.action, op.input};
      // restore puts the key into the journal's restoreKeys. A follow-up action is issued as a
      // second write, and both enter the order in sequence.
      create.restore = true;
      tasks.push_back(mutate(std::move(create)));
      if (op.followUp) {
        MutateRequest follow{op.table, op.doc, op.followUp->first, op.followUp->second};
        tasks.push_back(mutate(std::move(follow)));
      }
      return waitAll(std::move(tasks));
    }
    case InverseOp::Kind::kRemove:
      // Uses the default remove options.
      return remove(op.table, op.id, op.action);
    case InverseOp::Kind::kJoin: {
      JoinRequest request{op.table,  op.key,           op.doc,      op.remove,
                          op.action, op.inverseAction, op.actionId, op.input};
      return mutateJoin(std::move(request));
    }
    case InverseOp::Kind::kRestoreRows: {
      // Checked here because this case writes without going through mutate or remove.
      checkWritable(op.action);
      // Recorded as a removal, so undoing a restore deletes the row again.
      InverseOp again;
      again.kind = InverseOp::Kind::kRemove;
      again.table = op.table;
      again.id = op.id;
      again.action = op.action;
      recordUndo(std::move(again));
      // No mutation is attached, so the restored rows go to the local store only and nothing is
      // queued.
      auto job = std::make_shared<WriteJob>();
      job->kind = WriteJob::Kind::kSet;
      job->key = planner::documentKeyFor(op.table, op.id);
      job->set = op.rows;
      std::string clientMutatedAt = nowIso();
      job->entry.id = platform::randomUuidV4();
      job->entry.clientMutatedAt = clientMutatedAt;
      job->entry.byTable = op.rows;
      if (options_.journal != nullptr) {
        for (const store::TableChanges& group : op.rows) {
          const planner::TableDef* t = planner::findTable(group.table);
          if (t == nullptr || t->isJoin) continue;
          for (const store::RowChange& change : group.changes) {
            const planner::Row* now = root_.table(group.table).getById(textOf(change.doc, "id"));
            job->entry.base.emplace_back(change.key, fingerprintOf(now));
          }
        }
      }
      // What memory holds now, for the take-back.
      store::RowChangeSet current;
      // Captured before applySetToMemory, so the take-back can return memory to its state just
      // before the restore.
      for (const store::TableChanges& group : op.rows) {
        for (const store::RowChange& change : group.changes) {
          store::changesFor(current, group.table)
              .push_back(currentState(root_, group.table, change));
        }
      }
      job->posted = op.rows;
      applySetToMemory(op.rows);
      job->takeBack = [this, current] {
        applySetToMemory(current);
        postOps(current, std::nullopt);
      };
      return launch(std::move(job));
    }
  }
  // Reached only for a kind that no case handles.
  return completed();
}

Task<void> SyncEngine::replay(UndoLog::Stack from, UndoLog::Stack recordsTo) {
  checkWritable(from == UndoLog::Stack::kUndo ? "undo" : "redo");
  // An empty stack makes undo or redo a no-op.
  std::optional<UndoStep> step = undo_.take(from);
  if (!step) return completed();
  // While replay is open, the inverses the replayed writes record go to the opposite stack.
  undo_.openReplay(recordsTo);
  std::vector<Task<void>> tasks;
  std::exception_ptr failure;
  try {
    // Ops run newest first. Each replayStep enters its write synchronously, so the store sees them
    // in this reversed order.
    for (auto it = step->ops.rbegin(); it != step->ops.rend(); ++it) {
      tasks.push_back(replayStep(std::move(*it)));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Closed before any rethrow, so the log always leaves replay mode.
  undo_.closeReplay();
  if (failure) std::rethrow_exception(failure);
  return waitAll(std::move(tasks));
}

// Undo replays from the undo stack and records into redo; redo does the reverse.
Task<void> SyncEngine::undo() { return replay(UndoLog::Stack::kUndo, UndoLog::Stack::kRedo); }
Task<void> SyncEngine::redo() { return replay(UndoLog::Stack::kRedo, UndoLog::Stack::kUndo); }

}  // namespace bw::sync
