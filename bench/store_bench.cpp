// The document store against bare baselines, both in this run:
// - loading a workspace of 100,000 documents (about 400 bytes each, across several tables)
//   from the store into a PlannerRoot, through the host command path, against a bare SQLite
//   scan plus JSON parse of the same rows on an open connection;
// - applying a 10,000-event server batch through the store (pending-queue read, one
//   desktop_sqlite_transaction with cursor and counter), against a bare SQLite transaction of
//   the same upserts on an open connection.
// It also prints the resident memory per row that a loaded PlannerRoot holds (VmRSS before and
// after, from /proc/self/status).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/planner/model/planner_root.h"
#include "core/platform/core_loop.h"
#include "core/platform/host_bridge.h"
#include "core/platform/js/json_parse.h"
#include "core/store/document_store.h"
#include "db/paths.h"
#include "host/command_surface.h"
#include "host/core_host_port.h"
#include "host/host_commands.h"

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using bw::store::ChangeType;
using bw::store::DocumentStore;
using bw::store::ServerEvent;

// kDocuments rows are filled for the load benchmarks, and each applied batch carries kBatchEvents
// events.
constexpr int kDocuments = 100000;
constexpr int kBatchEvents = 10000;
// The workspace name used both to open the store and to name its database file.
constexpr const char* kWorkspace = "bench";

// Rows cycle over these five tables, so the load holds 20,000 rows per table and each batch 2,000
// events per table.
const char* const kTables[] = {"actions", "tags", "goals", "scratchpads", "log_entries"};

// Spreads n and salt over the groups of a UUID-shaped string. For example, uuidFor(1, 2) gives
// 00000001-0002-4001-8007-00000000000f. Different salts give a different second group, so load
// rows (salt 1) and batch rows (salt 2) never share an id.
std::string uuidFor(int n, int salt) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012x", n, salt & 0xffff, n % 4096,
                (n * 7) % 4096, n * 13 + salt);
  return buf;
}

// A row of about 400 bytes in the server's spelling.
std::string rowJson(int n, int salt) {
  // Only the id depends on salt. Title, status, sort_order, due_date and flagged all vary with n,
  // so a different n yields different contents.
  json::object row;
  row["id"] = uuidFor(n, salt);
  row["user_id"] = "4f1c2d3e-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
  row["title"] = "Plan item number " + std::to_string(n) + " with a realistic title";
  row["notes"] = "Some notes about this row, written by the user while planning the week.";
  row["status"] = n % 3 == 0 ? "done" : "open";
  row["sort_order"] = n * 1.5;
  row["due_date"] = "2024-05-" + std::to_string(10 + n % 18);
  row["flagged"] = n % 5 == 0;
  row["inserted_at"] = "2024-04-01T10:00:00.000000Z";
  row["updated_at"] = "2024-04-02T11:30:00.000000Z";
  row["client_updated_at"] = "2024-04-02T11:29:59.000Z";
  row["deleted_at"] = nullptr;
  row["deleted_client_at"] = nullptr;
  return json::serialize(row);
}

// VmRSS is reported in kB, so it is multiplied by 1024. stoll skips the leading spaces and stops
// at " kB". The result is 0 when no such line is found.
std::int64_t residentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}

// The program's command path: command surface, database service, runner thread, CoreHostPort,
// core loop and bridge, over a data folder in the temporary folder.
struct Host {
  fs::path dir;
  bw::platform::CoreLoop loop;
  bw::host::CommandSurface surface;
  // The constructor builds these in declaration order, each one over a reference to an earlier
  // one.
  std::unique_ptr<bw::host::HostServices> services;
  std::unique_ptr<bw::host::CommandRunner> runner;
  std::unique_ptr<bw::host::CoreHostPort> port;
  std::unique_ptr<bw::platform::HostBridge> bridge;

  explicit Host(const char* name) {
    // The process id and a per-benchmark name keep the load, apply and bare hosts in separate
    // folders. Anything left in the folder from before is removed.
    dir = fs::temp_directory_path() / ("bw-bench-store-" + std::to_string(::getpid()) + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The folder path is copied into the function that HostServices calls for its data folder.
    services = std::make_unique<bw::host::HostServices>([d = dir] { return d; });
    bw::host::installHostCommands(surface, *services);
    runner = std::make_unique<bw::host::CommandRunner>(surface);
    port = std::make_unique<bw::host::CoreHostPort>(*runner);
    bridge = std::make_unique<bw::platform::HostBridge>(loop, *port);
  }
  // Shuts the loop down first, then releases bridge, port and runner, last built first, and only
  // then deletes the folder with the database in it.
  ~Host() {
    loop.shutdown();
    bridge.reset();
    port.reset();
    runner.reset();
    fs::remove_all(dir);
  }
  fs::path databaseFile() const { return dir / "sqlite" / bw::db::databaseFileName(kWorkspace); }
  // Runs DocumentStore::open on the core loop and blocks the caller until it completes.
  std::unique_ptr<DocumentStore> open() {
    return loop.runOnLoopAndWait(DocumentStore::open(*bridge, kWorkspace));
  }
};

// A plain SQLite connection beside the store's own, with WAL journaling and foreign keys on.
sqlite3* openBare(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;", nullptr, nullptr,
               nullptr);
  return db;
}

// Fills the workspace directly (set-up, not measured).
void fillWorkspace(const fs::path& file) {
  sqlite3* db = openBare(file);
  // One transaction wraps all 100,000 inserts. The statement is prepared once and reset after each
  // step.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(
      db, "INSERT INTO docs (key, table_name, id, doc, confirmed) VALUES (?, ?, ?, ?, 1)", -1,
      &insert, nullptr);
  for (int n = 0; n < kDocuments; ++n) {
    // The key is the table and id joined by "/", the same spelling the batch events use.
    const char* table = kTables[n % std::size(kTables)];
    std::string id = uuidFor(n, 1);
    std::string key = std::string(table) + "/" + id;
    std::string doc = rowJson(n, 1);
    // SQLITE_TRANSIENT makes SQLite copy the per-iteration strings. The table name points at a
    // string literal, so SQLITE_STATIC suffices for it.
    sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, table, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, doc.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

Host& loadHost() {
  // Built on the first call and shared by both load benchmarks, so the 100,000 rows are written
  // only once per process.
  static Host* host = [] {
    auto* h = new Host("load");
    // The store is opened once first, which lays out the database. fillWorkspace then writes into
    // it through its own connection, and the returned store is dropped.
    h->open();
    fillWorkspace(h->databaseFile());
    return h;
  }();
  return *host;
}

void BM_LoadStoreIntoPlannerRoot(benchmark::State& state) {
  Host& host = loadHost();
  // The store is opened once, outside the loop, so opening it is not measured.
  std::unique_ptr<DocumentStore> store = host.open();
  std::int64_t bytesPerRow = 0;
  for (auto _ : state) {
    std::int64_t before = residentBytes();
    // The whole load runs as one task on the core loop: read every row, load them into a fresh
    // PlannerRoot, and throw unless exactly kDocuments rows were loaded.
    auto root = host.loop.runOnLoopAndWait(
        [&]() -> bw::platform::Task<std::unique_ptr<bw::planner::PlannerRoot>> {
          auto rows = co_await store->loadAll();
          auto planner = std::make_unique<bw::planner::PlannerRoot>();
          auto counts = planner->load(rows);
          if (counts.loaded != static_cast<std::size_t>(kDocuments)) {
            throw std::runtime_error("loaded " + std::to_string(counts.loaded) + " rows");
          }
          co_return planner;
        }());
    state.PauseTiming();
    // The first load shows the true growth; later ones reuse memory the allocator kept.
    bytesPerRow = std::max(bytesPerRow, (residentBytes() - before) / kDocuments);
    // The root is destroyed on the core loop while timing is paused, so freeing it is not counted.
    host.loop.runOnLoopAndWait([&] { root.reset(); });
    state.ResumeTiming();
  }
  // Reports the largest per-row growth seen over the five iterations.
  state.counters["rss_bytes_per_row"] = static_cast<double>(bytesPerRow);
  state.counters["rows"] = kDocuments;
}
BENCHMARK(BM_LoadStoreIntoPlannerRoot)->Unit(benchmark::kMillisecond)->Iterations(5);

// The baseline opens the same filled file with a plain connection. It reads every row with one
// prepared SELECT and parses each doc with parseJson.
void BM_LoadBareScanAndParse(benchmark::State& state) {
  Host& host = loadHost();
  sqlite3* db = openBare(host.databaseFile());
  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(db, "SELECT table_name, doc FROM docs", -1, &scan, nullptr);
  for (auto _ : state) {
    std::vector<std::pair<std::string, json::value>> rows;
    rows.reserve(kDocuments);
    while (sqlite3_step(scan) == SQLITE_ROW) {
      const char* table = reinterpret_cast<const char*>(sqlite3_column_text(scan, 0));
      const char* doc = reinterpret_cast<const char*>(sqlite3_column_text(scan, 1));
      // Called after column_text, column_bytes gives the length of that text, so the view is exact
      // without a scan for the terminator.
      int size = sqlite3_column_bytes(scan, 1);
      rows.emplace_back(table, bw::platform::js::parseJson(std::string_view(doc, size)));
    }
    // The reset lets the next iteration scan again from the first row.
    sqlite3_reset(scan);
    if (rows.size() != static_cast<std::size_t>(kDocuments)) state.SkipWithError("short scan");
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(scan);
  sqlite3_close(db);
}
BENCHMARK(BM_LoadBareScanAndParse)->Unit(benchmark::kMillisecond)->Iterations(5);

// Each round upserts the same 10,000 keys, with the round number as the transaction id.
std::vector<ServerEvent> batchEvents(int round) {
  std::vector<ServerEvent> events;
  events.reserve(kBatchEvents);
  for (int n = 0; n < kBatchEvents; ++n) {
    ServerEvent e;
    e.txId = std::to_string(round);
    e.tableName = kTables[n % std::size(kTables)];
    e.op = ChangeType::kUpsert;
    e.key = e.tableName + "/" + uuidFor(n, 2);
    // Contents come from row n + round, so they change every round. That row's own id would belong
    // to another key, hence the rewrite below.
    e.payload = rowJson(n + round, 2);
    // Keep the id inside the payload equal to the key's.
    json::value row = bw::platform::js::parseJson(e.payload);
    row.as_object()["id"] = uuidFor(n, 2);
    e.payload = json::serialize(row);
    events.push_back(std::move(e));
  }
  return events;
}

// Uses a fresh host with an empty workspace. Each round's events are built with timing paused, so
// only applyEnvelope is measured.
void BM_ApplyServerBatch(benchmark::State& state) {
  Host host("apply");
  std::unique_ptr<DocumentStore> store = host.open();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<ServerEvent> events = batchEvents(round);
    state.ResumeTiming();
    // Round 0's batch is applied with 1, round 1's with 2, and so on. These are the same numbers
    // the bare baseline stores as the cursor.
    host.loop.runOnLoopAndWait(store->applyEnvelope(std::move(events), ++round));
  }
}
// Repeats batches for at least three seconds.
BENCHMARK(BM_ApplyServerBatch)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ApplyBareTransaction(benchmark::State& state) {
  Host host("bare");
  host.open();  // the same layout, indexes and triggers
  sqlite3* db = openBare(host.databaseFile());
  sqlite3_stmt* upsert = nullptr;
  // On an existing key, the doc is replaced and confirmed becomes the larger of the old and new
  // values. Since the new value is 1, confirmed never drops back to a lower value.
  sqlite3_prepare_v2(db,
                     "INSERT INTO docs (key, table_name, id, doc, confirmed) VALUES (?, ?, ?, ?, "
                     "1) ON CONFLICT(key) DO UPDATE SET doc = excluded.doc, confirmed = "
                     "MAX(docs.confirmed, excluded.confirmed)",
                     -1, &upsert, nullptr);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<ServerEvent> events = batchEvents(round);
    state.ResumeTiming();
    // Each batch and its cursor write form one transaction.
    sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
    for (const ServerEvent& e : events) {
      // The id is the part after the first "/". For example, actions/00000001-… gives 00000001-….
      std::string_view id = std::string_view(e.key).substr(e.key.find('/') + 1);
      // SQLITE_STATIC holds because the events outlive each step. The bindings are replaced for
      // the next event after the reset.
      sqlite3_bind_text(upsert, 1, e.key.data(), static_cast<int>(e.key.size()), SQLITE_STATIC);
      sqlite3_bind_text(upsert, 2, e.tableName.data(), static_cast<int>(e.tableName.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(upsert, 3, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      sqlite3_bind_text(upsert, 4, e.payload.data(), static_cast<int>(e.payload.size()),
                        SQLITE_STATIC);
      // A failed step marks the run as an error, but the remaining events of the batch are still
      // stepped.
      if (sqlite3_step(upsert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
      sqlite3_reset(upsert);
    }
    // The cursor is upserted as text in the same transaction as the rows.
    std::string cursor = "INSERT INTO meta (key, value) VALUES ('cursor', '" +
                         std::to_string(++round) +
                         "') ON CONFLICT(key) DO UPDATE SET value = excluded.value";
    sqlite3_exec(db, cursor.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(upsert);
  sqlite3_close(db);
}
BENCHMARK(BM_ApplyBareTransaction)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

// Runs all registered benchmarks and pairs each store path with the bare baseline of the same
// work.
int main(int argc, char** argv) {
  return bw::bench::runWithRatios(argc, argv,
                                  {{"BM_LoadStoreIntoPlannerRoot", "BM_LoadBareScanAndParse"},
                                   {"BM_ApplyServerBatch", "BM_ApplyBareTransaction"}});
}
