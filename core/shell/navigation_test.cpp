/*
 * Pins down the navigation vocabulary with GoogleTest. It covers a parameterised token table for
 * resolveToken and the round trip through perspectiveToken. It also covers the inbox fallback of
 * resolveStartToken, the palette groups and sidebar order of paletteCommands, unique shortcut keys
 * and settings page labels. Each WorkspaceNav test starts from defaults() and then edits screens
 * or perspectives.
 */
#include "core/shell/navigation.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace bw::shell {
namespace {

namespace json = boost::json;

// An empty view string marks a token that must not resolve; its perspective and board fields are
// then not checked.
struct TokenCase {
  const char* token;
  const char* view;         // "" = does not resolve
  const char* perspective;  // "" = none
  bool board;
};

// Shown in the test's name and in failures instead of the struct's raw bytes.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << '"' << c.token << '"'; }

class ResolveTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ResolveTokenTest, LeadsToItsScreenOrPerspective) {
  const TokenCase& c = GetParam();
  auto target = resolveToken(c.token);
  // Wrapping the pointer in std::string turns the empty-marker check into a test of contents.
  if (std::string(c.view).empty()) {
    EXPECT_FALSE(target.has_value());
    return;
  }
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->view, c.view);
  // value_or("") lets a missing perspective match the "" marker.
  EXPECT_EQ(target->perspective.value_or(""), c.perspective);
  EXPECT_EQ(target->board, c.board);
}

// The negative cases each fail for a different reason. "persp:" has no key after the prefix, and
// "list:blocks" is not the blocks token ("list:zov_blocks" is). The bare screen name "inbox" is
// not a token at all.
INSTANTIATE_TEST_SUITE_P(Tokens, ResolveTokenTest,
                         ::testing::Values(TokenCase{"list:inbox", "inbox", "", false},
                                           TokenCase{"list:zov_blocks", "blocks", "", false},
                                           TokenCase{"logbook", "logbook", "", false},
                                           TokenCase{"wiki", "wiki", "", false},
                                           TokenCase{"list:kanban", "actions", "all_actions", true},
                                           TokenCase{"actions:today", "actions", "today", false},
                                           TokenCase{"actions:weekly", "actions", "weekly", false},
                                           TokenCase{"actions", "actions", "all_actions", false},
                                           TokenCase{"persp:p-17", "actions", "p-17", false},
                                           TokenCase{"persp:", "", "", false},
                                           TokenCase{"list:blocks", "", "", false},
                                           TokenCase{"inbox", "", "", false}));

TEST(PerspectiveToken, IsTheInverseOfResolving) {
  // "all_actions" goes through the plain "actions" token and "p-1" through "persp:p-1". Only the
  // perspective is compared, not the view; the dereference relies on every actions target carrying
  // one.
  for (std::string key : {"today", "weekly", "all_actions", "p-1"}) {
    auto target = resolveToken(perspectiveToken(key));
    ASSERT_TRUE(target) << key;
    EXPECT_EQ(*target->perspective, key);
  }
}

// The nav has habits switched off and "p1" added. Each case then hits one branch: missing token,
// enabled screen, disabled screen, existing perspective, deleted perspective, built-in
// perspective, board, and unknown token.
TEST(StartToken, FallsBackToTheInboxForWhatNoLongerExists) {
  WorkspaceNav nav = WorkspaceNav::defaults();
  nav.enabledScreens.erase("habits");
  nav.perspectives.push_back({"p1", "Errands"});
  struct Case {
    std::optional<std::string> token;
    std::string view;
    std::string perspective;
  } cases[] = {
      {std::nullopt, "inbox", ""},
      {"list:goals", "goals", ""},
      {"list:habits", "inbox", ""},  // switched off
      {"persp:p1", "actions", "p1"},
      {"persp:gone", "inbox", ""},  // deleted perspective
      {"actions:today", "actions", "today"},
      {"list:kanban", "actions", "all_actions"},
      {"nonsense", "inbox", ""},
  };
  // The board case expects "all_actions" even though the perspective check is skipped for it; the
  // board flag itself is not compared here.
  for (const auto& c : cases) {
    NavTarget t = resolveStartToken(c.token, nav);
    EXPECT_EQ(t.view, c.view) << c.token.value_or("(none)");
    EXPECT_EQ(t.perspective.value_or(""), c.perspective) << c.token.value_or("(none)");
  }
}

// Only five screens are on. "actions" has no screen token, so it never shows in the Screens group,
// which leaves four tokens in screenTokens() order, with goals before zov_blocks.
TEST(PaletteCommands, ListsPerspectivesThenEnabledScreens) {
  WorkspaceNav nav = WorkspaceNav::defaults();
  nav.enabledScreens = {"inbox", "actions", "calendar", "blocks", "goals"};
  nav.perspectives.push_back({"p9", "Errands"});
  json::value v = paletteCommands(nav);
  const json::array& groups = v.at("groups").as_array();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].at("name"), "Perspectives");
  const json::array& persp = groups[0].at("items").as_array();
  // The three built-in perspectives from defaults() plus "p9", in insertion order.
  ASSERT_EQ(persp.size(), 4u);
  EXPECT_EQ(persp[0].at("token"), "actions:today");
  EXPECT_EQ(persp[3],
            (json::value{{"token", "persp:p9"}, {"label", "Errands"}, {"perspective", "p9"}}));
  EXPECT_EQ(groups[1].at("name"), "Screens");
  std::vector<std::string> tokens;
  for (const auto& item : groups[1].at("items").as_array())
    tokens.emplace_back(item.at("token").as_string());
  EXPECT_EQ(tokens, (std::vector<std::string>{"list:inbox", "list:calendar", "list:goals",
                                              "list:zov_blocks"}));
}

// The sidebar lists the screens in their own order, the actions screen as its perspectives, and
// leaves switched-off screens out; the palette keeps its groups.
TEST(PaletteCommands, TheSidebarFollowsTheScreenOrder) {
  // With people and wiki off, the sidebar keeps screens() order. Here blocks ("list:zov_blocks")
  // comes before goals, the reverse of the Screens group.
  WorkspaceNav nav = WorkspaceNav::defaults();
  nav.enabledScreens.erase("people");
  nav.enabledScreens.erase("wiki");
  nav.perspectives.push_back({"p9", "Errands"});
  json::value v = paletteCommands(nav);
  std::vector<std::string> tokens;
  for (const auto& item : v.at("sidebar").as_array()) tokens.emplace_back(item.at("token").as_string());
  EXPECT_EQ(tokens, (std::vector<std::string>{
                        "list:inbox", "actions:today", "actions:weekly", "actions", "persp:p9",
                        "list:calendar", "list:zov_blocks", "list:goals", "list:categories",
                        "list:experiments", "list:habits", "list:reviews", "logbook",
                        "list:countdowns"}));
  // Index 1 is the first perspective, filling the actions slot right after inbox; index 5 is the
  // first item after the four perspectives.
  EXPECT_EQ(v.at("sidebar").at(1),
            (json::value{{"token", "actions:today"}, {"label", "Today"}, {"perspective", "today"}}));
  EXPECT_EQ(v.at("sidebar").at(5),
            (json::value{{"token", "list:calendar"}, {"label", "Calendar"}, {"view", "calendar"}}));

  // Without the actions screen there are no perspectives to list.
  nav.enabledScreens.erase("actions");
  tokens.clear();
  const json::value without = paletteCommands(nav);
  for (const auto& item : without.at("sidebar").as_array()) {
    tokens.emplace_back(item.at("token").as_string());
  }
  // Index 1 is now calendar, because the actions slot contributes nothing.
  EXPECT_EQ(tokens.at(1), "list:calendar");
}

// Comparing the set size with the row count proves that no key repeats; each listed key must also
// be present.
TEST(ShortcutTable, NamesEveryGlobalShortcutOnce) {
  json::value table = shortcutTable();
  std::set<std::string> keys;
  for (const auto& row : table.as_array()) keys.insert(std::string(row.at("keys").as_string()));
  EXPECT_EQ(keys.size(), table.as_array().size());
  for (const char* k :
       {"$mod+k", "$mod+Space", "$mod+j", "$mod+\\", "$mod+z", "$mod+Shift+z", "$mod+1", "$mod+2"})
    EXPECT_TRUE(keys.contains(k)) << k;
  // Only the three event shortcuts work while typing.
  int whileTyping = 0;
  // as_bool adds true as 1, so the sum counts the rows that work while typing.
  for (const auto& row : table.as_array()) whileTyping += row.at("whileTyping").as_bool();
  EXPECT_EQ(whileTyping, 3);
}

// "wiki" is a screen, not a settings page. "feature-goals" shows the prefix stripped and the first
// letter capitalised.
TEST(SettingsPages, LabelTheDebugPageAsSyncDebug) {
  EXPECT_TRUE(isSettingsPage("feature-wiki"));
  EXPECT_FALSE(isSettingsPage("wiki"));
  EXPECT_EQ(settingsPageLabel("debug"), "Sync debug");
  EXPECT_EQ(settingsPageLabel("feature-goals"), "Goals");
}

}  // namespace
}  // namespace bw::shell
