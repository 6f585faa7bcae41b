// The planner's live queries and calls over the UI bridge (docs/planner-bridge.md): names,
// the tables each query reads, and the dispatch that turns a query into its JSON value and a
// call into the edits of edits.h.
//
// - Bad arguments throw bw::Error(message, "bad_args"); an unknown name throws with reason
//   "unknown_query" / "unknown_call". Refusals of the rules (priority number, tags, turning
//   into a goal) are bw::Error messages meant to be shown as they are.
// - plannerQueryTables names every table whose change can change the query's value, so the API
//   re-runs it when one of them changes version.
// - Absent optional values are JSON null, never missing.
//
// Thread rule: the core loop only (queries read the PlannerRoot, calls write through the sink).
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/planner/actions/action_sink.h"
#include "core/planner/projects/day.h"
#include "core/planner/projects/index.h"

namespace bw::planner {

std::vector<std::string> plannerQueryNames();
// The tables a query reads (so the API re-runs it when one of them changes version).
std::vector<std::string> plannerQueryTables(std::string_view name, const boost::json::value& params);
// `index`, when given, is a live PlannerIndex over `root` (index.h) that the queries read the
// actions through; without one a query that reads actions builds a snapshot index first. The
// value is the same either way. An index over another root throws bw::Error (reason "internal").
boost::json::value runPlannerQuery(const PlannerRoot& root, std::string_view name,
                                   const boost::json::value& params, const DayContext& day,
                                   const PlannerIndex* index = nullptr);
std::vector<std::string> plannerCallNames();
ActionSink::Task<boost::json::value> runPlannerCall(ActionSink& sink, std::string name,
                                                    boost::json::value args, DayContext day);

}  // namespace bw::planner
