// The workspace's preferences row (`user_settings`): which row is read, how its values read,
// and the rules a written value keeps. Every reader of the preferences goes through settingsRow
// so that all screens agree on the row when more than one is held.
//
// Which row: the first row with a `user_id` (a row the server has confirmed), else the first
// row; nullptr while the workspace holds none. Two rows exist only for a short while, when this
// device made its own row before the server's arrived; the server's one wins.
//
// Reading: a boolean preference whose stored value is not a boolean reads as its registry
// default (table_registry.h); `completed_retention_days` reads as 30 when it is not a number,
// and rounded and clamped to 1-90 otherwise.
//
// Writing (the planner's preference edits follow it): while no row exists, the first write
// creates one with `upsertUserSettings`; when that write sets one of the row-display choices
// (kRowDisplayPreferences), the default screen or the retention, the new row carries the
// defaults of the eight row-display choices too. Every later write is an `updateUserSettings`
// with only the changed fields.
//
// All functions are pure and thread-safe given a root that is not changing (the root itself is
// touched on the core loop thread only).
#pragma once

#include <boost/json/value.hpp>
#include <span>
#include <string_view>

#include "core/planner/model/planner_root.h"

namespace bw::planner {

// The preferences row that every reader uses, or nullptr.
const Row* settingsRow(const PlannerRoot& root);

// A boolean preference of `settings` (nullptr: none held), or its registry default.
bool preferenceFlag(const Row* settings, std::string_view field);

// The eight choices of which controls an action row always shows.
std::span<const std::string_view> rowDisplayPreferences();
// True for the fields whose first write also carries the row-display defaults.
bool firstWriteCarriesDisplayDefaults(std::string_view field);

inline constexpr int kMinRetentionDays = 1;
inline constexpr int kMaxRetentionDays = 90;
inline constexpr int kDefaultRetentionDays = 30;
// A retention as it is stored: rounded (halves up, as Math.round) and clamped to 1-90.
// Precondition: `days` is finite.
int clampRetentionDays(double days);
// The retention a row holds, read leniently.
int completedRetentionDays(const Row* settings);

}  // namespace bw::planner
