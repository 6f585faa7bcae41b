// Crash safety of the edit path: a child process (bw_crash_editor) edits a workspace over the
// real command path and is killed with SIGKILL at a random moment, many times over. After each
// kill the workspace is reopened here, as the program would at its next start, and:
// - every edit whose write call returned (the child printed it) is in the store and in memory;
// - every journal entry left behind is replayed exactly once: its edit is present afterwards,
//   the journal is empty, and in a bound workspace each created row has exactly one queued
//   write (a replay never queues a write twice, nor leaves a row without its write);
// - a second reopening changes nothing (no replay, same rows, same queue).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "core/platform/js/json_parse.h"
#include "core/store/store_test_env.h"
#include "core/sync/engine/engine_test_env.h"

namespace bw::sync {
namespace {

namespace json = boost::json;
using platform::Task;

constexpr int kRuns = 30;

struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string buffer;
};

Child spawnEditor(const std::filesystem::path& folder, const std::string& workspace, bool bound,
                  long first) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    std::string firstText = std::to_string(first);
    ::execl(BW_CRASH_EDITOR, BW_CRASH_EDITOR, folder.c_str(), workspace.c_str(),
            bound ? "bound" : "unbound", firstText.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  return Child{pid, fds[0], {}};
}

// Reads what is available within `waitMs`; false at end of file.
bool readSome(Child& child, int waitMs) {
  pollfd p{child.out, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return true;
  char chunk[4096];
  ssize_t n = ::read(child.out, chunk, sizeof chunk);
  if (n <= 0) return false;
  child.buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Complete lines only: a line cut by the kill was never fully written, so its edit does not
// count as returned.
std::vector<std::string> completeLines(const std::string& buffer) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n', start)) {
    lines.push_back(buffer.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

long titleIndex(const json::value& row) {
  const json::value* title = row.is_object() ? row.get_object().if_contains("title") : nullptr;
  if (title == nullptr || !title->is_string()) return -1;
  std::string text(title->get_string());
  return text.rfind("edit ", 0) == 0 ? std::stol(text.substr(5)) : -1;
}

struct Ledger {
  std::set<std::string> created;           // creates that returned
  std::map<std::string, long> lastUpdate;  // row -> newest update index that returned
};

// What the journal holds before the reopening: row id -> title index the entry writes.
std::vector<std::pair<std::string, long>> journalEdits(const std::filesystem::path& file,
                                                       const std::string& workspace) {
  std::vector<std::pair<std::string, long>> out;
  auto local = platform::LocalStorage::open(file);
  for (const std::string& key : local->keys("zov.journal." + workspace + ".")) {
    json::value item = platform::js::parseJson(local->getItem(key).value_or("null"));
    JournalEntry entry = JournalEntry::fromJson(item.at("entry"));
    for (const auto& group : entry.byTable) {
      for (const auto& change : group.changes) {
        out.emplace_back(std::string(change.doc.at("id").as_string()),
                         titleIndex(json::value(change.doc)));
      }
    }
  }
  return out;
}

struct Observed {
  std::map<std::string, long> rows;         // stored rows: id -> title index
  std::map<std::string, int> createWrites;  // queued createAction writes per row id
  std::size_t queued = 0;
  std::size_t journal = 0;
  bool replayed = false;
};

Observed reopen(const std::filesystem::path& folder, const std::string& workspace, bool bound) {
  Observed seen;
  testing::HostStack host(folder);
  platform::SystemClock clock;
  testing::Workspace ws(host, clock);
  testing::WorkspaceConfig config;
  config.id = workspace;
  config.bound = bound;
  auto body = [&]() -> Task<void> {
    co_await ws.open(config);
    std::string table = "actions";
    std::vector<json::value> rows = co_await ws.store->loadRows(std::move(table));
    for (const json::value& row : rows) {
      std::string id(row.at("id").as_string());
      seen.rows[id] = titleIndex(row);
      // Memory shows exactly what is stored.
      const auto* held = ws.root->table("actions").getById(id);
      EXPECT_TRUE(held != nullptr && titleIndex(json::value(*held)) == titleIndex(row)) << id;
    }
    EXPECT_EQ(ws.root->table("actions").count(), rows.size());
    if (bound) {
      std::vector<store::Mutation> pending = co_await ws.engine->queue().pending();
      seen.queued = pending.size();
      for (const store::Mutation& m : pending) {
        if (m.action == "createAction") {
          ++seen.createWrites[std::string(m.args.at("id").as_string())];
        }
      }
    }
    seen.journal = ws.local->keys("zov.journal." + workspace + ".").size();
    for (const auto& [event, detail] : ws.boot) {
      if (event == "engine.journal:replayed") seen.replayed = true;
    }
    co_await ws.close();
  };
  host.run(body);
  return seen;
}

TEST(CrashSafety, KilledEditorLosesNoReturnedEditAndReplaysJournaledEditsOnce) {
  store::testing::TempFolder folder;
  std::random_device device;
  unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::map<std::string, Ledger> ledgers;
  int entriesFound = 0;
  int entriesMissingBeforeReopen = 0;

  for (int run = 0; run < kRuns; ++run) {
    bool bound = run % 2 == 0;
    std::string workspace = bound ? "crash-bound" : "crash-unbound";
    SCOPED_TRACE("run " + std::to_string(run) + " " + workspace);
    Ledger& ledger = ledgers[workspace];

    Child child = spawnEditor(folder.path(), workspace, bound, static_cast<long>(run) * 100000);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (child.buffer.find("ready\n") == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the editor never got ready";
      ASSERT_TRUE(readSome(child, 100)) << "the editor ended early: " << child.buffer;
    }
    // Let it edit for a random while, then kill it wherever it is.
    int editMs = std::uniform_int_distribution<int>(1, 150)(random);
    auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(editMs);
    while (std::chrono::steady_clock::now() < killAt) readSome(child, 1);
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    while (readSome(child, 50)) {
    }
    ::close(child.out);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the editor exited on its own: " << child.buffer;

    for (const std::string& line : completeLines(child.buffer)) {
      std::istringstream in(line);
      std::string kind, id;
      long index = 0;
      in >> kind >> id >> index;
      if (kind == "C") ledger.created.insert(id);
      if (kind == "U") ledger.lastUpdate[id] = std::max(ledger.lastUpdate[id], index);
    }

    // What the crash left: journal entries, and which of them had not reached the database.
    std::map<std::string, long> storedBefore;
    std::filesystem::path dbFile = folder.path() / "sqlite" / db::databaseFileName(workspace);
    if (std::filesystem::exists(dbFile)) {
      store::testing::RawDb raw(dbFile);
      for (const auto& [id, index] :
           journalEdits(folder.path() / "local_storage.sqlite", workspace)) {
        ++entriesFound;
        std::string doc = raw.text("SELECT doc FROM docs WHERE key = 'actions/" + id + "'");
        long storedIndex = doc == "<none>" ? -1 : titleIndex(platform::js::parseJson(doc));
        if (storedIndex < index) ++entriesMissingBeforeReopen;
        storedBefore[id] = index;
      }
    }

    Observed first = reopen(folder.path(), workspace, bound);
    EXPECT_EQ(first.journal, 0u) << "journal entries left after the replay";
    for (const std::string& id : ledger.created) {
      EXPECT_TRUE(first.rows.count(id)) << "a returned create was lost: " << id;
    }
    for (const auto& [id, index] : ledger.lastUpdate) {
      ASSERT_TRUE(first.rows.count(id)) << id;
      EXPECT_GE(first.rows[id], index) << "a returned update was lost: " << id;
    }
    for (const auto& [id, index] : storedBefore) {
      ASSERT_TRUE(first.rows.count(id)) << "a journaled edit was not replayed: " << id;
      EXPECT_GE(first.rows[id], index) << "a journaled edit was not replayed: " << id;
    }
    if (bound) {
      // Exactly one queued create per created row: none lost, none doubled, none orphaned.
      for (const auto& [id, index] : first.rows) {
        if (id.size() >= 12 && first.rows.count(id)) {
          EXPECT_EQ(first.createWrites[id], 1) << "queued creates of " << id;
        }
      }
      for (const auto& [id, count] : first.createWrites) {
        EXPECT_TRUE(first.rows.count(id)) << "a queued create without its row: " << id;
      }
    }

    Observed second = reopen(folder.path(), workspace, bound);
    EXPECT_FALSE(second.replayed) << "a second start replayed again";
    EXPECT_EQ(second.rows, first.rows);
    EXPECT_EQ(second.queued, first.queued);
    EXPECT_EQ(second.createWrites, first.createWrites);
  }
  std::printf("crash runs: %d, journal entries left by kills: %d, of which not yet stored: %d\n",
              kRuns, entriesFound, entriesMissingBeforeReopen);
}

}  // namespace
}  // namespace bw::sync
