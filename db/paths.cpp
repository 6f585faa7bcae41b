/*
 * Maps a database id to the files it may use and rejects ids that could leave the data folder.
 * filesForWriting and filesForReading both call the caller's resolver, append the folder "sqlite"
 * and validate the id. Only the writing path creates the folder.
 */
#include "db/paths.h"

#include <stdexcept>
#include <system_error>

namespace bw::db {
namespace {

constexpr std::string_view kFolderName = "sqlite";

// The accepted set is fixed by these range comparisons and does not vary with the locale.
bool isAllowedIdByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Appends to the native string instead of using operator/ or replace_extension. That way
// "zov_a.db" becomes "zov_a.db-wal" with its ".db" kept.
std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path::string_type text = path.native();
  text.append(suffix.begin(), suffix.end());
  return std::filesystem::path(std::move(text));
}

}  // namespace

void checkDatabaseId(std::string_view id) {
  if (id.empty()) throw std::runtime_error("missing database id");
  // Every byte of a multi-byte UTF-8 character is >= 0x80, so checking bytes rejects exactly
  // the ids that contain a character outside the allowed ASCII set.
  for (char c : id) {
    if (!isAllowedIdByte(static_cast<unsigned char>(c))) {
      throw std::runtime_error("database id contains unsupported characters");
    }
  }
}

std::string databaseFileName(std::string_view id) {
  std::string name = "zov_";
  name.append(id);
  name.append(".db");
  return name;
}

std::filesystem::path DatabaseFiles::wal() const { return withSuffix(database, "-wal"); }
std::filesystem::path DatabaseFiles::shm() const { return withSuffix(database, "-shm"); }
std::filesystem::path DatabaseFiles::backup() const { return withSuffix(database, ".bak"); }

DatabaseFiles filesForWriting(const AppDataResolver& appData, std::string_view id) {
  // The resolver runs first, so its failure propagates with its own text before anything is
  // created.
  std::filesystem::path folder = appData() / kFolderName;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw std::runtime_error(error.message());
  checkDatabaseId(id);
  DatabaseFiles files{folder, folder / databaseFileName(id)};
  return files;
}

DatabaseFiles filesForReading(const AppDataResolver& appData, std::string_view id) {
  std::filesystem::path folder = appData() / kFolderName;
  checkDatabaseId(id);
  DatabaseFiles files{folder, folder / databaseFileName(id)};
  return files;
}

}  // namespace bw::db
