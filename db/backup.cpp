#include "db/backup.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "db/connection.h"
#include "db/file_replace.h"

namespace bw::db {
namespace {

constexpr int kPagesPerStep = 100;

// False also when the file's information cannot be read: there is nothing to work on then.
bool fileExists(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::exists(file, error);
}

}  // namespace

void backupDatabase(const DatabaseFiles& files) {
  if (!fileExists(files.database)) return;
  Connection source = Connection::openForWriting(files.database);
  Connection target = Connection::openDefault(files.backup());
  sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
  if (backup == nullptr) throw std::runtime_error(sqlite3_errmsg(target.handle()));
  int rc = SQLITE_OK;
  do {
    rc = sqlite3_backup_step(backup, kPagesPerStep);
  } while (rc == SQLITE_OK);
  // finish() leaves the step's error on the target connection.
  int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE || finished != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(target.handle()));
  }
}

void restoreDatabase(const DatabaseFiles& files) {
  const std::filesystem::path backup = files.backup();
  if (!fileExists(backup)) return;
  // The old log must not be replayed onto the restored file.
  removeIfPresent(files.wal());
  removeIfPresent(files.shm());
  replaceWithCopy(backup, files.database);
  removeIfPresent(files.wal());
  removeIfPresent(files.shm());
}

void removeDatabase(const DatabaseFiles& files) {
  removeIfPresent(files.database);
  removeIfPresent(files.backup());
  removeIfPresent(files.wal());
  removeIfPresent(files.shm());
  // The copy a restore was writing when the program died holds the workspace's data too.
  removeIfPresent(replacementTempPath(files.database));
}

}  // namespace bw::db
