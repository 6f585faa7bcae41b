// The structural rules a set of synced rows keeps: references name present rows, template
// versions stay with their template, sub-actions never loop, and natural keys stay unique.
//
// Two uses:
// - Checking a complete set of rows (a snapshot, a merged result, a workspace about to be
//   published): graphViolations and naturalKeyCollisions answer one line of text per
//   violation, in a fixed order (registry order of tables, then row order, then field order);
//   an empty list means the set keeps the rules.
// - Refusing a single write on this device before it is made: writeRefusal says whether
//   putting `after` (in place of `before`, or as a new row) would break the parent rule or a
//   natural key. Only what the write changes is checked, so a row that already broke a rule
//   when it arrived (from another device or an older build) can still be edited in other ways.
//
// Graph rules, with the text of each violation:
//   1. every reference that holds text names a present row: KEY " -> " MISSING_KEY (list
//      elements and text member values of object references are each a reference; both ids
//      of a join row are references);
//   2. the version named by a template's `published_version_id`, an entry's
//      `template_version_id` and a draft's `base_version_id` belongs to that same template:
//      KEY " uses a version from another template" (a missing version is rule 1's);
//   3. following `parent_action_id` from an action never comes back to an action already
//      passed: KEY " has a parent cycle", for every action whose chain runs into a loop, the
//      actions on the loop included. A parent that is missing ends the chain (rule 1's).
// Natural keys (natural_keys.h): KEY " repeats the natural key of " FIRST_KEY, for every row
// after the first that holds a key.
//
// Present rows only: a row carrying a deletion marker is not part of a RowSet, so a reference
// to it is missing. A row without identity (table_registry.h documentKey) is left out as well.
//
// Thread rule: RowSet reads the root or the JSON it was built from without copying; build and
// use it on the thread that owns them, and drop it before they change. The functions over a
// PlannerRoot run on the core loop thread, like every reader of the root.
#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/planner/model/planner_root.h"

namespace bw::planner {

// Present rows by table, with lookup by id.
class RowSet {
 public:
  // Every row the root holds.
  explicit RowSet(const PlannerRoot& root);
  // A snapshot's `data`: table name -> array of rows. Unknown tables, members that are not
  // arrays, elements that are not objects, rows without identity and rows with a deletion
  // marker are left out. For two rows with one id, lookups find the first.
  explicit RowSet(const boost::json::object& data);

  std::span<const Row* const> rows(const TableDef& table) const;
  // The present row of a document table with this id, or nullptr.
  const Row* find(const TableDef& table, std::string_view id) const;

 private:
  void add(const TableDef& table, const Row& row);

  std::vector<std::vector<const Row*>> rows_;        // by registry index
  std::vector<detail::StringMap<const Row*>> byId_;  // by registry index (document tables)
};

std::vector<std::string> graphViolations(const RowSet& rows);
std::vector<std::string> naturalKeyCollisions(const RowSet& rows);

// True when giving action `actionId` the parent `parentId` would make its parent chain loop:
// the chain from `parentId` reaches `actionId` again, or runs into a loop of other actions.
// False for an empty `parentId`.
bool parentChainLoops(const PlannerRoot& root, std::string_view actionId,
                      std::string_view parentId);

inline constexpr std::string_view kParentCycleRefusal =
    "An action can't go under itself or under one of its own sub-actions. Nothing was changed.";

struct WriteRefusal {
  std::string message;      // for the user; says that nothing was changed
  std::string reason;       // "parent_cycle" or "natural_key_collision"
  std::string conflictKey;  // the key of the row the write would collide with; empty otherwise
};

// Whether putting `after` into `table` (replacing `before`, nullptr for a new row) breaks the
// parent rule (an action whose `parent_action_id` is new or changed) or a natural key (a row
// whose natural key is new or changed, against every other present row of the table).
std::optional<WriteRefusal> writeRefusal(const PlannerRoot& root, const TableDef& table,
                                         const Row* before, const Row& after);

}  // namespace bw::planner
