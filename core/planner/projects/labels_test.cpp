/*
 * Tests the day helpers of day.h and the label texts against a fixed today of 2026-12-16, which
 * the cases treat as the Wednesday of the week starting Monday 14 December. Each date case runs
 * through a table of inputs and expected texts and tones.
 */
#include "core/planner/projects/labels.h"

#include <gtest/gtest.h>

#include "core/planner/projects/day.h"

namespace bw::planner {
namespace {

TEST(Day, WeekRunsMondayToSundayAndLocalDates) {
  EXPECT_EQ(weekOf("2026-12-16").monday, "2026-12-14");
  EXPECT_EQ(weekOf("2026-12-16").sunday, "2026-12-20");
  // Sunday 20 December still belongs to the week of Monday 14, and Monday 21 starts the next week.
  EXPECT_EQ(weekOf("2026-12-20").monday, "2026-12-14");  // Sunday belongs to the week before
  EXPECT_EQ(weekOf("2026-12-21").monday, "2026-12-21");
  // 2026 is not a leap year, so its 29 February is not a date; 2028's is.
  EXPECT_FALSE(dayNumber("2026-02-29"));
  EXPECT_TRUE(dayNumber("2028-02-29"));
  // An offset of 60 (an hour) moves 23:30Z past midnight into the 17th; -60 moves 00:30Z back into
  // the 15th.
  EXPECT_EQ(localDateOf("2026-12-16T23:30:00.000Z", 60), "2026-12-17");
  EXPECT_EQ(localDateOf("2026-12-16T00:30:00Z", -60), "2026-12-15");
  // Text that is not a timestamp gives no local date.
  EXPECT_FALSE(localDateOf("yesterday", 0));
}

TEST(DeadlineLabel, ShortForm) {
  struct Case {
    const char* date;
    const char* text;
    const char* tone;
  } cases[] = {
      {"2026-12-14", "Mon 14 Dec", "overdue"}, {"2026-12-16", "Today", "today"},
      {"2026-12-17", "Tomorrow", "normal"},    {"2026-12-25", "25 Dec", "normal"},
      {"2027-01-03", "3 Jan 2027", "normal"},
  };
  for (const Case& c : cases) {
    const auto label = deadlineLabel(c.date, "2026-12-16");
    ASSERT_TRUE(label) << c.date;
    EXPECT_EQ(label->text, c.text);
    EXPECT_EQ(label->tone, c.tone);
  }
  EXPECT_FALSE(deadlineLabel("soon", "2026-12-16"));
  // An empty deadline is not a date, so it gets no label.
  EXPECT_FALSE(deadlineLabel("", "2026-12-16"));
}

TEST(DeadlineLabel, RelativeForm) {
  struct Case {
    const char* date;
    const char* text;
    const char* tone;
  } cases[] = {
      {"2026-12-13", "3d overdue", "overdue"}, {"2026-12-16", "today", "today"},
      {"2026-12-17", "tomorrow", "today"},     {"2026-12-23", "in 7d", "normal"},
      {"2026-12-24", "24 Dec", "normal"},      {"2027-02-01", "1 Feb 27", "normal"},
      {"2025-01-01", "714d overdue", "overdue"},
  };
  for (const Case& c : cases) {
    const auto label = relativeLabel(c.date, "2026-12-16");
    ASSERT_TRUE(label) << c.date;
    EXPECT_EQ(label->text, c.text);
    EXPECT_EQ(label->tone, c.tone);
  }
}

TEST(Initials, FirstLettersOfTwoWords) {
  // The third word is ignored and lower-case ASCII is upper-cased.
  EXPECT_EQ(initialsOf("ada lovelace byron"), "AL");
  EXPECT_EQ(initialsOf("  grace  "), "G");
  EXPECT_EQ(initialsOf(""), "?");
  EXPECT_EQ(initialsOf("   "), "?");
  // A name starting with a two-byte UTF-8 sequence keeps both bytes, unchanged, as its first
  // initial.
  EXPECT_EQ(initialsOf("\xC3\xA9mile zola"), "\xC3\xA9Z");
}

TEST(ArchivePrompt, TextsAfterStatusChangeAndFromMenu) {
  // Two open actions with a status label: plural text, both choices, "Keep it visible" and the
  // default confirm label.
  const ArchivePrompt status = archivePrompt("Garden", 2, "Done");
  EXPECT_EQ(status.title, "\u201CGarden\u201D is Done. Archive it?");
  EXPECT_EQ(status.text, "2 actions are still open.");
  EXPECT_EQ(status.choices, (std::vector<std::string>{"markDone", "archiveWith"}));
  EXPECT_EQ(status.cancelLabel, "Keep it visible");
  EXPECT_EQ(status.confirmLabel, "Archive");

  // From the menu (no status label) the title becomes a plain question and the text uses the
  // singular.
  const ArchivePrompt menu = archivePrompt("Garden", 1, std::nullopt);
  EXPECT_EQ(menu.title, "Archive \u201CGarden\u201D?");
  EXPECT_EQ(menu.text, "1 action is still open.");
  EXPECT_EQ(menu.cancelLabel, "Cancel");

  // With no open actions the text explains archiving and no choices are offered.
  const ArchivePrompt none = archivePrompt("Garden", 0, "Cancelled");
  EXPECT_EQ(none.text,
            "It leaves the sidebar, search and every picker. Show archived on the Projects list "
            "brings it back.");
  EXPECT_TRUE(none.choices.empty());
}

TEST(Texts, DeleteConversionAndBanner) {
  EXPECT_EQ(deleteConfirmText("Health"), "Delete \"Health\"? This cannot be undone.");
  // Singular "sub-action" with the goal wording, then plural with the experiment wording.
  EXPECT_EQ(convertRefusalText(1, "goal"),
            "This action has 1 sub-action, and a goal can't hold them. Move or delete them first, "
            "or turn it into a project instead.");
  EXPECT_EQ(convertRefusalText(3, "experiment"),
            "This action has 3 sub-actions, and an experiment can't hold them. Move or delete "
            "them first, or turn it into a project instead.");
  // Zero unfiled actions give no banner even when homes exist.
  EXPECT_FALSE(inboxBanner(0, true));
  EXPECT_EQ(inboxBanner(2, false)->text,
            "These have nowhere to go yet. A project or a category gives them a home.");
  EXPECT_EQ(inboxBanner(1, true)->text,
            "1 unfiled action. File each one under a project or a category.");
  EXPECT_EQ(inboxBanner(4, true)->text,
            "4 unfiled actions. File each one under a project or a category.");
  // Known values map to their table labels.
  EXPECT_EQ(labelOf(projectStatuses(), "in_progress"), "In progress");
  EXPECT_EQ(labelOf(timeframes(), "week"), "This week");
}

}  // namespace
}  // namespace bw::planner
