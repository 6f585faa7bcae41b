/*
 * Tests LayoutStore through its public intents over an in-memory SessionStorage: each test builds
 * a fresh store, drives it with intents and reads back panes, prefs, snapshot, revision or the
 * address query. Table-driven tests (stored values, transition steps, addresses) run one case per
 * entry and label each case, so a failing assertion names the case that broke. Persistence is
 * checked by building a second store over the same storage. Workspace switching is checked by
 * entering and leaving workspaces on one store and inspecting the per-workspace records it writes.
 */
#include "core/shell/layout_store.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>

#include "core/platform/error.h"

namespace bw::shell {
namespace {

namespace json = boost::json;
using platform::SessionStorage;

// The panes as "view", "view/perspective" or "kind:id", focused one marked with "*".
std::string describe(const LayoutStore& l) {
  // Builds the text pane by pane, so its order matches panes(). A detail wins over the view, so a
  // detail pane never shows its view name.
  std::string out;
  for (const auto& p : l.panes()) {
    if (!out.empty()) out += " | ";
    if (p.id == l.focusedPaneId()) out += "*";
    if (p.at.detail)
      out += p.at.detail->kind + ":" + p.at.detail->id;
    else
      out += p.at.view + (p.at.perspective ? "/" + *p.at.perspective : "");
  }
  return out;
}

// One stored string for kLayoutKey, with a label for SCOPED_TRACE and a check run on a store
// freshly loaded from that string.
struct StoredCase {
  const char* label;
  const char* stored;
  std::function<void(const LayoutStore&)> check;
};

TEST(LayoutStoreLoad, ReadsStoredLayoutLeniently) {
  // Each case stores one raw value and checks that the constructor's lenient read kept, clamped,
  // mapped or dropped each field as stated.
  const StoredCase cases[] = {
      {"not JSON", "{oops",
       [](const LayoutStore& l) {
         // Unparseable storage gives every default: width 256 and one focused pane on
         // actions/today.
         EXPECT_EQ(l.sidebarWidth(), 256);
         EXPECT_EQ(describe(l), "*actions/today");
       }},
      {"an array", "[1,2]", [](const LayoutStore& l) { EXPECT_EQ(l.paneSplit(), 0.5); }},
      {"width too large", R"({"sidebarWidth":1000})",
       [](const LayoutStore& l) { EXPECT_EQ(l.sidebarWidth(), 480); }},
      {"width rounded", R"({"sidebarWidth":300.6})",
       [](const LayoutStore& l) { EXPECT_EQ(l.sidebarWidth(), 301); }},
      {"width of the wrong type", R"({"sidebarWidth":"wide","sidebarCollapsed":true})",
       [](const LayoutStore& l) {
         // Only the wrong-typed width falls back to 256; the valid sidebarCollapsed in the same
         // object is still read.
         EXPECT_EQ(l.sidebarWidth(), 256);
         EXPECT_EQ(l.prefs().at("sidebarCollapsed"), true);
       }},
      {"split clamped", R"({"paneSplit":0.95})",
       [](const LayoutStore& l) { EXPECT_DOUBLE_EQ(l.paneSplit(), 0.8); }},
      {"old kanban and today views",
       R"({"panes":[{"id":"a","view":"kanban"},{"id":"b","view":"today"}],"focusedPaneId":"b"})",
       [](const LayoutStore& l) {
         // kanban becomes all_actions and today becomes actions/today; focusedPaneId "b" still
         // lands on the second pane, although the ids are renumbered.
         EXPECT_EQ(describe(l), "actions/all_actions | *actions/today");
         // Stored ids are not kept: panes are renumbered pane-1, pane-2 from this store's counter.
         EXPECT_EQ(l.panes()[0].id, "pane-1");
         // The kanban origin survives as the board flag in the snapshot.
         EXPECT_EQ(l.snapshot().at("panes").at(0).at("board"), true);
       }},
      {"at most two panes, unknown views dropped",
       R"({"panes":[{"view":"nowhere"},{"view":"goals"},{"view":"actions"},{"view":"inbox"}]})",
       [](const LayoutStore& l) { EXPECT_EQ(describe(l), "*goals | actions/all_actions"); }},
      {"a detail pane", R"({"panes":[{"view":"goals","detail":{"kind":"goal","id":"g1"}}]})",
       [](const LayoutStore& l) { EXPECT_EQ(describe(l), "*goal:g1"); }},
      {"no usable pane keeps the default", R"({"panes":[{"view":7}]})",
       [](const LayoutStore& l) { EXPECT_EQ(describe(l), "*actions/today"); }},
      {"bad action sorts and brushes dropped",
       R"({"detailActionSorts":{"p1":{"sort":"deadline","direction":"desc"},"p2":{"sort":"x","direction":"asc"},"p3":{"sort":"manual","direction":"up"}},
           "calendarBrushes":{"w1":{"kind":"plain"},"w2":{"kind":"goal","id":"g"},"w3":{"kind":"goal"},"w4":{"kind":"paint"}}})",
       [](const LayoutStore& l) {
         // p2 has an unknown sort and p3 an unknown direction, so only p1 stays.
         EXPECT_EQ(json::serialize(l.prefs().at("detailActionSorts")),
                   R"({"p1":{"sort":"deadline","direction":"desc"}})");
         // w3 is a goal brush without an id and w4 has an unknown kind; both are dropped.
         EXPECT_EQ(json::serialize(l.prefs().at("calendarBrushes")),
                   R"({"w1":{"kind":"plain"},"w2":{"kind":"goal","id":"g"}})");
       }},
      {"list configs merged over defaults, filters key by key",
       R"({"configRev":1,"listConfigs":{"inbox":{"filters":{"tag":"x"},"density":"huge","search":"milk"}}})",
       [](const LayoutStore& l) {
         const json::value& inbox = l.prefs().at("listConfigs").at("inbox");
         // Filters merge key by key: the default status open stays beside the stored tag.
         EXPECT_EQ(json::serialize(inbox.at("filters")), R"({"status":"open","tag":"x"})");
         // An unknown density falls back to rows, while the valid search in the same config
         // survives.
         EXPECT_EQ(inbox.at("density"), "rows");
         EXPECT_EQ(inbox.at("search"), "milk");
         // Lists absent from storage still get their default config.
         EXPECT_EQ(l.prefs().at("listConfigs").at("goal").at("sort"), "importance");
       }},
      {"old configuration revision migrated",
       R"({"listConfigs":{"goal":{"sort":"importance","sortDir":"desc"},"zov_block":{"groupBy":""},"category":{"sort":"title","sortDir":"desc"}}})",
       [](const LayoutStore& l) {
         // No configRev marks an older revision. The migration turns goal's sortDir desc into asc
         // and an empty zov_block groupBy into type, but leaves category's desc alone.
         const json::value& lists = l.prefs().at("listConfigs");
         EXPECT_EQ(lists.at("goal").at("sortDir"), "asc");
         EXPECT_EQ(lists.at("zov_block").at("groupBy"), "type");
         EXPECT_EQ(lists.at("category").at("sortDir"), "desc");
       }},
      {"current configuration revision kept",
       R"({"configRev":1,"listConfigs":{"goal":{"sortDir":"desc"},"zov_block":{"groupBy":""}}})",
       [](const LayoutStore& l) {
         // With configRev 1 the same values are taken as chosen and not migrated.
         EXPECT_EQ(l.prefs().at("listConfigs").at("goal").at("sortDir"), "desc");
         EXPECT_EQ(l.prefs().at("listConfigs").at("zov_block").at("groupBy"), "");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh storage per case, so no case reads another case's write.
    SessionStorage storage;
    storage.setItem(kLayoutKey, c.stored);
    LayoutStore layout(storage);
    c.check(layout);
  }
}

TEST(LayoutStorePersistence, EveryChangeSurvivesARestart) {
  SessionStorage storage;
  {
    // The inner scope destroys the first store before the second is built, so the restart sees
    // only what was written to storage.
    LayoutStore layout(storage);
    layout.openView("goals");
    layout.splitPane();
    layout.openDetail({"goal", "g1"}, "list:goals");
    layout.setPaneSplit(0.3);
    layout.setSidebarWidth(333.4);
  }
  LayoutStore again(storage);
  // Focus is persisted: the second pane, which took the detail after the split, stays focused.
  EXPECT_EQ(describe(again), "goals | *goal:g1");
  EXPECT_DOUBLE_EQ(again.paneSplit(), 0.3);
  // 333.4 was rounded to 333.
  EXPECT_EQ(again.sidebarWidth(), 333);
  EXPECT_EQ(again.historySize(again.panes()[1].id), 0u);  // history is not persisted
}

// Reads nothing, so the store starts from defaults. Every write throws an Error with reason
// storage_full after counting the attempt.
class FailingStorage final : public platform::Storage {
 public:
  std::optional<std::string> getItem(std::string_view) const override { return std::nullopt; }
  void setItem(std::string_view, std::string_view) override {
    ++writes;
    throw Error("database or disk is full", "storage_full");
  }
  void removeItem(std::string_view) override {}
  void clear() override {}
  std::vector<std::string> keys(std::string_view) const override { return {}; }
  std::size_t size() const override { return 0; }
  int writes = 0;
};

TEST(LayoutStorePersistence, WriteFailuresAreIgnored) {
  FailingStorage storage;
  LayoutStore layout(storage);
  EXPECT_NO_THROW(layout.openView("inbox"));
  // One intent gives exactly one write attempt; the throw does not escape, and the pane in memory
  // still changed.
  EXPECT_EQ(storage.writes, 1);
  EXPECT_EQ(describe(layout), "*inbox");
}

TEST(LayoutStoreHistory, KeepsTheLastFiftyLocationsPerPane) {
  SessionStorage storage;
  LayoutStore layout(storage);
  const std::string pane = layout.panes()[0].id;
  // 51 moves: the start (actions/today) and then goals, inbox, goals, ... are recorded.
  for (int i = 0; i < 51; ++i) layout.openView(i % 2 == 0 ? "goals" : "inbox");
  // 51 recorded entries exceed the limit of 50, so the oldest is dropped.
  EXPECT_EQ(layout.historySize(pane), kPaneHistoryLimit);
  // Each back step pops one entry, so 50 steps empty the history.
  for (int i = 0; i < 50; ++i) layout.paneGoBack(pane);
  EXPECT_EQ(layout.historySize(pane), 0u);
  // The oldest entry (actions/today) was dropped: the first kept one is the first goals.
  EXPECT_EQ(describe(layout), "*goals");
  std::uint64_t before = layout.revision();
  layout.paneGoBack(pane);
  EXPECT_EQ(layout.revision(), before);  // nothing left: no change
}

TEST(LayoutStoreHistory, ReopeningTheSameViewRecordsNothing) {
  SessionStorage storage;
  LayoutStore layout(storage);
  layout.openView("inbox");
  layout.openView("inbox");
  // The second openView finds the pane already at inbox, so only the first move (away from
  // actions/today) is recorded.
  EXPECT_EQ(layout.historySize(layout.focusedPaneId()), 1u);
}

// One step of a transition table: an intent and the panes after it.
struct Step {
  std::function<void(LayoutStore&)> intent;
  const char* panes;
};

// Runs the intents in order on one store and checks the panes after each one. The step index in
// the message tells which transition failed, since later steps build on earlier ones.
void runSteps(LayoutStore& layout, std::initializer_list<Step> steps) {
  int n = 0;
  for (const auto& s : steps) {
    s.intent(layout);
    EXPECT_EQ(describe(layout), s.panes) << "after step " << n;
    ++n;
  }
}

TEST(LayoutStoreTransitions, SplitCloseBackAndBeside) {
  SessionStorage storage;
  LayoutStore layout(storage);
  runSteps(
      layout,
      {
          {[](LayoutStore& l) { l.closePane(l.focusedPaneId()); }, "*actions/today"},
          {[](LayoutStore& l) { l.openView("goals"); }, "*goals"},
          {[](LayoutStore& l) { l.splitPane(); }, "goals | *goals"},
          {[](LayoutStore& l) { l.splitPane(); }, "goals | *goals"},
          {[](LayoutStore& l) {
             // An empty token is accepted; the detail replaces goals in the focused second pane
             // and records goals in that pane's history.
             l.openDetail({"goal", "g1"}, "");
           },
           "goals | *goal:g1"},
          {[](LayoutStore& l) { l.paneGoBack(l.focusedPaneId()); }, "goals | *goals"},
          {[](LayoutStore& l) { l.focusPane(0); }, "*goals | goals"},
          // The other pane shows `goals` without a detail: the detail opens in this pane.
          {[](LayoutStore& l) {
             l.openDetailBeside({"goal", "g2"}, "", "goals", false);
           },
           "*goal:g2 | goals"},
          {[](LayoutStore& l) {
             // With keepFocus true the habit opens in the other pane, and focus stays on the
             // first.
             l.openDetailBeside({"habit", "h1"}, "", "habits", true);
           },
           "*goal:g2 | habit:h1"},
          {[](LayoutStore& l) { l.closePane("pane-1"); }, "*habit:h1"},
          {[](LayoutStore& l) {
             // With one pane left, opening beside splits, and keepFocus false moves focus to the
             // new pane.
             l.openDetailBeside({"zov_block", "b1"}, "", "blocks", false);
           },
           "habit:h1 | *zov_block:b1"},
          {[](LayoutStore& l) { l.toggleSplit(); }, "*habit:h1"},
          {[](LayoutStore& l) { l.toggleSplit(); }, "habit:h1 | *habits"},
          {[](LayoutStore& l) {
             // In compact layout toggleSplit does nothing, so the two panes stay.
             l.setCompactLayout(true);
             l.toggleSplit();
           },
           "habit:h1 | *habits"},
          {[](LayoutStore& l) { l.navigate("list:kanban"); }, "habit:h1 | *actions/all_actions"},
          {[](LayoutStore& l) { l.paneGoBack(l.focusedPaneId()); }, "habit:h1 | *habits"},
      });
  // The second pane came from toggleSplit with no history, and its one recorded step (habits) was
  // just popped.
  EXPECT_EQ(layout.snapshot().at("panes").at(1).at("canGoBack"), false);
  // The habit pane still holds the goals location it showed before the habit opened beside it.
  EXPECT_EQ(layout.snapshot().at("panes").at(0).at("canGoBack"), true);
}

TEST(LayoutStoreTransitions, LeavingTheCalendarGoesBackOrToAllActions) {
  SessionStorage storage;
  LayoutStore layout(storage);
  layout.openView("goals");
  layout.openView("calendar");
  layout.splitPane();  // the new pane shows the calendar and has no history
  // The first pane goes back from the calendar to goals. The second has no history, so it goes to
  // all actions, and focus stays on it.
  layout.leaveCalendar();
  EXPECT_EQ(describe(layout), "goals | *actions/all_actions");
}

TEST(LayoutStoreTransitions, RefusesUnknownOrSwitchedOffScreensWithoutChange) {
  SessionStorage storage;
  LayoutStore layout(storage);
  WorkspaceNav nav = WorkspaceNav::defaults();
  // habits is switched off, so both openView and navigate to it must be refused.
  nav.enabledScreens.erase("habits");
  layout.setNav(nav);
  // Every intent below must throw bad_args and leave the revision and the panes untouched.
  std::uint64_t before = layout.revision();
  for (auto intent : std::vector<std::function<void()>>{
           [&] { layout.openView("habits"); }, [&] { layout.openView("today"); },
           [&] { layout.navigate("list:habits"); },
           [&] {
             // The detail kind task is refused like the unknown screens.
             layout.openDetail({"task", "t"}, "");
           },
           [&] { layout.setSettingsPage("nowhere"); },
           [&] { layout.setField("sidebarWidth", "wide"); },
           [&] { layout.setField("panes", json::array()); }}) {
    try {
      intent();
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.reason(), "bad_args") << e.what();
    }
  }
  EXPECT_EQ(layout.revision(), before);
  EXPECT_EQ(describe(layout), "*actions/today");
}

TEST(LayoutStoreTransitions, OpeningAViewClosesDrawerAndSettingsAndRecordsUsage) {
  SessionStorage storage;
  LayoutStore layout(storage);
  std::vector<std::string> usage;
  layout.setUsageSink([&](std::string_view name, const json::object& props) {
    usage.push_back(std::string(name) + json::serialize(props));
  });
  layout.openSettings("tags");
  layout.setDrawerOpen(true);
  layout.openView("inbox");
  // The usage props for p7 hold only built_in false, not the key itself.
  layout.openPerspective("p7");
  // Opening a view closed both the settings opened two intents earlier and the drawer.
  EXPECT_FALSE(layout.settingsOpen());
  EXPECT_FALSE(layout.drawerOpen());
  EXPECT_EQ(usage, (std::vector<std::string>{R"(screen_viewed{"screen":"inbox","built_in":true})",
                                             R"(perspective_opened{"built_in":false})"}));
}

TEST(LayoutStoreFields, ProjectsExpandedClearsRelationExpanded) {
  SessionStorage storage;
  LayoutStore layout(storage);
  // Only boolean values are kept: row-2, whose value is a string, is dropped.
  layout.setField("relationExpanded", json::value{{"row-1", true}, {"row-2", "yes"}});
  EXPECT_EQ(json::serialize(layout.prefs().at("relationExpanded")), R"({"row-1":true})");
  // A detailView with projectsExpanded true empties relationExpanded.
  layout.setField("detailView", json::value{{"spacing", "roomy"}, {"projectsExpanded", true}});
  EXPECT_TRUE(layout.prefs().at("relationExpanded").as_object().empty());
}

TEST(LayoutStoreAddress, WritesPanesSizesFocusAndSettings) {
  SessionStorage storage;
  LayoutStore layout(storage);
  // The default actions/today pane is written as persp:today, with one size of 1 and no pane or
  // settings keys.
  EXPECT_EQ(layout.addressQuery(), "panes=persp%3Atoday&sizes=1");
  // The space in the id is form-encoded as + and the colon as %3A.
  layout.openDetail({"goal", "g 1"}, "");
  // The new pane shows goals, the view of the detail pane, not the detail itself.
  layout.splitPane();
  layout.setPaneSplit(0.6666);
  layout.openSettings("debug");
  // Sizes are written to three decimals: 0.6666 becomes 0.667 and 0.333. pane=1 names the focused
  // second pane by index.
  EXPECT_EQ(layout.addressQuery(),
            "panes=goal%3Ag+1%7Cgoals&sizes=0.667%2C0.333&pane=1&settings=debug");
}

// One query; the panes expected after applyAddress (empty when nothing should be restored); the
// split; and whether settings end up open, and on which page.
struct AddressCase {
  const char* query;
  const char* panes;  // "" = nothing restored
  double split;
  bool settings;
  const char* page;
};

class LayoutStoreReadAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(LayoutStoreReadAddress, RestoresWhatTheAddressNames) {
  const AddressCase& c = GetParam();
  SessionStorage storage;
  LayoutStore layout(storage);
  // Two panes with focus on the first make an untouched layout easy to tell apart from a default
  // one.
  layout.splitPane();
  layout.focusPane(0);
  bool restored = layout.applyAddress(c.query);
  EXPECT_EQ(restored, std::string(c.panes) != "");
  if (!restored) {
    EXPECT_EQ(describe(layout), "*actions/today | actions/today");
    return;
  }
  EXPECT_EQ(describe(layout), c.panes);
  EXPECT_DOUBLE_EQ(layout.paneSplit(), c.split);
  EXPECT_EQ(layout.settingsOpen(), c.settings);
  if (c.settings) EXPECT_EQ(layout.settingsPage(), c.page);
}

// sizes 3,1 give 3/(3+1) = 0.75, and the third pane, blocks, is dropped. sizes 0,0 fall back to
// 0.5. sizes 1,9 give 0.1, clamped up to 0.2, and pane=7 lands on the second pane. kanban and
// today map as on load. Unusable entries leave the default pane yet still count as restored. An
// unknown settings page opens general. A settings entry in panes opens settings on page. settings
// alone restores; sizes and pane alone restore nothing.
INSTANTIATE_TEST_SUITE_P(
    Addresses, LayoutStoreReadAddress,
    ::testing::Values(
        AddressCase{"?panes=goal%3Ag1%7Cpersp%3Aweekly%7Cblocks&sizes=3,1",
                    "*goal:g1 | actions/weekly", 0.75, false, ""},
        AddressCase{"panes=goal:g1|inbox&sizes=0,0", "*goal:g1 | inbox", 0.5, false, ""},
        AddressCase{"panes=inbox|goals&sizes=1,9&pane=7", "inbox | *goals", 0.2, false, ""},
        AddressCase{"panes=kanban|today", "*actions/all_actions | actions/today", 0.5, false, ""},
        AddressCase{"panes=bogus|task:1|goal:", "*actions/today", 0.5, false, ""},
        AddressCase{"panes=actions&settings=nope", "*actions/all_actions", 0.5, true, "general"},
        AddressCase{"panes=settings|inbox&page=sync", "*inbox", 0.5, true, "sync"},
        AddressCase{"settings=feature-wiki", "*actions/today", 0.5, true, "feature-wiki"},
        AddressCase{"sizes=3,1&pane=1", "", 0.5, false, ""}));

TEST(LayoutStoreAddress, AnotherWorkspacesAddressRaisesAVaultLink) {
  SessionStorage storage;
  LayoutStore layout(storage);
  std::vector<std::string> events;
  layout.setEventSink([&](const std::string& name, const json::value& detail) {
    events.push_back(name + "=" + json::serialize(detail));
  });
  // No workspace is active and the address names w2. The store posts the link event with the id as
  // its detail, answers false and leaves the panes alone.
  EXPECT_FALSE(layout.applyAddress("panes=inbox&vault=w2"));
  EXPECT_EQ(events, std::vector<std::string>{"zov:vault-link=\"w2\""});
  EXPECT_EQ(describe(layout), "*actions/today");
}

TEST(LayoutStoreAddress, WrittenAddressReadsBackToTheSameLayout) {
  SessionStorage storage;
  LayoutStore layout(storage);
  layout.openPerspective("p 1");
  // The round trip must keep focus on the perspective pane while the review entry shows in a
  // second pane.
  layout.openDetailBeside({"review_entry", "r-1"}, "", "reviews", true);
  layout.setPaneSplit(0.25);
  std::string query = layout.addressQuery();
  // A separate storage, so the copy learns the layout only from the query.
  SessionStorage other;
  LayoutStore copy(other);
  ASSERT_TRUE(copy.applyAddress(query));
  EXPECT_EQ(describe(copy), describe(layout));
  EXPECT_DOUBLE_EQ(copy.paneSplit(), 0.25);
}

TEST(LayoutStoreWorkspaces, EachWorkspaceReopensWhereItWasLeft) {
  SessionStorage storage;
  LayoutStore layout(storage);
  layout.enterWorkspace("w/1", std::nullopt, std::string("list:goals"));
  EXPECT_EQ(describe(layout), "*goals");
  layout.openDetail({"goal", "g1"}, "");
  layout.setField("listConfigs", json::value{{"goal", {{"search", "run"}}}});
  layout.setSidebarWidth(300);
  layout.leaveWorkspace();
  // The id w/1 is URL-encoded into the key, its slash as %2F.
  EXPECT_TRUE(storage.getItem("zov:vault:view:w%2F1").has_value());

  // persp:deleted names no perspective, so the workspace opens on the inbox.
  layout.enterWorkspace("w2", std::nullopt, std::string("persp:deleted"));
  EXPECT_EQ(describe(layout), "*inbox");
  EXPECT_EQ(layout.sidebarWidth(), 300);  // kept across workspaces
  // List settings belong to each workspace: w2 starts from the default empty search.
  EXPECT_EQ(layout.prefs().at("listConfigs").at("goal").at("search"), "");
  layout.leaveWorkspace();

  // With no start token, w/1 comes back from its stored record, pane and search included.
  layout.enterWorkspace("w/1", std::nullopt, std::nullopt);
  EXPECT_EQ(describe(layout), "*goal:g1");
  EXPECT_EQ(layout.prefs().at("listConfigs").at("goal").at("search"), "run");
  // The active workspace adds a vault key to the address.
  EXPECT_EQ(layout.addressQuery(), "panes=goal%3Ag1&sizes=1&vault=w%2F1");

  // An address naming this workspace wins over the stored record.
  layout.enterWorkspace("w/1", std::string_view("panes=inbox&vault=w%2F1"), std::nullopt);
  EXPECT_EQ(describe(layout), "*inbox");
}

TEST(LayoutStoreWorkspaces, StoredRecordsOfTheWrongShapeAreIgnored) {
  SessionStorage storage;
  // w1's record is version 1, with a wrong-typed search and a today edit holding a number; w2's
  // record is version 2.
  storage.setItem(
      "zov:vault:view:w1",
      R"({"version":1,"query":"panes=inbox&vault=w1","listConfigs":{"goal":{"search":7}},
                      "sessionEdits":{"today":{"search":1},"weekly":{"layout":"board"}}})");
  storage.setItem("zov:vault:view:w2", R"({"version":2,"query":"panes=inbox&vault=w2"})");
  LayoutStore layout(storage);
  layout.enterWorkspace("w1", std::nullopt, std::nullopt);
  // The version 1 query is restored. The wrong-typed search falls back to empty, and only the
  // weekly session edit survives.
  EXPECT_EQ(describe(layout), "*inbox");
  EXPECT_EQ(layout.prefs().at("listConfigs").at("goal").at("search"), "");
  EXPECT_EQ(json::serialize(layout.snapshot().at("sessionEdits")),
            R"({"weekly":{"layout":"board"}})");
  // A version 2 record is ignored altogether.
  layout.enterWorkspace("w2", std::nullopt, std::nullopt);
  EXPECT_EQ(describe(layout), "*inbox");  // the start screen, not the stored query
  layout.openView("goals");
  // Re-entering w2 with a start token replaces the goals view just opened.
  layout.enterWorkspace("w2", std::nullopt, std::string("list:goals"));
  EXPECT_EQ(describe(layout), "*goals");
}

// A workspace with a start screen opens on it, whatever panes it was left with; its list settings
// still come back. Only an address naming the workspace shows something else. Without one the
// workspace resumes where it was left.
TEST(LayoutStoreWorkspaces, AStartScreenIsWhereTheWorkspaceOpens) {
  SessionStorage storage;
  LayoutStore layout(storage);
  layout.enterWorkspace("w1", std::nullopt, std::nullopt);
  layout.openView("goals");
  layout.splitPane();
  layout.openDetail({"goal", "g1"}, "");
  layout.setField("listConfigs", json::value{{"goal", {{"search", "run"}}}});
  layout.leaveWorkspace();

  // With a start token the stored panes are set aside, but the list settings still come back.
  layout.enterWorkspace("w1", std::nullopt, std::string("actions:weekly"));
  EXPECT_EQ(describe(layout), "*actions/weekly");
  EXPECT_EQ(layout.prefs().at("listConfigs").at("goal").at("search"), "run");
  layout.leaveWorkspace();

  // An address naming w1 wins over the start token.
  layout.enterWorkspace("w1", std::string_view("panes=categories&vault=w1"),
                        std::string("actions:weekly"));
  EXPECT_EQ(describe(layout), "*categories");

  // A program start over the layout the workspace left.
  layout.openView("goals");
  layout.splitPane();
  // Without a start token, openStartScreen leaves both panes as they are.
  layout.openStartScreen(std::nullopt);
  EXPECT_EQ(layout.panes().size(), 2u);
  layout.openStartScreen(std::string("persp:deleted"));  // no such perspective: the inbox
  EXPECT_EQ(describe(layout), "*inbox");
  layout.openStartScreen(std::string("list:goals"));
  EXPECT_EQ(describe(layout), "*goals");
  // The start screen is a single pane, without the split, and the address carries the active
  // workspace.
  EXPECT_EQ(layout.addressQuery(), "panes=goals&sizes=1&vault=w1");
}

}  // namespace
}  // namespace bw::shell
