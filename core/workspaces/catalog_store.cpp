/*
 * Keeps the workspace catalog in local storage and changes it one pure transition at a time under
 * the catalog lock, then mirrors the active id into the last-user key. mutate is the single write
 * path: adopt, ready, recordDeletion and remove each wrap a transition from catalog.h in a Change
 * and await it. Reads parse the stored text on every call, so no copy is cached between them.
 * Storage failures on the catalog key become CatalogUnavailable errors. Per-workspace view state
 * is read leniently and written with version 1.
 */
#include "core/workspaces/catalog_store.h"

#include <boost/json/array.hpp>

#include "core/platform/error.h"
#include "core/platform/js/json_parse.h"
#include "core/platform/js/json_writer.h"

namespace bw::workspaces {

namespace json = boost::json;

namespace {

// Example: what "read" and a storage failure "quota" give "the workspace catalog cannot be read:
// quota".
Error unavailable(const char* what, const std::exception& e) {
  return Error(std::string("the workspace catalog cannot be ") + what + ": " + e.what(),
               kCatalogUnavailable);
}

// Whether zov:condemned names one of the browser caches of `id`; an unreadable list is empty.
bool condemned(const platform::Storage& storage, const std::string& id) {
  auto text = storage.getItem(kCondemnedKey);
  if (!text) return false;
  json::value list;
  try {
    list = platform::js::parseJson(*text);
  } catch (const std::exception&) {
    return false;
  }
  if (!list.is_array()) return false;
  // Entries that are not strings are skipped; for id "abc" only "zov_abc" or "zov_drafts_abc"
  // count.
  for (const auto& name : list.get_array()) {
    if (name.is_string() &&
        (name.get_string() == "zov_" + id || name.get_string() == "zov_drafts_" + id)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> CatalogStore::readText() const {
  try {
    return storage_.getItem(kCatalogKey);
  } catch (const std::exception& e) {
    throw unavailable("read", e);
  }
}

WorkspaceCatalog CatalogStore::read() const { return WorkspaceCatalog::parse(readText()); }

Task<CatalogStore::Mutation> CatalogStore::mutate(Change change) {
  std::string lockName = kCatalogLock;
  // The handle stays in scope until the coroutine returns, so the read, transition and writes
  // below all happen while the lock is held.
  platform::LockHandle lock = co_await locks_.request(std::move(lockName));
  // Read again inside the lock, so a change another window made since any earlier read is seen.
  std::optional<std::string> text = readText();
  WorkspaceCatalog current = WorkspaceCatalog::parse(text);
  // Checked before the change runs, so a catalog from a newer build is never rewritten here.
  if (!current.writable()) throwTooNew(current.version);
  // Whether text existed lets adopt act only when no catalog was ever stored.
  Transition next = change(current, text.has_value());
  // Unchanged: neither the catalog key nor the last-user key is touched.
  if (!next) co_return Mutation{std::move(current), false};
  std::string out = next->toText();
  try {
    storage_.setItem(kCatalogKey, out);
  } catch (const std::exception& e) {
    throw unavailable("written", e);
  }
  // The catalog is already written here, so a failure below throws after the new catalog is
  // stored.
  try {
    if (next->active) {
      storage_.setItem(kLastUserKey, *next->active);
    } else {
      storage_.removeItem(kLastUserKey);
    }
  } catch (const std::exception& e) {
    throw unavailable("written", e);
  }
  co_return Mutation{std::move(*next), true};
}

Task<void> CatalogStore::adopt(std::optional<std::string> accountId) {
  std::optional<std::string> lastId = storage_.getItem(kLastUserKey);
  // No last-user id means no pre-catalog database to adopt.
  if (!lastId) co_return;
  if (condemned(storage_, *lastId)) {
    // That workspace's removal never finished; it is not adopted.
    storage_.removeItem(kLastUserKey);
    co_return;
  }
  // The signed-in account is used when given; only otherwise is the detached account read.
  if (!accountId) accountId = storage_.getItem(kDetachedKey);
  CatalogClock& clock = clock_;
  // Captures locals by reference; they live until the awaited mutate below has finished.
  Change change = [&](const WorkspaceCatalog& catalog, bool stored) -> Transition {
    // A stored catalog means adoption is not needed, so the answer is unchanged.
    if (stored) return std::nullopt;
    return adoptLegacy(catalog, *lastId, accountId, clock);
  };
  co_await mutate(std::move(change));
}

Task<void> CatalogStore::ready(std::string id) {
  Change change = [&](const WorkspaceCatalog& c, bool) { return withReady(c, id); };
  co_await mutate(std::move(change));
}

Task<void> CatalogStore::recordDeletion(std::string id) {
  Change change = [&](const WorkspaceCatalog& c, bool) { return withDeletion(c, id, clock_); };
  co_await mutate(std::move(change));
}

Task<bool> CatalogStore::remove(std::string id) {
  Change change = [&](const WorkspaceCatalog& c, bool) { return without(c, id); };
  Mutation result = co_await mutate(std::move(change));
  co_return result.changed;
}

std::optional<std::string> CatalogStore::pendingDeletion() const {
  return workspaces::pendingDeletion(read());
}

std::optional<ActiveWorkspace> CatalogStore::active() const { return activeWorkspace(read()); }

std::optional<json::object> readViewState(const platform::Storage& storage,
                                          const std::string& databaseId) {
  std::optional<std::string> text;
  try {
    text = storage.getItem(viewStateKey(databaseId));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  json::value state;
  try {
    state = platform::js::parseJson(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!state.is_object()) return std::nullopt;
  const json::value* version = state.get_object().if_contains("version");
  const json::value* query = state.get_object().if_contains("query");
  // Example: {"version":1,"query":""} is returned; {"version":2,"query":""} or a missing query
  // reads as none.
  if (version == nullptr || !version->is_number() || platform::js::toJsNumber(*version) != 1 ||
      query == nullptr || !query->is_string()) {
    return std::nullopt;
  }
  return state.get_object();
}

void writeViewState(platform::Storage& storage, const std::string& databaseId, json::object state) {
  // Overwrites any version the caller set and adds an empty query, so readViewState accepts what
  // is written.
  state["version"] = 1;
  if (!state.contains("query")) state["query"] = "";
  storage.setItem(viewStateKey(databaseId), platform::js::jsonStringify(json::value(state)));
}

}  // namespace bw::workspaces
