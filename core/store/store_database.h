// StoreDatabase: the statements one DocumentStore may send for its workspace database, bound to
// the workspace id. Every call is one host database command; the host serialises them per
// database and holds no connection between them.
//
// Two forms:
// - writableDatabase: the ordinary desktop_sqlite_* commands.
// - readOnlyDatabase (recovery and read-only viewing): all/first read through
//   desktop_sqlite_read_existing, so nothing is created or changed; the journal state comes from
//   desktop_sqlite_vault_state; exec, run, transaction, backup, restore and remove fail with
//   "Recovery storage is read only." before anything is sent.
//
// Failures are the host's failure texts unchanged (bw::Error).
//
// Thread rules: the core loop only. The bridge must outlive the database object and every call
// in flight.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/host_bridge.h"

namespace bw::store {

using platform::Statement;
using platform::Task;

inline constexpr const char* kReadOnlyRefusal = "Recovery storage is read only.";

class StoreDatabase {
 public:
  virtual ~StoreDatabase() = default;
  virtual bool readOnly() const = 0;
  virtual Task<boost::json::array> all(std::string sql, boost::json::array args = {}) = 0;
  virtual Task<std::optional<boost::json::object>> first(std::string sql,
                                                         boost::json::array args = {}) = 0;
  virtual Task<void> exec(std::string sql) = 0;
  virtual Task<std::int64_t> run(std::string sql, boost::json::array args = {}) = 0;
  // All statements or none (one desktop_sqlite_transaction).
  virtual Task<void> transaction(std::vector<Statement> statements) = 0;
  // The raw `vault_client_v2` meta value, or nothing.
  virtual Task<std::optional<std::string>> readVaultState() = 0;
  virtual Task<void> backup() = 0;
  virtual Task<void> restore() = 0;
  virtual Task<void> remove() = 0;
};

std::unique_ptr<StoreDatabase> writableDatabase(platform::HostBridge& bridge,
                                                std::string workspaceId);
std::unique_ptr<StoreDatabase> readOnlyDatabase(platform::HostBridge& bridge,
                                                std::string workspaceId);

}  // namespace bw::store
