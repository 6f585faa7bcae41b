// The edit path against bare baselines, both in this run:
// - BM_EditPath_Mutate: SyncEngine::mutate of one row in a bound workspace, end to end: memory,
//   the journal entry in local storage, one desktop_sqlite_transaction through the host command
//   path (the row in `docs` with its queued mutation and the counter), the counter read, the
//   journal entry removed. Timed from the call until its task ends.
// - BM_EditPath_BareTransaction: the same row and mutation written in one SQLite transaction
//   (BEGIN IMMEDIATE; upsert docs; replace the pending write of the same dedupe key; counter;
//   COMMIT) on an open WAL connection with synchronous=FULL.
// - BM_EditPath_ServiceTransaction: the same statements through the database service, which
//   opens and closes a connection per command, plus the read of the counter and the counts: the
//   least any edit can cost while the service keeps no connection.
// - BM_EditPath_MemoryVisible: from the call until the in-memory row shows the change and the
//   caller has control back (the synchronous part of mutate; the store write starts on the next
//   turn of the loop).
// - BM_EditPath_UndoCascadeDeleteProject1000: undo of the local removal of a project that 1,000
//   actions refer to (an unbound workspace: the removal nulled their references), until stored.
// Each reports p50 and p99 (microseconds) besides the mean; the ratio table compares means.
#include <sqlite3.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/platform/js/json_writer.h"
#include "core/store/store_test_env.h"
#include "core/sync/engine/engine_test_env.h"
#include "db/service.h"

namespace {

namespace json = boost::json;
using bw::platform::Task;
using bw::sync::MutateRequest;
using Clock = std::chrono::steady_clock;

void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

MutateRequest retitle(const json::object& row, long n) {
  json::object doc = row;
  std::string title = "title " + std::to_string(n);
  doc["title"] = title;
  return MutateRequest{"actions",    std::move(doc), "updateAction", json::object{{"title", title}},
                       std::nullopt, true,           false};
}

struct Fixture {
  explicit Fixture(bool bound) : host(folder.path()), ws(host, clock) {
    bw::sync::testing::WorkspaceConfig config;
    config.bound = bound;
    auto body = [&]() -> Task<void> {
      co_await ws.open(config);
      MutateRequest create{"actions",      json::object{{"id", "a"}, {"title", "start"}},
                           "createAction", json::object{{"title", "start"}},
                           std::nullopt,   true,
                           false};
      co_await ws.engine->mutate(std::move(create));
    };
    host.run(body);
  }
  ~Fixture() {
    auto body = [&]() -> Task<void> { co_await ws.close(); };
    host.run(body);
  }
  bw::store::testing::TempFolder folder;
  bw::sync::testing::HostStack host;
  bw::platform::SystemClock clock;
  bw::sync::testing::Workspace ws;
};

void BM_EditPath_Mutate(benchmark::State& state) {
  Fixture f(true);
  std::vector<double> micros;
  long n = 0;
  for (auto _ : state) {
    double elapsed = 0;
    auto body = [&]() -> Task<void> {
      MutateRequest request = retitle(*f.ws.root->table("actions").getById("a"), ++n);
      auto start = Clock::now();
      co_await f.ws.engine->mutate(std::move(request));
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    };
    f.host.run(body);
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_EditPath_Mutate)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(3);

void BM_EditPath_MemoryVisible(benchmark::State& state) {
  Fixture f(true);
  std::vector<double> micros;
  long n = 0;
  for (auto _ : state) {
    double elapsed = 0;
    auto body = [&]() -> Task<void> {
      MutateRequest request = retitle(*f.ws.root->table("actions").getById("a"), ++n);
      std::string expected(request.doc.at("title").as_string());
      auto start = Clock::now();
      Task<void> stored = f.ws.engine->mutate(std::move(request));
      bool visible = f.ws.root->table("actions").getById("a")->at("title").as_string() == expected;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      if (!visible) throw std::runtime_error("the change was not visible");
      co_await std::move(stored);
    };
    f.host.run(body);
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_EditPath_MemoryVisible)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000);  // each iteration also waits for its store write

// The tables and statements of one edit, shared by the two baselines.
constexpr const char* kSchema =
    "CREATE TABLE docs (key TEXT PRIMARY KEY NOT NULL, table_name TEXT NOT NULL,"
    " id TEXT NOT NULL, doc TEXT NOT NULL, confirmed INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE mutations (id TEXT PRIMARY KEY NOT NULL, seq REAL NOT NULL,"
    " action TEXT NOT NULL, args TEXT NOT NULL, client_mutated_at TEXT NOT NULL,"
    " status TEXT NOT NULL, dedupe_key TEXT, error TEXT, errors TEXT,"
    " blocked_by TEXT, sent_mutation_id TEXT);"
    "CREATE INDEX mutations_dedupe ON mutations (dedupe_key);"
    "CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);";
constexpr const char* kUpsertDoc =
    "INSERT INTO docs (key, table_name, id, doc, confirmed) VALUES (?, 'actions', 'a', ?, 0)"
    " ON CONFLICT(key) DO UPDATE SET doc = excluded.doc";
constexpr const char* kDropCoalesced =
    "DELETE FROM mutations WHERE dedupe_key = ? AND status = 'pending'";
constexpr const char* kInsertWrite =
    "INSERT INTO mutations (id, seq, action, args, client_mutated_at, status, dedupe_key)"
    " VALUES (?, (SELECT COALESCE(MAX(seq), 0) + 1 FROM mutations), 'updateAction', ?, ?,"
    " 'pending', ?)";
constexpr const char* kCounterIncrement =
    "INSERT INTO meta (key, value) VALUES ('change_counter', '1') ON CONFLICT(key)"
    " DO UPDATE SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT)";

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

void BM_EditPath_BareTransaction(benchmark::State& state) {
  bw::store::testing::TempFolder folder;
  std::string file = (folder.path() / "bare.sqlite").string();
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db), db);
  check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;", nullptr, nullptr,
                     nullptr),
        db);
  check(sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr), db);
  sqlite3_stmt* upsert = nullptr;
  sqlite3_stmt* dropOld = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* counter = nullptr;
  sqlite3_prepare_v2(db, kUpsertDoc, -1, &upsert, nullptr);
  sqlite3_prepare_v2(db, kDropCoalesced, -1, &dropOld, nullptr);
  sqlite3_prepare_v2(db, kInsertWrite, -1, &insert, nullptr);
  sqlite3_prepare_v2(db, kCounterIncrement, -1, &counter, nullptr);
  std::vector<double> micros;
  long n = 0;
  for (auto _ : state) {
    ++n;
    std::string title = "title " + std::to_string(n);
    std::string doc = bw::platform::js::jsonStringify(json::object{{"id", "a"}, {"title", title}});
    std::string args = bw::platform::js::jsonStringify(
        json::object{{"id", "a"}, {"input", {{"title", title}}}, {"clientMutatedAt", "x"}});
    std::string id = "m" + std::to_string(n);
    auto start = Clock::now();
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    sqlite3_bind_text(upsert, 1, "actions/a", -1, SQLITE_STATIC);
    sqlite3_bind_text(upsert, 2, doc.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(upsert), db);
    sqlite3_reset(upsert);
    sqlite3_bind_text(dropOld, 1, "updateAction|a|title", -1, SQLITE_STATIC);
    check(sqlite3_step(dropOld), db);
    sqlite3_reset(dropOld);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, args.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, "2024-01-01T00:00:00.000Z", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, "updateAction|a|title", -1, SQLITE_STATIC);
    check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
    check(sqlite3_step(counter), db);
    sqlite3_reset(counter);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  reportPercentiles(state, micros);
  for (sqlite3_stmt* s : {upsert, dropOld, insert, counter}) sqlite3_finalize(s);
  sqlite3_close(db);
}
BENCHMARK(BM_EditPath_BareTransaction)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(3);

// The floor the database service sets: it keeps no connection between commands, so a write
// pays for opening the file (three settings), committing, and the checkpoint when the last
// connection closes; the counter and the queue's counts are read by a second command. The same
// statements as the bare transaction, through bw::db::DatabaseService, on this thread.
void BM_EditPath_ServiceTransaction(benchmark::State& state) {
  bw::store::testing::TempFolder folder;
  std::filesystem::path appData = folder.path();
  bw::db::DatabaseService service([appData] { return appData; });
  const std::string_view db = "bench";
  service.exec(db, kSchema);
  std::vector<double> micros;
  long n = 0;
  for (auto _ : state) {
    ++n;
    std::string title = "title " + std::to_string(n);
    std::string doc = bw::platform::js::jsonStringify(json::object{{"id", "a"}, {"title", title}});
    std::string args = bw::platform::js::jsonStringify(
        json::object{{"id", "a"}, {"input", {{"title", title}}}, {"clientMutatedAt", "x"}});
    json::array statements{
        json::object{{"sql", kUpsertDoc}, {"args", json::array{"actions/a", doc}}},
        json::object{{"sql", kDropCoalesced}, {"args", json::array{"updateAction|a|title"}}},
        json::object{{"sql", kInsertWrite},
                     {"args", json::array{"m" + std::to_string(n), args, "2024-01-01T00:00:00.000Z",
                                          "updateAction|a|title"}}},
        json::object{{"sql", kCounterIncrement}}};
    auto start = Clock::now();
    service.transaction(db, statements);
    json::value read = service.all(
        db,
        "SELECT NULL AS status, CAST(value AS INTEGER) AS n FROM meta WHERE key = "
        "'change_counter' UNION ALL SELECT status, COUNT(*) AS n FROM mutations GROUP BY status",
        json::array{});
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (read.as_array().empty()) throw std::runtime_error("the counter was not read");
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_EditPath_ServiceTransaction)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3);

void BM_EditPath_UndoCascadeDeleteProject1000(benchmark::State& state) {
  Fixture f(false);
  auto seed = [&]() -> Task<void> {
    MutateRequest project{"zov_blocks",
                          json::object{{"id", "p"}, {"title", "Project"}},
                          "createZovBlock",
                          {},
                          std::nullopt,
                          true,
                          false};
    co_await f.ws.engine->mutate(std::move(project));
    // The 1,000 actions are stored in one transaction, as a bulk import would.
    bw::store::RowChangeSet rows;
    auto& changes = bw::store::changesFor(rows, "actions");
    for (int i = 0; i < 1000; ++i) {
      std::string id = "act-" + std::to_string(i);
      json::object doc{{"id", id},
                       {"title", "Action " + std::to_string(i)},
                       {"zov_block_id", "p"},
                       {"sort_order", i},
                       {"notes", "<p>Some notes for this action.</p>"}};
      changes.push_back({bw::store::ChangeType::kUpsert, "actions/" + id, doc});
      f.ws.root->table("actions").put(doc);
    }
    co_await f.ws.store->applyLocalMany(std::move(rows));
  };
  f.host.run(seed);
  std::vector<double> micros;
  for (auto _ : state) {
    double elapsed = 0;
    auto body = [&]() -> Task<void> {
      co_await f.ws.engine->remove("zov_blocks", "p", "destroyZovBlock");
      auto start = Clock::now();
      co_await f.ws.engine->undo();
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const auto* row = f.ws.root->table("actions").getById("act-999");
      if (row == nullptr || !row->at("zov_block_id").is_string()) {
        throw std::runtime_error("undo did not bring the references back");
      }
    };
    f.host.run(body);
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_EditPath_UndoCascadeDeleteProject1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  return bw::bench::runWithRatios(
      argc, argv,
      {{"BM_EditPath_Mutate", "BM_EditPath_BareTransaction"},
       {"BM_EditPath_Mutate", "BM_EditPath_ServiceTransaction"},
       {"BM_EditPath_ServiceTransaction", "BM_EditPath_BareTransaction"},
       {"BM_EditPath_MemoryVisible", "BM_EditPath_BareTransaction"}});
}
