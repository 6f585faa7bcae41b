// Api: the calls and live queries the pages may use, over the bridge's JSON messages.
//
//   call:         {id, name, args}           -> {id, ok: true, value}
//                                             | {id, ok: false, error: {message, reason?, detail?}}
//   live query:   {id, subscribe: NAME, params} -> reply {id, ok: true, value: current result},
//                 then {event: "query", detail: {id, value}} (or {id, error}) pushed each time
//                 a table the query reads has a new version
//   unsubscribe:  {unsubscribe: ID}          -> {id: ID, ok: true, value: null}; no push after it
//   events:       every `zov:*` event of platform::Events goes out as {event, detail}
//
// Contract:
// - Each query names the tables it reads. After every message handled and after every change
//   of a planner table or of one of the API's own tables ("shell.layout", "workspace"), each
//   subscription compares the versions of its tables with those of its last result; it
//   recomputes and pushes exactly when one of them moved (several changes before a check give
//   one push). A workspace opening or closing counts as a change of every planner table.
//   "workspaces" (the list) moves after every successful `workspaces.*` change and whenever
//   the host calls touch("workspaces").
// - Failures: bw::Error is answered as its toJson(); any other exception as {message: what(),
//   reason: "internal"}. An unknown call or query answers reason "unknown_call" /
//   "unknown_query"; arguments of the wrong shape answer reason "bad_args"; a message that is
//   none of the three forms answers reason "bad_message".
// - "bridge.reset" is the page's first call after it loads: it drops every subscription of the
//   previous page and starts a fresh layout store (restored from storage), as a page load does.
//
// Thread rules: receive() may be called from any thread; it hands the message to the core loop.
// Everything else runs on the core loop, and `send` and every reply are called on the loop.
// Construct and destroy the Api on the loop. The workspace given to setWorkspace() must stay
// alive until setWorkspace() is called again (or the Api is destroyed).
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/bus.h"
#include "core/platform/core_loop.h"
#include "core/platform/host_bridge.h"
#include "core/platform/storage.h"
#include "core/platform/subscription.h"
#include "core/shell/layout_store.h"

namespace bw::planner {
class ActionSink;
class PlannerIndex;
class PlannerRoot;
}

namespace bw::api {

using platform::Task;

// The open workspace, as far as the pages' calls need it. The workspace layer implements it;
// until one is set the pages show the entry screen.
class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual std::string id() const = 0;
  virtual std::string name() const = 0;
  virtual planner::PlannerRoot& planner() = 0;
  // A live index over planner() that the planner's queries read the actions through; nullptr:
  // each query builds its own from the rows (same values, slower).
  virtual const planner::PlannerIndex* plannerIndex() { return nullptr; }
  // The saved start token of the workspace (navigation.h), if any.
  virtual std::optional<std::string> startToken() const { return std::nullopt; }
  // Where the planner's write actions go; nullptr when this workspace takes no edits.
  virtual planner::ActionSink* actions() { return nullptr; }
  // Undo / redo the last edit; answer whether there was one.
  virtual Task<bool> undo() = 0;
  virtual Task<bool> redo() = 0;
};

// The workspaces of this device, for the `workspaces.*` calls. The host implements it over the
// workspace controller (core/workspaces/workspace_directory.h). Failures are raised as bw::Error
// carrying the controller's message; the Api answers them unchanged.
class WorkspaceDirectory {
 public:
  struct Entry {
    std::string id;
    std::string name;
    bool active = false;  // the catalog's active workspace
  };
  virtual ~WorkspaceDirectory() = default;
  // Every workspace the user can see (none being removed), in catalog order.
  virtual std::vector<Entry> list() = 0;
  // Creates a workspace and opens it; answers its id.
  virtual Task<std::string> create(std::string name) = 0;
  virtual Task<void> switchTo(std::string id) = 0;
  virtual Task<void> rename(std::string id, std::string name) = 0;
  virtual Task<void> remove(std::string id) = 0;
};

class Api {
 public:
  // Pushes and events to the page, as serialized JSON messages.
  using Send = std::function<void(std::string message)>;
  using Reply = std::function<void(std::string message)>;
  using CallHandler = std::function<Task<boost::json::value>(const boost::json::value& args)>;
  struct Query {
    // The tables a query with these params reads.
    std::function<std::vector<std::string>(const boost::json::value& params)> tables;
    std::function<boost::json::value(const boost::json::value& params)> compute;
  };

  Api(platform::CoreLoop& loop, platform::Storage& storage, platform::Events& events, Send send);
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // Any thread. `reply` is called exactly once, on the loop.
  void receive(std::string message, Reply reply);

  // Loop only, from here on.
  void addCall(std::string name, CallHandler handler);
  void addQuery(std::string name, Query query);
  // Opens (or, with nullptr, closes) the workspace the calls and queries read.
  void setWorkspace(Workspace* workspace);
  // Answers the `workspaces.*` calls (reason "no_workspaces" while none is set). The directory
  // must stay alive until it is replaced (or the Api is destroyed).
  void setWorkspaceDirectory(WorkspaceDirectory* directory);
  // What the pages show while no workspace is open: nothing set means the entry screen;
  // {state: "blocked", reason, title, text} a start-up that cannot go on; {state: "entry",
  // error} the entry screen after a failed open. An open workspace always takes precedence.
  void setStartupState(std::optional<boost::json::object> state);
  // Marks one of the API's own tables changed.
  void touch(std::string_view table);
  // The version of a table: the API's own tables first, then the open workspace's planner
  // tables (0 while none is open or for a table the planner does not have).
  std::uint64_t version(std::string_view table) const;
  shell::LayoutStore& layout() { return *layout_; }
  std::size_t subscriptionCount() const { return subscriptions_.size(); }
  // The open workspace, or nullptr.
  Workspace* workspace() const { return workspace_; }

  // The navigation facts of the open workspace (enabled screens, saved perspectives).
  shell::WorkspaceNav nav() const;

 private:
  struct Subscription {
    boost::json::value id;
    std::string name;
    boost::json::value params;
    std::vector<std::string> tables;
    std::vector<std::uint64_t> versions;
  };

  Task<void> handle(std::string message, Reply reply);
  Task<void> handleCall(boost::json::value id, std::string name, boost::json::value args,
                        Reply reply);
  void subscribe(boost::json::value id, std::string name, boost::json::value params, Reply reply);
  void unsubscribe(const boost::json::value& id, Reply reply);
  std::vector<std::uint64_t> versionsOf(const std::vector<std::string>& tables) const;
  void scheduleCheck();
  void check();
  void installCalls();
  void newLayout();
  // The navigation facts of `workspace` (the defaults for nullptr).
  shell::WorkspaceNav nav(Workspace* workspace) const;
  // An address that names another workspace (the layout's `zov:vault-link`): when this device
  // has that workspace, switches to it through the directory and shows the address there. A
  // workspace it does not have, or a failed switch, keeps the open workspace and its layout.
  void followVaultLink(std::string id);
  Task<void> switchForLink(std::string id);

  platform::CoreLoop& loop_;
  platform::Storage& storage_;
  platform::Events& events_;
  Send send_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<shell::LayoutStore> layout_;
  std::map<std::string, CallHandler, std::less<>> calls_;
  std::map<std::string, Query, std::less<>> queries_;
  // Keyed by the serialized subscription id.
  std::map<std::string, Subscription, std::less<>> subscriptions_;
  std::map<std::string, std::uint64_t, std::less<>> ownTables_;
  Workspace* workspace_ = nullptr;
  std::optional<boost::json::object> startupState_;
  WorkspaceDirectory* directory_ = nullptr;
  std::uint64_t workspaceGeneration_ = 0;
  std::uint64_t plannerListener_ = 0;
  bool checkPending_ = false;
  // The address the page last asked the layout to read, and the one a workspace switch for a
  // link is to show once that workspace opens.
  std::string lastAddress_;
  struct LinkedAddress {
    std::string workspaceId;
    std::string address;
  };
  std::optional<LinkedAddress> linkedAddress_;
  platform::Subscription eventForwarder_;
};

// The planner's live queries and calls (`planner.*`, core/planner/projects/planner_bridge.h)
// on the open workspace: queries re-run when a planner table they read moves; calls write
// through the workspace's ActionSink. Both answer reason "no_workspace" while none is open.
void installPlannerCalls(Api& api);

// The bridge's reply messages.
std::string replyJson(const boost::json::value& id, const boost::json::value& value);
std::string failureJson(const boost::json::value& id, const boost::json::value& error);
// The error object of an exception: bw::Error's toJson(), else {message, reason: "internal"}.
boost::json::value errorJson(std::exception_ptr failure);

}  // namespace bw::api
