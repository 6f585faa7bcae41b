/*
 * Builds the whole schema as one string at compile time, from adjacent string literals and six
 * trigger statements made by a local macro that is undefined again right after the script.
 */
#include "core/store/schema.h"

namespace bw::store {

namespace {

// Expands only to string literals, so name, event and table must be literals too. Each use yields
// one BEFORE trigger whose WHEN clause needs both conditions; RAISE(ABORT) fails the current
// statement and backs out its changes.
#define BW_GUARD_TRIGGER(name, event, table)                         \
  "CREATE TRIGGER IF NOT EXISTS " name " BEFORE " event " ON " table \
  " WHEN EXISTS(SELECT 1 FROM meta WHERE key = 'vault_client_v2')"   \
  " AND NOT EXISTS(SELECT 1 FROM vault_write_guard WHERE ok = 1)"    \
  " BEGIN SELECT RAISE(ABORT, 'vault journal writer required'); END;\n"

}  // namespace

// Each statement ends in ";\n", so the joined text runs as a sequence. confirmed defaults to 0 for
// rows written without it, and docs are indexed by table_name and id separately so either one can
// be looked up without the primary key.
const char* const kSchemaScript =
    "CREATE TABLE IF NOT EXISTS docs ("
    "key TEXT PRIMARY KEY NOT NULL, "
    "table_name TEXT NOT NULL, "
    "id TEXT NOT NULL, "
    "doc TEXT NOT NULL, "
    "confirmed INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE INDEX IF NOT EXISTS docs_table ON docs (table_name);\n"
    "CREATE INDEX IF NOT EXISTS docs_id ON docs (id);\n"
    "CREATE TABLE IF NOT EXISTS mutations ("
    "id TEXT PRIMARY KEY NOT NULL, "
    "seq REAL NOT NULL, "
    "action TEXT NOT NULL, "
    "args TEXT NOT NULL, "
    "client_mutated_at TEXT NOT NULL, "
    "status TEXT NOT NULL, "
    "dedupe_key TEXT, "
    "error TEXT, "
    "errors TEXT, "
    "blocked_by TEXT, "
    "sent_mutation_id TEXT);\n"
    "CREATE INDEX IF NOT EXISTS mutations_seq ON mutations (seq);\n"
    "CREATE INDEX IF NOT EXISTS mutations_status ON mutations (status);\n"
    "CREATE INDEX IF NOT EXISTS mutations_dedupe ON mutations (dedupe_key);\n"
    "CREATE TABLE IF NOT EXISTS vault_write_guard (ok INTEGER NOT NULL CHECK(ok = 1));\n"
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT "
    "NULL);\n" BW_GUARD_TRIGGER("vault_guard_docs_insert", "INSERT", "docs")
        BW_GUARD_TRIGGER("vault_guard_docs_update", "UPDATE", "docs")
            BW_GUARD_TRIGGER("vault_guard_docs_delete", "DELETE", "docs")
                BW_GUARD_TRIGGER("vault_guard_mutations_insert", "INSERT", "mutations")
                    BW_GUARD_TRIGGER("vault_guard_mutations_update", "UPDATE", "mutations")
                        BW_GUARD_TRIGGER("vault_guard_mutations_delete", "DELETE", "mutations");

#undef BW_GUARD_TRIGGER

}  // namespace bw::store
