/*
 * Reads, checks and rewrites the JSON catalog of workspaces kept on this device, with an optional
 * vault identity on each record. `WorkspaceCatalog::parse` validates the text and builds
 * `WorkspaceRecord`s. Each record keeps its whole JSON object next to its typed fields, and
 * top-level keys the catalog does not use are kept in `other`, so `toJson` writes back fields this
 * code never reads. Each transition function copies the catalog, changes the copy and returns it,
 * or returns `std::nullopt` when nothing would change. Malformed data throws through
 * `throwCorrupt`, and vault edits require `writable()`, otherwise `throwTooNew`.
 */
#include "core/workspaces/catalog.h"

#include <boost/json/array.hpp>
#include <cmath>

#include "core/platform/crypto.h"
#include "core/platform/error.h"
#include "core/platform/js/js_math.h"
#include "core/platform/js/json_parse.h"
#include "core/platform/js/json_writer.h"
#include "core/platform/js/lenient_read.h"
#include "core/platform/js/number_format.h"
#include "core/platform/js/utf.h"
#include "core/platform/uri_component.h"

namespace bw::workspaces {

namespace json = boost::json;
using platform::js::findField;

namespace {

// Message for a name that fails `checkedName`, thrown by `requireName`.
constexpr const char* kNameRule = "workspace names must contain 1 to 200 characters";
constexpr const char* kMissingOrDeleted = "this workspace is missing or being deleted";

// UTF-16 code units trimmed from both ends of a name. The default branch adds the range U+2000 to
// U+200A.
bool isJsWhitespace(char16_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Null, or a string; absent counts as null. False for any other type.
bool readNullableString(const json::object& object, std::string_view key,
                        std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->value().is_null()) {
    out.reset();
    return true;
  }
  // Any other type, such as a number, is rejected and `out` is left untouched.
  if (!it->value().is_string()) return false;
  out = std::string(it->value().get_string());
  return true;
}

// Empty optional becomes JSON null.
json::value nullable(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  return json::value(*value);
}

// A missing field and a field of another type both give nothing.
std::optional<std::string> stringField(const json::value& record, std::string_view key) {
  const json::value* v = findField(record, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// `ok` tells null apart from malformed input, which both return nothing. A malformed value is one
// that is not an object, or lacks string `id` or `incarnation`.
std::optional<RemoteIdentity> parseRemote(const json::value& value, bool& ok) {
  ok = true;
  if (value.is_null()) return std::nullopt;
  auto id = stringField(value, "id");
  auto incarnation = stringField(value, "incarnation");
  if (!value.is_object() || !id || !incarnation) {
    ok = false;
    return std::nullopt;
  }
  return RemoteIdentity{*id, *incarnation};
}

// Like `parseRemote`, but `kind` must be one of the four listed values and `stage` may be any
// string.
std::optional<ConnectionTransition> parseTransition(const json::value& value, bool& ok) {
  ok = true;
  if (value.is_null()) return std::nullopt;
  auto operationId = stringField(value, "operationId");
  auto kind = stringField(value, "kind");
  auto stage = stringField(value, "stage");
  bool knownKind = kind && (*kind == "publish" || *kind == "disconnect" || *kind == "reconnect" ||
                            *kind == "download");
  if (!value.is_object() || !operationId || !knownKind || !stage) {
    ok = false;
    return std::nullopt;
  }
  return ConnectionTransition{*operationId, *kind, *stage};
}

// A missing record and one being deleted both throw as corrupt.
WorkspaceRecord& requireRecord(WorkspaceCatalog& catalog, const std::string& id) {
  WorkspaceRecord* record = catalog.find(id);
  if (record == nullptr || record->beingDeleted()) throwCorrupt(kMissingOrDeleted);
  return *record;
}

}  // namespace

// --- Names ---

std::string vaultNamespace(std::string_view databaseId) {
  // `operationId` and other callers rely on the id being URI-encoded, so an id containing ":"
  // becomes "%3A" and cannot run into the ":open"-style suffixes added below.
  return "zov:vault:" + platform::encodeUriComponent(databaseId);
}
std::string openLeaseLock(std::string_view id) { return vaultNamespace(id) + ":open"; }
std::string connectionLock(std::string_view id) { return vaultNamespace(id) + ":connection"; }
std::string draftCheckpointLock(std::string_view id) {
  return vaultNamespace(id) + ":draft-checkpoint";
}
std::string replacementLock(std::string_view id) { return vaultNamespace(id) + ":replacement"; }
std::string viewStateKey(std::string_view id) {
  return kViewStatePrefix + platform::encodeUriComponent(id);
}

std::string SystemCatalogClock::now() {
  // Milliseconds since the epoch, formatted as an ISO 8601 string.
  return platform::js::toIsoString(static_cast<double>(clock_.nowMs()));
}
std::string SystemCatalogClock::operationId() { return platform::randomUuidV4(); }

void throwCorrupt(const std::string& message) { throw Error(message, kCatalogCorrupt); }

// The version is put in the error detail as well as in the message.
void throwTooNew(double version) {
  json::object detail;
  detail["version"] = version;
  throw Error("the workspace catalog was written by a newer build (version " +
                  platform::js::numberToString(version) + ")",
              kCatalogTooNew, json::value(std::move(detail)));
}

// Length is counted in UTF-16 units after trimming, so a character outside the BMP counts as two.
// E.g. "  ab " gives "ab" (2 units). An all-whitespace name, or one longer than `max`, gives
// nothing.
std::optional<std::string> checkedName(std::string_view text, std::size_t max) {
  std::u16string units = platform::js::utf8ToUtf16(text);
  std::size_t begin = 0;
  std::size_t end = units.size();
  while (begin < end && isJsWhitespace(units[begin])) ++begin;
  while (end > begin && isJsWhitespace(units[end - 1])) --end;
  if (end == begin || end - begin > max) return std::nullopt;
  return platform::js::utf16ToUtf8(std::u16string_view(units).substr(begin, end - begin));
}

std::string requireName(std::string_view text) {
  auto name = checkedName(text);
  if (!name) throwCorrupt(kNameRule);
  return *name;
}

// --- VaultIdentity ---

std::optional<VaultIdentity> VaultIdentity::fromJson(const json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::object& object = value.get_object();
  VaultIdentity out;
  auto id = stringField(value, "id");
  auto name = stringField(value, "name");
  auto intent = stringField(value, "syncIntent");
  auto generation = stringField(value, "generation");
  // `id` must be a non-empty string, and `name` must pass the length rule.
  if (!id || id->empty() || !name || !checkedName(*name)) return std::nullopt;
  // `syncIntent` must be "off" or "on"; `generation` may be any string.
  if (!intent || (*intent != "off" && *intent != "on") || !generation) return std::nullopt;
  if (!readNullableString(object, "alias", out.alias) ||
      !readNullableString(object, "ownerAccountId", out.ownerAccountId) ||
      !readNullableString(object, "memberAccountId", out.memberAccountId)) {
    return std::nullopt;
  }
  bool ok = true;
  // An absent key leaves the field empty, and an explicit null does too. Only a malformed value
  // rejects the identity.
  if (const json::value* remote = object.if_contains("remote")) {
    out.remote = parseRemote(*remote, ok);
    if (!ok) return std::nullopt;
  }
  if (const json::value* transition = object.if_contains("transition")) {
    out.transition = parseTransition(*transition, ok);
    if (!ok) return std::nullopt;
  }
  // A vault without a remote must have sync off, and one with a remote must name both accounts.
  if (!out.remote && *intent != "off") return std::nullopt;
  if (out.remote && (!out.ownerAccountId || !out.memberAccountId)) return std::nullopt;
  out.id = *id;
  out.name = *name;  // stored as written; only its trimmed length is checked
  out.syncIntent = *intent;
  out.generation = *generation;
  // The whole object is kept so `toJson` can write back keys this type does not model.
  out.stored = object;
  return out;
}

json::object VaultIdentity::toJson() const {
  // Starts from the stored object, so unknown keys survive, and the known keys are overwritten
  // with the typed values.
  json::object out = stored;
  out["id"] = id;
  out["name"] = name;
  out["alias"] = nullable(alias);
  out["ownerAccountId"] = nullable(ownerAccountId);
  out["memberAccountId"] = nullable(memberAccountId);
  // Nested objects that still say the same keep whatever else they carried.
  bool ok = true;
  const json::value* storedRemote = stored.if_contains("remote");
  // The stored `remote` is kept as is when it parses to the same value, preserving any extra keys.
  // Otherwise it is rebuilt, and written as null when there is no remote.
  if (storedRemote == nullptr || parseRemote(*storedRemote, ok) != remote || !ok) {
    if (remote) {
      json::object r;
      r["id"] = remote->id;
      r["incarnation"] = remote->incarnation;
      out["remote"] = std::move(r);
    } else {
      out["remote"] = nullptr;
    }
  }
  out["syncIntent"] = syncIntent;
  out["generation"] = generation;
  const json::value* storedTransition = stored.if_contains("transition");
  // `ok` is reset inside `parseTransition`, so a result from the `remote` check above does not
  // carry over.
  if (storedTransition == nullptr || parseTransition(*storedTransition, ok) != transition || !ok) {
    if (transition) {
      json::object t;
      t["operationId"] = transition->operationId;
      t["kind"] = transition->kind;
      t["stage"] = transition->stage;
      out["transition"] = std::move(t);
    } else {
      out["transition"] = nullptr;
    }
  }
  return out;
}

// --- WorkspaceRecord ---

WorkspaceRecord WorkspaceRecord::create(std::string id, std::optional<std::string> boundAccountId,
                                        std::string_view origin, std::string_view state,
                                        CatalogClock& clock) {
  // Fills the JSON and the typed fields together so both agree from the start. The new record is
  // not being deleted.
  WorkspaceRecord r;
  r.json_["id"] = id;
  r.json_["boundAccountId"] = nullable(boundAccountId);
  r.json_["createdAt"] = clock.now();
  json::object init;
  init["state"] = state;
  init["origin"] = origin;
  init["operationId"] = clock.operationId();
  r.json_["initialization"] = std::move(init);
  r.json_["deletion"] = nullptr;
  r.id_ = std::move(id);
  r.boundAccountId_ = std::move(boundAccountId);
  return r;
}

// `fail` throws, so no step after a failed check runs.
WorkspaceRecord WorkspaceRecord::fromJson(std::string_view key, const json::value& value) {
  auto fail = [&] {
    throwCorrupt("the workspace catalog's record for " + std::string(key) + " is not a workspace");
  };
  if (!value.is_object()) fail();
  const json::object& object = value.get_object();
  WorkspaceRecord r;
  auto id = stringField(value, "id");
  // The record's `id` must equal the key it is stored under in `workspaces`.
  if (!id || *id != key) fail();
  // boundAccountId is required to be null or a string (absent is not allowed).
  const json::value* bound = object.if_contains("boundAccountId");
  if (bound == nullptr || !(bound->is_null() || bound->is_string())) fail();
  if (bound->is_string()) r.boundAccountId_ = std::string(bound->get_string());
  if (const json::value* vault = object.if_contains("vault")) {
    r.vault_ = VaultIdentity::fromJson(*vault);
    if (!r.vault_) fail();
  }
  // `localAlias` and `localNavigation` are checked only for type here; the getters read them from
  // `json_` later.
  if (const json::value* alias = object.if_contains("localAlias")) {
    if (!alias->is_null() && !alias->is_string()) fail();
  }
  if (const json::value* nav = object.if_contains("localNavigation")) {
    if (!nav->is_bool()) fail();
  }
  const json::value* init = object.if_contains("initialization");
  auto state = init ? stringField(*init, "state") : std::nullopt;
  // Only `initialization.state` is checked: it must be "pending" or "ready". `origin` and
  // `operationId` are not checked.
  if (init == nullptr || !init->is_object() || !state ||
      (*state != "pending" && *state != "ready")) {
    fail();
  }
  // The whole object is kept, so fields not checked above survive a round trip.
  r.json_ = object;
  r.id_ = *id;
  return r;
}

std::string WorkspaceRecord::createdAt() const {
  return platform::js::readString(json::value(json_), "createdAt");
}

std::string WorkspaceRecord::state() const {
  // `at` assumes `initialization` exists; `fromJson`, `create` and `setState` each make sure it is
  // an object.
  return platform::js::readString(json_.at("initialization"), "state");
}

std::string WorkspaceRecord::origin() const {
  return platform::js::readString(json_.at("initialization"), "origin");
}

// Any non-null `deletion` counts, even if it is malformed.
bool WorkspaceRecord::beingDeleted() const {
  const json::value* d = json_.if_contains("deletion");
  return d != nullptr && !d->is_null();
}

std::optional<Deletion> WorkspaceRecord::deletion() const {
  const json::value* d = json_.if_contains("deletion");
  if (d == nullptr || d->is_null()) return std::nullopt;
  return Deletion{platform::js::readString(*d, "operationId"),
                  platform::js::readString(*d, "requestedAt")};
}

std::optional<std::string> WorkspaceRecord::localAlias() const {
  const json::value* a = json_.if_contains("localAlias");
  if (a == nullptr || !a->is_string()) return std::nullopt;
  return std::string(a->get_string());
}

// False unless the stored value is literally `true`.
bool WorkspaceRecord::localNavigation() const {
  const json::value* n = json_.if_contains("localNavigation");
  return n != nullptr && n->is_bool() && n->get_bool();
}

bool WorkspaceRecord::hasAttach() const {
  const json::value* a = json_.if_contains("attach");
  return a != nullptr && !a->is_null();
}

std::optional<std::string> WorkspaceRecord::forkedFromWorkspaceId() const {
  const json::value* v = json_.if_contains("forkedFromWorkspaceId");
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

std::optional<std::string> WorkspaceRecord::replacementFor() const {
  const json::value* v = json_.if_contains("replacementFor");
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// Setters write `json_` and, where a typed copy exists, update it as well, so the two never
// disagree.
void WorkspaceRecord::setBoundAccountId(std::optional<std::string> account) {
  json_["boundAccountId"] = nullable(account);
  boundAccountId_ = std::move(account);
}

// A non-object `initialization` is replaced by an empty object before the state is set.
void WorkspaceRecord::setState(std::string_view state) {
  json::value& init = json_["initialization"];
  if (!init.is_object()) init = json::object();
  init.get_object()["state"] = state;
}

void WorkspaceRecord::setDeletion(const Deletion& deletion) {
  json::object d;
  d["operationId"] = deletion.operationId;
  d["requestedAt"] = deletion.requestedAt;
  json_["deletion"] = std::move(d);
}

// The vault is stored through its own `toJson`, which keeps the keys it originally carried.
void WorkspaceRecord::setVault(VaultIdentity vault) {
  json_["vault"] = vault.toJson();
  vault_ = std::move(vault);
}

void WorkspaceRecord::setLocalAlias(std::optional<std::string> alias) {
  json_["localAlias"] = nullable(alias);
}

void WorkspaceRecord::setLocalNavigation(bool value) { json_["localNavigation"] = value; }

// --- WorkspaceCatalog ---

WorkspaceCatalog WorkspaceCatalog::parse(const std::optional<std::string>& text) {
  // No stored text gives a default catalog rather than an error.
  WorkspaceCatalog out;
  if (!text) return out;
  json::value doc;
  try {
    doc = platform::js::parseJson(*text);
  } catch (const std::exception&) {
    throwCorrupt("the workspace catalog is not JSON");
  }
  if (!doc.is_object()) throwCorrupt("the workspace catalog is not an object");
  json::object& object = doc.get_object();
  const json::value* version = object.if_contains("version");
  if (version == nullptr || !version->is_number()) {
    throwCorrupt("the workspace catalog has no version");
  }
  out.version = platform::js::toJsNumber(*version);
  // 1e999 reads as Infinity, which JSON cannot hold: written back it would become null.
  if (!std::isfinite(out.version)) throwCorrupt("the workspace catalog has no version");
  const json::value* active = object.if_contains("active");
  if (active == nullptr || !(active->is_null() || active->is_string())) {
    throwCorrupt("the workspace catalog's active pointer is not an id");
  }
  if (active->is_string()) out.active = std::string(active->get_string());
  const json::value* workspaces = object.if_contains("workspaces");
  if (workspaces == nullptr || !workspaces->is_object()) {
    throwCorrupt("the workspace catalog has no workspaces");
  }
  // Records are added in the JSON object's member order. Any malformed record throws, failing the
  // whole parse.
  for (const auto& member : workspaces->get_object()) {
    out.records.push_back(WorkspaceRecord::fromJson(member.key(), member.value()));
  }
  // Top-level keys other than the three read above are kept verbatim for `toJson`.
  for (const auto& member : object) {
    std::string_view key = member.key();
    if (key == "version" || key == "active" || key == "workspaces") continue;
    out.other[key] = member.value();
  }
  return out;
}

const WorkspaceRecord* WorkspaceCatalog::find(std::string_view id) const {
  for (const auto& r : records)
    if (r.id() == id) return &r;
  return nullptr;
}

WorkspaceRecord* WorkspaceCatalog::find(std::string_view id) {
  for (auto& r : records)
    if (r.id() == id) return &r;
  return nullptr;
}

// An existing record with the same id is replaced where it stands, keeping its position.
void WorkspaceCatalog::put(WorkspaceRecord record) {
  if (WorkspaceRecord* existing = find(record.id())) {
    *existing = std::move(record);
  } else {
    records.push_back(std::move(record));
  }
}

bool WorkspaceCatalog::erase(std::string_view id) {
  // Removes every record with the id and reports whether any was removed.
  return std::erase_if(records, [&](const WorkspaceRecord& r) { return r.id() == id; }) > 0;
}

json::object WorkspaceCatalog::toJson() const {
  json::object out;
  out["version"] = version;
  out["active"] = nullable(active);
  json::object workspaces;
  for (const auto& r : records) workspaces[r.id()] = r.json();
  out["workspaces"] = std::move(workspaces);
  // Preserved keys are written after the known ones.
  for (const auto& member : other) out[member.key()] = member.value();
  return out;
}

std::string WorkspaceCatalog::toText() const {
  return platform::js::jsonStringify(json::value(toJson()));
}

// Two catalogs are equal when they serialize to the same JSON, so preserved fields count too.
bool WorkspaceCatalog::operator==(const WorkspaceCatalog& o) const {
  return toJson() == o.toJson();
}

// --- Display ---

std::string vaultDisplayName(const WorkspaceRecord& record) {
  // For a vault, its alias wins over its name. Otherwise a non-empty local alias is used, and
  // failing that the fixed fallback text.
  if (record.vault()) return record.vault()->alias.value_or(record.vault()->name);
  auto alias = record.localAlias();
  return alias && !alias->empty() ? *alias : "Existing workspace";
}

// --- Queries ---

std::optional<ActiveWorkspace> activeWorkspace(const WorkspaceCatalog& catalog) {
  // An `active` id with no matching record gives nothing rather than an error.
  if (!catalog.active) return std::nullopt;
  const WorkspaceRecord* record = catalog.find(*catalog.active);
  if (record == nullptr) return std::nullopt;
  return ActiveWorkspace{record->id(), record->bound(), *record};
}

std::optional<std::string> pendingDeletion(const WorkspaceCatalog& catalog) {
  // Returns the first record in catalog order that is being deleted.
  for (const auto& r : catalog.records)
    if (r.beingDeleted()) return r.id();
  return std::nullopt;
}

// Returns the first record with a non-null `attach`. It must be an object with the three string
// ids and a known stage, otherwise the catalog is treated as corrupt.
std::optional<AttachInFlight> attachInFlight(const WorkspaceCatalog& catalog) {
  for (const auto& r : catalog.records) {
    if (!r.hasAttach()) continue;
    const json::value& attach = r.json().at("attach");
    auto stage = stringField(attach, "stage");
    bool knownStage = stage && (*stage == "frozen" || *stage == "sending" || *stage == "imported" ||
                                *stage == "bootstrapped");
    if (!attach.is_object() || !stringField(attach, "operationId") ||
        !stringField(attach, "targetAccountId") || !stringField(attach, "snapshotHash") ||
        !knownStage) {
      throwCorrupt("the workspace catalog's attach for " + r.id() + " is not a transition");
    }
    return AttachInFlight{r.id(), attach.get_object(), r};
  }
  return std::nullopt;
}

// --- Transitions ---

Transition adoptLegacy(const WorkspaceCatalog& catalog, const std::string& lastId,
                       const std::optional<std::string>& accountId, CatalogClock& clock) {
  // Adoption needs the account to be the workspace's own id. An empty `accountId` also differs
  // from `lastId` and throws.
  if (accountId != lastId) {
    throwCorrupt("this device holds a workspace (" + lastId +
                 ") and no record of whether an account holds it");
  }
  WorkspaceCatalog next = catalog;
  // Bound to `lastId` itself and created ready; any existing record for that id is replaced.
  next.put(WorkspaceRecord::create(lastId, lastId, "legacy-adoption", "ready", clock));
  next.active = lastId;
  return next;
}

Transition withPending(const WorkspaceCatalog& catalog, const std::string& id,
                       const std::optional<std::string>& boundAccountId, std::string_view origin,
                       CatalogClock& clock) {
  WorkspaceCatalog next = catalog;
  next.put(WorkspaceRecord::create(id, boundAccountId, origin, "pending", clock));
  next.active = id;
  return next;
}

Transition withReady(const WorkspaceCatalog& catalog, const std::string& id) {
  const WorkspaceRecord* record = catalog.find(id);
  // A missing record, or one already ready, gives no change.
  if (record == nullptr || record->ready()) return std::nullopt;
  WorkspaceCatalog next = catalog;
  next.find(id)->setState("ready");
  return next;
}

Transition withDeletion(const WorkspaceCatalog& catalog, const std::string& id,
                        CatalogClock& clock) {
  if (catalog.find(id) == nullptr) return std::nullopt;
  WorkspaceCatalog next = catalog;
  std::string operationId = clock.operationId();
  next.find(id)->setDeletion(Deletion{operationId, clock.now()});
  return next;
}

// Also handles an `active` pointer to an id that has no record: the pointer is cleared.
Transition without(const WorkspaceCatalog& catalog, const std::string& id) {
  bool present = catalog.find(id) != nullptr;
  bool active = catalog.active == id;
  if (!present && !active) return std::nullopt;
  WorkspaceCatalog next = catalog;
  next.erase(id);
  if (active) next.active.reset();
  return next;
}

Transition withLocalVault(const WorkspaceCatalog& catalog, const std::string& id,
                          std::string_view name, CatalogClock& clock) {
  // The writable check comes first, so a too-new catalog throws before the duplicate and name
  // checks run.
  if (!catalog.writable()) throwTooNew(catalog.version);
  if (catalog.find(id) != nullptr) throwCorrupt("a workspace with this identity already exists");
  std::string checked = requireName(name);
  WorkspaceCatalog next = catalog;
  WorkspaceRecord record = WorkspaceRecord::create(id, std::nullopt, "new-local", "pending", clock);
  VaultIdentity vault;
  vault.id = id;
  vault.name = checked;
  vault.syncIntent = "off";
  // A new local workspace's journal generation starts with the creating operation's id.
  vault.generation = platform::js::readString(record.json().at("initialization"), "operationId");
  record.setVault(std::move(vault));
  next.put(std::move(record));
  next.active = id;
  // Writing a vault raises the catalog to the current version.
  next.version = kCatalogVersion;
  return next;
}

Transition withSelectedVault(const WorkspaceCatalog& catalog, const std::string& id) {
  if (!catalog.writable()) throwTooNew(catalog.version);
  WorkspaceCatalog next = catalog;
  WorkspaceRecord& record = requireRecord(next, id);
  // Selecting a record that has no identity and no `localNavigation` sets that flag. It is a no-op
  // only when there is no flag to set and the record is already active.
  bool navigate = !record.hasIdentity() && !record.localNavigation();
  if (!navigate && catalog.active == id) return std::nullopt;
  if (navigate) record.setLocalNavigation(true);
  next.active = id;
  return next;
}

Transition withVaultAlias(const WorkspaceCatalog& catalog, const std::string& id,
                          const std::optional<std::string>& alias) {
  if (!catalog.writable()) throwTooNew(catalog.version);
  WorkspaceCatalog next = catalog;
  WorkspaceRecord& record = requireRecord(next, id);
  std::optional<std::string> checked;
  // No alias means clear it; a given alias must pass the name rule.
  if (alias) checked = requireName(*alias);
  if (record.vault()) {
    VaultIdentity vault = *record.vault();
    if (vault.alias == checked) return std::nullopt;
    vault.alias = checked;
    record.setVault(std::move(vault));
  } else {
    // The `contains` test makes clearing write an explicit null when the key is absent. E.g. alias
    // empty and no `localAlias` key: `localAlias()` equals `checked`, but the key is still
    // written.
    if (record.json().contains("localAlias") && record.localAlias() == checked) return std::nullopt;
    record.setLocalAlias(checked);
  }
  return next;
}

Transition withVaultName(const WorkspaceCatalog& catalog, const std::string& id,
                         std::string_view name) {
  if (!catalog.writable()) throwTooNew(catalog.version);
  std::string checked = requireName(name);
  WorkspaceCatalog next = catalog;
  WorkspaceRecord* record = next.find(id);
  // A missing record, a record without a vault, one being deleted, or one with a remote cannot be
  // renamed here, and each throws `workspace_changed`.
  if (record == nullptr || !record->vault() || record->beingDeleted() || record->vault()->remote) {
    throw Error("This workspace changed. Try again.", "workspace_changed");
  }
  VaultIdentity vault = *record->vault();
  // Renaming also drops the alias, so this is a no-op only when the name is the same and no alias
  // is set.
  if (vault.name == checked && !vault.alias) return std::nullopt;
  vault.name = checked;
  vault.alias.reset();
  record->setVault(std::move(vault));
  return next;
}

}  // namespace bw::workspaces
