// The host command surface, with the real handlers over a temporary data folder. The input is
// up to eight request lines, each a JSON object as the command console reads them:
//   {"command": NAME, "args": {...}}  or  {"command": NAME, "body": TEXT, "headers": {...}}
// (the body is plain text here, not base64, so that mutations reach it). Every line runs against
// a fresh data folder per input, so a finding replays alone.
//
// Confinement: the harness must never write outside its own folder, so it skips a request whose
// written path (export_save's decoded x-path, export_copy_recovery's destination, a recovery
// file name) would lead outside it, whose database id holds "/" or "..", or whose SQL could
// reach other files or run unbounded (ATTACH, VACUUM, PRAGMA, WITH). SQLite's heap is capped.
// Everything else goes through unchanged, control characters and NUL bytes included.
//
// Properties: execute() never throws, and a failure answers a JSON string.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "files/export_files.h"
#include "fuzz/fuzz_support.h"
#include "host/command_surface.h"
#include "host/host_commands.h"
#include "host/raw_headers.h"

namespace fs = std::filesystem;
namespace host = bw::host;
namespace json = boost::json;

namespace {

constexpr std::size_t kMaxRequests = 8;

// The folder the harness owns, and the working folder that relative paths are read from.
fs::path& root() {
  static fs::path path;
  return path;
}
fs::path& workingFolder() {
  static fs::path path;
  return path;
}

class NoRevealer final : public bw::files::Revealer {
 public:
  void reveal(const fs::path&) override {}
};

// True when `text`, read as a path from `base`, stays inside the root both as given and cut at
// its first NUL (what the system call sees).
bool staysInside(std::string_view text, const fs::path& base) {
  for (std::string_view candidate : {text, text.substr(0, text.find('\0'))}) {
    fs::path normal = (base / fs::path(std::string(candidate))).lexically_normal();
    fs::path relative = normal.lexically_relative(root());
    if (relative.empty() || *relative.begin() == "..") return false;
  }
  return true;
}

bool safeSql(std::string_view sql) {
  std::string lower(sql);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view word : {"attach", "vacuum", "pragma", "with", "recursive"}) {
    if (lower.find(word) != std::string::npos) return false;
  }
  return true;
}

const json::string* textArg(const host::CommandRequest& request, std::string_view name) {
  if (!request.args) return nullptr;
  const json::value* v = request.args->if_contains(name);
  return v ? v->if_string() : nullptr;
}

bool allowed(const host::CommandRequest& request) {
  const fs::path data = root() / "data";
  const fs::path recovery = data / bw::files::kRecoveryFolderName;
  if (const json::string* id = textArg(request, "userId")) {
    std::string_view v = *id;
    if (v.find('/') != std::string_view::npos || v.find("..") != std::string_view::npos) {
      return false;
    }
  }
  if (const json::string* sql = textArg(request, "sql"); sql && !safeSql(*sql)) return false;
  if (request.args) {
    if (const json::value* list = request.args->if_contains("statements");
        list && list->is_array()) {
      for (const json::value& s : list->get_array()) {
        const json::value* sql = s.is_object() ? s.get_object().if_contains("sql") : nullptr;
        if (sql && sql->is_string() && !safeSql(sql->get_string())) return false;
      }
    }
  }
  if (request.name == "export_save") {
    if (auto path = host::presentHeader(request.headers, "x-path");
        path && !staysInside(host::percentDecode(*path), workingFolder())) {
      return false;
    }
  }
  if (request.name == "export_recovery_copy") {
    if (auto name = host::presentHeader(request.headers, "x-filename");
        name && !staysInside(host::percentDecode(*name), recovery)) {
      return false;
    }
  }
  if (request.name == "export_copy_recovery") {
    if (const json::string* to = textArg(request, "destination");
        to && !staysInside(*to, workingFolder())) {
      return false;
    }
  }
  if (request.name == "export_recovery_begin") {
    if (const json::string* name = textArg(request, "filename");
        name && !staysInside(*name, recovery)) {
      return false;
    }
  }
  return true;
}

std::optional<host::CommandRequest> readRequest(std::string_view line) {
  boost::system::error_code ec;
  json::value parsed = json::parse(line, ec);
  if (ec || !parsed.is_object()) return std::nullopt;
  const json::object& o = parsed.get_object();
  const json::value* command = o.if_contains("command");
  if (command == nullptr || !command->is_string()) return std::nullopt;
  host::CommandRequest request;
  request.name = std::string(command->get_string());
  if (const json::value* args = o.if_contains("args"); args && args->is_object()) {
    request.args = args->get_object();
  }
  if (const json::value* body = o.if_contains("body"); body && body->is_string()) {
    request.body = std::string(body->get_string());
  }
  if (const json::value* headers = o.if_contains("headers"); headers && headers->is_object()) {
    for (const auto& [name, value] : headers->get_object()) {
      if (!value.is_string()) continue;
      std::string lower(name);
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      request.headers[lower] = std::string(value.get_string());
    }
  }
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No keyring: credentials use the key file in the data folder, and nothing waits on a bus.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  // A fuzzed statement must not exhaust memory; SQLite answers "out of memory" instead.
  sqlite3_hard_heap_limit64(64 << 20);
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "bw-fuzz-commands-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  root() = pattern;
  workingFolder() = fs::current_path();
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(root(), ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(root(), ignored)) {
    fs::remove_all(entry.path(), ignored);
  }
  const fs::path dataDir = root() / "data";
  host::CommandSurface surface;
  host::HostServices services([dataDir] { return dataDir; }, std::make_unique<NoRevealer>());
  host::installHostCommands(surface, services);

  std::string_view input = bw::fuzz::asText(data, size);
  for (std::size_t n = 0; n < kMaxRequests && !input.empty(); ++n) {
    std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    std::optional<host::CommandRequest> request = readRequest(line);
    if (!request || !allowed(*request)) continue;
    host::CommandReply reply = surface.execute(*request);
    if (!reply.ok && !reply.value.is_string()) {
      bw::fuzz::propertyFailed("a failure answers a JSON string", line,
                               json::serialize(reply.value));
    }
  }
  return 0;
}
