/*
 * Turns one set of preference changes into at most one write of the settings row. checkedChanges
 * refuses any name the user_settings table does not define and replaces the retention with its
 * clamped value. setPreferences then chooses the write. With no row from settingsRow it upserts
 * with a new id, adding the row-display defaults when firstWriteCarriesDisplayDefaults says so.
 * Otherwise it updates only the fields updateInput finds changed. Every check runs before anything
 * is awaited, so a refusal leaves the root untouched.
 */
#include "core/planner/projects/preferences.h"

#include <cmath>
#include <string>
#include <utility>

#include "core/planner/actions/names.h"
#include "core/planner/model/user_settings.h"
#include "core/platform/error.h"

namespace bw::planner {
namespace {

namespace json = boost::json;

// The changes as they are stored: every name a preference, the retention clamped.
json::object checkedChanges(json::object changes) {
  const TableDef& table = tableOrThrow("user_settings");
  for (auto& [name, value] : changes) {
    if (table.field(name) == nullptr) {
      throw Error("\"" + std::string(name) + "\" is not a preference. Nothing was changed.",
                  "bad_args");
    }
    if (name == "completed_retention_days") {
      // The is_number test comes first because to_number would throw on null or text. Non-finite
      // numbers are refused as well.
      if (!value.is_number() || !std::isfinite(value.to_number<double>())) {
        throw Error(
            "Keep completed actions for a number of days from 1 to 90. Nothing was "
            "changed.",
            "bad_args");
      }
      // The value is replaced in place, for example 44.5 becomes 45 and 365 becomes 90.
      value = clampRetentionDays(value.to_number<double>());
    }
  }
  return changes;
}

// Builds the upsert input under camelCase keys.
ActionCall firstWrite(const json::object& changes, std::string id) {
  const TableDef& table = tableOrThrow("user_settings");
  ActionCall call{"upsertUserSettings", std::move(id)};
  bool displayDefaults = false;
  for (const auto& [name, value] : changes) {
    call.input[columnToInputKey(name)] = value;
    displayDefaults = displayDefaults || firstWriteCarriesDisplayDefaults(name);
  }
  if (displayDefaults) {
    for (std::string_view name : rowDisplayPreferences()) {
      const std::string key = columnToInputKey(name);
      // Only display keys not already given get their field's fallback, so given values win over
      // the defaults.
      if (!call.input.contains(key)) call.input[key] = table.field(name)->fallback.toJson();
    }
  }
  return call;
}

}  // namespace

ActionSink::Task<void> setPreferences(ActionSink& sink, json::object changes) {
  const json::object stored = checkedChanges(std::move(changes));
  // An empty change set writes nothing, not even a first row.
  if (stored.empty()) co_return;
  const Row* row = settingsRow(sink.root());
  if (row == nullptr) {
    ActionCall call = firstWrite(stored, sink.newId());
    co_await sink.perform(std::move(call));
    co_return;
  }
  // Applies the changes to a copy of the row. updateInput then keeps only the fields that differ,
  // so a gesture that changes nothing writes nothing.
  Row after = *row;
  for (const auto& [name, value] : stored) after[name] = value;
  json::object input = updateInput("updateUserSettings", *row, after);
  if (input.empty()) co_return;
  ActionCall call{"updateUserSettings", std::string(row->at("id").as_string()), std::move(input)};
  co_await sink.perform(std::move(call));
}

}  // namespace bw::planner
