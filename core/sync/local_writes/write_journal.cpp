/*
 * Keeps one JSON item per local write in local storage, keyed by workspace, window session and
 * entry id, and reads the items back for replay. open() settles the session id in session storage
 * and, in multi-window mode, tries to hold an exclusive lock named after it. begin() writes an
 * item with a time and a per-journal order, commit() removes it, noteFailure() counts a failed
 * replay in it, and pending() parses, filters and sorts the items. The JSON forms of entries,
 * mutations and change sets are written and read here, so both directions match.
 */
#include "core/sync/local_writes/write_journal.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>

#include "core/platform/crypto.h"
#include "core/platform/error.h"
#include "core/platform/js/json_parse.h"
#include "core/platform/js/json_writer.h"

namespace bw::sync {
namespace json = boost::json;

namespace {

// A missing or non-string value gives nullopt, so each caller chooses its own default or rejects
// the item.
std::optional<std::string> textField(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// Stored numbers are JavaScript numbers and may lie beyond the integer range (1e999 reads as
// Infinity). They are clamped to the safe integer range before the conversion, which keeps their
// order and leaves room to count on (noteFailure adds one).
std::int64_t numberField(const json::object& o, std::string_view key) {
  // Missing or non-number fields read as 0, so an item without "attempts" counts as never failed.
  // Infinity clamps to 9007199254740991, and NaN, which cannot be ordered against the bounds,
  // becomes 0.
  constexpr double kMaxSafe = 9007199254740991.0;  // 2^53 - 1
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_number()) return 0;
  double n = platform::js::toJsNumber(*v);
  if (std::isnan(n)) return 0;
  return static_cast<std::int64_t>(std::clamp(n, -kMaxSafe, kMaxSafe));
}

}  // namespace

std::string randomBase36(std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Each random byte becomes one character, so the result has exactly `length` characters.
  std::vector<std::uint8_t> bytes = platform::secureRandomBytes(length);
  std::string out;
  out.reserve(length);
  // The modulo bias (256 is not a multiple of 36) is harmless: the id only has to differ
  // between windows, it guards nothing.
  for (std::uint8_t b : bytes) out.push_back(kDigits[b % 36]);
  return out;
}

// ---- JSON forms ----

json::object JournalMutation::toJson() const {
  json::object o;
  o["id"] = id;
  o["action"] = action;
  o["args"] = args;
  o["clientMutatedAt"] = clientMutatedAt;
  // An empty list is left out. fromJson reads a missing list as empty, so both forms load the
  // same.
  if (!restoreKeys.empty()) {
    json::array keys;
    for (const auto& k : restoreKeys) keys.emplace_back(json::string(k));
    o["restoreKeys"] = std::move(keys);
  }
  return o;
}

JournalMutation JournalMutation::fromJson(const json::object& value) {
  JournalMutation m;
  m.id = textField(value, "id").value_or("");
  m.action = textField(value, "action").value_or("");
  // args is kept as whatever JSON it is. A missing field leaves the default value.
  if (const json::value* args = value.if_contains("args")) m.args = *args;
  m.clientMutatedAt = textField(value, "clientMutatedAt").value_or("");
  if (const json::value* keys = value.if_contains("restoreKeys"); keys && keys->is_array()) {
    for (const json::value& k : keys->get_array()) {
      // Non-string keys are skipped rather than rejecting the mutation.
      if (k.is_string()) m.restoreKeys.emplace_back(k.get_string());
    }
  }
  return m;
}

store::Mutation JournalMutation::toMutation() const {
  store::Mutation m;
  m.id = id;
  m.action = action;
  m.args = args;
  m.clientMutatedAt = clientMutatedAt;
  m.status = "pending";
  return m;
}

json::value changeSetToJson(const store::RowChangeSet& set) {
  json::object byTable;
  for (const store::TableChanges& group : set) {
    json::array changes;
    for (const store::RowChange& change : group.changes) {
      changes.emplace_back(json::object{
          {"type", store::changeTypeText(change.type)}, {"key", change.key}, {"doc", change.doc}});
    }
    byTable[group.table] = std::move(changes);
  }
  return byTable;
}

store::RowChangeSet changeSetFromJson(const json::value& value) {
  store::RowChangeSet set;
  // Every shape error throws the same message, so pending() treats any of them as one unreadable
  // item.
  if (!value.is_object()) throw Error("unreadable journal entry");
  for (const auto& [table, list] : value.get_object()) {
    if (!list.is_array()) throw Error("unreadable journal entry");
    std::vector<store::RowChange>& changes = store::changesFor(set, table);
    for (const json::value& item : list.get_array()) {
      const json::object* o = item.if_object();
      if (o == nullptr) throw Error("unreadable journal entry");
      // An unknown type text, a missing key or a non-object doc each reject the whole set.
      auto type = store::changeTypeFromText(textField(*o, "type").value_or(""));
      auto key = textField(*o, "key");
      const json::value* doc = o->if_contains("doc");
      if (!type || !key || doc == nullptr || !doc->is_object()) {
        throw Error("unreadable journal entry");
      }
      changes.push_back({*type, *key, doc->get_object()});
    }
  }
  return set;
}

json::object JournalEntry::toJson() const {
  json::object o;
  o["id"] = id;
  o["clientMutatedAt"] = clientMutatedAt;
  o["byTable"] = changeSetToJson(byTable);
  if (mutation) o["mutation"] = mutation->toJson();
  json::object baseJson;
  for (const auto& [key, fingerprint] : base) {
    // A missing fingerprint is written as JSON null. fromJson reads any non-string back as nullopt
    // ("the row did not exist").
    if (fingerprint) {
      baseJson[key] = *fingerprint;
    } else {
      baseJson[key] = nullptr;
    }
  }
  o["base"] = std::move(baseJson);
  if (vaultBase) o["vaultBase"] = *vaultBase;
  return o;
}

JournalEntry JournalEntry::fromJson(const json::value& value) {
  const json::object* o = value.if_object();
  if (o == nullptr) throw Error("unreadable journal entry");
  JournalEntry e;
  auto id = textField(*o, "id");
  if (!id) throw Error("unreadable journal entry");
  e.id = *id;
  e.clientMutatedAt = textField(*o, "clientMutatedAt").value_or("");
  // A missing byTable leaves an empty set, but a present and malformed one throws.
  if (const json::value* byTable = o->if_contains("byTable")) {
    e.byTable = changeSetFromJson(*byTable);
  }
  // A mutation that is not an object is ignored, not rejected.
  if (const json::value* m = o->if_contains("mutation"); m && m->is_object()) {
    e.mutation = JournalMutation::fromJson(m->get_object());
  }
  if (const json::value* base = o->if_contains("base"); base && base->is_object()) {
    for (const auto& [key, fp] : base->get_object()) {
      if (fp.is_string()) {
        e.base.emplace_back(std::string(key), std::string(fp.get_string()));
      } else {
        e.base.emplace_back(std::string(key), std::nullopt);
      }
    }
  }
  // vaultBase is kept as any JSON value, including null.
  if (const json::value* vb = o->if_contains("vaultBase")) e.vaultBase = *vb;
  return e;
}

// ---- The journal ----

Task<std::unique_ptr<WriteJournal>> WriteJournal::open(platform::Storage& local,
                                                       platform::Storage& session,
                                                       const platform::Clock& clock,
                                                       Options options) {
  std::string sessionId = session.getItem(kJournalSessionKey).value_or("");
  // Only the length is checked, so any stored 8-character value is reused. A missing id reads as
  // "" and gets a fresh one.
  if (sessionId.size() != 8) {
    sessionId = randomBase36(8);
    session.setItem(kJournalSessionKey, sessionId);
  }
  platform::LockHandle lock;
  if (!options.singleWindow && options.locks != nullptr) {
    // A duplicated window inherits the session storage and finds the lock taken: it takes a
    // new id so that the two windows never replay each other's in-flight writes.
    for (int attempt = 0; attempt < 8 && !lock.held(); ++attempt) {
      std::string name = std::string(kJournalSessionKey) + "." + sessionId;
      lock = co_await options.locks->request(name, platform::LockMode::kExclusive, true);
      if (!lock.held()) {
        sessionId = randomBase36(8);
        session.setItem(kJournalSessionKey, sessionId);
      }
    }
  }
  std::unique_ptr<WriteJournal> journal(
      new WriteJournal(local, clock, std::move(options), std::move(sessionId)));
  // The handle is stored in the journal so it lives as long as the journal does.
  journal->sessionLock_ = std::move(lock);
  co_return journal;
}

WriteJournal::WriteJournal(platform::Storage& local, const platform::Clock& clock, Options options,
                           std::string sessionId)
    : local_(local),
      clock_(clock),
      options_(std::move(options)),
      sessionId_(std::move(sessionId)) {}

std::string WriteJournal::prefix() const { return "zov.journal." + options_.workspaceId + "."; }

WriteJournal::Handle WriteJournal::begin(const JournalEntry& entry) {
  // For example, workspace "w1", session "ab12cd34" and entry "m-7" give
  // "zov.journal.w1.ab12cd34.m-7". A second begin with the same entry id in one session overwrites
  // the item.
  std::string key = prefix() + sessionId_ + "." + entry.id;
  json::object item;
  item["at"] = clock_.nowMs();
  item["order"] = nextOrder_;
  item["entry"] = entry.toJson();
  // If setItem throws, the counter is not advanced, so a failed begin uses no order number. The
  // first stored order is 1, and each journal object starts again at 1.
  local_.setItem(key, platform::js::jsonStringify(item));
  ++nextOrder_;
  return Handle{std::move(key)};
}

// A removal lost to a power cut brings back an entry whose write is stored; replay skips it.
void WriteJournal::commit(const Handle& handle) { local_.removeItemLazily(handle.key); }

std::int64_t WriteJournal::noteFailure(const Handle& handle) {
  // An item already committed or missing answers 0 and writes nothing.
  std::optional<std::string> raw = local_.getItem(handle.key);
  if (!raw) return 0;
  json::value item;
  try {
    item = platform::js::parseJson(*raw);
  } catch (const std::exception&) {
    return 0;
  }
  if (!item.is_object()) return 0;
  // No "attempts" field gives 0 + 1 = 1, and a stored 1 becomes 2. The whole item is rewritten
  // with its other fields kept.
  std::int64_t attempts = numberField(item.get_object(), "attempts") + 1;
  item.get_object()["attempts"] = attempts;
  local_.setItem(handle.key, platform::js::jsonStringify(item));
  return attempts;
}

bool WriteJournal::foreignSessionAlive(const std::string& sessionId, std::int64_t at) const {
  // With locks, only the lock state counts and `at` is ignored.
  if (options_.locks != nullptr) {
    std::string name = std::string(kJournalSessionKey) + "." + sessionId;
    return options_.locks->query(name).exclusiveHeld;
  }
  // Without locks, age decides. An item written 10000 ms ago is alive, and one written 40000 ms
  // ago is not.
  return clock_.nowMs() - at < kForeignEntryGraceMs;
}

std::vector<StoredJournalEntry> WriteJournal::pending() {
  std::vector<StoredJournalEntry> out;
  const std::string p = prefix();
  for (const std::string& key : local_.keys(p)) {
    std::optional<std::string> raw = local_.getItem(key);
    StoredJournalEntry stored;
    stored.key = key;
    try {
      // A key whose item vanished reads as "", which fails to parse and counts as unreadable.
      json::value item = platform::js::parseJson(raw.value_or(""));
      const json::object* o = item.if_object();
      if (o == nullptr || !o->contains("entry")) throw Error("unreadable journal entry");
      stored.at = numberField(*o, "at");
      stored.order = numberField(*o, "order");
      stored.attempts = numberField(*o, "attempts");
      stored.entry = JournalEntry::fromJson(o->at("entry"));
    } catch (const std::exception&) {
      // The unreadable item is left in storage, so recoveryManifest() still lists it.
      if (options_.warn) {
        options_.warn("[sync] retained an unreadable journal entry " + key + " for recovery");
      }
      continue;
    }
    if (!options_.singleWindow) {
      // The text after the prefix, for example "ab12cd34.m-7", gives session "ab12cd34". Without a
      // dot, the whole rest is taken as the session.
      std::string rest = key.substr(p.size());
      std::string session = rest.substr(0, rest.find('.'));
      // This window's own entries are always replayed. Other sessions' entries only once that
      // session counts as dead.
      if (session != sessionId_ && foreignSessionAlive(session, stored.at)) continue;
    }
    out.push_back(std::move(stored));
  }
  // clientMutatedAt is compared as text. The stable sort keeps the storage key order for entries
  // equal in both fields.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.entry.clientMutatedAt != b.entry.clientMutatedAt) {
      return a.entry.clientMutatedAt < b.entry.clientMutatedAt;
    }
    return a.order < b.order;
  });
  return out;
}

std::vector<std::pair<std::string, std::string>> WriteJournal::recoveryManifest() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& key : local_.keys(prefix())) {
    // Raw strings are listed unparsed and unfiltered, including unreadable and foreign items. A
    // vanished item lists as "".
    out.emplace_back(key, local_.getItem(key).value_or(""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace bw::sync
