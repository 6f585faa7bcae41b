// HostBridge: the core's bridge object over the host commands. The core never builds host
// requests itself; it calls these six groups.
//
//   sqlite()       readExisting, readVaultState, exec, run, all, first, transaction, backup,
//                  restore, remove            -> desktop_sqlite_* commands
//   credentials()  loadAll, set, remove       -> credentials_load, credential_set/delete
//   exportFiles()  saveRecoveryChunks, saveRecoveryAs, revealRecoveryCopy, saveRecoveryCopy,
//                  save                       -> export_* commands and the Save-as chooser
//   updater()      check, relaunch            -> the updater's check, the process restart
//   signInLinks()  current, listen            -> the sign-in link query and event
//   appIcon()      set                        -> set_app_icon
//
// Contract:
// - Every call goes through HostPort and resumes on the core loop. A failure reply (a JSON
//   string) is thrown as bw::Error whose message is that string unchanged and without a reason.
//   A reply of an unexpected shape throws bw::Error("unexpected reply from <command>",
//   "bad_reply").
// - Optional `args` are sent as an empty array when not given (the host requires them).
// - saveRecoveryChunks: export_recovery_begin {filename}; then each chunk cut into pieces of at
//   most 65536 bytes, each fed to a SHA-256 and sent, one at a time, as export_recovery_append
//   with headers "x-token" and "x-index" (0, 1, 2, ... in decimal); then export_recovery_finish
//   {token, hash: 64 lowercase hex}. If anything after begin fails, export_recovery_abort {token}
//   is called, its outcome ignored, and the original failure rethrown.
// - "x-filename" and "x-path" are encoded with encodeUriComponent (uri_component.h).
//
// Callers on GCC 12: see serial_queue.h on temporaries inside co_await expressions.
//
// Thread rules: the core loop only. The bridge, its loop and its port must outlive every call
// in flight; a sign-in link listener is called on the core loop, never after its Subscription
// ended.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/core_loop.h"
#include "core/platform/host_port.h"
#include "core/platform/subscription.h"

namespace bw::platform {

template <class T>
using Task = boost::asio::awaitable<T>;

// One statement of a transaction; `args` empty means no parameters.
struct Statement {
  std::string sql;
  boost::json::array args;
};

// An asynchronous sequence of byte chunks: each call answers the next chunk, or nothing at the
// end. A failure thrown by it fails (and aborts) the export.
using ChunkSource = std::function<Task<std::optional<std::string>>()>;

inline constexpr std::size_t kRecoveryPieceBytes = 65536;

class HostBridge {
 public:
  HostBridge(CoreLoop& loop, HostPort& port);
  HostBridge(const HostBridge&) = delete;
  HostBridge& operator=(const HostBridge&) = delete;

  class Sqlite {
   public:
    Task<boost::json::array> readExisting(std::string userId, std::string sql,
                                          boost::json::array args = {});
    Task<std::optional<std::string>> readVaultState(std::string userId);
    Task<void> exec(std::string userId, std::string sql);
    Task<std::int64_t> run(std::string userId, std::string sql, boost::json::array args = {});
    Task<boost::json::array> all(std::string userId, std::string sql, boost::json::array args = {});
    Task<std::optional<boost::json::object>> first(std::string userId, std::string sql,
                                                   boost::json::array args = {});
    Task<void> transaction(std::string userId, std::vector<Statement> statements);
    Task<void> backup(std::string userId);
    Task<void> restore(std::string userId);
    Task<void> remove(std::string userId);  // desktop_sqlite_delete

   private:
    friend class HostBridge;
    explicit Sqlite(HostBridge& bridge) : bridge_(bridge) {}
    HostBridge& bridge_;
  };

  class Credentials {
   public:
    Task<std::map<std::string, std::string>> loadAll();
    Task<void> set(std::string key, std::string value);
    Task<void> remove(std::string key);

   private:
    friend class HostBridge;
    explicit Credentials(HostBridge& bridge) : bridge_(bridge) {}
    HostBridge& bridge_;
  };

  class ExportFiles {
   public:
    // Answers the saved file's path.
    Task<std::string> saveRecoveryChunks(std::string filename, ChunkSource chunks);
    // Save-as chooser, then export_copy_recovery; false when the chooser was cancelled.
    Task<bool> saveRecoveryAs(std::string defaultName, std::string source);
    Task<void> revealRecoveryCopy(std::string path);
    // Answers the saved copy's path.
    Task<std::string> saveRecoveryCopy(std::string filename, std::string bytes);
    // Save-as chooser, then export_save; false when the chooser was cancelled.
    Task<bool> save(std::string defaultName, std::string bytes);

   private:
    friend class HostBridge;
    explicit ExportFiles(HostBridge& bridge) : bridge_(bridge) {}
    Task<std::optional<std::string>> chooseSavePath(std::string defaultName);
    HostBridge& bridge_;
  };

  class Updater {
   public:
    // Nothing when no update is known.
    Task<std::optional<UpdateOffer>> check();
    Task<void> relaunch();

   private:
    friend class HostBridge;
    explicit Updater(HostBridge& bridge) : bridge_(bridge) {}
    HostBridge& bridge_;
  };

  class SignInLinks {
   public:
    Task<std::optional<std::vector<std::string>>> current();
    // `handler` runs on the core loop with each new batch of links until the result ends.
    Subscription listen(std::function<void(std::vector<std::string>)> handler);

   private:
    friend class HostBridge;
    explicit SignInLinks(HostBridge& bridge) : bridge_(bridge) {}
    HostBridge& bridge_;
  };

  class AppIcon {
   public:
    Task<void> set(std::string id);

   private:
    friend class HostBridge;
    explicit AppIcon(HostBridge& bridge) : bridge_(bridge) {}
    HostBridge& bridge_;
  };

  Sqlite& sqlite() { return sqlite_; }
  Credentials& credentials() { return credentials_; }
  ExportFiles& exportFiles() { return exportFiles_; }
  Updater& updater() { return updater_; }
  SignInLinks& signInLinks() { return signInLinks_; }
  AppIcon& appIcon() { return appIcon_; }

  // One host command, answered on the core loop: the result, or bw::Error with the failure text.
  Task<boost::json::value> call(HostRequest request);
  Task<boost::json::value> call(std::string name, boost::json::object args);

 private:
  CoreLoop& loop_;
  HostPort& port_;
  Sqlite sqlite_{*this};
  Credentials credentials_{*this};
  ExportFiles exportFiles_{*this};
  Updater updater_{*this};
  SignInLinks signInLinks_{*this};
  AppIcon appIcon_{*this};
};

// The core's one bridge: get() makes it on first use and answers the same object afterwards.
// Thread rules: the core loop only.
class HostBridgeSlot {
 public:
  HostBridgeSlot(CoreLoop& loop, HostPort& port) : loop_(loop), port_(port) {}
  HostBridge& get() {
    loop_.assertOnLoop();
    if (!bridge_) bridge_ = std::make_unique<HostBridge>(loop_, port_);
    return *bridge_;
  }

 private:
  CoreLoop& loop_;
  HostPort& port_;
  std::unique_ptr<HostBridge> bridge_;
};

}  // namespace bw::platform
