// The pieces of the local write path that do not need the engine: the write requests, the
// errors a write is refused with, the action traits the undo records need, the local cascade
// of the deletion rules, and the recording of inverse operations.
//
// Local cascade (unbound workspaces, where no server deletes the dependents): the deletion set
// of a row is the planner's destroy cascade (planner::destroyCascade, action_plan.h) as store
// changes:
//   1. the row and, recursively, every document row whose reference to a deleted row has the
//      rule "destroy" (table_registry.h, OnDestroy::kDestroy, references held as a value);
//   2. every join row that names a deleted row;
//   3. for every row that is not deleted but refers to a deleted row through a "set null"
//      reference, an upsert of that row with the reference set to null (one upsert per row).
// Deletes come first (the row, then its dependents in discovery order, then the join rows),
// then the upserts.
//
// All functions are pure over the PlannerRoot they read; the core loop only (the root's rule).
#pragma once

#include <boost/json/object.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/planner/model/planner_root.h"
#include "core/platform/error.h"
#include "core/store/store_types.h"
#include "core/sync/local_writes/undo_log.h"

namespace bw::sync {

// Writes are refused while the workspace is being linked to an account.
class WorkspaceFrozen : public Error {
 public:
  explicit WorkspaceFrozen(const std::string& action)
      : Error(action + " is refused while this workspace is being linked to an account",
              "workspace_frozen") {}
};

// Writes are refused because the account was disconnected from this device elsewhere.
class WorkspaceDetached : public Error {
 public:
  explicit WorkspaceDetached(const std::string& action)
      : Error(action +
                  " is refused: this account was disconnected from this device by another device",
              "workspace_detached") {}
};

// A bound workspace in local mode cannot destroy a row together with its children: only the
// server may cascade such a destroy.
class LocalModeUnavailable : public Error {
 public:
  explicit LocalModeUnavailable(const std::string& action)
      : Error(action + " needs your account connected", "local_mode_unavailable") {}
};

inline constexpr const char* kJournalRequiredText =
    "The local recovery journal could not save this edit. Keep the editor open and retry when "
    "space is available.";

// The tables whose destroy a bound workspace refuses in local mode when the row has children.
inline constexpr std::string_view kServerCascadeTables[] = {"actions", "experiments", "habits",
                                                            "reviews"};
// The calendar tables whose removal is undone by re-creating the row.
inline constexpr std::string_view kCalendarTables[] = {
    "calendar_trips", "calendars", "event_series", "events", "series_overrides"};

// What the undo records need from the catalogue of write actions. Without a member the
// corresponding undo is not possible and the step is recorded as non-undoable.
struct ActionTraits {
  // The table's destroy action ("destroyAction"), or nothing.
  std::function<std::optional<std::string>(std::string_view table)> destroyAction;
  // The table's create action ("createAction"), or nothing.
  std::function<std::optional<std::string>(std::string_view table)> createAction;
  // The undo pair of an action (archive/unarchive, complete/reopen, pause/resume), or the
  // action itself. Default: oppositeActionByName.
  std::function<std::string(std::string_view action)> opposite;
};

// The traits from the catalogue of write actions (core/planner/actions): the undo destroy of
// each table, the create a removal is undone with, and the undo pairs.
ActionTraits catalogueActionTraits();

// The pairs by name: archiveX <-> unarchiveX, completeX <-> reopenX, pauseX <-> resumeX.
std::string oppositeActionByName(std::string_view action);

struct MutateRequest {
  std::string table;
  boost::json::object doc;  // the complete new row
  std::string action;
  boost::json::object input;  // the changed fields, camel case
  std::optional<std::string> origin;
  bool undoable = true;
  bool restore = false;
};

struct JoinRequest {
  std::string table;
  std::string key;
  boost::json::object doc;
  bool remove = false;  // true: unlink
  std::string action;
  std::string inverseAction;
  std::string actionId;  // the id the action is addressed to
  boost::json::object input;
};

struct RemoveOptions {
  // Rows to bring back with the removed row when it is undone: (table, row).
  std::vector<std::pair<std::string, boost::json::object>> childResurrects;
};

// The local cascade of a removal (see above). Nothing when the row is not in memory.
store::RowChangeSet deletionSet(const planner::PlannerRoot& root, std::string_view table,
                                std::string_view id);
// True when document rows of other tables are destroyed with the row (deletion rule 1).
bool hasChildRows(const planner::PlannerRoot& root, std::string_view table, std::string_view id);

// The undo record of a write of `request` over `before` (the row before, nothing when the
// write creates it). Nothing means a non-undoable step.
std::optional<InverseOp> inverseOfWrite(const MutateRequest& request,
                                        const boost::json::object* before,
                                        const ActionTraits& traits);
// The undo records of a removal of `row`, in recording order: the re-creation of each row to
// bring back, then the row's own (replayed in reverse, the row comes back first). Empty means
// a non-undoable step. A calendar row is re-created with exactly its table's calendar fields
// present on the row (the fields its create sends, action_catalogue.h resendRuleFor) and comes
// back without the fields only the server maintains (an occurrence's `series_id`,
// `occurrence_date` and `edited?`, a series' `materialized_until`).
std::vector<InverseOp> inverseOfRemoval(std::string_view table, const boost::json::object& row,
                                        const RemoveOptions& options, const ActionTraits& traits);

// The input key of a column (`zov_block_id` -> "zovBlockId", a trailing "?" dropped).
std::string inputKeyOf(std::string_view column);
// The stored column of an input key of `table` (`zovBlockId` -> "zov_block_id").
std::string columnOfInput(std::string_view table, std::string_view inputKey);

}  // namespace bw::sync
