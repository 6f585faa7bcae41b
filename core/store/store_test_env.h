// Test support: a DocumentStore's real surroundings. A fresh application data folder, the host's
// command surface with its database service, the command runner thread, CoreHostPort and the
// core loop with its HostBridge: every statement takes the program's own command path into
// real SQLite files. Also a direct SQLite connection for looking at (or planting) file state.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/core_loop.h"
#include "core/platform/host_bridge.h"
#include "db/paths.h"
#include "host/command_surface.h"
#include "host/core_host_port.h"
#include "host/host_commands.h"
#include "tests/support/temp_dir.h"

namespace bw::store::testing {

class TempFolder : public bw::testing::TempDir {
 public:
  TempFolder() : TempDir("bw-store") {}
};

// Forwards every command to the real port and records its name, so a test can tell how many
// commands (and which) an operation sent. Called on the core loop only.
class RecordingPort final : public platform::HostPort {
 public:
  explicit RecordingPort(platform::HostPort& inner) : inner_(inner) {}
  void invoke(platform::HostRequest request,
              std::function<void(platform::HostReply)> done) override {
    names_.push_back(request.name);
    inner_.invoke(std::move(request), std::move(done));
  }
  void chooseSavePath(std::string name,
                      std::function<void(std::optional<std::string>)> done) override {
    inner_.chooseSavePath(std::move(name), std::move(done));
  }
  std::optional<std::vector<std::string>> currentSignInLinks() override {
    return inner_.currentSignInLinks();
  }
  platform::Subscription onSignInLinks(
      std::function<void(std::vector<std::string>)> handler) override {
    return inner_.onSignInLinks(std::move(handler));
  }
  void relaunch() override { inner_.relaunch(); }

  std::vector<std::string> take() { return std::exchange(names_, {}); }

 private:
  platform::HostPort& inner_;
  std::vector<std::string> names_;
};

// Declaration order is teardown order reversed: the runner (which posts to the loop) stops
// before the loop goes away.
class HostEnv {
 public:
  HostEnv()
      : services_([dir = folder_.path()] { return dir; }),
        runner_(surface_),
        port_(runner_),
        recording_(port_),
        bridge_(loop_, recording_) {
    host::installHostCommands(surface_, services_);
  }
  ~HostEnv() { loop_.shutdown(); }

  platform::CoreLoop& loop() { return loop_; }
  platform::HostBridge& bridge() { return bridge_; }
  // The names of the host commands sent since the last call.
  std::vector<std::string> takeCommands() {
    return loop_.runOnLoopAndWait([this] { return recording_.take(); });
  }
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path databaseFile(const std::string& id) const {
    return folder_.path() / "sqlite" / db::databaseFileName(id);
  }

  // Runs a coroutine made by `make` on the core loop and waits for its result.
  template <class F>
  auto run(F make) {
    return loop_.runOnLoopAndWait(make());
  }

 private:
  TempFolder folder_;
  platform::CoreLoop loop_;
  host::CommandSurface surface_;
  host::HostServices services_;
  host::CommandRunner runner_;
  host::CoreHostPort port_;
  RecordingPort recording_;
  platform::HostBridge bridge_;
};

// A direct connection to a database file, for assertions and for planting states that only a
// crash or another build could leave behind.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
  }
  ~RawDb() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string text = error ? error : "exec failed";
      sqlite3_free(error);
      throw std::runtime_error(text);
    }
  }
  // The first column of the first row as text; "<none>" when there is no row, "<null>" for NULL.
  std::string text(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    std::string out = "<none>";
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* value = sqlite3_column_text(statement, 0);
      out = value ? reinterpret_cast<const char*>(value) : "<null>";
    }
    sqlite3_finalize(statement);
    return out;
  }
  std::int64_t count(const std::string& sql) { return std::stoll(text(sql)); }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace bw::store::testing
