// Reading the workspace journal state without opening the database for writing.
//
// Thread rules: opens and closes its own read-only connection per call.
#ifndef BW_DB_VAULT_STATE_H_
#define BW_DB_VAULT_STATE_H_

#include <boost/json/value.hpp>

#include "db/paths.h"

namespace bw::db {

// The text stored in table `meta` (columns `key`, `value`) under the key "vault_client_v2".
// Answers null when D does not exist, when there is no `meta` table, or when the key is
// missing; nothing is created. A value that is not TEXT fails with
// "vault state value has type <TYPE>, expected TEXT"; SQLite failures throw SQLite's text.
boost::json::value readVaultState(const DatabaseFiles& files);

}  // namespace bw::db

#endif  // BW_DB_VAULT_STATE_H_
