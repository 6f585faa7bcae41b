// Display grouping of failed writes and the save state of a row; see queue_display.h.
#include "core/sync/queue/queue_display.h"

#include <algorithm>
#include <map>

namespace bw::sync {

// Two passes over `failed`: the first builds every group from the writes that carry `blockedBy`,
// so the second pass can match a root even when the root comes after its members in the list (as
// `rp` after `b`, or `c1` after `c2`).
FailedGrouping groupFailedWrites(const std::vector<Mutation>& failed) {
  FailedGrouping out;
  // Maps each `blockedBy` id to its index in `out.groups`; `try_emplace` keeps the first index, so
  // groups stay in order of first appearance.
  std::map<std::string, std::size_t, std::less<>> groupAt;
  for (const Mutation& m : failed) {
    if (!m.blockedBy) continue;
    auto [it, added] = groupAt.try_emplace(*m.blockedBy, out.groups.size());
    if (added) out.groups.push_back(FailedGroup{*m.blockedBy, std::nullopt, {}});
    out.groups[it->second].blocked.push_back(m);
  }
  for (const Mutation& m : failed) {
    if (m.blockedBy) continue;
    std::optional<std::string> introduced = introducedId(m);
    auto it = introduced ? groupAt.find(*introduced) : groupAt.end();
    // The `!root` test lets only the first write that introduces the id become root; a second
    // create of the same id goes to `ungrouped`.
    if (it != groupAt.end() && !out.groups[it->second].root) {
      out.groups[it->second].root = m;
    } else {
      out.ungrouped.push_back(m);
    }
  }
  return out;
}

std::string_view saveStateName(SaveState state) {
  switch (state) {
    case SaveState::kSaved:
      return "saved";
    case SaveState::kSaving:
      return "saving";
    case SaveState::kLocal:
      return "local";
    case SaveState::kFailed:
      return "failed";
  }
  // Reached only for a value outside the four enumerators, which then reads as "saved".
  return "saved";
}

namespace {

bool touches(const Mutation& m, std::string_view rowId) {
  return introducedId(m) == rowId || refersTo(m.args, rowId);
}

}  // namespace

SaveState rowSaveState(std::string_view rowId, const std::vector<Mutation>& failed,
                       const std::vector<Mutation>& pending, std::string_view status) {
  // An empty id matches no write and is always saved.
  if (rowId.empty()) return SaveState::kSaved;
  auto touchesRow = [rowId](const Mutation& m) { return touches(m, rowId); };
  // Failed is checked before pending, so one failed write outranks any number of pending ones.
  if (std::any_of(failed.begin(), failed.end(), touchesRow)) return SaveState::kFailed;
  if (std::any_of(pending.begin(), pending.end(), touchesRow)) {
    return status == "offline" || status == "local" ? SaveState::kLocal : SaveState::kSaving;
  }
  return SaveState::kSaved;
}

}  // namespace bw::sync
