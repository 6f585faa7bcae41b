// The database file as a whole: the safety copy, putting it back, and removing everything.
//
// For database file D the safety copy is D + ".bak", a complete SQLite database of its own;
// there is one per database id and a new backup replaces it.
//
// Thread rules: each call opens and closes its own connections. Restore and remove open none
// and rely on no connection of the service being open meanwhile (the host runs commands one at
// a time).
#ifndef BW_DB_BACKUP_H_
#define BW_DB_BACKUP_H_

#include "db/paths.h"

namespace bw::db {

// Copies D into D + ".bak" with SQLite's online backup (100 pages a step, no pause), which
// includes what still sits in the write-ahead log. Does nothing when D does not exist. Throws
// SQLite's text, for example when the source stays busy or locked.
void backupDatabase(const DatabaseFiles& files);

// Puts D + ".bak" back as D: removes D-wal and D-shm, replaces D with a copy of the safety copy
// (written beside D, flushed, renamed over D, so D is never half written), then removes D-wal
// and D-shm again. The safety copy stays. Does nothing when there is no safety copy. Throws
// the system's error text and stops at the first failure.
void restoreDatabase(const DatabaseFiles& files);

// Removes D, D + ".bak", D-wal, D-shm and the temporary copy an interrupted restore left
// (file_replace.h) in that order; missing files are skipped. The first other failure throws the
// system's error text and leaves the later files in place. The folder stays.
void removeDatabase(const DatabaseFiles& files);

}  // namespace bw::db

#endif  // BW_DB_BACKUP_H_
