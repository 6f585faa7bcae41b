// Crash safety of the edit path: a child process (bw_crash_editor) edits two workspaces, one
// bound and one not, over the real command path, and is killed with SIGKILL at a random moment,
// again and again. Its edits: creates, sub-actions, retitles, removals with their cascades, tag
// links and unlinks, undo and redo, and batches of writes in flight at once. Some kills land
// while the next child is replaying the journal the previous kill left.
//
// The child reports every edit as it is issued, with what it changed in memory, and again when
// its task resolves (crash_editor.cpp has the protocol). Writes are stored one at a time in call
// order, so what a kill leaves must be memory as it stood after some prefix of the edits:
//   - the prefix covers every edit whose task resolved (a confirmed edit survives; an undo or
//     redo, once confirmed, stays done);
//   - it ends anywhere among the edits still in flight (an unconfirmed edit may be lost), and
//     only an undo or redo (several writes) may be stored in part;
//   - a refused edit changed nothing;
//   - an edit whose journal entry the kill left behind is in the prefix (replayed), and the
//     journal is empty after the reopening;
//   - in the bound workspace the queue holds every stored write once: no write twice, every
//     stored row's last create or destroy matches the row, every title the last queued title;
//   - memory after the reopening equals the store, and a second reopening changes nothing.
// The state a child starts from (after its own replay) must be one of those prefixes too.
//
// BW_CRASH_KILLS sets the number of kills (default 30), BW_CRASH_SEED the seed,
// BW_CRASH_EDITOR another copy of the editor program, and
// BW_CRASH_CHECK_LINKS=0 leaves the queued link writes out of the queue check; at the end
// one line reports kills, edits confirmed, lost, doubled and replays (scripts/soak-crash runs
// the release build of this test for 1000 kills).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "core/platform/js/hashes.h"
#include "core/platform/js/json_parse.h"
#include "core/platform/js/json_writer.h"
#include "core/store/store_test_env.h"
#include "core/sync/engine/engine_test_env.h"

namespace bw::sync {
namespace {

namespace json = boost::json;
using platform::Task;

constexpr int kDefaultKills = 30;
constexpr const char* kDocTables[] = {"actions", "tags"};
constexpr const char* kJoinTable = "action_tags";

using State = std::map<std::string, std::string>;  // document key -> row fingerprint
using Change = std::pair<std::string, std::optional<std::string>>;  // key -> fingerprint or gone

// ---- The child and its output ----

struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string buffer;
};

Child spawnEditor(const std::filesystem::path& folder, const std::string& workspace, bool bound,
                  unsigned seed) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    std::string seedText = std::to_string(seed);
    // BW_CRASH_EDITOR names another copy of the editor (the soak runs copies, so that a rebuild
    // meanwhile cannot pull the program away under it).
    const char* editor = std::getenv("BW_CRASH_EDITOR");
    if (editor == nullptr || *editor == '\0') editor = BW_CRASH_EDITOR;
    ::execl(editor, editor, folder.c_str(), workspace.c_str(), bound ? "bound" : "unbound",
            seedText.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  return Child{pid, fds[0], {}};
}

// Reads what is available within `waitMs`; false at end of file.
bool readSome(Child& child, int waitMs) {
  pollfd p{child.out, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return true;
  char chunk[65536];
  ssize_t n = ::read(child.out, chunk, sizeof chunk);
  if (n <= 0) return false;
  child.buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool hasLine(const std::string& buffer, const std::string& prefix) {
  return buffer.rfind(prefix, 0) == 0 || buffer.find("\n" + prefix) != std::string::npos;
}

// Complete lines only: a line cut by the kill was never fully written.
std::vector<std::string> completeLines(const std::string& buffer) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n', start)) {
    lines.push_back(buffer.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

struct Edit {
  long index = 0;
  std::string kind;
  bool refused = false;
  bool confirmed = false;
  std::vector<Change> changes;
  // An undo or redo is several writes; a kill may store some of them.
  bool severalWrites() const { return kind == "undo" || kind == "redo"; }
};

// One child's life: the state it started from and its edits, in order.
struct Session {
  bool opened = false;
  bool ready = false;
  long replayed = 0;
  State start;
  std::vector<Edit> edits;
  std::vector<std::string> failures;
};

void readChanges(std::istringstream& in, std::vector<Change>& out) {
  std::string item;
  while (in >> item) {
    std::size_t eq = item.rfind('=');
    std::string fp = item.substr(eq + 1);
    out.emplace_back(item.substr(0, eq), fp == "-" ? std::nullopt : std::optional(fp));
  }
}

Session parseSession(const std::string& buffer) {
  Session s;
  std::map<long, std::size_t> at;
  bool open = false;  // between an edit's B and E lines
  for (const std::string& line : completeLines(buffer)) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    if (tag == "opened") {
      s.opened = true;
    } else if (tag == "S") {
      std::vector<Change> rows;
      readChanges(in, rows);
      for (auto& [key, fp] : rows) s.start[key] = *fp;
    } else if (tag == "ready") {
      s.ready = true;
      in >> s.replayed;
    } else if (tag == "B") {
      Edit e;
      in >> e.index >> e.kind;
      at[e.index] = s.edits.size();
      s.edits.push_back(std::move(e));
      open = true;
    } else if (tag == "M") {
      if (open) {
        readChanges(in, s.edits.back().changes);
      } else {
        s.failures.push_back("memory changed outside any edit: " + line);
      }
    } else if (tag == "E") {
      long index = 0;
      std::string mark;
      in >> index >> mark;
      if (!s.edits.empty()) s.edits.back().refused = mark == "!";
      open = false;
    } else if (tag == "C" || tag == "F") {
      long index = 0;
      in >> index;
      auto it = at.find(index);
      if (it == at.end()) {
        s.failures.push_back("a confirmation of an edit never issued: " + line);
      } else if (tag == "C") {
        s.edits[it->second].confirmed = true;
      } else {
        s.failures.push_back("edit " + std::to_string(index) + " (" + s.edits[it->second].kind +
                             ") failed: " + line.substr(2));
      }
    }
  }
  return s;
}

// ---- What a kill may leave ----

void apply(State& state, const std::vector<Change>& changes) {
  for (const auto& [key, fp] : changes) {
    if (fp) {
      state[key] = *fp;
    } else {
      state.erase(key);
    }
  }
}

std::optional<std::string> valueIn(const State& state, const std::string& key) {
  auto it = state.find(key);
  if (it == state.end()) return std::nullopt;
  return it->second;
}

// A state known exactly (after a checked reopening), or a session whose outcome is not yet
// checked: then any of its allowed prefixes.
struct Expected {
  bool exact = true;
  State state;
  Session session;
};

struct Verdict {
  bool ok = false;
  std::string why;
  int lost = 0;
  int doubled = 0;
  int torn = 0;
};

// `journal`: the changes of each journal entry the kill left, as key -> fingerprint.
Verdict judge(const Expected& expected, const State& seen,
              const std::vector<std::vector<Change>>& journal) {
  Verdict v;
  if (expected.exact) {
    for (const auto& [key, fp] : expected.state) {
      if (valueIn(seen, key) != fp) {
        ++v.lost;
        v.why += " changed " + key + ";";
      }
    }
    for (const auto& [key, fp] : seen) {
      if (!expected.state.count(key)) {
        ++v.doubled;
        v.why += " appeared " + key + ";";
      }
    }
    v.ok = v.lost == 0 && v.doubled == 0;
    return v;
  }
  const Session& s = expected.session;
  std::size_t confirmed = 0;  // edits 1..confirmed must be stored
  for (std::size_t k = 0; k < s.edits.size(); ++k) {
    if (s.edits[k].confirmed) confirmed = k + 1;
    if (s.edits[k].refused && !s.edits[k].changes.empty()) {
      v.why += " refused edit " + std::to_string(s.edits[k].index) + " changed memory;";
      ++v.torn;
    }
  }
  // The newest edit each journal entry belongs to: every change of the entry is in its memory
  // changes. Only the write the kill interrupted leaves an entry.
  std::size_t mustReach = 0;
  for (const std::vector<Change>& entry : journal) {
    for (std::size_t k = s.edits.size(); k-- > 0;) {
      bool all = !entry.empty();
      for (const Change& c : entry) {
        bool found = false;
        for (const Change& d : s.edits[k].changes) found = found || d == c;
        all = all && found;
      }
      if (all) {
        mustReach = std::max(mustReach, k + 1);
        break;
      }
    }
  }

  State state = s.start;
  std::map<std::string, std::set<std::optional<std::string>>> older, allowed;
  auto note = [](auto& into, const State& from, const std::set<std::string>& keys) {
    for (const std::string& key : keys) into[key].insert(valueIn(from, key));
  };
  std::set<std::string> keys;
  for (const auto& [key, fp] : seen) keys.insert(key);
  for (const auto& [key, fp] : s.start) keys.insert(key);
  for (const Edit& e : s.edits) {
    for (const auto& [key, fp] : e.changes) keys.insert(key);
  }
  std::optional<std::size_t> matched;
  for (std::size_t k = 0; k <= s.edits.size(); ++k) {
    if (k > 0) apply(state, s.edits[k - 1].changes);
    if (k < confirmed) {
      note(older, state, keys);
      continue;
    }
    note(allowed, state, keys);
    bool whole = state == seen && k >= mustReach;
    bool part = false;
    if (!whole && k < s.edits.size() && s.edits[k].severalWrites() && k + 1 >= mustReach) {
      // Part of the next edit's writes: each of its rows as before it or as one of its writes
      // left it, the other rows as now.
      part = true;
      for (const std::string& key : keys) {
        auto now = valueIn(seen, key);
        bool fits = now == valueIn(state, key);
        for (const Change& c : s.edits[k].changes)
          fits = fits || (c.first == key && c.second == now);
        part = part && fits;
      }
    }
    if (whole || part) matched = k;
  }
  if (matched) {
    v.ok = true;
    return v;
  }
  // Which rows broke the rules, for the counts.
  for (const std::string& key : keys) {
    auto now = valueIn(seen, key);
    if (allowed[key].count(now)) continue;
    if (older[key].count(now)) {
      ++v.lost;
      v.why += " " + key + " lost a confirmed edit";
    } else {
      ++v.doubled;
      v.why += " " + key + " holds what no edit left";
    }
    // Its story: the value it started with, each edit of it, and what the reopening found.
    v.why += " [start " + valueIn(s.start, key).value_or("-");
    for (const Edit& e : s.edits) {
      for (const auto& [k, fp] : e.changes) {
        if (k != key) continue;
        v.why += ", " + std::to_string(e.index) + " " + e.kind + (e.confirmed ? "" : "?") + " " +
                 fp.value_or("-");
      }
    }
    v.why += "; found " + now.value_or("-") + "];";
  }
  if (v.lost == 0 && v.doubled == 0) {
    ++v.torn;
    v.why += mustReach > 0 ? " a journaled edit (" + std::to_string(s.edits[mustReach - 1].index) +
                                 ") was not replayed, or rows come from different moments;"
                           : " rows come from different moments;";
  }
  v.why += " (edits " + std::to_string(s.edits.size()) + ", confirmed up to " +
           std::to_string(confirmed) + ")";
  return v;
}

// ---- The workspace as the next start finds it ----

std::vector<std::vector<Change>> journalChanges(const std::filesystem::path& file,
                                                const std::string& workspace) {
  std::vector<std::vector<Change>> out;
  auto local = platform::LocalStorage::open(file);
  for (const std::string& key : local->keys("zov.journal." + workspace + ".")) {
    json::value item = platform::js::parseJson(local->getItem(key).value_or("null"));
    JournalEntry entry = JournalEntry::fromJson(item.at("entry"));
    std::vector<Change> changes;
    for (const auto& group : entry.byTable) {
      for (const auto& change : group.changes) {
        std::optional<std::string> fp;
        if (change.type == store::ChangeType::kUpsert) {
          fp = platform::js::rowFingerprint(json::value(change.doc));
        }
        changes.emplace_back(change.key, fp);
      }
    }
    if (!changes.empty()) out.push_back(std::move(changes));
  }
  return out;
}

struct Observed {
  State rows;
  std::vector<store::Mutation> queued;
  std::size_t journal = 0;
  long replayed = 0;
  std::vector<std::string> problems;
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
    for (const char* t : kDocTables) {
      std::string table = t;
      std::vector<json::value> rows = co_await ws.store->loadRows(std::move(table));
      for (const json::value& row : rows) {
        std::string key = planner::documentKey(t, row);
        seen.rows[key] = platform::js::rowFingerprint(row);
        // Memory shows exactly what is stored.
        const auto* held = ws.root->table(t).getById(row.at("id").as_string());
        if (held == nullptr || platform::js::rowFingerprint(json::value(*held)) != seen.rows[key]) {
          seen.problems.push_back("memory differs from the store at " + key);
        }
      }
      if (ws.root->table(t).count() != rows.size()) {
        seen.problems.push_back(std::string("memory holds other rows of ") + t);
      }
    }
    std::string join = kJoinTable;
    std::vector<json::value> links = co_await ws.store->loadRows(std::move(join));
    for (const json::value& row : links) {
      seen.rows[planner::documentKey(kJoinTable, row)] = platform::js::rowFingerprint(row);
    }
    if (ws.root->join(kJoinTable).count() != links.size()) {
      seen.problems.push_back("memory holds other tag links than the store");
    }
    if (bound) seen.queued = co_await ws.engine->queue().pending();
    seen.journal = ws.local->keys("zov.journal." + workspace + ".").size();
    for (const auto& [event, detail] : ws.boot) {
      if (event == "engine.journal:replayed") {
        seen.replayed += detail.at("count").to_number<long>();
      }
    }
    co_await ws.close();
  };
  host.run(body);
  return seen;
}

// What the queue checks found; a fault that stays in the queue is reported once, at the first
// reopening that sees it.
struct Findings {
  std::set<std::string> known;  // every finding so far, of this workspace
  std::string why;              // the new ones of this reopening
  int lost = 0;
  int doubled = 0;
  void add(const std::string& text, int& counter) {
    if (!known.insert(text).second) return;
    ++counter;
    why += " " + text + ";";
  }
  void lostAt(const std::string& text) { add(text, lost); }
  void doubledAt(const std::string& text) { add(text, doubled); }
};

// The bound workspace's queue against its rows: each stored write queued once, none missing.
// `checkLinks` adds the tag links.
void checkQueue(const Observed& seen, bool checkLinks, Findings& found) {
  std::set<std::string> writes;
  std::map<std::string, std::string> lastLife;  // row key -> last create/destroy action
  std::map<std::string, std::string> lastLink;  // link key -> last add/remove action
  for (const store::Mutation& m : seen.queued) {
    std::string text = m.action + " " + platform::js::canonicalJson(m.args);
    if (!writes.insert(text).second) {
      found.doubledAt("queued twice: " + text);
    }
    const json::object* args = m.args.if_object();
    if (args == nullptr || !args->contains("id") || !args->at("id").is_string()) continue;
    std::string id(args->at("id").as_string());
    for (const char* table : kDocTables) {
      std::string_view creates =
          std::string_view(table) == "actions" ? "createAction" : "createTag";
      std::string_view destroys =
          std::string_view(table) == "actions" ? "destroyAction" : "destroyTag";
      std::string key = std::string(table) + "/" + id;
      if (m.action == creates || m.action == destroys) {
        auto it = lastLife.find(key);
        if (it != lastLife.end() && it->second == m.action) {
          found.doubledAt(m.action + " twice in a row for " + key);
        }
        lastLife[key] = m.action;
      }
    }
    const json::value* input = args->if_contains("input");
    if ((m.action == "addTagToAction" || m.action == "removeTagFromAction") && input != nullptr &&
        input->is_object() && input->as_object().contains("tagId")) {
      std::string tag(input->as_object().at("tagId").as_string());
      lastLink[std::string(kJoinTable) + "/" + id + "/" + tag] = m.action;
    }
  }
  // A link of a stored action: stored exactly when its last queued write adds it.
  if (!checkLinks) return;
  auto actionStored = [&](const std::string& linkKey) {
    std::size_t a = std::string_view(kJoinTable).size() + 1;
    return seen.rows.count("actions/" + linkKey.substr(a, linkKey.find('/', a) - a)) > 0;
  };
  for (const auto& [key, fp] : seen.rows) {
    if (key.rfind(kJoinTable, 0) != 0 || !actionStored(key)) continue;
    auto it = lastLink.find(key);
    if (it == lastLink.end() || it->second != "addTagToAction") {
      found.lostAt(key + " is stored but its add is not the last queued write of the link");
    }
  }
  for (const auto& [key, action] : lastLink) {
    if (action == "addTagToAction" && !seen.rows.count(key) && actionStored(key)) {
      found.lostAt(key + " is gone but its removal is not queued");
    }
  }
  for (const auto& [key, action] : lastLife) {
    bool created = action.rfind("create", 0) == 0;
    if (created != (seen.rows.count(key) > 0)) {
      found.lostAt(key + (created ? " is gone but its destroy is not queued"
                                  : " is stored but its destroy is queued last"));
    }
  }
  for (const auto& [key, fp] : seen.rows) {
    if (key.rfind(kJoinTable, 0) == 0) continue;
    if (!lastLife.count(key)) {
      found.lostAt(key + " is stored but its create is not queued");
    }
  }
}

// The titles need the rows themselves; read them once more from the store.
void checkTitles(const std::filesystem::path& folder, const std::string& workspace,
                 const Observed& seen, Findings& found) {
  std::map<std::string, std::string> lastTitle;
  for (const store::Mutation& m : seen.queued) {
    const json::object* args = m.args.if_object();
    if (args == nullptr || (m.action != "createAction" && m.action != "updateAction")) continue;
    const json::value* input = args->if_contains("input");
    if (input == nullptr || !input->is_object() || !input->as_object().contains("title")) continue;
    lastTitle[std::string(args->at("id").as_string())] =
        platform::js::canonicalJson(input->as_object().at("title"));
  }
  store::testing::RawDb raw(folder / "sqlite" / db::databaseFileName(workspace));
  for (const auto& [key, fp] : seen.rows) {
    if (key.rfind("actions/", 0) != 0) continue;
    std::string id = key.substr(8);
    std::string doc = raw.text("SELECT doc FROM docs WHERE key = '" + key + "'");
    if (doc == "<none>") continue;
    json::value row = platform::js::parseJson(doc);
    std::string title = platform::js::canonicalJson(row.at("title"));
    auto it = lastTitle.find(id);
    if (it == lastTitle.end() || it->second != title) {
      found.lostAt(key + " has title " + title + " but the queue last sends " +
                   (it == lastTitle.end() ? std::string("none") : it->second));
    }
  }
}

int envInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

TEST(CrashSafety, KilledEditorLosesNoConfirmedEditAndReplaysInterruptedEditsOnce) {
  store::testing::TempFolder folder;
  int kills = envInt("BW_CRASH_KILLS", kDefaultKills);
  const char* seedText = std::getenv("BW_CRASH_SEED");
  unsigned seed = seedText != nullptr && *seedText != '\0'
                      ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                      : std::random_device{}();
  std::mt19937 random(seed);
  auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
  SCOPED_TRACE("seed " + std::to_string(seed) + " (BW_CRASH_SEED=" + std::to_string(seed) +
               " repeats the choices)");
  // Link writes coalesce per linked pair, so every stored link has its add queued last.
  // BW_CRASH_CHECK_LINKS=0 leaves the links out of the queue check.
  bool checkLinks = envInt("BW_CRASH_CHECK_LINKS", 1) != 0;
  std::map<std::string, Expected> expected;
  std::map<std::string, Findings> queueFindings;
  long confirmed = 0, replays = 0, killedInReplay = 0, issued = 0;
  int lost = 0, doubled = 0, torn = 0, failures = 0, done = 0;

  for (int run = 0; run < kills && failures < 20; ++run) {
    ++done;
    bool bound = run % 2 == 0;
    std::string workspace = bound ? "crash-bound" : "crash-unbound";
    SCOPED_TRACE("kill " + std::to_string(run) + " " + workspace);
    Expected& want = expected[workspace];
    // A kill while the journal the previous kill left is being replayed.
    bool inReplay = !want.exact && chance(0.5);

    Child child = spawnEditor(folder.path(), workspace, bound, static_cast<unsigned>(random()));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string awaited = inReplay ? "opened" : "ready";
    while (!hasLine(child.buffer, awaited)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the editor never got " << awaited;
      ASSERT_TRUE(readSome(child, 100)) << "the editor ended early: " << child.buffer;
    }
    int editMs = inReplay ? std::uniform_int_distribution<int>(0, 25)(random)
                          : std::uniform_int_distribution<int>(1, 300)(random);
    auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(editMs);
    while (std::chrono::steady_clock::now() < killAt) readSome(child, 1);
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    while (readSome(child, 50)) {
    }
    ::close(child.out);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the editor exited on its own: " << child.buffer;

    Session session = parseSession(child.buffer);
    for (const std::string& f : session.failures) {
      ADD_FAILURE() << f;
      ++failures;
    }
    if (session.ready) {
      replays += session.replayed;
      Verdict start = judge(want, session.start, {});
      EXPECT_TRUE(start.ok) << "the editor started from a state no kill may leave:" << start.why;
      if (!start.ok) ++failures;
      lost += start.lost;
      doubled += start.doubled;
      torn += start.torn;
      for (const Edit& e : session.edits) {
        ++issued;
        if (e.confirmed) ++confirmed;
      }
      want.exact = false;
      want.session = std::move(session);
    } else if (session.opened) {
      ++killedInReplay;
    }
    if (!inReplay && run + 2 < kills && chance(0.4)) continue;  // the next child replays

    // What the crash left, then the next start.
    std::vector<std::vector<Change>> journal =
        journalChanges(folder.path() / "local_storage.sqlite", workspace);
    Observed first = reopen(folder.path(), workspace, bound);
    replays += first.replayed;
    for (const std::string& p : first.problems) ADD_FAILURE() << p;
    EXPECT_EQ(first.journal, 0u) << "journal entries left after the replay";
    Verdict verdict = judge(want, first.rows, journal);
    EXPECT_TRUE(verdict.ok) << "the reopened workspace is not what the edits left:" << verdict.why;
    lost += verdict.lost;
    doubled += verdict.doubled;
    torn += verdict.torn;
    std::string queue;
    if (bound) {
      Findings& found = queueFindings[workspace];
      found.why.clear();
      int lostBefore = found.lost, doubledBefore = found.doubled;
      checkQueue(first, checkLinks, found);
      checkTitles(folder.path(), workspace, first, found);
      queue = found.why;
      EXPECT_EQ(queue, "") << "the queue does not match the stored rows";
      lost += found.lost - lostBefore;
      doubled += found.doubled - doubledBefore;
    }
    if (!verdict.ok || !queue.empty() || !first.problems.empty()) ++failures;

    Observed second = reopen(folder.path(), workspace, bound);
    EXPECT_EQ(second.replayed, 0) << "a second start replayed again";
    EXPECT_EQ(second.rows, first.rows);
    EXPECT_EQ(second.queued.size(), first.queued.size());
    want.exact = true;
    want.state = first.rows;
    want.session = {};
  }
  std::printf(
      "crash soak: kills %d, edits confirmed %ld, lost %d, doubled %d, replays %ld "
      "(edits issued %ld, kills during replay %ld, torn %d, seed %u)\n",
      done, confirmed, lost, doubled, replays, issued, killedInReplay, torn, seed);
  EXPECT_EQ(lost + doubled + torn, 0);
}

}  // namespace
}  // namespace bw::sync
