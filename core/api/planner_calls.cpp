/*
 * Registers each of the planner's named queries and calls with the Api. Each query and call looks
 * up the open workspace when it runs, not at install time, and fails with a no_workspace Error
 * when none is open. Queries also stamp the current day context, and calls need the workspace's
 * action sink, failing as read_only without one.
 */
#include <boost/json.hpp>

#include "core/api/api.h"
#include "core/planner/actions/action_sink.h"
#include "core/planner/projects/planner_bridge.h"
#include "core/platform/error.h"

namespace bw::api {

namespace json = boost::json;

namespace {

Workspace& openWorkspace(Api& api) {
  Workspace* workspace = api.workspace();
  if (workspace == nullptr) throw Error("No workspace is open.", "no_workspace");
  return *workspace;
}

// Name and args are taken by value so the coroutine frame owns them across the await.
Task<json::value> runCall(Api& api, std::string name, json::value args) {
  planner::ActionSink* sink = openWorkspace(api).actions();
  if (sink == nullptr) {
    throw Error("This workspace takes no edits; nothing was changed.", "read_only");
  }
  planner::DayContext day = planner::dayContextNow();
  Task<json::value> call = planner::runPlannerCall(*sink, std::move(name), std::move(args),
                                                   std::move(day));
  co_return co_await std::move(call);
}

}  // namespace

void installPlannerCalls(Api& api) {
  for (const std::string& name : planner::plannerQueryNames()) {
    Api::Query query;
    query.tables = [name](const json::value& params) {
      return planner::plannerQueryTables(name, params);
    };
    // Captures api by reference, so the Api must outlive every query and call registered here.
    query.compute = [&api, name](const json::value& params) -> json::value {
      Workspace& workspace = openWorkspace(api);
      return planner::runPlannerQuery(workspace.planner(), name, params,
                                      planner::dayContextNow(), workspace.plannerIndex());
    };
    api.addQuery(name, std::move(query));
  }
  for (const std::string& name : planner::plannerCallNames()) {
    api.addCall(name, [&api, name](const json::value& args) {
      return runCall(api, name, args);
    });
  }
}

}  // namespace bw::api
