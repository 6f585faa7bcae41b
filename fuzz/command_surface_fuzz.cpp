// The host command surface, with the real handlers over a temporary data folder. The input is
// up to eight request lines, each a JSON object as the command console reads them:
//   {"command": NAME, "args": {...}}  or  {"command": NAME, "body": TEXT, "headers": {...}}
// (the body is plain text here, not base64, so that mutations reach it). Each input starts from
// an empty data folder, so a finding replays alone.
//
// Confinement: the harness must never write outside its own folder, so it skips a request whose
// written path (export_save's decoded x-path, export_copy_recovery's destination, a recovery
// file name) would lead outside it, whose database id holds "/" or "..", or whose SQL could
// reach other files or run unbounded (ATTACH, VACUUM, PRAGMA, WITH). SQLite's heap is capped.
// Everything else goes through unchanged, control characters and NUL bytes included.
//
// Properties: execute() never throws; a failure answers a JSON string; a success answers the
// command's own shape (row count, row objects, null, a token, a path); and a success means what
// it says: an export's file is there with the body's bytes (a stream's with the SHA-256 the
// caller gave), directly in the recovery folder under a visible .json name, a copied file equals
// its source, and a set credential reads back.
#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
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

std::string fileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

bool isRowArray(const json::value& v) {
  if (!v.is_array()) return false;
  for (const json::value& row : v.get_array()) {
    if (!row.is_object()) return false;
  }
  return true;
}

// A published recovery file: a regular file directly in the recovery folder, under a visible
// .json name without control characters.
bool publishedRecoveryFile(const json::value& answer) {
  if (!answer.is_string()) return false;
  fs::path file(std::string(answer.get_string()));
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return false;
  fs::path folder = root() / "data" / bw::files::kRecoveryFolderName;
  if (fs::canonical(file.parent_path(), ec) != fs::canonical(folder, ec)) return false;
  std::string name = file.filename().string();
  if (name.empty() || name.front() == '.' || name.size() < 5 ||
      name.substr(name.size() - 5) != ".json") {
    return false;
  }
  for (unsigned char c : name) {
    if (c < 0x20) return false;
  }
  return true;
}

void checkReply(const host::CommandRequest& request, const host::CommandReply& reply,
                const host::CommandSurface& surface, std::string_view line) {
  const json::value& v = reply.value;
  auto expect = [&](bool holds, const char* property) {
    if (!holds) bw::fuzz::propertyFailed(property, line, json::serialize(v));
  };
  if (!reply.ok) {
    expect(v.is_string(), "a failure answers a JSON string");
    return;
  }
  const std::string& name = request.name;
  if (name == "desktop_sqlite_run") {
    expect(v.is_int64(), "run answers the changed row count");
  } else if (name == "desktop_sqlite_all" || name == "desktop_sqlite_read_existing") {
    expect(isRowArray(v), "a query answers row objects");
  } else if (name == "desktop_sqlite_first") {
    expect(v.is_null() || v.is_object(), "first answers a row object or null");
  } else if (name == "desktop_sqlite_vault_state") {
    expect(v.is_null() || v.is_string(), "the vault state is a text or null");
  } else if (name == "export_recovery_begin") {
    expect(v.is_string() && !v.get_string().empty(), "begin answers a token");
  } else if (name == "export_recovery_finish") {
    expect(publishedRecoveryFile(v), "a finished stream is a published recovery file");
    std::string hash(*textArg(request, "hash"));
    std::transform(hash.begin(), hash.end(), hash.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    expect(sha256Hex(fileBytes(std::string(v.get_string()))) == hash,
           "a finished stream holds the bytes of the hash it was checked against");
  } else if (name == "export_recovery_copy") {
    expect(publishedRecoveryFile(v), "a recovery copy is a published recovery file");
    expect(fileBytes(std::string(v.get_string())) == request.body.value_or(""),
           "a recovery copy holds the body");
  } else if (name == "credentials_load") {
    expect(v.is_object(), "credentials load as an object");
  } else {
    expect(v.is_null(), "the command answers null");
  }
  if (name == "export_save") {
    std::string path = host::percentDecode(host::presentHeader(request.headers, "x-path").value());
    expect(fileBytes(path) == request.body.value_or(""), "a saved export holds the body");
  } else if (name == "export_copy_recovery") {
    expect(fileBytes(std::string(*textArg(request, "destination"))) ==
               fileBytes(std::string(*textArg(request, "source"))),
           "a copied recovery file equals its source");
  } else if (name == "credential_set") {
    host::CommandRequest load;
    load.name = "credentials_load";
    load.args = json::object();
    host::CommandReply loaded = surface.execute(load);
    const json::value* stored =
        loaded.ok && loaded.value.is_object()
            ? loaded.value.get_object().if_contains(*textArg(request, "key"))
            : nullptr;
    expect(stored != nullptr && *stored == *textArg(request, "value"),
           "a set credential reads back");
  }
}

// Stream tokens and published names hold the clock's nanoseconds, which no input can guess. So a
// request may name them: the text "@token" stands for the last token begin answered, "@hash" for
// the SHA-256 of the pieces appended to that stream so far, and "@copy" for the last published
// recovery file; a text starting with "@root" starts with the harness's folder instead (written
// paths must lie inside it).
struct Names {
  std::string token;
  std::vector<std::string> pieces;  // by index; a repeated last piece writes nothing
  std::string published;

  void substitute(std::string& text) const {
    if (text == "@token") {
      text = token;
    } else if (text == "@hash") {
      std::string streamed;
      for (const std::string& piece : pieces) streamed += piece;
      text = sha256Hex(streamed);
    } else if (text == "@copy") {
      text = published;
    } else if (text.rfind("@root", 0) == 0) {
      text = root().string() + text.substr(5);
    }
  }
  void substitute(host::CommandRequest& request) const {
    if (request.args) {
      for (auto& member : *request.args) {
        if (!member.value().is_string()) continue;
        std::string text(member.value().get_string());
        substitute(text);
        member.value() = text;
      }
    }
    for (auto& [name, value] : request.headers) substitute(value);
  }
  void learn(const host::CommandRequest& request, const host::CommandReply& reply) {
    if (!reply.ok) return;
    if (request.name == "export_recovery_begin") {
      token = std::string(reply.value.get_string());
      pieces.clear();
    } else if (request.name == "export_recovery_append" &&
               host::presentHeader(request.headers, "x-token") == token) {
      auto index = host::parseIndex(host::presentHeader(request.headers, "x-index").value_or(""));
      if (index && *index == pieces.size()) pieces.push_back(request.body.value_or(""));
    } else if (request.name == "export_recovery_finish" || request.name == "export_recovery_copy") {
      published = std::string(reply.value.get_string());
    }
  }
};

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
  root() = bw::fuzz::hostScratchFolder("bw-fuzz-commands");
  workingFolder() = fs::current_path();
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

  // BW_FUZZ_TRACE=1 prints each request and its answer, for reading a finding.
  static const bool trace = std::getenv("BW_FUZZ_TRACE") != nullptr;
  Names names;
  std::string_view input = bw::fuzz::asText(data, size);
  for (std::size_t n = 0; n < kMaxRequests && !input.empty(); ++n) {
    std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    std::optional<host::CommandRequest> request = readRequest(line);
    if (!request) continue;
    names.substitute(*request);
    if (!allowed(*request)) continue;
    host::CommandReply reply = surface.execute(*request);
    if (trace) {
      std::fprintf(stderr, "%s %s -> %s %s\n", request->name.c_str(),
                   request->args ? json::serialize(*request->args).c_str() : "(body)",
                   reply.ok ? "ok" : "failed", json::serialize(reply.value).c_str());
    }
    checkReply(*request, reply, surface, line);
    names.learn(*request, reply);
  }
  return 0;
}
