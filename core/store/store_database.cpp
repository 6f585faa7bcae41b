/*
 * Implements the two StoreDatabase forms as private classes that can only be reached through the
 * two factories. Each holds the bridge's SQLite command set and passes the workspace id as the
 * first argument of every command. The writable form forwards each call to its matching command.
 * The read-only form sends its reads through readExisting, derives first() from those rows, and
 * throws from every writing method.
 */
#include "core/store/store_database.h"

#include <utility>

#include "core/platform/error.h"

namespace bw::store {

namespace json = boost::json;

namespace {

// Pure forwarder: every override awaits the host command of the same name, moving sql and args
// into it.
class WritableDatabase final : public StoreDatabase {
 public:
  WritableDatabase(platform::HostBridge& bridge, std::string id)
      : sqlite_(bridge.sqlite()), id_(std::move(id)) {}

  bool readOnly() const override { return false; }
  Task<json::array> all(std::string sql, json::array args) override {
    co_return co_await sqlite_.all(id_, std::move(sql), std::move(args));
  }
  Task<std::optional<json::object>> first(std::string sql, json::array args) override {
    co_return co_await sqlite_.first(id_, std::move(sql), std::move(args));
  }
  Task<void> exec(std::string sql) override { co_await sqlite_.exec(id_, std::move(sql)); }
  Task<std::int64_t> run(std::string sql, json::array args) override {
    co_return co_await sqlite_.run(id_, std::move(sql), std::move(args));
  }
  Task<void> transaction(std::vector<Statement> statements) override {
    co_await sqlite_.transaction(id_, std::move(statements));
  }
  Task<std::optional<std::string>> readVaultState() override {
    co_return co_await sqlite_.readVaultState(id_);
  }
  Task<void> backup() override { co_await sqlite_.backup(id_); }
  Task<void> restore() override { co_await sqlite_.restore(id_); }
  Task<void> remove() override { co_await sqlite_.remove(id_); }

 private:
  // Taken from the bridge once, at construction, and used for every later call.
  platform::HostBridge::Sqlite& sqlite_;
  std::string id_;
};

class ReadOnlyDatabase final : public StoreDatabase {
 public:
  ReadOnlyDatabase(platform::HostBridge& bridge, std::string id)
      : sqlite_(bridge.sqlite()), id_(std::move(id)) {}

  bool readOnly() const override { return true; }
  Task<json::array> all(std::string sql, json::array args) override {
    co_return co_await sqlite_.readExisting(id_, std::move(sql), std::move(args));
  }
  Task<std::optional<json::object>> first(std::string sql, json::array args) override {
    // There is no separate first command here. The whole result is fetched and only its head is
    // kept; for example, a query that matches three rows returns the first object and drops the
    // other two.
    json::array rows = co_await sqlite_.readExisting(id_, std::move(sql), std::move(args));
    // An empty result, or a head that is not a JSON object, gives nullopt rather than an error.
    if (rows.empty() || !rows.front().is_object()) co_return std::nullopt;
    co_return std::move(rows.front().get_object());
  }
  // refuse() throws before any await. The co_return is what makes this body a coroutine, so that
  // it can return a Task.
  Task<void> exec(std::string) override {
    refuse();
    co_return;
  }
  Task<std::int64_t> run(std::string, json::array) override {
    refuse();
    co_return 0;
  }
  Task<void> transaction(std::vector<Statement>) override {
    refuse();
    co_return;
  }
  Task<std::optional<std::string>> readVaultState() override {
    co_return co_await sqlite_.readVaultState(id_);
  }
  Task<void> backup() override {
    refuse();
    co_return;
  }
  Task<void> restore() override {
    refuse();
    co_return;
  }
  Task<void> remove() override {
    refuse();
    co_return;
  }

 private:
  // Shared by all six writing methods, so each refusal carries the same text and the code
  // "read_only".
  static void refuse() { throw Error(kReadOnlyRefusal, "read_only"); }

  platform::HostBridge::Sqlite& sqlite_;
  std::string id_;
};

}  // namespace

// The factories return the base pointer, so the form is chosen only here; afterwards only
// readOnly() tells the two apart.
std::unique_ptr<StoreDatabase> writableDatabase(platform::HostBridge& bridge,
                                                std::string workspaceId) {
  return std::make_unique<WritableDatabase>(bridge, std::move(workspaceId));
}

std::unique_ptr<StoreDatabase> readOnlyDatabase(platform::HostBridge& bridge,
                                                std::string workspaceId) {
  return std::make_unique<ReadOnlyDatabase>(bridge, std::move(workspaceId));
}

}  // namespace bw::store
