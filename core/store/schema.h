// The store's layout as one script of CREATE ... IF NOT EXISTS statements, run whole at every
// ordinary opening, so running it again changes nothing.
//
// The six guard triggers refuse any write to `docs` or `mutations` with "vault journal writer
// required" while `meta` holds `vault_client_v2` (the workspace has a journal state) and the
// writing transaction has not first put a row into `vault_write_guard` (a guarded transaction,
// document_store.h). `vault_write_guard` only accepts ok = 1, which is what makes a guard row a
// compare-and-swap: a compare that fails inserts 0 and violates the CHECK.
//
// Pure data; thread-safe.
#pragma once

namespace bw::store {

extern const char* const kSchemaScript;

}  // namespace bw::store
