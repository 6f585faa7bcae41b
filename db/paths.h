// Where the database files of one database id live, and which ids are allowed.
//
// Every database id maps to one SQLite file "zov_<id>.db" inside the folder "sqlite" of the
// application data folder, with SQLite's companions "-wal" and "-shm" and the safety copy ".bak"
// beside it. Ids are restricted to ASCII letters, digits, "-" and "_", so an id can never name a
// path outside that folder, a URI, or another id's companion file.
//
// Thread rules: the functions hold no state; the resolver is called on the caller's thread.
#ifndef BW_DB_PATHS_H_
#define BW_DB_PATHS_H_

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace bw::db {

// Resolves the application data folder; throws std::runtime_error whose what() is the failure
// text when the folder is unknown.
using AppDataResolver = std::function<std::filesystem::path()>;

// Throws std::runtime_error "missing database id" for the empty id and "database id contains
// unsupported characters" when any character is outside A-Z, a-z, 0-9, "-", "_". The id is used
// as given: no trimming, no case folding, no length limit.
void checkDatabaseId(std::string_view id);

// "zov_" + id + ".db". Does not check the id.
std::string databaseFileName(std::string_view id);

// The files of one database id. All paths are absolute when the resolver answers an absolute
// folder.
struct DatabaseFiles {
  std::filesystem::path folder;    // <app data>/sqlite
  std::filesystem::path database;  // <folder>/zov_<id>.db

  std::filesystem::path wal() const;     // database + "-wal"
  std::filesystem::path shm() const;     // database + "-shm"
  std::filesystem::path backup() const;  // database + ".bak"
};

// Path for writing: resolves the data folder, creates "<app data>/sqlite" with all missing
// parents (failure: the system's error text), then checks the id. The folder is created before
// the id is checked, so an invalid id still leaves the folder behind.
DatabaseFiles filesForWriting(const AppDataResolver& appData, std::string_view id);

// Path for reading: the same without creating anything.
DatabaseFiles filesForReading(const AppDataResolver& appData, std::string_view id);

}  // namespace bw::db

#endif  // BW_DB_PATHS_H_
