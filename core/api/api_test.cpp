/*
 * Tests the Api through its JSON bridge, as a page would use it. The ApiTest fixture builds an Api
 * on a real CoreLoop with session storage and an Events bus, and records every push it sends. Each
 * message goes through receive() from the test thread, waits for the one reply, then lets the loop
 * settle so that queued checks and pushes have finished before the test asserts. The tests cover
 * call replies and error shapes, when live queries push, layout persistence per workspace and
 * across restarts, following links to other workspaces, default screens, startup state,
 * bridge.reset, and which settings row the readers use.
 */
#include "core/api/api.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <future>

#include "core/planner/model/planner_root.h"
#include "core/platform/error.h"
#include "core/platform/js/json_parse.h"
#include "core/platform/test_support.h"

namespace bw::api {
namespace {

namespace json = boost::json;
using platform::CoreLoop;

// A workspace over an in-memory PlannerRoot. It keeps the base class's nullptr plannerIndex() and
// actions(), so queries build their own index from the rows. undo() counts its calls and answers
// true; redo() always answers false. Set workspaceId before the workspace is opened to let two
// instances stand for "w1" and "w2".
class FakeWorkspace final : public Workspace {
 public:
  std::string id() const override { return workspaceId; }
  std::string name() const override { return "Home"; }
  planner::PlannerRoot& planner() override { return root; }
  Task<bool> undo() override {
    ++undos;
    co_return true;
  }
  Task<bool> redo() override { co_return false; }
  std::string workspaceId = "w1";
  planner::PlannerRoot root;
  int undos = 0;
};

class ApiTest : public ::testing::Test {
 protected:
  // The Api is built on the loop, as its thread rules require. Its send callback runs on the loop,
  // so pushes_ is only ever touched there; pushesAfter reads it through runOnLoopAndWait for the
  // same reason.
  ApiTest() {
    loop_.runOnLoopAndWait([this] {
      api_ = std::make_unique<Api>(loop_, storage_, events_,
                                   [this](std::string m) { pushes_.push_back(json::parse(m)); });
    });
  }
  // The Api is dropped before the workspace it may still point at, because setWorkspace() requires
  // the workspace to outlive the Api. Both are dropped on the loop, which also owns the planner
  // root.
  ~ApiTest() override {
    loop_.runOnLoopAndWait([this] {
      api_.reset();
      workspace_.reset();
    });
  }

  // Sends one message and answers the parsed reply, after the work it started has settled.
  json::value send(std::string message) {
    // receive() calls the reply exactly once, on the loop, so a promise lets the test thread block
    // until that reply arrives.
    std::promise<std::string> got;
    auto future = got.get_future();
    api_->receive(std::move(message),
                  [&got](std::string reply) { got.set_value(std::move(reply)); });
    std::string reply = future.get();
    // Settling after the reply lets the subscription check and any pushes it schedules run before
    // the caller looks at them.
    platform::testing::settle(loop_);
    return platform::js::parseJson(reply);
  }
  // Runs `fn` on the loop, lets the pushes it causes arrive, and answers them (then forgets them).
  template <class F>
  std::vector<json::value> pushesAfter(F fn) {
    // fn runs on the loop, the loop settles, and then pushes_ is swapped out for an empty vector
    // so each batch holds only what this fn caused.
    loop_.runOnLoopAndWait(fn);
    platform::testing::settle(loop_);
    return loop_.runOnLoopAndWait([this] { return std::exchange(pushes_, {}); });
  }
  std::vector<json::value> takePushes() {
    // An empty fn just collects the pushes that earlier steps already caused.
    return pushesAfter([] {});
  }
  // A program start with the workspace open: the directory opens it before the window exists,
  // then the page loads and resets its bridge.
  void restartWithWorkspaceOpen() {
    // The workspace is closed before the old Api is destroyed. The new Api reads the same
    // storage_, but its send drops every push, so pushes_ stays empty after a restart. The
    // workspace is opened before the page's first call, as a real start does.
    loop_.runOnLoopAndWait([this] {
      api_->setWorkspace(nullptr);
      api_ = std::make_unique<Api>(loop_, storage_, events_, [](std::string) {});
      api_->setWorkspace(workspace_.get());
    });
    // bridge.reset is the page's first call after a load; it starts a fresh layout store restored
    // from storage.
    send(R"({"id":0,"name":"bridge.reset"})");
  }
  void openWorkspace() {
    // Each call makes a new FakeWorkspace with empty tables, opens it, and throws away the pushes
    // the opening caused.
    loop_.runOnLoopAndWait([this] {
      workspace_ = std::make_unique<FakeWorkspace>();
      api_->setWorkspace(workspace_.get());
    });
    takePushes();
  }

  CoreLoop loop_;
  platform::SessionStorage storage_;
  platform::Events events_;
  std::unique_ptr<Api> api_;
  std::unique_ptr<FakeWorkspace> workspace_;
  std::vector<json::value> pushes_;
};

// The shape of a live-query push: {event: "query", detail: {id, value}}.
json::value queryPush(const json::value& id, const json::value& value) {
  return json::value{{"event", "query"}, {"detail", {{"id", id}, {"value", value}}}};
}

TEST_F(ApiTest, AnswersCallsAndTypedErrors) {
  loop_.runOnLoopAndWait([this] {
    // The co_return is never reached, but it makes the lambda a coroutine, so the throw lands
    // inside the Task and the Api answers it as an error reply.
    api_->addCall("test.fail", [](const json::value&) -> Task<json::value> {
      throw Error("Your local work is kept.", "frozen", json::value{{"days", 3}});
      co_return nullptr;
    });
    api_->addCall("test.crash", [](const json::value&) -> Task<json::value> {
      throw std::runtime_error("vector too long");
      co_return nullptr;
    });
  });
  // The cases run in order against one Api with no workspace open. That is why "undo" answers
  // no_workspace and "planner.count" with valid params answers no_workspace, while "split" still
  // answers handled.
  struct Case {
    const char* message;
    const char* reply;  // the exact reply, or the expected error reason when prefixed by "!"
  } cases[] = {
      {R"({"id":1,"name":"nope"})",
       R"({"id":1,"ok":false,"error":{"message":"unknown call: nope","reason":"unknown_call"}})"},
      {R"({"id":2,"name":"test.fail","args":{}})",
       R"({"id":2,"ok":false,"error":{"message":"Your local work is kept.","reason":"frozen","detail":{"days":3}}})"},
      {R"({"id":3,"name":"test.crash"})",
       R"({"id":3,"ok":false,"error":{"message":"vector too long","reason":"internal"}})"},
      {R"({"id":4,"name":"layout.openView","args":{}})", "!bad_args"},
      {R"({"id":5,"name":"layout.openView","args":[1]})", "!bad_args"},
      {R"({"id":6,"name":"layout.openView","args":{"view":"today"}})", "!bad_args"},
      {R"({"id":7,"name":"layout.setPaneSplit","args":{"value":"half"}})", "!bad_args"},
      {R"({"id":8,"name":"shell.shortcut","args":{"command":"undo"}})", "!no_workspace"},
      {R"({"id":9,"name":"shell.shortcut","args":{"command":"dance"}})", "!bad_args"},
      {R"({"id":10,"subscribe":"nope","params":{}})", "!unknown_query"},
      {R"({"id":11,"subscribe":"planner.count","params":{}})", "!bad_args"},
      {R"({"id":12,"subscribe":"planner.count","params":{"table":"actions"}})", "!no_workspace"},
      {"not json",
       R"({"id":null,"ok":false,"error":{"message":"malformed bridge message","reason":"bad_message"}})"},
      {R"({"id":13})", "!bad_message"},
      // A lone surrogate, as JSON.stringify escapes it, reaches the call rather than failing the
      // whole message.
      {R"({"id":15,"name":"shell.shortcut","args":{"command":"\ud800"}})", "!bad_args"},
      {R"({"id":14,"name":"workspace.current"})",
       R"({"id":14,"ok":true,"value":{"state":"entry"}})"},
      {R"({"id":"x","name":"shell.shortcut","args":{"command":"split"}})",
       R"({"id":"x","ok":true,"value":{"handled":true}})"},
  };
  // Each case waits for its own reply before the next one is sent, so replies cannot be confused
  // even though ids differ in type ("x" is a string).
  for (const auto& c : cases) {
    json::value reply = send(c.message);
    std::string expected = c.reply;
    // For "!" cases only ok:false and the reason are compared, because the message text of those
    // errors is not fixed here.
    if (expected.starts_with("!")) {
      EXPECT_EQ(reply.at("ok"), false) << c.message;
      EXPECT_EQ(reply.at("error").at("reason"), json::value(expected.substr(1)))
          << c.message << " -> " << reply;
    } else {
      EXPECT_EQ(reply, json::parse(expected)) << c.message;
    }
  }
}

TEST_F(ApiTest, LayoutIntentsAnswerTheNewLayoutAndPersistIt) {
  // No workspace is open, so the layout is the device-wide one: the token "list:goals" becomes one
  // pane "goals" with address "panes=goals&sizes=1". The reply carries the new layout, and the
  // same layout is already written under kLayoutKey.
  json::value reply = send(R"({"id":1,"name":"layout.navigate","args":{"token":"list:goals"}})");
  ASSERT_EQ(reply.at("ok"), true) << reply;
  EXPECT_EQ(reply.at("value").at("panes").at(0).at("view"), "goals");
  EXPECT_EQ(reply.at("value").at("address"), "panes=goals&sizes=1");
  json::value stored = json::parse(*storage_.getItem(shell::kLayoutKey));
  EXPECT_EQ(stored.at("panes").at(0).at("view"), "goals");
}

TEST_F(ApiTest, LiveQueryPushesExactlyWhenAReadTableChanges) {
  openWorkspace();
  // The reply carries the current result, an empty "actions" table giving 0. Subscribing on its
  // own causes no push.
  json::value reply = send(R"({"id":7,"subscribe":"planner.count","params":{"table":"actions"}})");
  EXPECT_EQ(reply, json::parse(R"({"id":7,"ok":true,"value":0})"));
  EXPECT_TRUE(takePushes().empty());

  auto& root = workspace_->root;
  // A row of a read table: one push with the fresh result.
  EXPECT_EQ(pushesAfter([&] {
              // One new row moves the "actions" version once, so the check pushes the fresh count,
              // 1, under the subscription id 7.
              root.table("actions").put(json::object{{"id", "a1"}});
            }),
            std::vector<json::value>{queryPush(7, 1)});
  // Another table: nothing.
  EXPECT_TRUE(pushesAfter([&] { root.table("goals").put(json::object{{"id", "g1"}}); }).empty());
  // The same content again leaves the version alone: nothing.
  EXPECT_TRUE(pushesAfter([&] { root.table("actions").put(json::object{{"id", "a1"}}); }).empty());
  // Two changes before the check: one push with the latest result.
  EXPECT_EQ(pushesAfter([&] {
              // Both puts happen in the same loop turn before any check runs, so the check sees
              // only the final version and pushes one result, 3 (a1, a2, a3).
              root.table("actions").put(json::object{{"id", "a2"}});
              root.table("actions").put(json::object{{"id", "a3"}});
            }),
            std::vector<json::value>{queryPush(7, 3)});

  // After unsubscribe, a change to the read table pushes nothing, and the subscription map is
  // empty.
  EXPECT_EQ(send(R"({"unsubscribe":7})"), json::parse(R"({"id":7,"ok":true,"value":null})"));
  EXPECT_TRUE(pushesAfter([&] { root.table("actions").remove("a1"); }).empty());
  EXPECT_EQ(loop_.runOnLoopAndWait([this] { return api_->subscriptionCount(); }), 0u);
}

TEST_F(ApiTest, LayoutQueryPushesOnChangeAndNotForNoOps) {
  json::value first = send(R"({"id":1,"subscribe":"shell.layout"})");
  EXPECT_EQ(first.at("value").at("panes").as_array().size(), 1u);
  // Closing the only pane leaves the layout unchanged, so the "shell.layout" version does not move
  // and no push follows.
  send(R"({"id":2,"name":"layout.closePane","args":{"paneId":"pane-1"}})");  // the only pane
  EXPECT_TRUE(takePushes().empty());
  // A real split moves the version: exactly one push carries the two-pane layout under
  // subscription id 1.
  send(R"({"id":3,"name":"layout.splitPane"})");
  std::vector<json::value> pushes = takePushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].at("detail").at("value").at("panes").as_array().size(), 2u);
  EXPECT_EQ(pushes[0].at("detail").at("id"), 1);
}

TEST_F(ApiTest, CommandListFollowsPerspectivesAndFeatures) {
  openWorkspace();
  send(R"({"id":"c","subscribe":"shell.commands"})");
  auto& root = workspace_->root;
  // "shell.commands" does not read "actions", so a row there pushes nothing.
  EXPECT_TRUE(pushesAfter([&] { root.table("actions").put(json::object{{"id", "a1"}}); }).empty());
  // The perspective and the settings change land in one loop turn, so one push reflects both. p1
  // appears as the last item of the first group, and with feature_goals off no "list:goals" item
  // is left in the second group.
  std::vector<json::value> pushes = pushesAfter([&] {
    root.table("perspectives")
        .put(json::object{{"id", "p1"}, {"name", "Errands"}, {"sort_order", 1}});
    root.table("user_settings").put(json::object{{"id", "s"}, {"feature_goals", false}});
  });
  ASSERT_EQ(pushes.size(), 1u);
  const json::value& groups = pushes[0].at("detail").at("value").at("groups");
  EXPECT_EQ(groups.at(0).at("items").as_array().back(),
            (json::value{{"token", "persp:p1"}, {"label", "Errands"}, {"perspective", "p1"}}));
  for (const auto& item : groups.at(1).at("items").as_array())
    EXPECT_NE(item.at("token"), "list:goals");
  // A switched-off screen cannot be opened.
  EXPECT_EQ(
      send(R"({"id":1,"name":"layout.openView","args":{"view":"goals"}})").at("error").at("reason"),
      "bad_args");
}

TEST_F(ApiTest, WorkspaceQueryAndShortcutsFollowTheOpenWorkspace) {
  // The subscription is made before the workspace opens. openWorkspace() discards the push that
  // opening caused, so the open state is checked by a direct call instead.
  send(R"({"id":"w","subscribe":"workspace.current"})");
  openWorkspace();  // takes the pushes; check them through a fresh subscription below
  EXPECT_EQ(send(R"({"id":1,"name":"workspace.current"})").at("value"),
            json::parse(R"({"state":"open","id":"w1","name":"Home"})"));
  // The "undo" shortcut reaches Workspace::undo() once, and handled reflects that the workspace
  // was open.
  EXPECT_EQ(send(R"({"id":2,"name":"shell.shortcut","args":{"command":"undo"}})").at("value"),
            json::parse(R"({"handled":true})"));
  EXPECT_EQ(workspace_->undos, 1);
  // Closing the workspace moves the "workspace" table, so the subscriber "w" gets the entry state
  // with no error.
  EXPECT_EQ(pushesAfter([this] { api_->setWorkspace(nullptr); }),
            std::vector<json::value>{queryPush("w", json::value{{"state", "entry"}})});
}

TEST_F(ApiTest, ForwardsWindowEventsAndShortcutEvents) {
  EXPECT_EQ(
      pushesAfter([this] {
        // A zov:* event on the bus goes to the page unchanged as {event, detail}.
        events_.post("zov:toast", json::value{{"text", "Saved"}});
      }),
      std::vector<json::value>{json::parse(R"({"event":"zov:toast","detail":{"text":"Saved"}})")});
  // The "palette" shortcut posts zov:command-palette with a null detail, which is then forwarded
  // like any other zov:* event.
  send(R"({"id":1,"name":"shell.shortcut","args":{"command":"palette"}})");
  EXPECT_EQ(takePushes(), std::vector<json::value>{
                              json::parse(R"({"event":"zov:command-palette","detail":null})")});
  // The scratchpad is off by default: nothing happens.
  EXPECT_EQ(send(R"({"id":2,"name":"shell.shortcut","args":{"command":"scratchpad"}})").at("value"),
            json::parse(R"({"handled":false})"));
  EXPECT_TRUE(takePushes().empty());
}

TEST_F(ApiTest, SwitchingWorkspacesStoresAndRestoresEachOnesViewState) {
  // Planner roots belong to the loop thread: make and drop this one there.
  auto second = loop_.runOnLoopAndWait([] { return std::make_unique<FakeWorkspace>(); });
  second->workspaceId = "w2";
  auto panes = [this] {
    return send(R"({"id":9,"name":"layout.get"})").at("value").at("panes").as_array().size();
  };
  // Closing and then opening mirrors a directory switch, so the Api stores the leaving workspace's
  // view and restores the entering one's.
  auto switchTo = [this](Workspace* next) {
    loop_.runOnLoopAndWait([this, next] {
      api_->setWorkspace(nullptr);
      api_->setWorkspace(next);
    });
    takePushes();
  };
  openWorkspace();
  send(R"({"id":1,"name":"layout.splitPane"})");
  ASSERT_EQ(panes(), 2u);

  switchTo(second.get());
  // w2 has nothing under its own view key, so it opens on its start screen with one pane, while
  // w1's split layout waits in storage.
  EXPECT_EQ(panes(), 1u);  // w2 has no stored view: its start screen
  switchTo(workspace_.get());
  EXPECT_EQ(panes(), 2u);
  // Each workspace keeps its view state under its own "zov:vault:view:<id>" key.
  EXPECT_TRUE(storage_.getItem("zov:vault:view:w1").has_value());
  EXPECT_TRUE(storage_.getItem("zov:vault:view:w2").has_value());

  // A program start over the same storage reopens w1 with the layout it left.
  loop_.runOnLoopAndWait([this] {
    api_->setWorkspace(nullptr);
    api_ = std::make_unique<Api>(loop_, storage_, events_, [](std::string) {});
    api_->setWorkspace(workspace_.get());
  });
  EXPECT_EQ(panes(), 2u);
  // second is not the open workspace at this point; it is destroyed on the loop because its
  // planner root belongs there.
  loop_.runOnLoopAndWait([this, &second] {
    api_->setWorkspace(nullptr);
    second.reset();
  });
}

TEST_F(ApiTest, LayoutChangedAfterAStartWithTheWorkspaceOpenSurvivesRestarts) {
  auto layout = [this] { return send(R"({"id":2,"name":"layout.get"})").at("value"); };
  auto views = [](const json::value& l) {
    std::vector<std::string> out;
    for (const auto& p : l.at("panes").as_array()) out.emplace_back(p.at("view").as_string());
    return out;
  };
  auto intent = [this](std::string message) {
    json::value reply = send(message);
    EXPECT_EQ(reply.at("ok"), true) << message << " -> " << reply;
  };

  openWorkspace();
  // The reset comes after the workspace opened, so the fresh layout store is bound to w1, as
  // activeWorkspaceId shows.
  send(R"({"id":3,"name":"bridge.reset"})");
  EXPECT_EQ(layout().at("activeWorkspaceId"), "w1");
  // The split focuses the new second pane, so the following setPaneSplit and openView apply to
  // that pane: the panes end up as inbox|goals with a 0.3 split.
  intent(R"({"id":4,"name":"layout.splitPane"})");  // the new second pane takes the focus
  intent(R"({"id":5,"name":"layout.setPaneSplit","args":{"value":0.3}})");
  intent(R"({"id":6,"name":"layout.openView","args":{"view":"goals"}})");

  restartWithWorkspaceOpen();
  json::value first = layout();
  EXPECT_EQ(views(first), (std::vector<std::string>{"inbox", "goals"}));
  EXPECT_EQ(first.at("paneSplit"), 0.3);
  EXPECT_EQ(first.at("activeWorkspaceId"), "w1");

  // focusPane2 makes the second pane the target again after the restart, so "categories" replaces
  // "goals" there and not in the first pane.
  intent(R"({"id":7,"name":"shell.shortcut","args":{"command":"focusPane2"}})");
  intent(R"({"id":8,"name":"layout.setPaneSplit","args":{"value":0.7}})");
  intent(R"({"id":9,"name":"layout.openView","args":{"view":"categories"}})");

  restartWithWorkspaceOpen();
  json::value second = layout();
  EXPECT_EQ(views(second), (std::vector<std::string>{"inbox", "categories"}));
  EXPECT_EQ(second.at("paneSplit"), 0.7);
  // The stored address names its workspace as vault=w1.
  EXPECT_NE(second.at("address").as_string().find("vault=w1"), std::string::npos);
}

// A directory of two workspaces whose switch opens the other one through the Api, as the real
// one does.
class FakeDirectory final : public WorkspaceDirectory {
 public:
  // Neither entry is marked active; switchTo() records the id and hands it to `open`, which the
  // test sets so that it reopens the workspace through the Api.
  std::vector<Entry> list() override { return {{"w1", "Home", false}, {"w2", "Work", false}}; }
  Task<std::string> create(std::string) override { co_return std::string(); }
  Task<void> switchTo(std::string id) override {
    switched.push_back(id);
    open(id);
    co_return;
  }
  Task<void> rename(std::string, std::string) override { co_return; }
  Task<void> remove(std::string) override { co_return; }
  std::function<void(const std::string&)> open;
  std::vector<std::string> switched;
};

// An address naming another workspace of this device switches to it and shows that address
// there; one naming a workspace the device does not have changes nothing.
TEST_F(ApiTest, AnAddressNamingAnotherWorkspaceSwitchesToItAndShowsTheAddressThere) {
  auto second = loop_.runOnLoopAndWait([] { return std::make_unique<FakeWorkspace>(); });
  second->workspaceId = "w2";
  FakeDirectory directory;
  // Runs on the loop from inside the switch. It closes and then opens, picking the second fake for
  // "w2" and the fixture's workspace for any other id.
  directory.open = [this, &second](const std::string& id) {
    api_->setWorkspace(nullptr);
    api_->setWorkspace(id == "w2" ? static_cast<Workspace*>(second.get()) : workspace_.get());
  };
  loop_.runOnLoopAndWait([this, &directory] { api_->setWorkspaceDirectory(&directory); });
  openWorkspace();
  auto layout = [this] { return send(R"({"id":1,"name":"layout.get"})").at("value"); };
  const json::value before = layout();

  // "nowhere" is not in the directory's list, so no switch happens and the layout stays exactly as
  // before, including the panes this address names.
  send(R"({"id":2,"name":"layout.applyAddress","args":{"query":"panes=goals&sizes=1&vault=nowhere"}})");
  EXPECT_TRUE(directory.switched.empty());
  EXPECT_EQ(layout(), before);

  // %7C and %2C are the URL escapes of "|" and ",": two panes, goals and blocks, sized 0.25 and
  // 0.75. Because w2 is listed, the Api switches to it and then applies this address in w2.
  send(R"({"id":3,"name":"layout.applyAddress","args":{"query":"panes=goals%7Cblocks&sizes=0.25%2C0.75&vault=w2"}})");
  EXPECT_EQ(directory.switched, std::vector<std::string>{"w2"});
  const json::value after = layout();
  EXPECT_EQ(after.at("activeWorkspaceId"), "w2");
  ASSERT_EQ(after.at("panes").as_array().size(), 2u);
  EXPECT_EQ(after.at("panes").at(0).at("view"), "goals");
  EXPECT_EQ(after.at("panes").at(1).at("view"), "blocks");
  // A 0.25/0.75 split shows up as paneSplit 0.25, the first pane's share.
  EXPECT_EQ(after.at("paneSplit"), 0.25);

  // The Api holds raw pointers to the directory and the second workspace, so both are cleared
  // before they go out of scope.
  loop_.runOnLoopAndWait([this, &second] {
    api_->setWorkspace(nullptr);
    api_->setWorkspaceDirectory(nullptr);
    second.reset();
  });
}

// The preferences row's `default_screen` is where the workspace opens: when it is entered, and
// at a program start over the layout it left, resolved against that workspace's own screens and
// perspectives. Without one it resumes where it was left.
TEST_F(ApiTest, AWorkspaceOpensOnItsDefaultScreen) {
  auto layout = [this] { return send(R"({"id":1,"name":"layout.get"})").at("value"); };
  auto shown = [&] {
    std::string out;
    const json::value now = layout();
    for (const auto& p : now.at("panes").as_array()) {
      if (!out.empty()) out += "|";
      out += std::string(p.at("view").as_string());
      // A pane's perspective is optional and shows as "view/perspective"; a pane without one shows
      // as its view alone.
      if (const json::value* k = p.as_object().if_contains("perspective"); k && k->is_string()) {
        out += "/" + std::string(k->get_string());
      }
    }
    return out;
  };
  // Both rows exist before the workspace opens, so the default screen applies on entry, resolved
  // against this workspace's own perspective "focus".
  loop_.runOnLoopAndWait([this] {
    workspace_ = std::make_unique<FakeWorkspace>();
    workspace_->root.table("perspectives").put(
        json::object{{"id", "focus"}, {"name", "Focus"}, {"sort_order", 1}});
    workspace_->root.table("user_settings")
        .put(json::object{{"id", "s1"}, {"default_screen", "persp:focus"}});
    api_->setWorkspace(workspace_.get());
  });
  EXPECT_EQ(shown(), "actions/focus");  // a perspective only this workspace has

  // The layout is changed and then the program restarts; the default screen wins over the stored
  // layout, so it shows "actions/focus" again.
  send(R"({"id":3,"name":"layout.openView","args":{"view":"goals"}})");
  send(R"({"id":4,"name":"layout.splitPane"})");
  restartWithWorkspaceOpen();
  EXPECT_EQ(shown(), "actions/focus");

  // Without a default screen the workspace resumes where it was left.
  loop_.runOnLoopAndWait([this] {
    // The settings row changes while the workspace is open; the Api is live and sees it as an
    // ordinary table change.
    workspace_->root.table("user_settings").put(json::object{{"id", "s1"}, {"default_screen", nullptr}});
  });
  send(R"({"id":5,"name":"layout.openView","args":{"view":"goals"}})");
  send(R"({"id":6,"name":"layout.splitPane"})");
  restartWithWorkspaceOpen();
  // Without a default screen the restart keeps the two panes left behind. openView set the single
  // pane to goals and the split duplicated it, giving "goals|goals".
  EXPECT_EQ(shown(), "goals|goals");
}

TEST_F(ApiTest, StartupStateShowsWhileNoWorkspaceIsOpenAndAnOpenWorkspaceWins) {
  send(R"({"id":1,"subscribe":"workspace.current"})");
  auto pushed = pushesAfter([this] {
    // With no workspace open the startup state is what "workspace.current" answers, and setting it
    // pushes to the subscriber. Fields that are not given (title, text) are simply absent.
    api_->setStartupState(json::object{{"state", "blocked"}, {"reason", "storage-too-new"}});
  });
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].at("detail").at("value").at("state"), "blocked");
  EXPECT_EQ(pushed[0].at("detail").at("value").at("reason"), "storage-too-new");

  openWorkspace();
  // An open workspace answers "open" even though the blocked startup state is still set.
  EXPECT_EQ(send(R"({"id":2,"name":"workspace.current"})").at("value").at("state"), "open");
  loop_.runOnLoopAndWait([this] {
    api_->setWorkspace(nullptr);
    // Both the workspace and the startup state are cleared, so the answer falls back to the plain
    // entry screen.
    api_->setStartupState(std::nullopt);
  });
  EXPECT_EQ(send(R"({"id":3,"name":"workspace.current"})").at("value").at("state"), "entry");
}

TEST_F(ApiTest, ResetDropsTheSubscriptionsOfThePreviousPage) {
  send(R"({"id":1,"subscribe":"shell.layout"})");
  // The reset reuses id 1 of the subscription, since calls and subscriptions are answered
  // separately. The reset still drops every subscription of the earlier page.
  send(R"({"id":1,"name":"bridge.reset"})");
  EXPECT_EQ(loop_.runOnLoopAndWait([this] { return api_->subscriptionCount(); }), 0u);
  // A layout change that would have pushed to the dropped subscription now pushes nothing.
  send(R"({"id":2,"name":"layout.splitPane"})");
  EXPECT_TRUE(takePushes().empty());
}

}  // namespace
}  // namespace bw::api

namespace bw::api {
namespace {

TEST_F(ApiTest, LogoFollowsTheSettingsPreferenceAndFallsBackToTheDefault) {
  // With no workspace open, the logo query answers the default "logo-5".
  EXPECT_EQ(send(R"({"id":1,"subscribe":"app.logo"})"),
            json::parse(R"({"id":1,"ok":true,"value":"logo-5"})"))
      << "no workspace open";
  openWorkspace();
  auto& root = workspace_->root;
  std::vector<json::value> pushes = pushesAfter(
      [&] { root.table("user_settings").put(json::object{{"id", "s"}, {"logo", "logo-12"}}); });
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].at("detail").at("value"), "logo-12");
  // "logo-9" still changes the settings row, so a push follows, but it is not a known variant and
  // the value shown falls back to "logo-5".
  pushes = pushesAfter(
      [&] { root.table("user_settings").put(json::object{{"id", "s"}, {"logo", "logo-9"}}); });
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].at("detail").at("value"), "logo-5") << "an unknown variant shows the default";
  // "app.logo" does not read "actions", so a change there pushes nothing.
  EXPECT_TRUE(pushesAfter([&] { root.table("actions").put(json::object{{"id", "a"}}); }).empty());
}

}  // namespace
}  // namespace bw::api

namespace bw::api {
namespace {

// While this device's own preferences row waits beside the server's, every reader uses the
// server's row (the one with a user_id), the planner's screens and the shell's alike.
TEST_F(ApiTest, EveryReaderUsesTheSameSettingsRow) {
  openWorkspace();
  auto& root = workspace_->root;
  // Both rows go in within one loop turn. The row with a user_id differs from the local row in
  // every field read below, so each reader shows which row it chose.
  loop_.runOnLoopAndWait([&] {
    root.table("user_settings")
        .put(json::object{{"id", "local"},
                          {"logo", "logo-4"},
                          {"feature_goals", true},
                          {"feature_scratchpad", false},
                          {"depth_importance", true}});
    root.table("user_settings")
        .put(json::object{{"id", "server"},
                          {"user_id", "u1"},
                          {"logo", "logo-12"},
                          {"feature_goals", false},
                          {"feature_scratchpad", true},
                          {"depth_importance", false}});
  });
  // Each reader (the logo, planner.settings, the command list and the scratchpad shortcut) is
  // checked against a value only the server's row has: logo-12, depthImportance false, no goals
  // screen, and the scratchpad on.
  EXPECT_EQ(send(R"({"id":1,"subscribe":"app.logo"})").at("value"), "logo-12");
  EXPECT_EQ(send(R"({"id":2,"subscribe":"planner.settings"})").at("value").at("depthImportance"),
            false);
  const json::value commands = send(R"({"id":3,"name":"shell.commands"})").at("value");
  for (const auto& group : commands.at("groups").as_array()) {
    for (const auto& item : group.at("items").as_array()) {
      EXPECT_NE(item.at("token"), "list:goals") << "goals are switched off in the server's row";
    }
  }
  EXPECT_EQ(send(R"({"id":4,"name":"shell.shortcut","args":{"command":"scratchpad"}})")
                .at("value")
                .at("handled"),
            true)
      << "the scratchpad is switched on in the server's row";
}

}  // namespace
}  // namespace bw::api
