// The credentials file: one small key/value map of texts, protected at rest, behind the
// host commands credentials_load, credential_set and credential_delete.
//
// Files in the application data folder:
//   credentials.json          the map: compact JSON object of text members, protected
//                             (secret_protector.h); plain JSON is also accepted on read
//   credentials.json.tmp      the next version while it is being written
//   credentials.json.corrupt  a damaged file, set aside; later ones take ".corrupt-2",
//                             ".corrupt-3", ... so an earlier one is never replaced
//
// Every command reads the file fresh; nothing is held between commands. A change writes
// the whole map to ".tmp" (mode 0600), fsyncs and closes it, renames it onto
// credentials.json and fsyncs the folder (a failure of that last sync is not the
// command's failure: the new map is already in place). What survives a crash: before the
// rename the old file is intact (a stale ".tmp" may remain and is overwritten by the next write);
// after it the new file is complete. A reader never sees a half-written map.
//
// A file that is known to be unreadable (the protector answers nullopt: damaged, or sealed
// under a key this user no longer has), is not JSON, not an object, or has a member that is
// not a text is set aside (ignoring whether the move works) and reads as an empty map. A file
// whose key could not be reached (KeyUnavailableError: no session bus, a locked keyring) is
// not damaged: the command fails with that reason and the file stays as it is.
//
// Thread rules: not thread-safe; the host runs these commands one at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/json/object.hpp>

#include "files/secret_protector.h"

namespace bw::files {

// Resolves the application data folder; throws std::runtime_error with the failure text.
using AppDataResolver = std::function<std::filesystem::path()>;
using ProtectorFactory =
    std::function<std::unique_ptr<SecretProtector>(const std::filesystem::path& appDataDir)>;

inline constexpr std::string_view kCredentialsFileName = "credentials.json";

class CredentialsFile {
 public:
  CredentialsFile(AppDataResolver appData, ProtectorFactory makeProtector);

  // credentials_load: the whole map ({} when there is no file). Creates nothing.
  boost::json::object load();
  // credential_set: sets `key` to `value` and writes the map.
  void set(std::string_view key, std::string_view value);
  // credential_delete: removes `key`; writes the map only when the key was present.
  void remove(std::string_view key);

  // Test seam: called after ".tmp" was written, flushed and closed, before the rename.
  std::function<void()> beforeRenameForTest;
  // Test seam: called right after the rename put the new map in place, before the folder sync.
  std::function<void()> afterRenameForTest;

 private:
  boost::json::object readMap(const std::filesystem::path& dir, SecretProtector& protector);
  void writeMap(const std::filesystem::path& dir, SecretProtector& protector,
                const boost::json::object& map);

  AppDataResolver appData_;
  ProtectorFactory makeProtector_;
};

}  // namespace bw::files
