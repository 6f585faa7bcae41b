// bw_crash_editor: the child of the crash-safety test. Opens workspace ARGV[2] in the data
// folder ARGV[1] through the real command path (local mode, bound when ARGV[3] is "bound"),
// prints "ready", then edits until killed. Edit i (from ARGV[4]) creates the action
// "edit-<i>" with title "edit <i>"; every third edit instead retitles the action created two
// edits before it. After each write call returned, one line is written with a single write(2):
//   "C <row id> <i>"   a create of <row id> returned
//   "U <row id> <i>"   an update of <row id> to title "edit <i>" returned
// A line on stdout therefore means the edit was stored; the test kills this process with
// SIGKILL at a random moment and checks the workspace afterwards.
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/sync/engine/engine_test_env.h"

namespace {

namespace json = boost::json;
using bw::sync::MutateRequest;

void say(const std::string& line) {
  std::string text = line + "\n";
  ssize_t ignored = ::write(STDOUT_FILENO, text.data(), text.size());
  (void)ignored;
}

std::string rowId(long i) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012ld", i);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bw_crash_editor FOLDER WORKSPACE bound|unbound FIRST\n");
    return 2;
  }
  std::filesystem::path folder = argv[1];
  std::string workspace = argv[2];
  bool bound = std::string(argv[3]) == "bound";
  long first = std::atol(argv[4]);

  bw::sync::testing::HostStack host(folder);
  bw::platform::SystemClock clock;
  bw::sync::testing::Workspace ws(host, clock);
  bw::sync::testing::WorkspaceConfig config;
  config.id = workspace;
  config.bound = bound;
  auto open = [&]() -> bw::platform::Task<void> { co_await ws.open(config); };
  host.run(open);
  say("ready");

  auto edit = [&]() -> bw::platform::Task<void> {
    for (long i = first;; ++i) {
      MutateRequest request;
      request.table = "actions";
      std::string title = "edit " + std::to_string(i);
      if (i % 3 == 2 && i - 2 >= first) {
        std::string target = rowId(i - 2);
        const auto* current = ws.root->table("actions").getById(target);
        if (current == nullptr) continue;
        request.doc = *current;
        request.doc["title"] = title;
        request.action = "updateAction";
        request.input = json::object{{"title", title}};
        co_await ws.engine->mutate(std::move(request));
        say("U " + target + " " + std::to_string(i));
      } else {
        std::string id = rowId(i);
        request.doc = json::object{{"id", id}, {"title", title}, {"sort_order", i}};
        request.action = "createAction";
        request.input = json::object{{"title", title}, {"sortOrder", i}};
        co_await ws.engine->mutate(std::move(request));
        say("C " + id + " " + std::to_string(i));
      }
    }
  };
  host.run(edit);
  return 0;
}
