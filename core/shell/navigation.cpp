/*
 * Holds the shell's fixed navigation tables as function-local statics built on first call:
 * screens, detail kinds, settings pages, screen tokens and shortcuts. Pure functions test
 * membership in these tables and map between tokens, views and perspectives. resolveToken turns a
 * sidebar or palette token into a NavTarget, and perspectiveToken goes back from a perspective key
 * to its token. resolveStartToken adds workspace checks from a WorkspaceNav and falls back to the
 * inbox. paletteCommands combines a WorkspaceNav with screenTokens() and screens() into palette
 * groups and a sidebar list, and shortcutTable serializes a static row table to JSON.
 */
#include "core/shell/navigation.h"

#include <algorithm>
#include <boost/json.hpp>
#include <map>

namespace bw::shell {

namespace json = boost::json;

namespace {

// Linear search over any list whose elements compare with string_view, such as the std::string
// vectors below, without building a std::string from the value.
template <class List>
bool contains(const List& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Returned by reference to a static built once. This order is the sidebar order that
// paletteCommands walks, and defaults() enables every entry.
const std::vector<std::string>& screens() {
  static const std::vector<std::string> kScreens = {
      "inbox",  "actions", "calendar", "blocks", "goals",      "categories", "experiments",
      "habits", "reviews", "logbook",  "people", "countdowns", "wiki"};
  return kScreens;
}

bool isScreen(std::string_view view) { return contains(screens(), view); }

// The std::less<> comparator is transparent, so find takes the string_view directly. Several kinds
// can share a screen: "review" and "review_entry" both give "reviews", and "zov_block" gives
// "blocks".
std::optional<std::string> screenForDetailKind(std::string_view kind) {
  static const std::map<std::string, std::string, std::less<>> kKinds = {
      {"category", "categories"},    {"goal", "goals"},   {"zov_block", "blocks"},
      {"experiment", "experiments"}, {"habit", "habits"}, {"review", "reviews"},
      {"review_entry", "reviews"}};
  auto it = kKinds.find(kind);
  if (it == kKinds.end()) return std::nullopt;
  return it->second;
}

// The "feature-" pages carry a feature name; settingsPageLabel strips that prefix when labelling
// them.
const std::vector<std::string>& settingsPages() {
  static const std::vector<std::string> kPages = {"account",
                                                  "general",
                                                  "features",
                                                  "notifications",
                                                  "privacy",
                                                  "devices",
                                                  "sync",
                                                  "morning",
                                                  "kanban",
                                                  "perspectives",
                                                  "tags",
                                                  "feature-categories",
                                                  "feature-goals",
                                                  "feature-projects",
                                                  "feature-actions",
                                                  "feature-habits",
                                                  "feature-reviews",
                                                  "feature-experiments",
                                                  "feature-logbook",
                                                  "feature-people",
                                                  "feature-countdowns",
                                                  "feature-scratchpad",
                                                  "feature-wiki",
                                                  "debug"};
  return kPages;
}

bool isSettingsPage(std::string_view page) { return contains(settingsPages(), page); }

// Any text gets this treatment, not only known pages. Example: "feature-goals" loses its
// 8-character prefix, leaving "goals", which becomes "Goals". "notifications" becomes
// "Notifications", and an empty page stays empty.
std::string settingsPageLabel(std::string_view page) {
  if (page == "debug") return "Sync debug";
  std::string_view rest = page;
  // 8 is the length of "feature-"; only a leading occurrence is removed.
  if (rest.starts_with("feature-")) rest.remove_prefix(8);
  if (rest == "projects") return "Projects";
  std::string label(rest);
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  if (!label.empty())
    label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
  return label;
}

// These are the same three keys that WorkspaceNav::defaults() installs.
bool isBuiltInPerspective(std::string_view key) {
  return key == "today" || key == "weekly" || key == "all_actions";
}

bool isAlwaysOnScreen(std::string_view view) {
  return view == "inbox" || view == "actions" || view == "calendar" || view == "blocks";
}

// Example: "habits" gives "feature_habits", with an underscore, unlike the settings page
// "feature-habits". Unknown views and the four always-on screens give an empty string.
std::string featureFlagFor(std::string_view view) {
  if (!isScreen(view) || isAlwaysOnScreen(view)) return {};
  return "feature_" + std::string(view);
}

// No token here leads to the "actions" screen; it is reached only through the perspective tokens
// of resolveToken. This order differs from screens() (logbook comes third) and sets the order of
// the palette's Screens group. The "blocks" screen uses token "list:zov_blocks" and label
// "Projects".
const std::vector<ScreenToken>& screenTokens() {
  static const std::vector<ScreenToken> kTokens = {
      {"list:inbox", "Inbox", "inbox"},
      {"list:calendar", "Calendar", "calendar"},
      {"logbook", "Logbook", "logbook"},
      {"list:goals", "Goals", "goals"},
      {"list:categories", "Categories", "categories"},
      {"list:zov_blocks", "Projects", "blocks"},
      {"list:experiments", "Experiments", "experiments"},
      {"list:people", "People", "people"},
      {"list:habits", "Habits", "habits"},
      {"list:reviews", "Reviews", "reviews"},
      {"list:countdowns", "Countdowns", "countdowns"},
      {"wiki", "Wiki", "wiki"},
  };
  return kTokens;
}

// Screen tokens are tried first, then the fixed actions tokens, then the "persp:" prefix. Every
// "actions" target gets a perspective. Nothing here checks enabled screens or whether a
// perspective exists.
std::optional<NavTarget> resolveToken(std::string_view token) {
  for (const auto& t : screenTokens())
    if (t.token == token) return NavTarget{t.view, std::nullopt, false};
  // The board keeps the default perspective; board=true is its only difference from the plain
  // "actions" token.
  if (token == "list:kanban") return NavTarget{"actions", std::string(kDefaultPerspective), true};
  if (token == "actions:today") return NavTarget{"actions", std::string("today"), false};
  if (token == "actions:weekly") return NavTarget{"actions", std::string("weekly"), false};
  if (token == "actions") return NavTarget{"actions", std::string(kDefaultPerspective), false};
  // The size check rejects a bare "persp:" (6 characters), while "persp:p-17" yields key "p-17".
  // "persp:today" also resolves, to the same target as "actions:today".
  if (token.starts_with("persp:") && token.size() > 6)
    return NavTarget{"actions", std::string(token.substr(6)), false};
  return std::nullopt;
}

// Round trip with resolveToken: "today" gives "actions:today", which resolves back to "today", and
// "all_actions" gives "actions". An empty key yields "persp:", which resolveToken rejects.
std::string perspectiveToken(std::string_view key) {
  if (key == "today") return "actions:today";
  if (key == "weekly") return "actions:weekly";
  if (key == kDefaultPerspective) return "actions";
  return "persp:" + std::string(key);
}

// Screens are copied from screens(), so the defaults stay in step with that list.
WorkspaceNav WorkspaceNav::defaults() {
  WorkspaceNav nav;
  for (const auto& s : screens()) nav.enabledScreens.insert(s);
  nav.perspectives = {{"today", "Today"}, {"weekly", "This week"}, {"all_actions", "All actions"}};
  return nav;
}

bool WorkspaceNav::perspectiveExists(std::string_view key) const {
  return std::any_of(perspectives.begin(), perspectives.end(),
                     [&](const Perspective& p) { return p.key == key; });
}

// Order matters: the perspective branch returns before the enabled-screens check, so a perspective
// token is judged only by whether its perspective exists. The board token has board=true, so it
// skips the perspective test and is judged by whether "actions" is enabled.
NavTarget resolveStartToken(const std::optional<std::string>& token, const WorkspaceNav& nav) {
  NavTarget inbox{"inbox", std::nullopt, false};
  if (!token) return inbox;
  std::optional<NavTarget> target = resolveToken(*token);
  if (!target) return inbox;
  if (target->view == "actions" && !target->board) {
    // resolveToken gives every actions target a perspective, so the optional always holds one
    // here.
    return nav.perspectiveExists(*target->perspective) ? *target : inbox;
  }
  if (!nav.enabledScreens.contains(target->view)) return inbox;
  return *target;
}

// Three arrays are built: perspectives in nav.perspectives order, enabled screen tokens in
// screenTokens() order, and the sidebar from both. The sidebar copies items out of the first two,
// so it must be built before they are moved into groups. The Perspectives group lists every saved
// perspective even when the actions screen is off; only the sidebar drops them then.
json::value paletteCommands(const WorkspaceNav& nav) {
  json::array perspectives;
  for (const auto& p : nav.perspectives) {
    json::object item;
    item["token"] = perspectiveToken(p.key);
    item["label"] = p.label;
    item["perspective"] = p.key;
    perspectives.push_back(std::move(item));
  }
  json::array screensGroup;
  for (const auto& t : screenTokens()) {
    // Screens missing from enabledScreens are left out here, and so also out of the sidebar, which
    // draws on this array.
    if (!nav.enabledScreens.contains(t.view)) continue;
    json::object item;
    item["token"] = t.token;
    item["label"] = t.label;
    item["view"] = t.view;
    screensGroup.push_back(std::move(item));
  }
  // The sidebar walks the screens in their own order; the actions screen is its perspectives.
  json::array sidebar;
  for (const std::string& view : screens()) {
    if (!nav.enabledScreens.contains(view)) continue;
    if (view == "actions") {
      for (const auto& item : perspectives) sidebar.push_back(item);
      continue;
    }
    // Each view has at most one screen token, so this adds at most one item. "actions" has none,
    // which is why it is handled above.
    for (const auto& item : screensGroup) {
      if (item.at("view").as_string() == view) sidebar.push_back(item);
    }
  }
  json::array groups;
  // The moves empty perspectives and screensGroup, which is fine because the sidebar already holds
  // its own copies.
  groups.push_back(json::object{{"name", "Perspectives"}, {"items", std::move(perspectives)}});
  groups.push_back(json::object{{"name", "Screens"}, {"items", std::move(screensGroup)}});
  return json::object{{"groups", std::move(groups)}, {"sidebar", std::move(sidebar)}};
}

// Rows are emitted in table order and include label, as well as the fields the header names. A
// nullptr event or feature leaves that key out of the object rather than writing null.
json::value shortcutTable() {
  struct Row {
    const char* keys;
    const char* command;
    const char* label;
    bool whileTyping;
    const char* event;
    const char* feature;
  };
  static const Row kRows[] = {
      {"$mod+k", "palette", "Command palette", true, "zov:command-palette", nullptr},
      {"$mod+Space", "capture", "Quick capture", true, "zov:capture", nullptr},
      {"$mod+j", "scratchpad", "Scratchpad", true, "zov:scratchpad", "scratchpad"},
      {"$mod+\\", "split", "Split or close the second pane", false, nullptr, nullptr},
      {"$mod+z", "undo", "Undo", false, nullptr, nullptr},
      {"$mod+Shift+z", "redo", "Redo", false, nullptr, nullptr},
      {"$mod+1", "focusPane1", "Focus the first pane", false, nullptr, nullptr},
      {"$mod+2", "focusPane2", "Focus the second pane", false, nullptr, nullptr},
  };
  json::array table;
  for (const Row& r : kRows) {
    json::object o;
    o["keys"] = r.keys;
    o["command"] = r.command;
    o["label"] = r.label;
    o["whileTyping"] = r.whileTyping;
    if (r.event) o["event"] = r.event;
    if (r.feature) o["feature"] = r.feature;
    table.push_back(std::move(o));
  }
  return table;
}

}  // namespace bw::shell
