// The host command path against bare baselines:
// - a one-row desktop_sqlite_transaction through the command surface (fresh connection, WAL,
//   foreign keys, JSON mapping) against the same row in a transaction on an open connection;
// - a 100 MB recovery stream (begin, 65536-byte appends, finish with digest check, read-back and
//   publication) against SHA-256 of the same bytes in memory.
#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>

#include "bench/bench_util.h"
#include "host/command_surface.h"
#include "host/host_commands.h"

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

// Gives each benchmark its own empty folder, named by process id and `name`, under the system temp
// folder; it first removes any folder left with the same name, so a rerun never starts with old
// database or stream files.
fs::path benchDir(const char* name) {
  fs::path dir = fs::temp_directory_path() / ("bw-bench-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

const char* kSchema = "CREATE TABLE IF NOT EXISTS docs (key TEXT PRIMARY KEY NOT NULL, doc TEXT NOT NULL)";
// Replaces the row when its key exists: since the keys cycle through 1,000 values, the table never
// holds more than 1,000 rows, and every write after the first 1,000 is a replacement.
const char* kInsert = "INSERT OR REPLACE INTO docs (key, doc) VALUES (?, ?)";
const std::string kDoc =
    R"({"id":"8c0b1d3e-6f4a-4c2b-9a51-2f3e4d5c6b7a","title":"Plan the week","done":false,"sort_order":3})";

// Each timed iteration sends one desktop_sqlite_transaction of one statement through the same
// surface and host commands the program installs; the schema is created once by
// desktop_sqlite_exec before the loop.
void BM_TransactionThroughSurface(benchmark::State& state) {
  fs::path dir = benchDir("surface");
  bw::host::CommandSurface surface;
  bw::host::HostServices services([dir] { return dir; });
  bw::host::installHostCommands(surface, services);
  bw::host::CommandRequest exec;
  exec.name = "desktop_sqlite_exec";
  exec.args = json::object{{"userId", "bench"}, {"sql", kSchema}};
  // Skipping before the loop makes the library run no iterations, and RatioReporter leaves errored
  // runs out of its table.
  if (!surface.execute(exec).ok) state.SkipWithError("schema failed");
  std::int64_t n = 0;
  for (auto _ : state) {
    bw::host::CommandRequest r;
    r.name = "desktop_sqlite_transaction";
    json::array statements;
    // n++ % 1000 picks the key, e.g. the 1,004th iteration (n = 1003) writes docs/3.
    statements.emplace_back(json::object{{"sql", kInsert}, {"args", json::array{"docs/" + std::to_string(n++ % 1000), kDoc}}});
    r.args = json::object{{"userId", "bench"}, {"statements", std::move(statements)}};
    auto reply = surface.execute(r);
    if (!reply.ok) state.SkipWithError(reply.failureText().c_str());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_TransactionThroughSurface)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The baseline keeps one connection, its settings and its prepared insert for the whole run, so
// each iteration pays only for the transaction; the return codes of the exec calls are not
// checked.
void BM_TransactionBareSqlite(benchmark::State& state) {
  fs::path dir = benchDir("bare");
  sqlite3* db = nullptr;
  sqlite3_open((dir / "bare.db").c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
  std::int64_t n = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
    std::string key = "docs/" + std::to_string(n++ % 1000);
    sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, kDoc.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    // Reset lets the same prepared statement step again on the next iteration, where both
    // parameters are bound anew.
    sqlite3_reset(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  fs::remove_all(dir);
}
BENCHMARK(BM_TransactionBareSqlite)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The same row through raw SQLite, but with the connection opened, set up and closed around each
// transaction as every host command does: separates the cost of the per-command connection (the
// last close checkpoints the log into the database file) from the surface's own overhead.
void freshConnectionTransactions(benchmark::State& state, bool keepOneOpen) {
  // The table is made by a short-lived connection before timing, so each timed open finds it in
  // place.
  fs::path dir = benchDir("fresh");
  std::string path = (dir / "fresh.db").string();
  {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // With another connection open, a command's close is never the last one, so it does not
  // checkpoint the log or remove it.
  sqlite3* keeper = nullptr;
  if (keepOneOpen) {
    // The keeper stays open until after the loop and takes no part in the transactions.
    sqlite3_open(path.c_str(), &keeper);
    sqlite3_exec(keeper, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  }
  std::int64_t n = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    // With a lock held elsewhere, the connection waits up to 5,000 ms instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    // One exec runs the three statements in order, so the transaction begins only after the
    // connection is set up.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; BEGIN DEFERRED", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
    std::string key = "docs/" + std::to_string(n++ % 1000);
    sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, kDoc.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    // The statement is finalized before the close; SQLite does not close a connection that still
    // has unfinalized statements.
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // The keeper's close comes after the loop, so any work it triggers is not timed.
  if (keeper != nullptr) sqlite3_close(keeper);
  fs::remove_all(dir);
}
void BM_TransactionBareFreshConnection(benchmark::State& state) {
  freshConnectionTransactions(state, false);
}
BENCHMARK(BM_TransactionBareFreshConnection)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_TransactionBareFreshConnectionNotLast(benchmark::State& state) {
  freshConnectionTransactions(state, true);
}
BENCHMARK(BM_TransactionBareFreshConnectionNotLast)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// 100 × 1024 × 1024 = 104,857,600 bytes, which splits into exactly 1,600 pieces of kPiece bytes.
constexpr std::size_t kStreamBytes = 100 * 1024 * 1024;
constexpr std::size_t kPiece = 65536;

// Built once on first use and shared by both stream benchmarks, so the generation cost falls
// outside their timed loops.
const std::string& streamBytes() {
  static const std::string bytes = [] {
    std::string b(kStreamBytes, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : b) {  // xorshift: incompressible, deterministic
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // Each byte is the low eight bits of the state after one xorshift step.
      c = static_cast<char>(x);
    }
    return b;
  }();
  return bytes;
}

// One-shot EVP digest; each digest byte becomes two lowercase hex digits, high nibble first (0xa7
// gives "a7"), so SHA-256 yields 64 characters.
std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

void BM_RecoveryStream100MB(benchmark::State& state) {
  const std::string& bytes = streamBytes();
  // The digest is computed before timing; the finish command checks the received bytes against it.
  const std::string hash = sha256Hex(bytes);
  fs::path dir = benchDir("stream");
  bw::host::CommandSurface surface;
  bw::host::HostServices services([dir] { return dir; });
  bw::host::installHostCommands(surface, services);
  for (auto _ : state) {
    bw::host::CommandRequest begin;
    begin.name = "export_recovery_begin";
    begin.args = json::object{{"filename", "bench.json"}};
    // The begin reply's value is the token that ties the appends and the finish to this stream.
    std::string token(surface.execute(begin).value.as_string());
    // at advances by kPiece while index counts pieces, 0 to 1,599.
    for (std::size_t at = 0, index = 0; at < bytes.size(); at += kPiece, ++index) {
      bw::host::CommandRequest append;
      append.name = "export_recovery_append";
      // The piece is copied into the request body inside the timed region, as each append carries
      // its own body.
      append.body = bytes.substr(at, kPiece);
      append.headers = {{"x-token", token}, {"x-index", std::to_string(index)}};
      auto reply = surface.execute(append);
      if (!reply.ok) state.SkipWithError(reply.failureText().c_str());
    }
    bw::host::CommandRequest finish;
    finish.name = "export_recovery_finish";
    finish.args = json::object{{"token", token}, {"hash", hash}};
    auto reply = surface.execute(finish);
    if (!reply.ok) state.SkipWithError(reply.failureText().c_str());
    // Removing the published file, whose path is the finish reply's value, is kept out of the
    // time.
    state.PauseTiming();
    fs::remove(std::string(reply.value.as_string()));
    state.ResumeTiming();
  }
  // Gives the report a throughput figure: 3 iterations count 314,572,800 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  fs::remove_all(dir);
}
BENCHMARK(BM_RecoveryStream100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sha256Of100MB(benchmark::State& state) {
  const std::string& bytes = streamBytes();
  // DoNotOptimize keeps the hash from being dropped as unused.
  for (auto _ : state) benchmark::DoNotOptimize(sha256Hex(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Sha256Of100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The third pair isolates what a command's close pays when it is the last connection, against one
// that is not.
int main(int argc, char** argv) {
  return bw::bench::runWithRatios(argc, argv,
                                  {{"BM_TransactionThroughSurface", "BM_TransactionBareSqlite"},
                                   {"BM_TransactionThroughSurface", "BM_TransactionBareFreshConnection"},
                                   {"BM_TransactionBareFreshConnectionNotLast", "BM_TransactionBareFreshConnection"},
                                   {"BM_RecoveryStream100MB", "BM_Sha256Of100MB"}});
}
