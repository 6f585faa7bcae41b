#include "files/credentials_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "files/file_io.h"

namespace bw::files {
namespace {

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
    if (std::optional<std::string> plain = protector.unprotect(stored)) {
      Wipe wipe{*plain};
      map = parseMap(*plain);
    }
  } else {
    map = parseMap(stored);
  }
  if (!map) {
    // Set the damaged file aside once; the next write replaces it. Whether the move
    // worked does not change the answer: the map is empty either way.
    std::rename(path.c_str(), withSuffix(path, ".corrupt").c_str());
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
  io::syncDirectory(dir);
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
