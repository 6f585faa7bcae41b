// The workspace's preferences as the planner writes them: one gesture (a switch, a choice, the
// retention) becomes one write of the preferences row, following the rule of
// core/planner/model/user_settings.h:
// - with no row yet, `upsertUserSettings` makes one with a new id, carrying the given fields
//   and, when one of them is a row-display choice, the default screen or the retention, the
//   defaults of the eight row-display choices as well;
// - with a row (settingsRow), `updateUserSettings` carries only the fields that change; a
//   gesture that changes nothing writes nothing.
// `completed_retention_days` is stored rounded and clamped to 1-90.
//
// Refusals (bw::Error, reason "bad_args", nothing written): a field that is not a preference,
// and a retention that is not a finite number. Type checks of the values are the write
// action's (validateCall).
//
// Thread rule: the core loop only (reads the sink's PlannerRoot and awaits its write).
#pragma once

#include <boost/json/object.hpp>

#include "core/planner/actions/action_sink.h"

namespace bw::planner {

// `changes`: snake_case preference name -> new value.
ActionSink::Task<void> setPreferences(ActionSink& sink, boost::json::object changes);

}  // namespace bw::planner
