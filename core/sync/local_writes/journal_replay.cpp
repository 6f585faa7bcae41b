/*
 * Replays journal entries left pending by an earlier run, judging each row change against the row
 * now in the store. Unbound workspaces compare row fingerprints with the journaled base; bound
 * ones compare client_updated_at stamps and reconcile with the mutation queue. Kept changes are
 * applied and a kept mutation is enqueued ahead of later writes to its row. Each handled entry is
 * committed; a throw counts a failure and is logged instead.
 */
#include "core/sync/local_writes/journal_replay.h"

#include <boost/json/serialize.hpp>
#include <map>
#include <set>

#include "core/planner/model/table_registry.h"
#include "core/platform/js/hashes.h"
#include "core/platform/js/json_writer.h"
#include "core/sync/local_writes/local_writes.h"
#include "core/sync/queue/mutation_rules.h"

namespace bw::sync {
namespace json = boost::json;

namespace {

// Strips the table name and one separator character from a row key: table "tasks" and key
// "tasks:42" give "42"; a key no longer than the table plus one gives "".
std::string idOfKey(const std::string& table, const std::string& key) {
  return key.size() > table.size() + 1 ? key.substr(table.size() + 1) : std::string();
}

// A non-object row or a missing or non-string field gives nullopt.
std::optional<std::string> clientUpdatedAt(const json::value& row) {
  const json::object* o = row.if_object();
  if (o == nullptr) return std::nullopt;
  const json::value* v = o->if_contains("client_updated_at");
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// Stamps compare as strings; no stamp or an empty entry time gives false, so the row never counts
// as newer.
bool atOrAfter(const std::optional<std::string>& stamp, const std::string& t) {
  return stamp && !t.empty() && *stamp >= t;
}

const json::object* inputOf(const json::value& args) {
  const json::object* o = args.if_object();
  if (o == nullptr) return nullptr;
  const json::value* input = o->if_contains("input");
  return input != nullptr ? input->if_object() : nullptr;
}

// JSON text for the give-up log: entry id, each changed row's table, id and change type, plus
// action and rowId when a mutation is present.
std::string summary(const JournalEntry& entry) {
  json::object s;
  s["id"] = entry.id;
  json::array rows;
  for (const store::TableChanges& group : entry.byTable) {
    for (const store::RowChange& change : group.changes) {
      rows.emplace_back(json::object{{"table", group.table},
                                     {"id", idOfKey(group.table, change.key)},
                                     {"type", store::changeTypeText(change.type)}});
    }
  }
  s["rows"] = std::move(rows);
  if (entry.mutation) {
    s["action"] = entry.mutation->action;
    if (auto x = argsId(entry.mutation->args)) s["rowId"] = *x;
  }
  return json::serialize(s);
}

}  // namespace

Task<ReplayResult> replayJournal(ReplayContext ctx) {
  ReplayResult result;
  std::vector<StoredJournalEntry> entries = ctx.journal.pending();
  if (entries.empty()) co_return result;

  std::vector<store::Mutation> queued;
  std::set<std::string> knownIds;
  // Only a bound workspace reconciles with the queue; pending and failed mutations can overlap a
  // journaled write, while discarded ones just mark ids that must not be enqueued again.
  if (ctx.bound) {
    std::vector<store::Mutation> pending = co_await ctx.queue.pending();
    std::vector<store::Mutation> failed = co_await ctx.queue.failed();
    std::vector<store::Mutation> discarded = co_await ctx.queue.discarded();
    for (auto& m : pending) queued.push_back(std::move(m));
    for (auto& m : failed) queued.push_back(std::move(m));
    for (const auto& m : queued) knownIds.insert(m.id);
    for (const auto& m : discarded) knownIds.insert(m.id);
  }

  for (StoredJournalEntry& stored : entries) {
    const JournalEntry& entry = stored.entry;
    const std::string& t = entry.clientMutatedAt;
    WriteJournal::Handle handle{stored.key};
    std::optional<std::string> failure;
    try {
      // Unbound workspaces never enqueue, so the mutation is ignored and x, the id from its args,
      // stays empty.
      std::optional<JournalMutation> mutation = ctx.bound ? entry.mutation : std::nullopt;
      std::optional<std::string> x = mutation ? argsId(mutation->args) : std::nullopt;
      // Base fingerprints by row key; a key with a null value had no row before the write.
      std::map<std::string, std::optional<std::string>> base(entry.base.begin(), entry.base.end());

      // Queued writes of a row made after this entry (other than its own write).
      auto laterWrites = [&](const std::string& rowId) {
        std::vector<const store::Mutation*> out;
        for (const store::Mutation& m : queued) {
          // The entry's own mutation may already be queued and must not count against it.
          if (mutation && m.id == mutation->id) continue;
          if (argsId(m.args) == rowId && m.clientMutatedAt > t) out.push_back(&m);
        }
        return out;
      };

      store::RowChangeSet kept;
      bool conflict = false;
      bool deletedMeanwhile = false;
      bool alreadyApplied = false;
      bool xNewer = false;
      for (const store::TableChanges& group : entry.byTable) {
        for (const store::RowChange& change : group.changes) {
          // Join-table changes bypass every check and are kept as journaled.
          if (planner::isJoinTable(group.table)) {
            store::changesFor(kept, group.table).push_back(change);
            continue;
          }
          std::string id = idOfKey(group.table, change.key);
          // Copied because findRow consumes its argument and id is still used below.
          std::string lookup = id;
          std::optional<store::FoundRow> current = co_await ctx.store.findRow(std::move(lookup));
          auto baseIt = base.find(change.key);
          bool hasBase = baseIt != base.end();
          // The row existed before the write but is gone now: this change is dropped, and later
          // the mutation too unless it creates.
          if (hasBase && baseIt->second && !current) {
            deletedMeanwhile = true;
            continue;
          }
          // The target row already has a stamp at or after this write, so the mutation will not be
          // enqueued; the change itself is judged below.
          if (x && id == *x && current && atOrAfter(clientUpdatedAt(current->doc), t)) {
            xNewer = true;
          }
          // A delete has no result fingerprint, so a row already absent matches it. A row equal to
          // neither result nor base was changed elsewhere, and the whole entry is abandoned.
          if (!ctx.bound && hasBase) {
            std::optional<std::string> resultFp;
            if (change.type == store::ChangeType::kUpsert) {
              resultFp = platform::js::rowFingerprint(change.doc);
            }
            std::optional<std::string> nowFp;
            if (current) nowFp = platform::js::rowFingerprint(current->doc);
            if (nowFp == resultFp) continue;  // already done
            if (nowFp != baseIt->second) {
              conflict = true;
              break;
            }
          }
          if (current && atOrAfter(clientUpdatedAt(current->doc), t)) continue;
          // If every input field with a column in the current row already matches, the write
          // landed before the crash. Example: input {title: "A"} against a row with title "A"
          // gives compared 1 and allEqual, so change and mutation are dropped.
          if (ctx.bound && x && id == *x && current && current->doc.is_object()) {
            const json::object* input = inputOf(mutation->args);
            const json::object& row = current->doc.get_object();
            int compared = 0;
            bool allEqual = true;
            if (input != nullptr) {
              for (const auto& [key, value] : *input) {
                const json::value* held = row.if_contains(columnOfInput(group.table, key));
                if (held == nullptr) continue;
                ++compared;
                if (platform::js::canonicalJson(*held) != platform::js::canonicalJson(value)) {
                  allEqual = false;
                }
              }
            }
            if (compared > 0 && allEqual) {
              alreadyApplied = true;
              continue;
            }
          }
          if (ctx.bound) {
            std::vector<const store::Mutation*> later = laterWrites(id);
            // Later queued writes of the row run after replay: a delete is left to them, and an
            // upsert is narrowed to fields they do not touch, laid over the current row.
            if (!later.empty()) {
              if (change.type == store::ChangeType::kDelete) continue;
              // With no current object or no mutation there is nothing to merge into, so the
              // change is kept whole.
              if (!current || !current->doc.is_object() || !mutation) {
                store::changesFor(kept, group.table).push_back(change);
                continue;
              }
              std::set<std::string> touched;
              for (const store::Mutation* m : later) {
                if (const json::object* in = inputOf(m->args)) {
                  for (const auto& [key, value] : *in) touched.insert(std::string(key));
                }
              }
              json::object merged = current->doc.get_object();
              bool changed = false;
              if (const json::object* input = inputOf(mutation->args)) {
                for (const auto& [key, value] : *input) {
                  if (touched.count(std::string(key))) continue;
                  std::string column = columnOfInput(group.table, key);
                  const json::value* from = change.doc.if_contains(column);
                  // The journaled row's value wins, falling back to the raw input value when that
                  // column is absent.
                  json::value next = from != nullptr ? *from : value;
                  const json::value* held = merged.if_contains(column);
                  if (held == nullptr ||
                      platform::js::canonicalJson(*held) != platform::js::canonicalJson(next)) {
                    merged[column] = std::move(next);
                    changed = true;
                  }
                }
              }
              if (changed) {
                store::changesFor(kept, group.table)
                    .push_back({store::ChangeType::kUpsert, change.key, std::move(merged)});
              }
              continue;
            }
          }
          store::changesFor(kept, group.table).push_back(change);
        }
        if (conflict) break;
      }
      // A conflict discards the whole entry, mutation included, yet it is still committed below
      // and not retried.
      if (conflict) {
        kept.clear();
        if (ctx.log)
          ctx.log("journaled write " + entry.id + " conflicts with a newer change; not replayed");
      }

      std::optional<store::Mutation> keepMutation;
      if (mutation && !conflict) {
        // Dropped when its id is already known, it already applied, its row is newer, or its row
        // vanished and it does not create one.
        bool drop = knownIds.count(mutation->id) > 0 || alreadyApplied || xNewer ||
                    (deletedMeanwhile && !isCreating(mutation->action));
        if (!drop) {
          // A pending queued mutation with the same dedupe key made after this write supersedes
          // it.
          if (auto k = dedupeKey(mutation->action, mutation->args)) {
            for (const store::Mutation& m : queued) {
              if (m.status == "pending" && m.dedupeKey == k && m.clientMutatedAt > t) drop = true;
            }
          }
        }
        if (!drop) keepMutation = mutation->toMutation();
      }
      // Removes groups left empty so the emptiness checks below mean no changes at all.
      std::erase_if(kept, [](const store::TableChanges& g) { return g.changes.empty(); });

      if (keepMutation) {
        std::vector<const store::Mutation*> later;
        if (x) later = laterWrites(*x);
        store::Mutation m = *keepMutation;
        // Enqueued before the lowest seq among later writes of its row so it still runs first; the
        // supersede test removes nothing, and row changes are applied separately.
        if (!later.empty()) {
          double seq = later.front()->seq;
          for (const store::Mutation* w : later) seq = std::min(seq, w->seq);
          std::function<bool(const store::Mutation&)> supersedes = [](const store::Mutation&) {
            return false;
          };
          co_await ctx.queue.enqueueBefore(seq, std::move(m), std::move(supersedes));
          if (!kept.empty()) {
            store::RowChangeSet changes = kept;
            co_await ctx.store.applyLocalMany(std::move(changes));
          }
        } else if (!kept.empty()) {
          store::RowChangeSet changes = kept;
          co_await ctx.queue.applyLocalManyAndEnqueue(std::move(changes), std::move(m));
        } else {
          co_await ctx.queue.enqueue(std::move(m));
        }
        // Later entries in this run then treat it as queued for dedupe and later-write checks.
        knownIds.insert(keepMutation->id);
        queued.push_back(*keepMutation);
      } else if (!kept.empty()) {
        store::RowChangeSet changes = kept;
        co_await ctx.store.applyLocalMany(std::move(changes));
      }
      // entries counts only entries that applied or enqueued something; committed counts every
      // entry that got this far.
      if (!kept.empty() || keepMutation) ++result.entries;
      for (store::TableChanges& group : kept) {
        auto& target = store::changesFor(result.replayed, group.table);
        for (store::RowChange& change : group.changes) target.push_back(std::move(change));
      }
      // Reached only after every store and queue call of the entry succeeded; an earlier throw
      // leaves the entry for the next start.
      ctx.journal.commit(handle);
      ++result.committed;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure) {
      ++result.failed;
      std::int64_t attempts = 0;
      try {
        // If noteFailure throws, attempts stays 0 and the shorter message is logged.
        attempts = ctx.journal.noteFailure(handle);
      } catch (const std::exception&) {
      }
      if (ctx.log) {
        // From the third attempt the log carries the entry summary, so its rows and action are on
        // record.
        if (attempts >= 3) {
          ctx.log("could not recover replaying the journaled write " + entry.id + " after " +
                  std::to_string(attempts) + " attempts; retained for recovery " + summary(entry));
        } else {
          ctx.log("could not replay the journaled write " + entry.id +
                  "; kept for the next start (" + *failure + ")");
        }
      }
    }
  }
  co_return result;
}

}  // namespace bw::sync
