// What the sync status screen shows of the queue: failed writes grouped by the row whose
// failed creation strands them, and the save state of one row.
//
// Grouping: failed writes with the same `blocked_by` form one group keyed by that row id; a
// failed write without `blocked_by` whose introduced id is a group's id is that group's root
// (the first such write, in the order given); every other failed write is ungrouped. Groups
// come in the order of their first blocked write; members and ungrouped writes keep the order
// given (the queue's seq order).
//
// Save state of a row id: "failed" when a failed write introduces or refers to it (refersTo),
// else "saving" when a pending write does, shown as "local" instead while the connection status
// is "offline" or "local" (a local-only workspace); else "saved".
//
// All functions are pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/queue/mutation_rules.h"

namespace bw::sync {

struct FailedGroup {
  std::string rowId;              // the `blocked_by` the members share
  std::optional<Mutation> root;   // the failed write that introduces rowId, when there is one
  std::vector<Mutation> blocked;  // the writes blocked by rowId
};

struct FailedGrouping {
  std::vector<FailedGroup> groups;
  std::vector<Mutation> ungrouped;
};

FailedGrouping groupFailedWrites(const std::vector<Mutation>& failed);

enum class SaveState { kSaved, kSaving, kLocal, kFailed };
// "saved", "saving", "local", "failed".
std::string_view saveStateName(SaveState state);

// `status` is the engine's connection status ("connecting", "live", "offline" or "local").
SaveState rowSaveState(std::string_view rowId, const std::vector<Mutation>& failed,
                       const std::vector<Mutation>& pending, std::string_view status);

}  // namespace bw::sync
