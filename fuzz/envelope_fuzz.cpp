// The server batch reader: DocumentStore::applyEnvelope over a real workspace database (the
// host's command surface and database service in a temporary folder, as the program runs it).
// The input is one JSON object:
//   {"cursor": N,
//    "pending": [{"id", "seq", "action", "args", "status"}],   queued local writes
//    "local":   [{"tableName", "key", "doc"}],                  rows known only locally
//    "events":  [{"txId", "tableName", "op", "key", "payload"}]}  the batch
// A payload that is a string is the row's JSON text as the transport hands it over; any other
// value is written out first. Events whose op is neither "upsert" nor "delete" are dropped (the
// transport never produces them). Each input starts from a new database.
//
// Properties: applying a batch either succeeds or fails with bw::Error; afterwards the store
// still reads every row and queued write back.
#include <sqlite3.h>

#include <boost/json.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "core/platform/core_loop.h"
#include "core/platform/error.h"
#include "core/platform/host_bridge.h"
#include "core/store/document_store.h"
#include "fuzz/fuzz_support.h"
#include "host/command_surface.h"
#include "host/core_host_port.h"
#include "host/host_commands.h"

namespace fs = std::filesystem;
namespace json = boost::json;
namespace store = bw::store;
using bw::platform::Task;

namespace {

constexpr const char* kWorkspace = "fz";

// Declaration order is teardown order reversed: the runner stops before the loop goes away.
struct Env {
  fs::path folder;
  bw::platform::CoreLoop loop;
  bw::host::CommandSurface surface;
  bw::host::HostServices services;
  bw::host::CommandRunner runner;
  bw::host::CoreHostPort port;
  bw::platform::HostBridge bridge;

  explicit Env(fs::path dir)
      : folder(std::move(dir)),
        services([dir = folder] { return dir; }),
        runner(surface),
        port(runner),
        bridge(loop, port) {
    bw::host::installHostCommands(surface, services);
  }
};

std::string textOf(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return {};
  if (v->is_string()) return std::string(v->get_string());
  return json::serialize(*v);
}

const json::array& listOf(const json::object& o, std::string_view key) {
  static const json::array kEmpty;
  const json::value* v = o.if_contains(key);
  return v && v->is_array() ? v->get_array() : kEmpty;
}

Task<void> applyInput(bw::platform::HostBridge& bridge, json::object input) {
  store::DocumentStore::Options options;
  options.warn = [](const std::string&) {};
  std::unique_ptr<store::DocumentStore> docs =
      co_await store::DocumentStore::open(bridge, kWorkspace, options);

  double seq = 0;
  for (const json::value& item : listOf(input, "pending")) {
    if (!item.is_object()) continue;
    const json::object& m = item.get_object();
    std::string status = m.contains("status") ? textOf(m, "status") : "pending";
    json::array args{json::string(textOf(m, "id")),
                     ++seq,
                     json::string(textOf(m, "action")),
                     json::string(textOf(m, "args")),
                     json::string("2024-01-01T00:00:00.000Z"),
                     json::string(status)};
    std::string sql =
        "INSERT OR IGNORE INTO mutations (id, seq, action, args, client_mutated_at, status) "
        "VALUES (?, ?, ?, ?, ?, ?)";
    co_await bridge.sqlite().run(kWorkspace, std::move(sql), std::move(args));
  }
  for (const json::value& item : listOf(input, "local")) {
    if (!item.is_object()) continue;
    const json::object& l = item.get_object();
    const json::value* doc = l.if_contains("doc");
    if (doc == nullptr || !doc->is_object()) continue;
    std::vector<store::RowChange> changes{
        {store::ChangeType::kUpsert, textOf(l, "key"), doc->get_object()}};
    co_await docs->applyLocal(textOf(l, "tableName"), std::move(changes));
  }

  std::vector<store::ServerEvent> events;
  for (const json::value& item : listOf(input, "events")) {
    if (!item.is_object()) continue;
    const json::object& e = item.get_object();
    std::optional<store::ChangeType> op = store::changeTypeFromText(textOf(e, "op"));
    if (!op) continue;
    store::ServerEvent event;
    event.txId = textOf(e, "txId");
    event.tableName = textOf(e, "tableName");
    event.op = *op;
    event.key = textOf(e, "key");
    event.payload = e.contains("payload") ? textOf(e, "payload") : "{}";
    events.push_back(std::move(event));
  }
  std::int64_t cursor = 1;
  if (const json::value* c = input.if_contains("cursor"); c && c->is_int64()) {
    cursor = c->get_int64();
  }
  bool applied = true;
  try {
    co_await docs->applyEnvelope(std::move(events), cursor);
  } catch (const bw::Error&) {
    applied = false;
  }
  co_await docs->loadAll();
  co_await docs->pendingMutations();
  if (applied) co_await docs->getCursor();
}

Task<void> removeDatabase(bw::platform::HostBridge& bridge) {
  co_await store::DocumentStore::deleteFor(bridge, kWorkspace);
}

Env& env() {
  // Lives as long as the process.
  static Env* instance = new Env(bw::fuzz::hostScratchFolder("bw-fuzz-envelope"));
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  boost::system::error_code ec;
  json::value input = json::parse(bw::fuzz::asText(data, size), ec);
  if (ec || !input.is_object()) return 0;
  Env& e = env();
  try {
    e.loop.runOnLoopAndWait(applyInput(e.bridge, std::move(input.get_object())));
  } catch (const bw::Error&) {
    // Refused local rows or queue entries: the store said no, which is its right.
  }
  e.loop.runOnLoopAndWait(removeDatabase(e.bridge));
  return 0;
}
