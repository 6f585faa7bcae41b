// The planner's edits: what each user gesture on actions, projects, goals, categories and
// people writes, as named write actions sent through an ActionSink (action_sink.h).
//
// Rules every edit follows:
// - it looks its row up in sink.root() first and does nothing when the row is gone, except
//   where a message is named (priority number, tags), which is thrown as bw::Error;
// - updates carry only the fields that change (updateInput); a gesture that changes nothing
//   writes nothing;
// - times come from sink.now(), ids from sink.newId();
// - gestures that write several rows and must be undone together (archive with "Mark them
//   done", turning an action into a project / goal / experiment, reorder and insert with
//   renumbering, reset reviews, the self mark, creating a project with its links) run inside
//   sink.asOneUndoStep.
// Sort orders follow ordering.h; where an action is listed follows lists.h.
//
// Note on `completed_at`: updateAction's input does not carry it, so "toggle done" writes
// `done` only; the server sets or clears `completed_at` with it.
//
// Thread rule: the core loop only (they read the sink's PlannerRoot and await its writes).
#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/planner/actions/action_sink.h"
#include "core/planner/projects/day.h"
#include "core/planner/projects/labels.h"
#include "core/planner/projects/lists.h"

namespace bw::planner {

template <class T>
using EditTask = ActionSink::Task<T>;

// ---- Actions. ----

enum class ActionEdit {
  kToggleDone,     // done flipped
  kToggleStar,     // important flipped
  kToggleWeekly,   // weekly flipped
  kToday,          // deadline today, weekly
  kMustToday,      // deadline today, weekly, important
  kClearPlan,      // deadline null, weekly false
  kClearDeadline,  // deadline null
  kSkip,           // a new skip now, no reason
  kAssignMe,       // links the person marked as the user, when there is one
};
std::optional<ActionEdit> actionEditFromName(std::string_view name);

EditTask<void> editActions(ActionSink& sink, std::vector<std::string> ids, ActionEdit edit,
                           DayContext day);
// deadline = d; when d lies in the current week and the action is not weekly, weekly too.
EditTask<void> setDeadline(ActionSink& sink, std::vector<std::string> ids,
                           std::optional<std::string> deadline, DayContext day);
// Writes the given action fields (snake_case: title, notes, time_estimate, ...).
EditTask<void> updateActionFields(ActionSink& sink, std::string id, boost::json::object fields);
// Refused with "Enter a whole number from 1 to 99." or "This action is no longer available.";
// blank text clears it.
EditTask<void> setPriorityNumber(ActionSink& sink, std::string id, std::string text);
inline constexpr std::string_view kPriorityRefusal = "Enter a whole number from 1 to 99.";
inline constexpr std::string_view kActionGone = "This action is no longer available.";

// A project target sets the project and clears the category, a category target the reverse,
// the Inbox clears both. kind: "project", "category" or "inbox".
EditTask<void> moveActions(ActionSink& sink, std::vector<std::string> ids, std::string kind,
                           std::string targetId);

struct NewActionRequest {
  ListKind list = ListKind::kInbox;
  std::string listId;  // project or category
  std::optional<std::string> after;
  bool sub = false;
  std::string title;
};
// The id of the new action, or of the last action of the list when it already has an empty
// title (then nothing is made). In "today" the new action gets deadline today and weekly; in
// "weekly", weekly; in a project / category list, that project / category.
// In a list ranked by score (Today, This week, All) neighbours on screen are not siblings, so
// no other row's sort_order is written: a new action goes to the end of the list whichever row
// it was made after, and a new sub-action to the end of its parent's sub-actions (a sub-action's
// own sub-action under that sub-action's parent), where its parent lives.
EditTask<std::string> createActionIn(ActionSink& sink, NewActionRequest request, DayContext day);
// A new Inbox action at the end of the Inbox.
EditTask<std::string> captureToInbox(ActionSink& sink, std::string title, DayContext day);

// direction -1 (up) or +1 (down) among the action's siblings in the list. A list ranked by score
// has no hand order to change: refused with reorderHintOf(list) (reason "ranked_list"), nothing
// written.
EditTask<void> reorderAction(ActionSink& sink, std::string id, int direction, ListKind list,
                             std::string listId, DayContext day);
// What the list answers to a move up or down it does not offer: nullopt for the hand-ordered
// lists (Inbox, project, category), else why and where to reorder instead.
inline constexpr std::string_view kRankedReorderHint =
    "This list is ranked by priority, so its order can't be changed here. Reorder actions in "
    "their project, category or the Inbox.";
std::optional<std::string_view> reorderHintOf(ListKind list);
// Makes the action a child of the closest top-level row above it; nothing at the top or below a
// sub-action. Refused (bw::Error kParentCycleRefusal, reason "parent_cycle") when that row is the
// action's own sub-action or below one, as it can be in a flat list.
EditTask<void> indentAction(ActionSink& sink, std::string id, ListKind list, std::string listId,
                            DayContext day);
// Makes a sub-action top-level again, placed right after its former parent.
EditTask<void> outdentAction(ActionSink& sink, std::string id, DayContext day);

struct Refusal {
  std::string id;
  std::string message;
};
// Destroys each action still present; a refused one is reported and the others go on. A bound
// workspace in local mode refuses to destroy an action with sub-actions or skips (the write
// layer's reason "local_mode_unavailable"); that refusal reads kNeedsAccountRefusal, any other
// keeps the write layer's text.
inline constexpr std::string_view kNeedsAccountRefusal = "Needs your account connected";
EditTask<std::vector<Refusal>> deleteActions(ActionSink& sink, std::vector<std::string> ids);

inline constexpr std::string_view kTagActionGone =
    "The action is no longer available. Your tag draft has been kept.";
EditTask<void> tagAction(ActionSink& sink, std::string actionId, std::string tagId, bool on);
// The tag of that name (compared after Unicode NFC normalisation and lower-casing, as tag names
// are unique) or a new one ("blue"), linked to the action when one is given.
EditTask<std::string> createTagFor(ActionSink& sink, std::string name,
                                   std::optional<std::string> actionId);
// The "must" (colour "danger") or "should" ("info") tag, created when missing.
EditTask<std::string> ensureFlagTag(ActionSink& sink, std::string name);
EditTask<void> assignAction(ActionSink& sink, std::string actionId, std::string personId, bool on);
EditTask<void> setSkipReason(ActionSink& sink, std::string skipId, std::string reason);

// Turning an action into something bigger; each one undo step. Answer the new row's id, or ""
// when the action is gone. Goal / experiment refuse an action with sub-actions
// (convertRefusalText).
EditTask<std::string> turnIntoProject(ActionSink& sink, std::string id, std::string title,
                                      std::string outcome, std::string purpose,
                                      std::string blockType);
EditTask<std::string> turnIntoGoal(ActionSink& sink, std::string id);
EditTask<std::string> turnIntoExperiment(ActionSink& sink, std::string id);

// ---- Projects, categories, goals, people. ----

// Importance as typed: blank clears it (null), a number is rounded and clamped to 1-99; other
// text is refused with "Enter a whole number from 1 to 99.".
boost::json::value importanceFromInput(const boost::json::value& typed);

EditTask<std::string> createProject(ActionSink& sink, std::string blockType, std::string title,
                                    std::optional<std::string> categoryId,
                                    std::optional<std::string> goalId);
// Fields snake_case (title, result, purpose, block_type, timeframe, due_date, importance, status).
EditTask<void> updateProject(ActionSink& sink, std::string id, boost::json::object fields);
// Writes the status; answers the archive prompt when a project that is not archived gets a
// final status ("done", "cancelled") it did not have.
EditTask<std::optional<ArchivePrompt>> setProjectStatus(ActionSink& sink, std::string id,
                                                        std::string status);
// From the project's menu: the prompt when it has open actions, else archives it at once and
// answers nullopt.
EditTask<std::optional<ArchivePrompt>> archiveFromMenu(ActionSink& sink, std::string id);
// Archives; with markDone every open action is marked done first, all as one undo step.
EditTask<void> archiveProject(ActionSink& sink, std::string id, bool markDone);
EditTask<void> unarchiveProject(ActionSink& sink, std::string id);
// kind "category" or "goal".
EditTask<void> linkProject(ActionSink& sink, std::string id, std::string kind,
                           std::string otherId, bool on);

EditTask<std::string> createCategory(ActionSink& sink, std::string name);
EditTask<void> updateCategory(ActionSink& sink, std::string id, boost::json::object fields);
EditTask<std::string> createGoal(ActionSink& sink, std::string title,
                                 std::optional<std::string> categoryId);
EditTask<void> updateGoal(ActionSink& sink, std::string id, boost::json::object fields);
EditTask<void> setGoalArchived(ActionSink& sink, std::string id, bool archived);
EditTask<void> linkGoal(ActionSink& sink, std::string goalId, std::string categoryId, bool on);
// kind "category", "goal", "project" or "experiment": the table's destroy action.
EditTask<void> deleteRecord(ActionSink& sink, std::string kind, std::string id);

EditTask<std::string> createPerson(ActionSink& sink, std::string name,
                                   std::optional<std::string> actionId);
// Fields snake_case (name, notes, is_self). Setting is_self unsets another person's mark first.
EditTask<void> updatePerson(ActionSink& sink, std::string id, boost::json::object fields);
EditTask<void> deletePerson(ActionSink& sink, std::string id);

// kind "category" or "project": reviewed_at = now.
EditTask<void> markReviewed(ActionSink& sink, std::string kind, std::string id);
// Clears reviewed_at of every category and project reviewed today.
EditTask<void> resetReviews(ActionSink& sink, DayContext day);

}  // namespace bw::planner
