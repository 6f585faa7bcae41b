// PlannerIndex: the plain facts the planner's lists, counts and trees read, kept current from the
// PlannerRoot's change notifications, so that a list recomputed after one edit walks a vector of
// small structs instead of every action's JSON row.
//
// What it holds:
// - one ActionFacts per present action, in the table's order (insertion order; a put of an
//   existing id keeps its place): id, done, important, weekly, deadline text, sort_order,
//   project, category and parent ids, and the row itself (to serialise the rows a list returns);
// - read lazily and rebuilt when the versions they depend on moved (the tables are small):
//   sub-actions by parent (actions), skip counts (action_skips), project facts (zov_blocks,
//   categories, category_zov_blocks) and category importance (categories).
// Fields are read with the lenient readers of lists.h, so every answer equals the one computed
// from the rows: text that is absent or not text reads "", a flag that is not a boolean false,
// a sort_order that is not a finite number 0.
//
// Keeping current. A live index (built over a PlannerRoot&) registers a change listener. A
// change of `actions` naming one key re-reads that action only (appended when new, its slot
// dropped when gone; dropped slots are compacted now and then); a load (several keys, or rows
// replaced wholesale) rebuilds the action facts. Every read first compares the versions it
// depends on with the root's and rebuilds what moved, so the index never answers from facts
// older than the root, even when it is read before its listener has heard a change. A snapshot
// index (built over a const root with kSnapshot) does not listen and rebuilds at the next read
// whatever moved.
//
// Lifetime and thread rule: the core loop only, like the root; the listener runs there too. The
// root must outlive the index: destroy the index before the root (the destructor removes the
// listener). Pointers, views and references handed out stay valid until the next change of the
// tables they come from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/planner/model/planner_root.h"

namespace bw::planner {

// The facts of one action the lists need.
struct ActionFacts {
  const Row* row = nullptr;  // the action's row in the root
  std::string_view rowId;    // `id` as stored in the row (lives as long as the row)
  std::string id;
  std::string project;   // `zov_block_id`
  std::string category;  // `category_id`
  std::string parent;    // `parent_action_id`
  std::string deadline;  // `deadline`, the stored text ("YYYY-MM-DD")
  double sortOrder = 0;
  bool done = false;
  bool important = false;
  bool weekly = false;
  bool present = false;  // false: the slot of a removed action, skipped by every walk
};

class PlannerIndex {
 public:
  struct SnapshotTag {};
  static constexpr SnapshotTag kSnapshot{};

  // A live index: listens to `root` until destroyed.
  explicit PlannerIndex(PlannerRoot& root);
  // A snapshot: no listener; rebuilds at the next read what the root changed meanwhile.
  PlannerIndex(const PlannerRoot& root, SnapshotTag);
  ~PlannerIndex();
  PlannerIndex(const PlannerIndex&) = delete;
  PlannerIndex& operator=(const PlannerIndex&) = delete;

  const PlannerRoot& root() const { return root_; }
  // Brings every part up to the root's versions; every read below calls it.
  void refresh() const;

  // Every action slot in table order; skip those with `present` false.
  const std::vector<ActionFacts>& actionSlots() const;
  std::size_t actionCount() const;
  // The facts of a present action, or nullptr.
  const ActionFacts* action(std::string_view id) const;
  // Direct sub-actions (present rows, done or not), in `sort_order` (ties: table order).
  const std::vector<const Row*>& childrenOf(std::string_view actionId) const;
  int skipCount(std::string_view actionId) const;

  struct ProjectFacts {
    const Row* row = nullptr;
    bool archived = false;
    std::optional<int> importance;
    std::string_view firstCategory;  // first linked id that names a present category
  };
  // Facts of a present project, or nullptr (also for "").
  const ProjectFacts* project(std::string_view projectId) const;
  // Importance of a present category (clamped 1-99), else nullopt.
  std::optional<int> categoryImportance(std::string_view categoryId) const;

  // What an action's rank reads besides its own fields: its present project's facts, the
  // importance of its effective category, and whether it was skipped. Remembered per action
  // until the action or one of the small tables changes. `action` must come from this index
  // (actionSlots() or action()) since the last change.
  struct RankInputs {
    const ProjectFacts* project = nullptr;
    std::optional<int> categoryImportance;
    bool skipped = false;
  };
  const RankInputs& rankInputs(const ActionFacts& action) const;

  // Times the action facts were rebuilt from every row (a load, a missed change); for tests.
  std::uint64_t rebuilds() const { return rebuilds_; }
  bool listening() const { return listener_ != 0; }

 private:
  void onChange(std::string_view table, std::span<const std::string> keys);
  void rebuildActions() const;
  void applyAction(std::string_view id) const;
  bool slotsStillCurrent(std::string_view changedId) const;
  void compactIfSparse() const;
  void refreshChildren() const;
  void refreshSkips() const;
  void refreshProjects() const;
  void refreshCategories() const;

  const PlannerRoot& root_;
  PlannerRoot* liveRoot_ = nullptr;
  PlannerRoot::ListenerId listener_ = 0;
  const TableView& actionsTable_;
  const TableView& skipsTable_;
  const TableView& projectsTable_;
  const TableView& categoriesTable_;
  const JoinView& projectCategories_;

  static constexpr std::uint64_t kNever = ~std::uint64_t{0};

  // Action facts, in table order, with the slot of each present id.
  mutable std::vector<ActionFacts> actions_;
  mutable detail::StringMap<std::size_t> slotOf_;
  mutable std::size_t removed_ = 0;
  mutable std::uint64_t actionsSeen_ = kNever;  // actions version the facts reflect
  mutable std::uint64_t factsGeneration_ = 0;   // grows with every change of actions_
  mutable std::uint64_t rebuilds_ = 0;

  struct Resolved : RankInputs {
    std::uint64_t stamp = 0;  // contextGeneration_ when resolved; 0: not yet
  };
  mutable std::vector<Resolved> resolved_;   // by slot, beside actions_
  mutable std::uint64_t contextGeneration_ = 1;  // grows when a small table is read again

  mutable detail::StringMap<std::vector<const Row*>> children_;
  mutable std::uint64_t childrenGeneration_ = kNever;
  mutable detail::StringMap<int> skips_;
  mutable std::uint64_t skipsSeen_ = kNever;
  mutable detail::StringMap<ProjectFacts> projects_;
  mutable std::uint64_t projectsSeen_[3] = {kNever, kNever, kNever};
  mutable detail::StringMap<std::optional<int>> categoryImportance_;
  mutable std::uint64_t categoriesSeen_ = kNever;
};

}  // namespace bw::planner
