// bw_crash_editor: the child of the crash-safety test and of scripts/soak-crash.
//
//   bw_crash_editor FOLDER WORKSPACE bound|unbound SEED
//
// Opens workspace WORKSPACE in the data folder FOLDER through the real command path (local mode,
// bound or not), then edits actions, tags and tag links at random (SEED) until it is killed:
// creates (top-level and sub-actions), retitles and done toggles, removals (which cascade in an
// unbound workspace and may be refused in a bound one), links and unlinks, undo and redo, and
// batches of two to four writes issued in one turn before any of them is awaited. Each write is
// planned by the planner (planWrite) and handed to the engine as the screens' sink does.
//
// Protocol on stdout, one line per write(2) (so a kill never leaves half a line that looks whole;
// the test ignores a line without its newline):
//   "opened"               the store is open; the journal replay starts now
//   "S <key>=<fp> ..."     the rows after the replay (several lines), before "ready"
//   "ready <n>"            replay and hydration done; n journal entries were replayed
//   "B <i> <kind>"         edit i is about to be issued (create, retitle, remove, link, unlink,
//                          tag, undo, redo)
//   "M <key>=<fp|->"       memory changed that row (its new fingerprint, "-": gone)
//   "E <i>"                the call of edit i returned; "E <i> !" when the engine refused it
//   "C <i>"                the task of edit i resolved: the edit is stored
//   "F <i> <message>"      the task of edit i failed
// <key> is the document key, <fp> the row fingerprint. The M lines come from a change listener on
// the PlannerRoot, so each is written while the engine is applying that change, before the write
// it belongs to can reach the store: whatever a kill interrupts, no stored change lacks its line.
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/planner/actions/action_catalogue.h"
#include "core/planner/actions/action_plan.h"
#include "core/platform/crypto.h"
#include "core/platform/js/hashes.h"
#include "core/platform/js/js_math.h"
#include "core/sync/engine/engine_action_sink.h"
#include "core/sync/engine/engine_test_env.h"

namespace {

namespace json = boost::json;
using bw::planner::ActionCall;
using bw::platform::Task;

// The tables the editor writes; the test compares exactly these.
constexpr const char* kDocTables[] = {"actions", "tags"};
constexpr const char* kJoinTable = "action_tags";
constexpr std::size_t kFewActions = 6;
constexpr std::size_t kManyActions = 30;
constexpr std::size_t kTags = 3;

void say(const std::string& line) {
  std::string text = line + "\n";
  ssize_t ignored = ::write(STDOUT_FILENO, text.data(), text.size());
  (void)ignored;
}

using State = std::map<std::string, std::string>;  // document key -> row fingerprint

State snapshot(const bw::planner::PlannerRoot& root) {
  State state;
  for (const char* table : kDocTables) {
    for (const bw::planner::Row& row : root.table(table)) {
      json::value value(row);
      state[bw::planner::documentKey(table, value)] = bw::platform::js::rowFingerprint(value);
    }
  }
  for (const bw::planner::Row& row : root.join(kJoinTable)) {
    json::value value(row);
    state[bw::planner::documentKey(kJoinTable, value)] = bw::platform::js::rowFingerprint(value);
  }
  return state;
}

// Writes one M line per row of a change the PlannerRoot announces, with the row as memory
// holds it now.
void reportChange(const bw::planner::PlannerRoot& root, std::string_view table,
                  std::span<const std::string> keys) {
  bool join = table == kJoinTable;
  if (!join && table != kDocTables[0] && table != kDocTables[1]) return;
  for (const std::string& key : keys) {
    std::optional<std::string> fp;
    if (join) {
      for (const bw::planner::Row& row : root.join(kJoinTable)) {
        json::value value(row);
        if (bw::planner::documentKey(kJoinTable, value) == key) {
          fp = bw::platform::js::rowFingerprint(value);
        }
      }
    } else if (const bw::planner::Row* row =
                   root.table(table).getById(std::string_view(key).substr(table.size() + 1))) {
      fp = bw::platform::js::rowFingerprint(json::value(*row));
    }
    say("M " + key + "=" + fp.value_or("-"));
  }
}

class Editor {
 public:
  Editor(bw::sync::testing::Workspace& ws, bw::platform::Clock& clock, unsigned seed)
      : ws_(ws), clock_(clock), random_(seed) {}

  Task<void> run() {
    for (;;) {
      std::vector<std::pair<long, Task<void>>> inFlight;
      int writes = chance(0.15) ? pick(2, 4) : 1;
      bool history = writes == 1 && chance(0.2);
      for (int w = 0; w < writes; ++w) issue(history, inFlight);
      for (auto& [index, task] : inFlight) {
        std::optional<std::string> failure;
        try {
          co_await std::move(task);
        } catch (const std::exception& e) {
          failure = e.what();
        }
        say(failure ? "F " + std::to_string(index) + " " + *failure : "C " + std::to_string(index));
      }
    }
  }

 private:
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  template <class T>
  const T& any(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(pick(0, static_cast<int>(items.size()) - 1))];
  }

  // Issues one edit (a write, or an undo or redo), reports it, and keeps its task.
  void issue(bool history, std::vector<std::pair<long, Task<void>>>& inFlight) {
    long index = next_++;
    std::optional<Task<void>> task;
    bool refused = false;
    try {
      task = history ? undoOrRedo(index) : write(index);
    } catch (const std::exception&) {
      refused = true;
    }
    say("E " + std::to_string(index) + (refused ? " !" : ""));
    if (task) inFlight.emplace_back(index, std::move(*task));
  }

  void begin(long index, const std::string& kind) {
    say("B " + std::to_string(index) + " " + kind);
  }

  std::optional<Task<void>> undoOrRedo(long index) {
    bool redo = ws_.engine->canRedo() && (!ws_.engine->canUndo() || chance(0.4));
    begin(index, redo ? "redo" : "undo");
    if (!redo && !ws_.engine->canUndo()) return std::nullopt;
    return redo ? ws_.engine->redo() : ws_.engine->undo();
  }

  std::optional<Task<void>> write(long index) {
    std::vector<const bw::planner::Row*> actions = ws_.root->table("actions").all();
    std::vector<const bw::planner::Row*> tags = ws_.root->table("tags").all();
    std::vector<const bw::planner::Row*> links = ws_.root->join(kJoinTable).all();
    std::string title = "edit " + std::to_string(index);
    if (tags.size() < kTags) {
      begin(index, "tag");
      return perform(
          ActionCall{"createTag", bw::platform::randomUuidV4(),
                     json::object{{"name", "tag " + std::to_string(index)}, {"color", "info"}}});
    }
    double create = actions.size() < kFewActions ? 0.8 : actions.size() > kManyActions ? 0.1 : 0.3;
    double remove = actions.size() > kManyActions ? 0.5 : 0.15;
    double roll = std::uniform_real_distribution<double>(0, 1)(random_);
    if (actions.empty() || roll < create) {
      begin(index, "create");
      json::object input{{"title", title}, {"sortOrder", index}};
      std::vector<std::string> parents;
      for (const auto* row : actions) {
        const json::value* parent = row->if_contains("parent_action_id");
        if (parent == nullptr || !parent->is_string()) {
          parents.emplace_back(row->at("id").as_string());
        }
      }
      if (!parents.empty() && chance(0.4)) input["parentActionId"] = any(parents);
      return perform(ActionCall{"createAction", bw::platform::randomUuidV4(), std::move(input)});
    }
    const bw::planner::Row& target = *any(actions);
    std::string id(target.at("id").as_string());
    roll -= create;
    if (roll < remove) {
      begin(index, "remove");
      return perform(ActionCall{"destroyAction", id, {}});
    }
    roll -= remove;
    if (roll < 0.2) {
      begin(index, "link");
      const bw::planner::Row& tag = *any(tags);
      return perform(ActionCall{"addTagToAction", id, json::object{{"tagId", tag.at("id")}}});
    }
    if (roll < 0.3 && !links.empty()) {
      begin(index, "unlink");
      const bw::planner::Row& link = *any(links);
      return perform(ActionCall{"removeTagFromAction",
                                std::string(link.at("action_id").as_string()),
                                json::object{{"tagId", link.at("tag_id")}}});
    }
    begin(index, "retitle");
    json::object input{{"title", title}};
    if (chance(0.3)) {
      const json::value* done = target.if_contains("done");
      input["done"] = !(done != nullptr && done->is_bool() && done->get_bool());
    }
    return perform(ActionCall{"updateAction", id, std::move(input)});
  }

  // What the screens' sink does with a call, except that the engine's task is returned
  // unawaited, so several writes can be in flight at once.
  std::optional<Task<void>> perform(ActionCall call) {
    const bw::planner::ActionDef* def = bw::planner::findAction(call.action);
    if (def == nullptr) throw std::runtime_error("unknown action " + call.action);
    bw::planner::WriteContext context;
    context.now = bw::platform::js::toIsoString(static_cast<double>(clock_.nowMs()));
    context.newRevision = bw::platform::randomUuidV4();
    bw::planner::PlannedWrite plan = bw::planner::planWrite(*ws_.root, std::move(call), context);
    return bw::sync::startPlannedWrite(*ws_.engine, *def, std::move(plan), false);
  }

  bw::sync::testing::Workspace& ws_;
  bw::platform::Clock& clock_;
  std::mt19937 random_;
  long next_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bw_crash_editor FOLDER WORKSPACE bound|unbound SEED\n");
    return 2;
  }
  std::filesystem::path folder = argv[1];
  std::string workspace = argv[2];
  bool bound = std::string(argv[3]) == "bound";
  auto seed = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));

  bw::sync::testing::HostStack host(folder);
  bw::platform::SystemClock clock;
  bw::sync::testing::Workspace ws(host, clock);
  bw::sync::testing::WorkspaceConfig config;
  config.id = workspace;
  config.bound = bound;
  auto open = [&]() -> Task<void> {
    co_await ws.open(config, false);
    say("opened");
    co_await ws.engine->start();
    std::string line = "S";
    for (const auto& [key, fp] : snapshot(*ws.root)) {
      line += " " + key + "=" + fp;
      if (line.size() > 3000) {
        say(line);
        line = "S";
      }
    }
    if (line.size() > 1) say(line);
    std::int64_t replayed = 0;
    for (const auto& [event, detail] : ws.boot) {
      if (event == "engine.journal:replayed")
        replayed += detail.at("count").to_number<std::int64_t>();
    }
    say("ready " + std::to_string(replayed));
  };
  host.run(open);

  // From here on every change of memory is an edit's: the listener reports each as it happens.
  const bw::planner::PlannerRoot& root = *ws.root;
  auto listen = [&] {
    ws.root->addChangeListener([&root](std::string_view table, std::span<const std::string> keys) {
      reportChange(root, table, keys);
    });
  };
  host.onLoop(listen);

  Editor editor(ws, clock, seed);
  auto edit = [&]() -> Task<void> { co_await editor.run(); };
  host.run(edit);
  return 0;
}
