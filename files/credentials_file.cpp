#include "files/credentials_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "files/file_io.h"

namespace bw::files {
namespace {

constexpr int kMaxSetAsideFiles = 1000;

std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += std::string(suffix);
  return out;
}

// The map, or nullopt when `text` is not a JSON object whose members are all texts.
std::optional<boost::json::object> parseMap(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec);
  if (ec || !value.is_object()) return std::nullopt;
  for (const auto& member : value.get_object()) {
    if (!member.value().is_string()) return std::nullopt;
  }
  return std::move(value.get_object());
}

// Moves `from` to `to` unless `to` exists (errno EEXIST then). File systems without
// RENAME_NOREPLACE get link(2), which never replaces either, and the old name removed.
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Sets a damaged file aside under the first free name: ".corrupt", then ".corrupt-2",
// ".corrupt-3", ... so an earlier set-aside file is never replaced. Whether the move worked
// does not change the answer (the map reads empty either way), so failures are ignored.
void setAside(const std::filesystem::path& path) {
  for (int n = 1; n <= kMaxSetAsideFiles; ++n) {
    const std::string suffix = n == 1 ? ".corrupt" : ".corrupt-" + std::to_string(n);
    if (moveWithoutReplacing(path, withSuffix(path, suffix))) return;
    if (errno != EEXIST) return;
  }
}

// Overwrites the plaintext copy of secrets before the buffer is released.
struct Wipe {
  std::string& text;
  ~Wipe() { sodium_memzero(text.data(), text.size()); }
};

}  // namespace

CredentialsFile::CredentialsFile(AppDataResolver appData, ProtectorFactory makeProtector)
    : appData_(std::move(appData)), makeProtector_(std::move(makeProtector)) {}

boost::json::object CredentialsFile::readMap(const std::filesystem::path& dir,
                                             SecretProtector& protector) {
  const std::filesystem::path path = dir / kCredentialsFileName;
  std::string stored;
  if (!io::readWholeIfExists(path, stored)) return {};

  std::optional<boost::json::object> map;
  if (hasProtectedMagic(stored)) {
    std::optional<std::string> plain;
    try {
      plain = protector.unprotect(stored);
    } catch (const KeyUnavailableError& e) {
      // Not proof of damage: keep the file for a run that reaches the key.
      throw KeyUnavailableError(std::string(e.what()) + "; " + std::string(kCredentialsFileName) +
                                " is kept unchanged and nothing was written");
    }
    if (plain) {
      Wipe wipe{*plain};
      map = parseMap(*plain);
    }
  } else {
    map = parseMap(stored);
  }
  if (!map) {
    // Set the damaged file aside; the next write starts a new one.
    setAside(path);
    return {};
  }
  return std::move(*map);
}

void CredentialsFile::writeMap(const std::filesystem::path& dir, SecretProtector& protector,
                               const boost::json::object& map) {
  io::createDirectories(dir, 0700);
  std::string json = boost::json::serialize(map);
  Wipe wipe{json};
  const std::string stored = protector.protect(json);

  const std::filesystem::path path = dir / kCredentialsFileName;
  const std::filesystem::path tmp = withSuffix(path, ".tmp");
  io::UniqueFd fd = io::openFile(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A ".tmp" left by an earlier run keeps its old mode under O_TRUNC.
  if (::fchmod(fd.get(), 0600) != 0) io::throwErrno("chmod", tmp);
  io::writeAll(fd.get(), stored, tmp);
  io::syncFile(fd.get(), tmp);
  fd.close(tmp);
  if (beforeRenameForTest) beforeRenameForTest();
  if (std::rename(tmp.c_str(), path.c_str()) != 0) io::throwErrno("rename", tmp);
  // The new map is in place: a failed folder sync cannot take it back, so the change is
  // answered as made.
  if (afterRenameForTest) afterRenameForTest();
  io::afterPublication([&] { io::syncDirectory(dir); });
}

boost::json::object CredentialsFile::load() {
  const std::filesystem::path dir = appData_();
  auto protector = makeProtector_(dir);
  return readMap(dir, *protector);
}

void CredentialsFile::set(std::string_view key, std::string_view value) {
  const std::filesystem::path dir = appData_();
  auto protector = makeProtector_(dir);
  boost::json::object map = readMap(dir, *protector);
  map[key] = value;
  writeMap(dir, *protector, map);
}

void CredentialsFile::remove(std::string_view key) {
  const std::filesystem::path dir = appData_();
  auto protector = makeProtector_(dir);
  boost::json::object map = readMap(dir, *protector);
  if (map.erase(key) == 0) return;
  writeMap(dir, *protector, map);
}

}  // namespace bw::files
