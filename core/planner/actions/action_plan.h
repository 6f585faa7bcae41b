// What one write action does to the local rows, and how the undo log takes it back.
//
// planWrite checks a call (validateCall), reads the rows it needs from the PlannerRoot and
// returns the row changes the engine stores together with the queued mutation, plus the
// inverse call the undo log keeps. It changes nothing itself; applyRowChanges puts the changes
// into a root (the engine does that in the same step as it stores them).
//
// What each kind of action does (ActionKind, action_catalogue.h):
//   create   a new row: `id`, the input's fields (habit numbers typed as text stored as
//            numbers), the action's fixed values, the table's defaults, and `inserted_at` /
//            `updated_at` = now for tables whose device writes its own time stamps. A create
//            carrying `restoreRow` (undo bringing a destroyed row back) puts that row as it was.
//            Refused with reason "row_exists" when the id is already taken.
//   update   the input's fields and the fixed values onto the existing row; a write that leaves
//            the row as it was yields no change and no inverse.
//   destroy  removes the row and, following the registry's reference rules, every row
//            destroyed with it (children, join rows) and sets the references it nulls; those
//            other rows, as they were, are listed in `restoreWith` for the undo step.
//   link / unlink   adds / removes the join row of the addressed id and the input's other id;
//            no change (and no inverse) when the pair is already there / already gone.
//   upsert   the row of the natural key (the input's key fields, or args-level extras) when
//            this device holds one, written as an update and addressed to that row's id;
//            otherwise a new row with the call's id.
//   capturePlannedAction   an unfiled action (title, deadline, weekly) and, when `tagId` is not
//            null, its tag link.
//   publishReviewTemplate  a new version row (id `versionId`, `inserted_at` = now) and the
//            template with `published_version_id` = that version and `head_revision` =
//            WriteContext::newRevision.
// An update, destroy, toggle or publish whose row is not on this device is refused with reason
// "row_missing": the caller queues such a write without applying it.
// Every row a write puts keeps the data model's structural rules (graph_rules.h writeRefusal):
// a write that would loop an action's parent chain or repeat a natural key is refused with
// reason "parent_cycle" or "natural_key_collision" and a message meant for the user; detail
// names the row it would collide with. An upsert of the preferences writes the one row this
// device holds (settingsRow), whatever id it carries. A habit update that changes the row
// stamps `updated_at` with the time of the write.
//
// Inverses (UndoRule): an update is taken back by the same action carrying the old value of
// every field it sent (a field the old row lacked goes back to the table's default, else null);
// a create by its table's destroy action (destroyActionFor), where the table has one; a toggle,
// link or unlink by its partner, only when the partner really restores the old row (archiving
// an archived project, or pausing a paused habit, has no inverse); a destroy by its table's
// re-send create carrying the old row in `restoreRow` (events and series with `source`
// "restore"). Writes that bypass the undo log (review templates and entries) have none.
//
// Thread rule: planWrite and applyRowChanges touch the PlannerRoot, so they run on the core
// loop thread only, like every other user of the root. Everything else here is pure.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/planner/actions/action_input.h"
#include "core/planner/model/planner_root.h"

namespace bw::planner {

struct WriteContext {
  std::string now;          // the device time of the write, ISO-8601 in UTC; required
  std::string newRevision;  // a fresh revision id, for the actions that move a revision
};

struct RowChange {
  enum class Op : std::uint8_t { kPut, kRemove };
  std::string table;
  Op op = Op::kPut;
  // kPut: the complete new row. kRemove: the row as it was (for a join table, the join row).
  Row row;
};

struct PlannedWrite {
  ActionCall call;                      // the call as checked; an upsert's id is the row written
  std::vector<RowChange> changes = {};  // empty when the write changes nothing on this device
  std::optional<ActionCall> inverse =
      std::nullopt;                         // the undo log's inverse; nullopt when not undoable
  std::vector<RowChange> restoreWith = {};  // a destroy: the other rows it changed, as they were
};

// What destroying the row (table, id) does to the other rows of `root`, by the registry's
// reference rules (table_registry.h), references held as a value:
//   removed       every row destroyed with it, recursively: document rows whose reference to a
//                 destroyed row has the rule "destroy", and join rows naming a destroyed row;
//                 each once, as it is (kRemove), in discovery order (depth first);
//   nulled        every row that stays but refers to a destroyed document row through a
//                 "set null" reference, with those references null (kPut); one per row, in
//                 document-key order;
//   nulledBefore  the same rows as they are, in discovery order.
// The destroyed row itself is in none of them, and need not be in `root`. The one statement of
// the destroy cascade: planWrite and the local writes of the sync engine both use it.
struct DestroyCascade {
  std::vector<RowChange> removed = {};
  std::vector<RowChange> nulled = {};
  std::vector<RowChange> nulledBefore = {};
};
DestroyCascade destroyCascade(const PlannerRoot& root, std::string_view table,
                              std::string_view id);

// Plans `call` against the rows in `root`; throws bw::Error (see above and validateCall).
PlannedWrite planWrite(const PlannerRoot& root, ActionCall call, const WriteContext& context);

// The rules a row of `table` keeps whichever write made it: an action's `completed_at` is set
// to `now` when `done` is true and it has none (an existing time is kept), and cleared when
// `done` is false. planWrite applies them to every row it creates or updates; a write that
// builds its row another way (the undo log's replay) applies them too.
void applyRowRules(std::string_view table, Row& row, std::string_view now);

// Puts the changes into `root`, in order.
void applyRowChanges(PlannerRoot& root, std::span<const RowChange> changes);

}  // namespace bw::planner
