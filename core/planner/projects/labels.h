// The planner's user-visible texts: deadline labels, initials, the label tables of statuses,
// timeframes and block types, the Inbox banner, the archive prompt, the delete confirmation and
// the refusals of turning an action into a goal or an experiment.
//
// Deadline labels. Short form (an action row): before today the short weekday, day and short
// month ("Mon 14 Dec", tone overdue); today "Today" (tone today); tomorrow "Tomorrow"; later the
// day and short month ("18 Dec"), with the year when it is not the current one ("3 Jan 2027").
// Relative form (target and due dates): "<n>d overdue" (overdue), "today", "tomorrow" (both tone
// today), "in <n>d" up to seven days ahead, beyond that "18 Dec", or "3 Jan 27" when the year is
// not the current one. A text that is not a date has no label.
//
// All functions are pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bw::planner {

struct DateLabel {
  std::string text;
  std::string tone;  // "overdue", "today" or "normal"
};
std::optional<DateLabel> deadlineLabel(std::string_view deadline, std::string_view today);
std::optional<DateLabel> relativeLabel(std::string_view date, std::string_view today);

// First letters of the first two words, upper-cased (ASCII letters); "?" when there are none.
std::string initialsOf(std::string_view name);

// Value/label tables; a label of an unknown value is the value itself (empty for empty).
using LabelTable = std::vector<std::pair<std::string_view, std::string_view>>;
const LabelTable& projectStatuses();
const LabelTable& goalStatuses();
const LabelTable& timeframes();
const LabelTable& blockTypes();
std::string labelOf(const LabelTable& table, std::string_view value);
bool isFinalProjectStatus(std::string_view status);  // "done", "cancelled"

// The Inbox banner: nothing for an empty Inbox; "nowhere" when there is no project or category
// to file under; else "file".
struct InboxBanner {
  std::string kind;  // "nowhere" or "file"
  std::string text;
  int count = 0;
};
std::optional<InboxBanner> inboxBanner(int unfiled, bool anyHome);
inline constexpr std::string_view kInboxEmptyText =
    "Inbox zero, nothing unfiled. Click anywhere to add an action.";

// The question asked before archiving a project.
struct ArchivePrompt {
  std::string title;
  std::string text;
  int open = 0;
  std::vector<std::string> choices;  // {"markDone", "archiveWith"} when actions are open
  std::string cancelLabel;           // "Keep it visible" (after a status change) or "Cancel"
  std::string confirmLabel = "Archive";
};
// After a status change to `statusLabel` ("Done", "Cancelled"), or from the menu (nullopt).
ArchivePrompt archivePrompt(std::string_view title, int openActions,
                            std::optional<std::string_view> statusLabel);

// Delete "<name>"? This cannot be undone.
std::string deleteConfirmText(std::string_view name);

// "This action has <n> sub-action(s), and a goal can't hold them. ..." for kind "goal" or
// "experiment".
std::string convertRefusalText(int subActions, std::string_view kind);

}  // namespace bw::planner
