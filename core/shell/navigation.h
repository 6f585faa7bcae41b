// The application shell's vocabulary: screens, detail kinds, settings pages, the navigation
// tokens of the sidebar and command palette, the palette's command list and the global shortcut
// table. The pages draw these lists as they are served; every rule about them lives here.
//
// All functions are pure and thread-safe.
#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bw::shell {

// Screens in sidebar order.
const std::vector<std::string>& screens();
bool isScreen(std::string_view view);
// The screen a detail kind belongs to, or nothing for an unknown kind.
std::optional<std::string> screenForDetailKind(std::string_view kind);
const std::vector<std::string>& settingsPages();
bool isSettingsPage(std::string_view page);
std::string settingsPageLabel(std::string_view page);

// Built-in action perspectives; `all_actions` is the default of the actions screen.
inline constexpr std::string_view kDefaultPerspective = "all_actions";
bool isBuiltInPerspective(std::string_view key);

// Screens that are always on; the others follow the workspace's feature switches.
bool isAlwaysOnScreen(std::string_view view);
// The feature flag of `user_settings` that switches a screen, or empty for always-on screens.
std::string featureFlagFor(std::string_view view);

// Where a navigation token leads.
struct NavTarget {
  std::string view;
  std::optional<std::string> perspective;  // only for `actions`
  bool board = false;                      // `list:kanban`: all actions shown as a board
};

// The screen tokens of the sidebar and palette, in sidebar order, with their labels.
struct ScreenToken {
  std::string token;
  std::string label;
  std::string view;
};
const std::vector<ScreenToken>& screenTokens();

// Resolves a sidebar/palette token: screen tokens, `list:kanban`, `actions:today`,
// `actions:weekly`, `actions`, and "persp:KEY". Unknown tokens resolve to nothing.
std::optional<NavTarget> resolveToken(std::string_view token);
// The token of a perspective key (inverse of the perspective part of resolveToken).
std::string perspectiveToken(std::string_view key);

// Which screens are on and which perspectives exist in the open workspace.
struct WorkspaceNav {
  std::set<std::string> enabledScreens;
  struct Perspective {
    std::string key;
    std::string label;
  };
  std::vector<Perspective> perspectives;  // saved perspectives, built-in ones included

  // Every screen on and the three built-in perspectives: the state before a workspace opens.
  static WorkspaceNav defaults();
  bool perspectiveExists(std::string_view key) const;
};

// The start screen of a workspace from its saved start token: a screen token gives its screen
// (when enabled), a perspective token its perspective (when it exists), `list:kanban` the board;
// anything else, a missing token included, gives the inbox.
NavTarget resolveStartToken(const std::optional<std::string>& token, const WorkspaceNav& nav);

// The command palette's list: {groups: [{name: "Perspectives", items: [{token, label,
// perspective}]}, {name: "Screens", items: [{token, label, view}]}]} with every saved perspective
// and every enabled screen token; and, for the sidebar, `sidebar`: the same items in the order of
// screens(), the actions screen standing as its perspectives, switched-off screens left out.
boost::json::value paletteCommands(const WorkspaceNav& nav);

// The global shortcut table: [{keys, command, whileTyping, event?, feature?}]. `keys` uses
// "$mod" for Control (Meta on macOS keyboards), in the key syntax the pages' binder reads.
boost::json::value shortcutTable();

}  // namespace bw::shell
