// LayoutStore: where the user is. Which screen or record each of at most two panes shows, the
// split between them, per-pane back history, the sidebar, the settings drawer, list settings and
// the other remembered view preferences.
//
// Contract:
// - Created once per page load; restored from LocalStorage key `zov.ui.layout.v1`, read
//   leniently: a value that does not parse, or a field of the wrong type, falls back to that
//   field's default; nothing is reported. Pane ids are "pane-N", N counting from 1 per store.
// - Every change that alters the persisted fields writes them as one JSON object under the same
//   key; a failed write is ignored (the state in memory stays authoritative).
// - `revision()` grows by one on every call that changes what snapshot() answers, and only then:
//   the API layer uses it as the version of its "shell.layout" table.
// - Intents that name something unknown (a screen that does not exist or is switched off, an
//   unknown detail kind or settings page, a pane that is not there) throw bw::Error with reason
//   "bad_args" and change nothing. Intents that simply do not apply (closing the only pane,
//   splitting two panes, going back with no history) change nothing and do not throw.
// - The page address is the query of addressQuery(); applyAddress() reads one back (page load,
//   back and forward). An address naming another workspace posts `zov:vault-link` instead.
//
// Thread rules: one thread (the core loop). The storage must outlive the store.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/storage.h"
#include "core/shell/navigation.h"

namespace bw::shell {

inline constexpr std::string_view kLayoutKey = "zov.ui.layout.v1";
inline constexpr std::string_view kViewStatePrefix = "zov:vault:view:";
inline constexpr std::size_t kPaneHistoryLimit = 50;
inline constexpr int kConfigRev = 1;

struct Detail {
  std::string kind;
  std::string id;
  bool operator==(const Detail&) const = default;
};

// What one pane shows.
struct Location {
  std::string view;
  std::optional<Detail> detail;
  std::optional<std::string> perspective;  // only with view `actions`
  bool operator==(const Location&) const = default;
};

struct Pane {
  std::string id;
  Location at;
};

class LayoutStore {
 public:
  // Usage events (`screen_viewed`, `perspective_opened`) and window events (`zov:vault-link`).
  using UsageSink = std::function<void(std::string_view name, const boost::json::object& props)>;
  using EventSink = std::function<void(const std::string& name, const boost::json::value& detail)>;

  explicit LayoutStore(platform::Storage& storage);

  void setUsageSink(UsageSink sink) { usage_ = std::move(sink); }
  void setEventSink(EventSink sink) { events_ = std::move(sink); }
  // Which screens are on and which perspectives exist; defaults to WorkspaceNav::defaults().
  void setNav(WorkspaceNav nav) { nav_ = std::move(nav); }
  const WorkspaceNav& nav() const { return nav_; }

  // --- Navigation
  void openView(std::string_view view);
  void openPerspective(std::string_view key);
  // A sidebar/palette token (navigation.h); `list:kanban` shows all actions as a board.
  void navigate(std::string_view token);
  void openDetail(const Detail& detail, std::string_view token);
  void openDetailBeside(const Detail& detail, std::string_view token, std::string_view view,
                        bool keepFocus);
  void openPeek(const Detail& detail, std::string_view token);
  void closePeek();
  void promotePeek(bool beside);
  void splitPane();
  void closePane(std::string_view paneId);
  void paneGoBack(std::string_view paneId);
  void focusPane(std::size_t index);
  // The split shortcut: split one pane, or close the second; nothing in compact layout.
  void toggleSplit();
  // Panes showing the calendar without a detail go back (or to `target`, default all actions).
  void leaveCalendar(std::optional<Location> target = std::nullopt);

  // --- Frame
  void openSettings(std::optional<std::string_view> page = std::nullopt);
  void closeSettings();
  void setSettingsPage(std::string_view page);
  void setDrawerOpen(bool open);
  void setHelpOpen(bool open);
  void setCompactLayout(bool compact);
  void setPaneSplit(double split);
  void setSidebarWidth(double width);
  // Sets one persisted preference (sidebarCollapsed, listConfigs, kanbanView, ...) after the
  // same checks a stored value gets; throws bad_args when the value would be dropped.
  void setField(std::string_view name, const boost::json::value& value);
  // Every field back to its default.
  void reset();

  // --- Address
  std::string addressQuery() const;
  // Reads a page address query (with or without the leading "?"). Answers whether it restored
  // anything (an address without `panes` and `settings` restores nothing).
  bool applyAddress(std::string_view query);

  // --- Workspaces
  // Stores the active workspace's view state under kViewStatePrefix + its URL-encoded id.
  void leaveWorkspace();
  // Resets (keeping the sidebar's width and collapse), makes `workspaceId` active and restores
  // its view state: from `address` when it names this workspace, else from the stored record,
  // else the start screen of `startToken`. A workspace with a start token opens on it: the
  // stored record then gives its list settings and remembered flags, not its panes; only an
  // address naming the workspace shows something else.
  void enterWorkspace(std::string_view workspaceId, std::optional<std::string_view> address,
                      const std::optional<std::string>& startToken);
  // The open workspace opens again (a program start over the layout it left): with a start token
  // one pane shows its start screen, without one the layout stays as it is.
  void openStartScreen(const std::optional<std::string>& startToken);
  // Makes `workspaceId` active without resetting or restoring anything: a page that loads while
  // the workspace is open keeps the layout just read from storage (that workspace's), and the
  // workspace's view state is stored when it is left.
  void adoptWorkspace(std::string_view workspaceId);
  const std::string& activeWorkspaceId() const { return activeWorkspaceId_; }

  // --- Reading
  const std::vector<Pane>& panes() const { return panes_; }
  const std::string& focusedPaneId() const { return focused_; }
  double paneSplit() const;
  int sidebarWidth() const;
  std::size_t historySize(std::string_view paneId) const;
  bool settingsOpen() const { return settingsOpen_; }
  const std::string& settingsPage() const { return settingsPage_; }
  bool drawerOpen() const { return drawerOpen_; }
  bool compactLayout() const { return compact_; }
  const boost::json::object& prefs() const { return prefs_; }
  // The whole state the pages draw, the address query included.
  boost::json::value snapshot() const;
  std::uint64_t revision() const { return revision_; }
  // The persisted object as written to storage.
  boost::json::object persisted() const;

 private:
  void load();
  void setDefaults(bool keepSidebar);
  Pane* findPane(std::string_view id);
  Pane& focusedPane();
  std::string newPaneId();
  void show(Pane& pane, Location at, bool record);
  void requireEnabled(std::string_view view) const;
  void setBoard(const std::string& perspective);
  // One pane, focused, without history, showing the start screen of `startToken`.
  void showStart(const std::optional<std::string>& startToken);
  void commit();

  platform::Storage& storage_;
  UsageSink usage_;
  EventSink events_;
  WorkspaceNav nav_ = WorkspaceNav::defaults();

  boost::json::object prefs_;  // persisted fields other than panes and focusedPaneId
  std::vector<Pane> panes_;
  std::string focused_;
  std::map<std::string, std::deque<Location>, std::less<>> history_;
  int nextPane_ = 1;

  bool settingsOpen_ = false;
  std::string settingsPage_ = "general";
  bool drawerOpen_ = false;
  bool helpOpen_ = false;
  bool compact_ = false;
  std::string selectedNavToken_;
  std::optional<std::pair<Detail, std::string>> peek_;
  boost::json::object sessionEdits_;
  std::string activeWorkspaceId_;

  std::uint64_t revision_ = 0;
  std::string lastSnapshot_;
  std::string lastPersisted_;
};

// The lenient reader of one persisted field: the normalised value (clamped, filtered, merged
// over defaults), or nothing when the value has the wrong type. Exposed for tests.
std::optional<boost::json::value> normalizeLayoutField(std::string_view name,
                                                       const boost::json::value& value);
// The default list configuration of a list key.
boost::json::object defaultListConfig(std::string_view key);

// Query strings as the pages' URLSearchParams write and read them.
std::string formEncode(std::string_view text);
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);

}  // namespace bw::shell
