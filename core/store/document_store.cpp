/*
 * Keeps a workspace's synced rows, mutation queue and bookkeeping in the SQLite tables docs,
 * mutations and meta, reached through StoreDatabase. open checks the reader version, restores an
 * interrupted migration, runs the schema script and migrations, and records versions and the
 * synced table list. openForUse then pulls in a legacy browser store once. A server batch
 * (applyEnvelope) or a local edit (applyLocal, applyLocalMany) becomes one transaction that also
 * raises meta's change_counter, and an upsert never lowers a row's confirmed flag. Reconciliation,
 * paged and bulk reads, and transactions guarded by meta values build on the same tables.
 */
#include "core/store/document_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <unordered_map>

#include "core/planner/model/table_registry.h"
#include "core/platform/js/json_parse.h"
#include "core/platform/js/json_writer.h"
#include "core/platform/js/number_format.h"
#include "core/store/document_key.h"
#include "core/store/legacy_store.h"
#include "core/store/schema.h"

namespace bw::store {

namespace json = boost::json;
using namespace std::string_literals;
using platform::js::jsonStringify;
using platform::js::parseJson;

namespace {

constexpr const char* kMetaUpsert =
    "INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = "
    "excluded.value";
constexpr const char* kMetaDelete = "DELETE FROM meta WHERE key = ?";
constexpr const char* kMetaSelect = "SELECT value FROM meta WHERE key = ?";
// A missing change_counter row starts at 0 + 1 = 1; an existing one is cast to integer and raised
// by one.
constexpr const char* kCounterIncrement =
    "INSERT INTO meta (key, value) VALUES ('change_counter', COALESCE((SELECT CAST(value AS "
    "INTEGER) FROM meta WHERE key = 'change_counter'), 0) + 1) ON CONFLICT(key) DO UPDATE SET "
    "value = CAST(meta.value AS INTEGER) + 1";
constexpr const char* kDocUpsertHead =
    "INSERT INTO docs (key, table_name, id, doc, confirmed) VALUES ";
// table_name and id of an existing row are never changed; the confirmation flag never drops.
constexpr const char* kDocUpsertTail =
    " ON CONFLICT(key) DO UPDATE SET doc = excluded.doc, confirmed = MAX(docs.confirmed, "
    "excluded.confirmed)";
// Rows per multi-row upsert: 5 parameters each, far below SQLite's parameter limit.
constexpr std::size_t kUpsertChunk = 200;
constexpr const char* kDocDelete = "DELETE FROM docs WHERE key = ?";
// Unlike the upsert, an import overwrites every column, confirmed included, so a row's flag can
// drop to 0 here.
constexpr const char* kDocImport =
    "INSERT INTO docs (key, table_name, id, doc, confirmed) VALUES (?, ?, ?, ?, ?) ON "
    "CONFLICT(key) DO UPDATE SET table_name = excluded.table_name, id = excluded.id, doc = "
    "excluded.doc, confirmed = excluded.confirmed";
// A mutation whose id already exists is replaced column by column rather than added twice.
constexpr const char* kMutationImport =
    "INSERT INTO mutations (id, seq, action, args, client_mutated_at, status, dedupe_key, error, "
    "errors, blocked_by, sent_mutation_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON "
    "CONFLICT(id) DO UPDATE SET seq = excluded.seq, action = excluded.action, args = "
    "excluded.args, client_mutated_at = excluded.client_mutated_at, status = excluded.status, "
    "dedupe_key = excluded.dedupe_key, error = excluded.error, errors = excluded.errors, "
    "blocked_by = excluded.blocked_by, sent_mutation_id = excluded.sent_mutation_id";
// IS treats two NULLs as equal, so a null expected value matches only while the meta key is absent
// or null. A mismatch inserts ok = 0.
constexpr const char* kGuardCompare =
    "INSERT INTO vault_write_guard(ok) VALUES (CASE WHEN (SELECT value FROM meta WHERE key = ?) "
    "IS ? THEN 1 ELSE 0 END)";
constexpr const char* kGuardClear = "DELETE FROM vault_write_guard";
// Matched as a substring of the database error text, to tell a guard mismatch from other failures.
constexpr const char* kGuardCheckFailure = "CHECK constraint failed: ok = 1";

constexpr const char* kExportChanged = "physical cache changed during export";
// Soft cap on the summed length of the doc texts in one page, brackets and commas included.
constexpr std::size_t kPageBudgetBytes = 262144;
// Upper bound on rows per page; it is a double so it can clamp the caller's double limit directly.
constexpr double kPageMaxRows = 128;
// Keys per IN (...) list in confirmed(); longer inputs are split across several queries.
constexpr std::size_t kInListChunk = 500;

// Statement parameters. Built by a function rather than a braced list: GCC 12 cannot compile an
// initializer list inside a co_await expression.
template <class... T>
json::array params(T&&... values) {
  json::array out;
  out.reserve(sizeof...(T));
  (out.emplace_back(std::forward<T>(values)), ...);
  return out;
}

// Meta values are stored as text whatever they hold.
Statement metaUpsert(std::string key, std::string value) {
  return {kMetaUpsert, params(json::string(key), json::string(value))};
}

Statement metaDelete(std::string key) { return {kMetaDelete, params(json::string(key))}; }

Statement counterIncrement() { return {kCounterIncrement, {}}; }

// Appends the statements of `changes` to `out`, in list order. Runs of consecutive upserts share
// one multi-row INSERT (SQLite inserts its rows in order, so a key given twice ends as the later
// row, exactly as separate statements would); a delete ends a run. This keeps a 10,000-event
// batch to a few dozen statements for the database service to prepare.
void appendDocStatements(std::string_view table, const std::vector<RowChange>& changes,
                         int confirmedFlag, std::vector<Statement>& out) {
  // Example: changes U, U, D, U become an upsert of two rows, one delete and an upsert of one row.
  // 450 consecutive upserts become chunks of 200, 200 and 50.
  std::size_t i = 0;
  while (i < changes.size()) {
    const RowChange& change = changes[i];
    if (change.type == ChangeType::kDelete) {
      out.push_back({kDocDelete, params(json::string(change.key))});
      ++i;
      continue;
    }
    std::string sql = kDocUpsertHead;
    json::array args;
    std::size_t rows = 0;
    for (; i < changes.size() && changes[i].type == ChangeType::kUpsert && rows < kUpsertChunk;
         ++i, ++rows) {
      const RowChange& upsert = changes[i];
      sql += rows == 0 ? "(?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?)";
      args.emplace_back(json::string(upsert.key));
      args.emplace_back(json::string(table));
      // The id column is the key after its first "/", e.g. "a1/t9" for "action_tags/a1/t9".
      args.emplace_back(json::string(idOfKey(upsert.key)));
      args.emplace_back(json::string(jsonStringify(upsert.doc)));
      // The flag is 1 for server rows and 0 for local ones; the MAX in kDocUpsertTail keeps a
      // confirmed row confirmed.
      args.emplace_back(confirmedFlag);
    }
    sql += kDocUpsertTail;
    out.push_back({std::move(sql), std::move(args)});
  }
}

// Number(text) for a stored decimal; nothing for text that is not a finite number.
std::optional<double> decimalOf(std::string_view text) {
  // Copied so that strtod sees a NUL-terminated string.
  std::string copy(text);
  std::size_t begin = copy.find_first_not_of(" \t\n\r");
  if (begin == std::string::npos) return std::nullopt;
  const char* start = copy.c_str() + begin;
  char* end = nullptr;
  double value = std::strtod(start, &end);
  while (end != nullptr && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
  // Trailing whitespace is allowed, but anything else left over rejects the text. So " 12 " gives
  // 12, while "12abc", "" and "inf" give nothing.
  if (end == start || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::int64_t integerOr(const std::optional<std::string>& text, std::int64_t fallback) {
  if (!text) return fallback;
  std::optional<double> value = decimalOf(*text);
  if (!value) return fallback;
  // Truncates toward zero: "3.9" gives 3 and "-2.5" gives -2.
  return static_cast<std::int64_t>(std::trunc(*value));
}

std::string textColumn(const json::object& row, std::string_view column) {
  const json::value* v = row.if_contains(column);
  // A missing or non-string column reads as the empty string.
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Parses stored or received JSON text; a failure becomes a bw::Error with the parser's text.
json::value parseText(std::string_view text) {
  try {
    return parseJson(text);
  } catch (const Error&) {
    // A bw::Error from the parser passes through unchanged; only other exceptions are wrapped.
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what(), "invalid_json");
  }
}

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of the text, so a prefix longer than the text simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

std::optional<std::string_view> argsId(const json::value& args) {
  const json::object* object = args.if_object();
  const json::value* id = object != nullptr ? object->if_contains("id") : nullptr;
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return std::string_view(id->get_string());
}

// Lays the fields of pending local updates and creates of the row over an incoming server
// version, so an edit the server has not yet accepted stays visible. `doc` is copied before the
// first change and never edited in place.
json::object rebaseOverPending(const json::object& doc, const std::vector<Mutation>& pending) {
  const json::value* idValue = doc.if_contains("id");
  // A doc without a string id cannot match any mutation and is returned as it is.
  if (idValue == nullptr || !idValue->is_string()) return doc;
  std::string_view id = idValue->get_string();
  std::optional<json::object> copy;
  // pending arrives in seq order, so a later edit overwrites an earlier one field by field.
  for (const Mutation& m : pending) {
    // A mutation whose args lack a string id compares unequal to every id and is skipped.
    if (argsId(m.args) != id) continue;
    if (!startsWith(m.action, "update") && !startsWith(m.action, "create")) continue;
    // get_object is reached only after argsId has found an object holding an id.
    const json::value* input = m.args.get_object().if_contains("input");
    if (input == nullptr || !input->is_object()) continue;
    for (const auto& [name, value] : input->get_object()) {
      if (name == "id") continue;
      // Input names are camelCase and doc fields are snake_case, so "dueAt" lays over "due_at".
      std::string field = camelToSnake(name);
      const json::object& current = copy ? *copy : doc;
      if (!current.contains(field)) {
        // When the plain name is absent, the "?"-suffixed field is tried. An input field matching
        // neither is dropped, so the overlay never adds fields the doc lacks.
        field += "?";
        if (!current.contains(field)) continue;
      }
      // The copy is made only when the first field is actually written.
      if (!copy) copy = doc;
      (*copy)[field] = value;
    }
  }
  return copy ? std::move(*copy) : doc;
}

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(names[i]);
  }
  return out;
}

std::string syncedTableList() {
  std::vector<std::string> names;
  for (const planner::TableDef& table : planner::tables()) names.emplace_back(table.name);
  // Sorted so that the stored list does not depend on registry order.
  std::sort(names.begin(), names.end());
  return joined(names, ",");
}

}  // namespace

// minReaderVersion is also attached to the error as structured data.
StorageTooNewError::StorageTooNewError(double minReaderVersion)
    : Error("this store needs reader version " + platform::js::numberToString(minReaderVersion) +
                ", this build reads " + std::to_string(kReaderVersion),
            "storage_too_new", json::object{{"minReaderVersion", minReaderVersion}}),
      minReaderVersion_(minReaderVersion) {}

VaultStateConflict::VaultStateConflict() : Error(kVaultConflictText, "vault_state_conflict") {}

DocumentStore::DocumentStore(std::unique_ptr<StoreDatabase> database, std::string workspaceId,
                             Options options)
    : database_(std::move(database)),
      workspaceId_(std::move(workspaceId)),
      options_(std::move(options)) {}

// Falls back to stderr when no warn callback was given.
void DocumentStore::warn(const std::string& line) const {
  if (options_.warn) {
    options_.warn(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

Task<std::unique_ptr<DocumentStore>> DocumentStore::open(platform::HostBridge& bridge,
                                                         std::string workspaceId, Options options) {
  auto store = std::make_unique<DocumentStore>(writableDatabase(bridge, workspaceId), workspaceId,
                                               std::move(options));
  StoreDatabase& db = *store->database_;
  // The version check runs before the schema script, so a store that needs a newer reader is
  // refused before anything in it changes.
  auto metaExists = co_await store->hasMeta();
  if (metaExists) {
    std::optional<json::object> row =
        co_await db.first("SELECT value FROM meta WHERE key = 'min_reader_version'"s);
    if (row) {
      std::optional<double> version = decimalOf(textColumn(*row, "value"));
      if (version && *version > static_cast<double>(kReaderVersion)) {
        throw StorageTooNewError(*version);
      }
    }
    // An interrupted migration is rolled back before the schema script runs over it.
    co_await store->restoreInterrupted();
  }
  co_await db.exec(kSchemaScript);
  // One empty step: migrate runs no script and only raises user_version to kSchemaVersion when it
  // is lower.
  std::vector<std::optional<std::string>> noSteps(1);
  co_await store->migrate(kSchemaVersion, std::move(noSteps));
  co_await store->adoptVersions();
  co_await store->noteSyncedTables();
  co_return store;
}

Task<std::unique_ptr<DocumentStore>> DocumentStore::openReadOnly(platform::HostBridge& bridge,
                                                                 std::string workspaceId,
                                                                 Options options) {
  auto store = std::make_unique<DocumentStore>(readOnlyDatabase(bridge, workspaceId), workspaceId,
                                               std::move(options));
  // A missing database fails here, at the opening, not at the first read.
  co_await store->database_->all("SELECT name FROM sqlite_master LIMIT 1"s);
  co_return store;
}

Task<void> DocumentStore::deleteFor(platform::HostBridge& bridge, std::string workspaceId) {
  // Removes the workspace's database through the host bridge; no DocumentStore needs to be open.
  co_await bridge.sqlite().remove(std::move(workspaceId));
}

// --- Opening steps and bookkeeping ---

Task<bool> DocumentStore::tableExists(std::string name) {
  std::optional<json::object> row =
      co_await database_->first("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?"s,
                                params(json::string(name)));
  co_return row.has_value();
}

Task<bool> DocumentStore::hasMeta() {
  bool exists = co_await tableExists("meta"s);
  co_return exists;
}

Task<std::optional<std::string>> DocumentStore::metaValue(std::string key) {
  auto metaExists = co_await hasMeta();
  // Checking for meta first lets this run on a database the schema script has not touched yet, as
  // open does through restoreInterrupted.
  if (!metaExists) co_return std::nullopt;
  std::optional<json::object> row =
      co_await database_->first(kMetaSelect, params(json::string(key)));
  if (!row) co_return std::nullopt;
  const json::value* value = row->if_contains("value");
  if (value == nullptr || value->is_null()) co_return std::nullopt;
  if (value->is_string()) co_return std::string(value->get_string());
  // A non-text value such as the integer 5 is returned as its JSON text "5".
  co_return jsonStringify(*value);
}

Task<void> DocumentStore::restoreInterrupted() {
  auto marker = co_await metaValue("migration_in_progress"s);
  if (!marker) co_return;
  co_await database_->restore();
  // The backup predates the marker, so after a restore the row is normally gone already; it
  // stays when there was no backup to restore, and is removed either way.
  auto metaExists = co_await hasMeta();
  if (metaExists) {
    co_await database_->run(kMetaDelete, params("migration_in_progress"));
  }
}

Task<void> DocumentStore::migrate(std::int64_t target,
                                  std::vector<std::optional<std::string>> steps) {
  std::optional<json::object> row = co_await database_->first("PRAGMA user_version"s);
  std::int64_t version = 0;
  if (row) {
    const json::value* v = row->if_contains("user_version");
    if (v != nullptr && v->is_int64()) version = v->get_int64();
  }
  std::vector<std::string> scripts;
  // A negative user_version counts as 0. steps[i] takes version i to i + 1, and a slot that is
  // missing or empty is skipped.
  for (std::int64_t i = std::max<std::int64_t>(version, 0); i < target; ++i) {
    if (static_cast<std::size_t>(i) < steps.size() && steps[i]) scripts.push_back(*steps[i]);
  }
  // With nothing to run and the version already at or beyond the target, nothing happens;
  // user_version is never lowered.
  if (scripts.empty() && version >= target) co_return;
  if (!scripts.empty()) {
    // The backup precedes the marker and the marker precedes the scripts, so a crash mid-migration
    // leaves a marker that restoreInterrupted answers with this backup.
    co_await database_->backup();
    co_await database_->run(kMetaUpsert, params("migration_in_progress", "1"));
    for (std::string& script : scripts) co_await database_->exec(std::move(script));
  }
  if (version < target)
    co_await database_->exec("PRAGMA user_version = "s + std::to_string(target));
  if (!scripts.empty()) {
    // The marker goes only after user_version is raised, so a crash between the two still leads to
    // a restore.
    co_await database_->run(kMetaDelete, params("migration_in_progress"));
  }
}

Task<void> DocumentStore::adoptVersions() {
  auto readerVersion = co_await metaValue("min_reader_version"s);
  // Existing version rows are left as they are. Only a store without min_reader_version gets both
  // values set to 1, in one transaction.
  if (readerVersion) co_return;
  std::vector<Statement> statements;
  statements.push_back(metaUpsert("min_reader_version", "1"));
  statements.push_back(metaUpsert("schema_version", "1"));
  co_await database_->transaction(std::move(statements));
}

Task<void> DocumentStore::noteSyncedTables() {
  std::string list = syncedTableList();
  std::optional<std::string> stored = co_await metaValue("synced_tables"s);
  std::int64_t cursor = co_await getCursor();
  // The change is flagged only when a different list was stored before and the cursor is positive.
  // A first open, or a store that never synced, does not flag it.
  if (stored && *stored != list && cursor > 0) tablesChanged_ = true;
  co_await database_->run(kMetaUpsert, params("synced_tables", json::string(list)));
}

Task<std::int64_t> DocumentStore::getCursor() {
  std::optional<std::string> stored = co_await metaValue("cursor"s);
  co_return integerOr(stored, 0);
}

Task<std::int64_t> DocumentStore::changeCounter() {
  std::optional<std::string> stored = co_await metaValue("change_counter"s);
  co_return integerOr(stored, 0);
}

Task<SchemaVersions> DocumentStore::schemaVersions() {
  SchemaVersions versions;
  std::optional<std::string> schemaText = co_await metaValue("schema_version"s);
  // Absent or non-numeric values count as version 1.
  versions.schemaVersion = integerOr(schemaText, 1);
  std::optional<std::string> readerText = co_await metaValue("min_reader_version"s);
  versions.minReaderVersion = integerOr(readerText, 1);
  co_return versions;
}

Task<bool> DocumentStore::hasAnyRow() {
  auto docsExist = co_await tableExists("docs"s);
  if (!docsExist) co_return false;
  std::optional<json::object> row = co_await database_->first("SELECT 1 AS one FROM docs LIMIT 1"s);
  co_return row.has_value();
}

Task<bool> DocumentStore::legacyIdbAdopted() {
  std::optional<std::string> adopted = co_await metaValue("legacy_idb_adopted"s);
  // Only the exact text "1" counts as adopted.
  co_return adopted == std::optional<std::string>("1");
}

Task<void> DocumentStore::importLegacy(LegacySnapshot snapshot) {
  co_await database_->backup();
  std::vector<Statement> statements;
  for (const auto& [table, rows] : snapshot.rowsByTable) {
    for (const json::value& row : rows) {
      std::optional<std::string> key = rowKey(table, row);
      // Rows whose key cannot be computed are left out of the import.
      if (!key) continue;
      // A key is confirmed exactly when the snapshot lists it in confirmedKeys.
      int flag = snapshot.confirmedKeys.count(*key) > 0 ? 1 : 0;
      std::string id(idOfKey(*key));
      statements.push_back(
          {kDocImport, params(json::string(*key), json::string(table), json::string(id),
                              json::string(jsonStringify(row)), flag)});
    }
  }
  auto optionalText = [](const std::optional<std::string>& v) -> json::value {
    return v ? json::value(json::string(*v)) : json::value(nullptr);
  };
  for (const Mutation& m : snapshot.queue) {
    statements.push_back(
        {kMutationImport,
         params(
             json::string(m.id), m.seq, json::string(m.action), json::string(jsonStringify(m.args)),
             json::string(m.clientMutatedAt), json::string(m.status), optionalText(m.dedupeKey),
             optionalText(m.error),
             m.errors ? json::value(json::string(jsonStringify(*m.errors))) : json::value(nullptr),
             optionalText(m.blockedBy), optionalText(m.sentMutationId))});
  }
  // Rows, queue, cursor, adoption flag and counter all go into the one transaction below.
  statements.push_back(metaUpsert("cursor", std::to_string(snapshot.cursor)));
  statements.push_back(metaUpsert("legacy_idb_adopted", "1"));
  statements.push_back(counterIncrement());
  co_await database_->transaction(std::move(statements));
}

Task<std::optional<std::string>> DocumentStore::readVaultState() {
  co_return co_await database_->readVaultState();
}

Task<std::optional<std::string>> DocumentStore::readVaultTransfer(std::string name) {
  // Transfers live in meta under "vault_transfer:" followed by their name.
  co_return co_await metaValue("vault_transfer:"s + name);
}

Task<void> DocumentStore::writeVaultTransfer(std::string name, std::optional<std::string> value) {
  std::string key = "vault_transfer:" + name;
  // A value stores or replaces the entry; nullopt deletes it.
  if (value) {
    co_await database_->run(kMetaUpsert, params(json::string(key), json::string(*value)));
  } else {
    co_await database_->run(kMetaDelete, params(json::string(key)));
  }
}

Task<void> DocumentStore::guardedTransaction(std::vector<GuardCompare> compares,
                                             std::vector<Statement> statements) {
  std::vector<Statement> all;
  // The transaction holds one compare per key, then the caller's statements, then a statement that
  // empties vault_write_guard.
  all.reserve(compares.size() + statements.size() + 1);
  for (GuardCompare& compare : compares) {
    json::value expected =
        compare.expected ? json::value(json::string(*compare.expected)) : json::value(nullptr);
    // Each compare inserts ok = 1 when meta[key] IS the expected value, and ok = 0 otherwise.
    all.push_back({kGuardCompare, params(json::string(compare.key), std::move(expected))});
  }
  for (Statement& statement : statements) all.push_back(std::move(statement));
  all.push_back({kGuardClear, {}});
  bool conflict = false;
  try {
    co_await database_->transaction(std::move(all));
  } catch (const Error& e) {
    // Other errors propagate unchanged.
    if (e.message().find(kGuardCheckFailure) == std::string::npos) throw;
    conflict = true;
  }
  // A guard mismatch surfaces as VaultStateConflict instead of the database error.
  if (conflict) throw VaultStateConflict();
}

// --- Documents ---

Task<std::vector<Mutation>> DocumentStore::pendingMutations() {
  // Ordered by seq, which rebaseOverPending relies on for the order in which edits overwrite each
  // other.
  json::array rows = co_await database_->all(
      "SELECT * FROM mutations WHERE status = ? ORDER BY seq"s, params("pending"));
  std::vector<Mutation> out;
  out.reserve(rows.size());
  for (const json::value& row : rows) {
    // Non-object rows are skipped.
    if (row.is_object()) out.push_back(mutationFromRow(row.get_object()));
  }
  co_return out;
}

Task<RowChangeSet> DocumentStore::applyEnvelope(std::vector<ServerEvent> events,
                                                std::int64_t cursor) {
  // 1-2. Group by table in arrival order; parse every payload first, so a bad one fails the
  // whole batch before anything is sent. Unknown tables are dropped and named once.
  RowChangeSet batch;
  std::vector<std::string> newlyUnknown;
  for (ServerEvent& event : events) {
    // A parse error throws here, before any statement is built or any pending mutation is read.
    json::value parsed = parseText(event.payload);
    if (!parsed.is_object()) {
      throw Error("invalid JSON: the payload of " + event.key + " is not an object",
                  "invalid_json");
    }
    if (planner::findTable(event.tableName) == nullptr) {
      // warnedTables_ lasts as long as the store, and newlyUnknown removes repeats within this
      // batch, so each unknown table is named in at most one warning.
      if (!warnedTables_.count(event.tableName) &&
          std::find(newlyUnknown.begin(), newlyUnknown.end(), event.tableName) ==
              newlyUnknown.end()) {
        newlyUnknown.push_back(event.tableName);
      }
      continue;
    }
    changesFor(batch, event.tableName)
        .push_back({event.op, std::move(event.key), std::move(parsed.get_object())});
  }
  if (!newlyUnknown.empty()) {
    warn("[sync] skipping events for unknown tables: " + joined(newlyUnknown, ", "));
    warnedTables_.insert(newlyUnknown.begin(), newlyUnknown.end());
  }

  // 3. Keep pending local edits visible over older server versions of their rows.
  std::vector<Mutation> pending = co_await pendingMutations();
  // With no pending mutations, docs are written exactly as the server sent them.
  if (!pending.empty()) {
    for (TableChanges& group : batch) {
      for (RowChange& change : group.changes) {
        if (change.type == ChangeType::kUpsert) change.doc = rebaseOverPending(change.doc, pending);
      }
    }
  }

  // 4. The batch itself.
  std::vector<Statement> statements;
  for (const TableChanges& group : batch) {
    // Server rows are written with confirmed = 1.
    appendDocStatements(group.table, group.changes, 1, statements);
  }

  // 5. Ghost eviction: a local-only row whose natural identity the server now holds under
  // another id gives way to the server's row, and the queue follows it to the new id.
  for (TableChanges& group : batch) {
    const planner::TableDef* def = planner::findTable(group.table);
    if (def == nullptr || !hasNaturalIdentity(*def)) continue;
    // In single-row mode, every local ghost takes the first incoming row's id, whatever its
    // natural key.
    bool singleRow = def->naturalKey.mode == planner::NaturalKeyMode::kSingleRow;
    std::unordered_map<std::string, std::string> incoming;
    std::optional<std::string> firstIncoming;
    std::unordered_set<std::string> batchKeys;
    for (const RowChange& change : group.changes) {
      batchKeys.insert(change.key);
      if (change.type != ChangeType::kUpsert) continue;
      const json::value* id = change.doc.if_contains("id");
      std::optional<std::string> natural = naturalKey(*def, change.doc);
      if (id == nullptr || !id->is_string() || !natural) continue;
      // Several upserts with one natural key leave the last one's id in the map.
      incoming[*natural] = std::string(id->get_string());
      if (!firstIncoming) firstIncoming = std::string(id->get_string());
    }
    // A table where no upsert has both a string id and a natural key needs no eviction query.
    if (incoming.empty()) continue;
    // Only unconfirmed rows can be ghosts; confirmed rows are never evicted here.
    json::array localOnly = co_await database_->all(
        "SELECT key, id, doc FROM docs WHERE table_name = ? AND confirmed = 0"s,
        params(json::string(group.table)));
    std::vector<RowChange> evicted;
    for (const json::value& rowValue : localOnly) {
      const json::object& row = rowValue.as_object();
      std::string key = textColumn(row, "key");
      std::string oldId = textColumn(row, "id");
      // The batch writes this very key: the server knows the row, so it is not a ghost.
      if (batchKeys.count(key)) continue;
      json::value doc = parseText(textColumn(row, "doc"));
      if (!doc.is_object()) continue;
      std::optional<std::string> natural = naturalKey(*def, doc.get_object());
      if (!natural) continue;
      std::optional<std::string> newId;
      if (singleRow) {
        newId = firstIncoming;
      } else if (auto it = incoming.find(*natural); it != incoming.end()) {
        newId = it->second;
      }
      // A row that already has the server's id is the server's row, not a ghost.
      if (!newId || *newId == oldId) continue;
      statements.push_back({kDocDelete, params(json::string(key))});
      // The eviction is reported as a delete in the returned batch, with a doc holding only the
      // old id.
      evicted.push_back({ChangeType::kDelete, key, json::object{{"id", oldId}}});
      for (Mutation& m : pending) {
        // Actions starting with capture, upsert or save keep their original id. Every other
        // pending mutation on the ghost moves to the new id.
        if (startsWith(m.action, "capture") || startsWith(m.action, "upsert") ||
            startsWith(m.action, "save")) {
          continue;
        }
        if (argsId(m.args) != std::string_view(oldId)) continue;
        // The args are edited in memory, and an UPDATE of the stored mutation joins the same
        // statement list.
        m.args.get_object()["id"] = *newId;
        statements.push_back({"UPDATE mutations SET args = ? WHERE id = ?",
                              params(json::string(jsonStringify(m.args)), json::string(m.id))});
      }
    }
    for (RowChange& change : evicted) group.changes.push_back(std::move(change));
  }

  // 6-7. Cursor, counter, and all of it as one transaction.
  statements.push_back(metaUpsert("cursor", std::to_string(cursor)));
  statements.push_back(counterIncrement());
  // The batch, the evictions, the mutation rewrites, the cursor and the counter are sent as one
  // transaction.
  co_await database_->transaction(std::move(statements));
  // The returned batch holds the parsed, rebased changes plus any evictions, grouped by table.
  co_return batch;
}

Task<std::int64_t> DocumentStore::applyLocal(std::string table, std::vector<RowChange> changes) {
  std::vector<Statement> statements;
  statements.reserve(changes.size() + 1);
  // Local rows are written with confirmed = 0, and a row that is already confirmed stays confirmed
  // through the MAX in the upsert.
  appendDocStatements(table, changes, 0, statements);
  statements.push_back(counterIncrement());
  co_await database_->transaction(std::move(statements));
  // The counter is read back after the transaction, as a separate query.
  co_return co_await changeCounter();
}

Task<std::int64_t> DocumentStore::applyLocalMany(RowChangeSet changes) {
  // An empty set writes nothing and leaves the counter unchanged.
  if (changes.empty()) co_return co_await changeCounter();
  std::vector<Statement> statements;
  for (const TableChanges& group : changes) {
    appendDocStatements(group.table, group.changes, 0, statements);
  }
  statements.push_back(counterIncrement());
  co_await database_->transaction(std::move(statements));
  co_return co_await changeCounter();
}

Task<std::vector<std::string>> DocumentStore::reconcile(
    std::unordered_set<std::string> snapshotKeys) {
  json::array rows = co_await database_->all("SELECT key, confirmed FROM docs"s);
  std::vector<Statement> statements;
  std::vector<std::string> kept;
  for (const json::value& rowValue : rows) {
    const json::object& row = rowValue.as_object();
    std::string key = textColumn(row, "key");
    // Rows that the snapshot holds are left alone.
    if (snapshotKeys.count(key)) continue;
    const json::value* confirmed = row.if_contains("confirmed");
    // Only an integer 1 counts as confirmed.
    bool isConfirmed = confirmed != nullptr && confirmed->is_int64() && confirmed->get_int64() == 1;
    if (isConfirmed) {
      // A confirmed row missing from the snapshot is deleted; an unconfirmed one is kept and its
      // key returned.
      statements.push_back({kDocDelete, params(json::string(key))});
    } else {
      kept.push_back(std::move(key));
    }
  }
  // With the cursor deleted, getCursor returns 0 afterwards.
  statements.push_back(metaDelete("cursor"));
  // The counter rises even when no row was deleted.
  statements.push_back(counterIncrement());
  co_await database_->transaction(std::move(statements));
  co_return kept;
}

Task<std::vector<std::string>> DocumentStore::unconfirmedKeys() {
  json::array rows = co_await database_->all("SELECT key FROM docs WHERE confirmed = 0"s);
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (const json::value& row : rows) keys.push_back(textColumn(row.as_object(), "key"));
  co_return keys;
}

Task<std::set<std::string>> DocumentStore::confirmed(std::vector<std::string> keys) {
  std::set<std::string> out;
  // Example: 1200 keys run as three queries of 500, 500 and 200 keys. An empty list runs no query
  // and returns an empty set.
  for (std::size_t start = 0; start < keys.size(); start += kInListChunk) {
    std::size_t end = std::min(keys.size(), start + kInListChunk);
    std::string sql = "SELECT key FROM docs WHERE confirmed = 1 AND key IN (";
    json::array args;
    for (std::size_t i = start; i < end; ++i) {
      sql += i == start ? "?" : ", ?";
      args.emplace_back(json::string(keys[i]));
    }
    sql += ")";
    json::array rows = co_await database_->all(std::move(sql), std::move(args));
    for (const json::value& row : rows) out.insert(textColumn(row.as_object(), "key"));
  }
  co_return out;
}

Task<std::optional<FoundRow>> DocumentStore::findRow(std::string id) {
  // Searches every table by id. When several tables hold the same id, LIMIT 1 without ORDER BY
  // returns any one of them.
  std::optional<json::object> row = co_await database_->first(
      "SELECT table_name, doc FROM docs WHERE id = ? LIMIT 1"s, params(json::string(id)));
  if (!row) co_return std::nullopt;
  co_return FoundRow{textColumn(*row, "table_name"), parseText(textColumn(*row, "doc"))};
}

Task<std::vector<json::value>> DocumentStore::loadRows(std::string table) {
  std::vector<json::value> out;
  // A store without a docs table reads as empty.
  auto docsExist = co_await tableExists("docs"s);
  if (!docsExist) co_return out;
  json::array rows = co_await database_->all("SELECT doc FROM docs WHERE table_name = ?"s,
                                             params(json::string(table)));
  out.reserve(rows.size());
  for (const json::value& row : rows) out.push_back(parseText(textColumn(row.as_object(), "doc")));
  co_return out;
}

Task<std::vector<std::pair<std::string, json::value>>> DocumentStore::loadAll() {
  std::vector<std::pair<std::string, json::value>> out;
  auto docsExist = co_await tableExists("docs"s);
  if (!docsExist) co_return out;
  json::array rows = co_await database_->all("SELECT table_name, doc FROM docs"s);
  out.reserve(rows.size());
  for (json::value& rowValue : rows) {
    json::object& row = rowValue.as_object();
    json::value* table = row.if_contains("table_name");
    json::value* doc = row.if_contains("doc");
    // Rows lacking a text table_name or doc are skipped.
    if (table == nullptr || !table->is_string() || doc == nullptr || !doc->is_string()) continue;
    out.emplace_back(std::string(table->get_string()), parseText(doc->get_string()));
  }
  co_return out;
}

Task<RowsPage> DocumentStore::readVaultRowsPage(std::string table,
                                                std::optional<std::string> afterKey, double limit) {
  // Example: NaN and 0 become 128, 5.7 becomes 5, -3 is raised to 1 and 500 is lowered to 128.
  double wanted = std::isnan(limit) ? 0 : std::trunc(limit);
  if (wanted == 0) wanted = kPageMaxRows;
  std::int64_t rowLimit = static_cast<std::int64_t>(std::clamp(wanted, 1.0, kPageMaxRows));

  RowsPage page;
  auto docsExist = co_await tableExists("docs"s);
  if (!docsExist) co_return page;
  // Keys are read first and each doc is then fetched by key. A missing afterKey becomes "", so the
  // page starts at the table's first key.
  json::array keyRows = co_await database_->all(
      "SELECT key FROM docs WHERE table_name = ? AND key > ? ORDER BY key LIMIT ?"s,
      params(json::string(table), json::string(afterKey.value_or("")), rowLimit));
  std::size_t bytes = 2;  // "[" and "]"
  std::string lastTaken;
  for (const json::value& keyRow : keyRows) {
    std::string key = textColumn(keyRow.as_object(), "key");
    std::optional<json::object> row =
        co_await database_->first("SELECT doc FROM docs WHERE key = ?"s, params(key));
    // A key listed above that no longer has a row means the cache changed mid-export.
    if (!row) throw Error(kExportChanged);
    std::string text = textColumn(*row, "doc");
    // Each row after the first also costs one byte for its comma.
    std::size_t cost = text.size() + (page.rows.empty() ? 0 : 1);
    // The first row is always taken, even alone over budget. Example: docs of 200000 and 70000
    // bytes give 2 + 200000 = 200002, then + 70001 = 270003, which exceeds 262144. The page holds
    // one row, and next is that row's key.
    if (!page.rows.empty() && bytes + cost > kPageBudgetBytes) {
      page.next = lastTaken;
      co_return page;
    }
    bytes += cost;
    page.rows.push_back(parseText(text));
    lastTaken = std::move(key);
  }
  // A full page of rowLimit keys sets next even when no row follows; the call after it then
  // returns an empty page with no next.
  if (!keyRows.empty() && static_cast<std::int64_t>(keyRows.size()) == rowLimit) {
    page.next = lastTaken;
  }
  co_return page;
}

// --- Module-level operations ---

Task<std::unique_ptr<DocumentStore>> openForUse(platform::HostBridge& bridge,
                                                LegacyBrowserStores& legacy,
                                                std::string workspaceId,
                                                DocumentStore::Options options) {
  std::unique_ptr<DocumentStore> store =
      co_await DocumentStore::open(bridge, std::move(workspaceId), std::move(options));
  // Adoption runs on every open and returns early once any of its skip conditions holds.
  co_await adoptLegacy(*store, legacy);
  co_return store;
}

Task<void> adoptLegacy(DocumentStore& store, LegacyBrowserStores& stores) {
  // Adoption is skipped when a vault state exists, when it already happened, or when docs holds
  // any row.
  auto journalState = co_await store.readVaultState();
  if (journalState) co_return;
  auto adopted = co_await store.legacyIdbAdopted();
  if (adopted) co_return;
  auto hasRows = co_await store.hasAnyRow();
  if (hasRows) co_return;

  std::unique_ptr<LegacyBrowserStore> legacy;
  std::exception_ptr openFailure;
  try {
    legacy = co_await stores.openReadOnly(store.workspaceId());
  } catch (const Error& e) {
    // A missing legacy store is not an error; any other failure is held and rethrown below.
    if (e.message() != kLegacyMissing) openFailure = std::current_exception();
  }
  if (openFailure) std::rethrow_exception(openFailure);
  if (!legacy) co_return;

  // co_await is not allowed inside a catch handler, so failures are kept as exception_ptr and
  // rethrown after the legacy store is closed.
  std::exception_ptr failure;
  try {
    bool anyRow = co_await legacy->hasAnyRow();
    std::vector<Mutation> pending = co_await legacy->pending();
    std::vector<Mutation> failed = co_await legacy->failed();
    std::vector<Mutation> discarded = co_await legacy->discarded();
    // An empty legacy store imports nothing, so legacy_idb_adopted stays unset and later opens
    // look again.
    if (anyRow || !pending.empty() || !failed.empty() || !discarded.empty()) {
      LegacySnapshot snapshot;
      std::vector<std::string> keys;
      for (const planner::TableDef& table : planner::tables()) {
        std::vector<json::value> rows = co_await legacy->loadRows(std::string(table.name));
        std::vector<json::value> keyed;
        for (json::value& row : rows) {
          // Rows without a key are left out of both the snapshot and the confirmation query.
          std::optional<std::string> key = planner::tryDocumentKey(table, row);
          if (!key) continue;
          keys.push_back(std::move(*key));
          keyed.push_back(std::move(row));
        }
        if (!keyed.empty()) snapshot.rowsByTable.emplace_back(table.name, std::move(keyed));
      }
      snapshot.confirmedKeys = co_await legacy->confirmed(std::move(keys));
      snapshot.cursor = co_await legacy->getCursor();
      // The queue takes pending mutations first, then failed, then discarded.
      for (auto* list : {&pending, &failed, &discarded}) {
        for (Mutation& m : *list) snapshot.queue.push_back(std::move(m));
      }
      co_await store.importLegacy(std::move(snapshot));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  std::exception_ptr closeFailure;
  try {
    co_await legacy->close();
  } catch (...) {
    closeFailure = std::current_exception();
  }
  // A read or import failure takes precedence over a failure to close.
  if (failure) std::rethrow_exception(failure);
  if (closeFailure) std::rethrow_exception(closeFailure);
}

// Returns the statements applyLocal would send, with confirmed = 0 but without the counter
// increment.
std::vector<Statement> localChangeStatements(std::string_view table,
                                             const std::vector<RowChange>& changes) {
  std::vector<Statement> out;
  appendDocStatements(table, changes, 0, out);
  return out;
}

Statement changeCounterIncrement() { return counterIncrement(); }

}  // namespace bw::store
