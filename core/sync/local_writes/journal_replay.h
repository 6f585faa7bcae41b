// Replay of the write journal at engine start (classic workspaces): every entry left by a write
// that was interrupted between its journal record and its removal is applied to the store at
// most once, and never over a newer state of its rows.
//
// Per entry (sorted by clientMutatedAt, then order), with T its time and X its mutation's row:
// - a join change is replayed as is;
// - a document change is compared with the stored row R:
//     base names the row with a fingerprint but R is gone      deleted meanwhile: skipped
//     unbound, R's fingerprint equals the change's result      already done: skipped
//     unbound, R's fingerprint differs from base               conflict: the whole entry drops
//     R.client_updated_at at or after T                        newer write exists: skipped
//     bound, change of X, every input field R has holds the
//       mutation's value (at least one)                        already applied: skipped
//     bound, later queued writes of the row                    upsert: only the fields none of
//                                                              them touch, over R; delete: skip
//     otherwise                                                replayed as is
// - the mutation (bound only) is dropped when its id is queued/failed/discarded already, when a
//   pending write with its dedupe key is newer than T, when X is among the entry's rows and
//   X.client_updated_at is at or after T, when it was found applied, or when a row was deleted
//   meanwhile and it does not create;
// - the kept changes and mutation are stored in one transaction; a mutation whose row has later
//   queued writes goes just before the earliest of them (enqueueBefore) and the changes are
//   stored on their own;
// - the entry is then removed. A failure counts an attempt on the entry and keeps it for the
//   next start; from the third attempt the log says it is retained for recovery.
//
// Exactly once: the store write and the entry removal are two steps, so a crash between them
// leaves an entry whose effect is stored; the next replay finds it already done (fingerprint,
// applied fields or known mutation id) and only removes the entry.
//
// Thread rules: the core loop; runs on the engine's storage chain before hydration.
#pragma once

#include <functional>
#include <string>

#include "core/store/document_store.h"
#include "core/sync/local_writes/write_journal.h"
#include "core/sync/queue/mutation_queue.h"

namespace bw::sync {

struct ReplayResult {
  store::RowChangeSet replayed;  // the changes stored
  std::size_t entries = 0;       // entries replayed and stored (not the ones found done)
  std::size_t committed = 0;     // entries removed from the journal
  std::size_t failed = 0;        // entries kept after a failure
};

struct ReplayContext {
  store::DocumentStore& store;
  MutationQueue& queue;
  WriteJournal& journal;
  bool bound = false;
  // "[sync] " diagnostics (the text after the prefix).
  std::function<void(const std::string&)> log;
};

Task<ReplayResult> replayJournal(ReplayContext context);

}  // namespace bw::sync
