/*
 * Builds the planner's display texts from dates, names and counts. The date labels order days by
 * the numbers `dayNumber` returns, so that call decides what counts as a date, while `partsOf`
 * slices the same text by fixed positions for the printed day, month and year. The label tables
 * are function-local statics built on first use, and `labelOf` searches them in order, falling
 * back to the raw value.
 */
#include "core/planner/projects/labels.h"

#include "core/planner/projects/day.h"

namespace bw::planner {
namespace {

constexpr const char* kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Parts {
  int year, month, day;
};
// Reads "YYYY-MM-DD" by fixed offsets and does no digit checks, so it is only called on text
// `dayNumber` has accepted; "2027-01-03" gives {2027, 1, 3}.
Parts partsOf(std::string_view date) {
  auto num = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (date[i] - '0');
    return v;
  };
  return {num(0, 4), num(5, 2), num(8, 2)};
}

std::string dayMonth(const Parts& p) {
  // `std::to_string` drops the leading zero, so day 03 prints as "3", and `month - 1` indexes
  // `kMonths`, which relies on the month being 1-12.
  return std::to_string(p.day) + " " + kMonths[p.month - 1];
}

}  // namespace

std::optional<DateLabel> deadlineLabel(std::string_view deadline, std::string_view today) {
  const auto d = dayNumber(deadline);
  const auto t = dayNumber(today);
  // A deadline or today that is not a date gives no label at all, which covers "" and free text
  // such as "soon".
  if (!d || !t) return std::nullopt;
  const Parts p = partsOf(deadline);
  if (*d < *t) {
    // Overdue deadlines show the weekday and never the year; `weekdayOfDay` must return 0-6 in the
    // table's Monday-first order.
    return DateLabel{std::string(kWeekdays[weekdayOfDay(*d)]) + " " + dayMonth(p), "overdue"};
  }
  if (*d == *t) return DateLabel{"Today", "today"};
  // Tomorrow keeps the tone "normal" here, unlike `relativeLabel`, which gives it the tone
  // "today".
  if (*d == *t + 1) return DateLabel{"Tomorrow", "normal"};
  std::string text = dayMonth(p);
  // The full year is added whenever it differs from today's, even a few days ahead: 2027-01-03
  // seen on 2026-12-16 gives "3 Jan 2027".
  if (p.year != partsOf(today).year) text += " " + std::to_string(p.year);
  return DateLabel{text, "normal"};
}

std::optional<DateLabel> relativeLabel(std::string_view date, std::string_view today) {
  const auto d = dayNumber(date);
  const auto t = dayNumber(today);
  if (!d || !t) return std::nullopt;
  // Signed day distance: 2025-01-01 against 2026-12-16 is -714, printed as "714d overdue".
  const long diff = *d - *t;
  if (diff < 0) return DateLabel{std::to_string(-diff) + "d overdue", "overdue"};
  if (diff == 0) return DateLabel{"today", "today"};
  if (diff == 1) return DateLabel{"tomorrow", "today"};
  // Covers a distance of 2 to 7; a distance of 8 (2026-12-24 from 2026-12-16) falls through to "24
  // Dec".
  if (diff <= 7) return DateLabel{"in " + std::to_string(diff) + "d", "normal"};
  const Parts p = partsOf(date);
  std::string text = dayMonth(p);
  if (p.year != partsOf(today).year) {
    const int yy = p.year % 100;
    // The year is cut to two digits with a leading zero kept: 2027 gives " 27", 2105 gives " 05".
    text += yy < 10 ? " 0" + std::to_string(yy) : " " + std::to_string(yy);
  }
  return DateLabel{text, "normal"};
}

std::string initialsOf(std::string_view name) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::string out;
  int words = 0;
  std::size_t i = 0;
  // At most two words are taken, so "ada lovelace byron" gives "AL".
  while (words < 2 && i < name.size()) {
    while (i < name.size() && space(name[i])) ++i;
    if (i >= name.size()) break;
    // The first letter is one UTF-8 sequence; ASCII letters are upper-cased.
    const auto lead = static_cast<unsigned char>(name[i]);
    // A lead byte of 0xF0 or above starts 4 bytes, 0xE0 starts 3, 0xC0 starts 2; ASCII and stray
    // continuation bytes count as 1. `substr` stops at the end of the text, so a cut-off sequence
    // yields fewer bytes.
    const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::string letter(name.substr(i, len));
    // Only a one-byte lower-case ASCII letter is upper-cased; multi-byte letters are copied
    // unchanged.
    if (letter.size() == 1 && letter[0] >= 'a' && letter[0] <= 'z') {
      letter[0] = static_cast<char>(letter[0] - 'a' + 'A');
    }
    out += letter;
    ++words;
    while (i < name.size() && !space(name[i])) ++i;
  }
  // Empty or all-whitespace names give "?".
  return out.empty() ? "?" : out;
}

const LabelTable& projectStatuses() {
  // Built once on first call; the entries are string literals, so the string_views stay valid for
  // the program's life.
  static const LabelTable table = {{"captured", "Captured"},
                                   {"planned", "Planned"},
                                   {"in_progress", "In progress"},
                                   {"done", "Done"},
                                   {"cancelled", "Cancelled"}};
  return table;
}
const LabelTable& goalStatuses() {
  static const LabelTable table = {
      {"active", "Active"}, {"achieved", "Achieved"}, {"paused", "Paused"}, {"dropped", "Dropped"}};
  return table;
}
const LabelTable& timeframes() {
  static const LabelTable table = {{"today", "Today"},
                                   {"week", "This week"},
                                   {"month", "This month"},
                                   {"quarter", "This quarter"},
                                   {"someday", "Someday"}};
  return table;
}
const LabelTable& blockTypes() {
  static const LabelTable table = {{"project", "Project"}, {"responsibility", "Responsibility"}};
  return table;
}

// Linear search; the first matching value wins, and an unknown value is returned as its own label.
std::string labelOf(const LabelTable& table, std::string_view value) {
  for (const auto& [v, label] : table) {
    if (v == value) return std::string(label);
  }
  return std::string(value);
}

bool isFinalProjectStatus(std::string_view status) {
  return status == "done" || status == "cancelled";
}

std::optional<InboxBanner> inboxBanner(int unfiled, bool anyHome) {
  // Zero or a negative count gives no banner.
  if (unfiled <= 0) return std::nullopt;
  if (!anyHome) {
    return InboxBanner{"nowhere",
                       "These have nowhere to go yet. A project or a category gives them a home.",
                       unfiled};
  }
  return InboxBanner{"file",
                     std::to_string(unfiled) + (unfiled == 1 ? " unfiled action" : " unfiled actions") +
                         ". File each one under a project or a category.",
                     unfiled};
}

ArchivePrompt archivePrompt(std::string_view title, int openActions,
                            std::optional<std::string_view> statusLabel) {
  ArchivePrompt prompt;
  // With a status label the title states the status and the cancel button reads "Keep it visible";
  // from the menu it is a plain question with "Cancel".
  if (statusLabel) {
    prompt.title = "\u201C" + std::string(title) + "\u201D is " + std::string(*statusLabel) +
                   ". Archive it?";
    prompt.cancelLabel = "Keep it visible";
  } else {
    prompt.title = "Archive \u201C" + std::string(title) + "\u201D?";
    prompt.cancelLabel = "Cancel";
  }
  prompt.open = openActions;
  // Choices are offered only while actions are open; `confirmLabel` keeps its default "Archive" in
  // every case.
  if (openActions > 0) {
    prompt.text = std::to_string(openActions) +
                  (openActions == 1 ? " action is still open." : " actions are still open.");
    prompt.choices = {"markDone", "archiveWith"};
  } else {
    prompt.text =
        "It leaves the sidebar, search and every picker. Show archived on the Projects list "
        "brings it back.";
  }
  return prompt;
}

std::string deleteConfirmText(std::string_view name) {
  // The name is inserted as given, between straight double quotes.
  return "Delete \"" + std::string(name) + "\"? This cannot be undone.";
}

std::string convertRefusalText(int subActions, std::string_view kind) {
  return "This action has " + std::to_string(subActions) +
         (subActions == 1 ? " sub-action" : " sub-actions") + ", and " +
         (kind == "experiment" ? "an experiment" : "a goal") +
         " can't hold them. Move or delete them first, or turn it into a project instead.";
}

}  // namespace bw::planner
