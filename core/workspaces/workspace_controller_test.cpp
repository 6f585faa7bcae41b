// The workspaces of a device without an account over the real command path: creating,
// renaming, switching and removing workspaces whose databases are real SQLite files, the switch
// guards, removal failures that keep the record, the removal finished at the next start, and
// the start-up decision.
#include "core/workspaces/workspace_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "core/platform/bus.h"
#include "core/platform/clock.h"
#include "core/platform/error.h"
#include "core/platform/js/json_writer.h"
#include "core/platform/storage.h"
#include "core/platform/test_support.h"
#include "core/store/document_store.h"
#include "core/store/store_test_env.h"
#include "core/store/workspace_storage.h"

namespace bw::workspaces {
namespace {

namespace json = boost::json;
using store::testing::HostEnv;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Logs what happens to each opened workspace ("freeze:<id>", "thaw:<id>", "close:<id>").
class TrackedWorkspace final : public OpenWorkspace {
 public:
  // Wraps the workspace the real opener returned, or nothing when the opener has no real one; the
  // log is the opener's own vector, held by reference, so one list shows freezes, thaws and closes
  // across every workspace in the order they happened.
  TrackedWorkspace(std::string id, std::unique_ptr<OpenWorkspace> inner,
                   std::vector<std::string>& log, platform::Clock& clock, bool hangOnFreeze)
      : id_(std::move(id)),
        inner_(std::move(inner)),
        log_(log),
        clock_(clock),
        hangOnFreeze_(hangOnFreeze) {}
  const std::string& databaseId() const override { return id_; }
  // Logs first, then, for a workspace opened with hangOnFreeze, sleeps an hour on the manual
  // clock; that clock only moves when a test advances it, so the freeze never settles and the
  // controller's kFreezeDeadline decides the outcome.
  Task<void> freeze() override {
    log_.push_back("freeze:" + id_);
    if (hangOnFreeze_) co_await clock_.sleepFor(std::chrono::hours(1));  // a write never ends
  }
  // Only logs: a refused switch must show "thaw:<id>" right after "freeze:<id>" for the workspace
  // that stays open.
  void thaw() override { log_.push_back("thaw:" + id_); }
  // The close is logged before the inner workspace closes, and it is logged even when there is no
  // inner workspace, so decision-only tests still see it.
  Task<void> close() override {
    log_.push_back("close:" + id_);
    if (inner_) co_await inner_->close();
  }

 private:
  std::string id_;
  std::unique_ptr<OpenWorkspace> inner_;
  // Borrowed from TestOpener::log; the opener must outlive every workspace it handed out.
  std::vector<std::string>& log_;
  platform::Clock& clock_;
  bool hangOnFreeze_;
};

// The real store opener (or none, for decisions only), with failures to inject per id.
class TestOpener final : public WorkspaceOpener {
 public:
  TestOpener(WorkspaceOpener* real, platform::Clock& clock) : real_(real), clock_(clock) {}
  // Every attempt is appended to opened before any injected failure is thrown, so counts include
  // failed opens; a "too new" failure wins over a plain failure for the same id.
  Task<std::unique_ptr<OpenWorkspace>> open(const WorkspaceRecord& record) override {
    std::string id = record.id();
    opened.push_back(id);
    if (tooNew.count(id)) throw store::StorageTooNewError(12);
    if (failing.count(id)) throw Error("the disk said no");
    std::unique_ptr<OpenWorkspace> inner;
    // With no real opener (start-up decision tests) inner stays null and no database file is
    // touched.
    if (real_) inner = co_await real_->open(record);
    co_return std::make_unique<TrackedWorkspace>(id, std::move(inner), log, clock_,
                                                 hangOnFreeze.count(id) > 0);
  }

  // Tests compare its size before and after a refused switch to prove that nothing was opened.
  std::vector<std::string> opened;
  std::vector<std::string> log;
  std::set<std::string> failing;
  std::set<std::string> tooNew;
  // Read when a workspace is opened, not later: adding an id affects only later opens of that id.
  std::set<std::string> hangOnFreeze;

 private:
  WorkspaceOpener* real_;
  platform::Clock& clock_;
};

// One HostEnv folder and one local storage file outlive restart(), so a new controller sees what
// the previous one wrote, as after a program restart.
class WorkspaceControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local_ = platform::LocalStorage::open(env_.folder() / "local.sqlite");
    // Each event is kept as "name json" so tests can match exact strings such as a switching event
    // with {"switching":false}.
    eventLog_ = events_.onAny([this](const std::string& name, const json::value& detail) {
      events.push_back(name + " " + platform::js::jsonStringify(detail));
    });
    // The controller is built but not started; each test calls start() itself, and a switch before
    // start is refused with kStillOpeningMessage.
    restart();
  }
  void TearDown() override { stop(); }

  // A new controller over the same files, as after a restart of the program.
  void restart() {
    // The old controller is shut down first, because one with an open workspace must not be
    // destroyed before shutdown() completes.
    stop();
    WorkspaceController::Deps deps{
        .localStorage = *local_,
        .sessionStorage = &session_,
        .locks = locks_,
        .events = events_,
        .clock = clock_,
        .catalogClock = catalogClock_,
        .bridge = env_.bridge(),
        .browserDatabases = browser_,
        .opener = opener_,
        .guards = guards_,
        .removeCaptureDrafts = [this](std::string id) -> Task<void> {
          // The id is recorded before the injected failure or hang, so a test can see that removal
          // reached the capture-draft step.
          draftRemovals.push_back(id);
          if (draftsFail) throw Error("the capture drafts are locked");
          // Waits on the manual clock, so this step ends only when a test advances the clock.
          if (draftsHang) co_await clock_.sleepFor(std::chrono::hours(1));
        },
        .captureViewState =
            [this] {
              json::object state;
              // The saved state names the workspace that was open, e.g. leaving b stores "panes=b"
              // under b's key, which shows whose state went where.
              state["query"] = "panes=" + currentId();
              return state;
            },
        .restoreViewState =
            [this](const std::optional<json::object>& state) {
              restored.push_back(state ? std::string(state->at("query").as_string()) : "<none>");
            },
        .warn = [this](const std::string& line) { warnings.push_back(line); },
    };
    controller_ = std::make_unique<WorkspaceController>(std::move(deps));
  }
  void stop() {
    // env_.run drives the loop until shutdown completes before the controller is freed.
    if (controller_) env_.run([&] { return controller_->shutdown(); });
    controller_.reset();
  }

  StartupOutcome start() {
    return env_.run([&] { return controller_->start(); });
  }
  std::string create(const std::string& name) {
    return env_.run([&] { return controller_->createWorkspace(name); });
  }
  void switchTo(const std::string& id) {
    env_.run([&] { return controller_->switchTo(id); });
  }
  void remove(const std::string& id) {
    env_.run([&] { return controller_->removeWorkspace(id); });
  }
  template <class Fn>
  std::string failure(Fn fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<none>";
  }
  // Parses what is stored rather than asking the controller, so assertions check what was
  // persisted.
  WorkspaceCatalog catalog() { return WorkspaceCatalog::parse(local_->getItem(kCatalogKey)); }
  std::string currentId() {
    OpenWorkspace* current = controller_->current();
    return current ? current->databaseId() : "<none>";
  }

  HostEnv env_;
  platform::ManualClock clock_;
  // Derived from the manual clock, so catalog times follow clock_.advance().
  SystemCatalogClock catalogClock_{clock_};
  std::unique_ptr<platform::LocalStorage> local_;
  platform::SessionStorage session_;
  platform::LockManager locks_;
  platform::Events events_;
  platform::Subscription eventLog_;
  store::DesktopLegacyStores browser_;
  // Declared after env_ and browser_ because members are built in declaration order and this one
  // uses both.
  StoreWorkspaceOpener realOpener_{env_.bridge(), browser_};
  // Takes the address of realOpener_, which is declared just before it and therefore already
  // built.
  TestOpener opener_{&realOpener_, clock_};
  SwitchGuards guards_;
  std::unique_ptr<WorkspaceController> controller_;
  std::vector<std::string> events;
  std::vector<std::string> warnings;
  std::vector<std::string> draftRemovals;
  std::vector<std::string> restored;
  bool draftsFail = false;
  bool draftsHang = false;
};

TEST_F(WorkspaceControllerTest, FirstStartShowsEntryThenCreatedWorkspaceOpensAndReopens) {
  StartupOutcome first = start();
  EXPECT_EQ(first.kind, StartupOutcome::Kind::kEntryScreen);
  EXPECT_FALSE(first.error);
  EXPECT_EQ(local_->getItem(kCatalogKey), std::nullopt);

  // Surrounding spaces are trimmed: the record's name becomes "Personal".
  std::string id = create("  Personal ");
  // A version-4 UUID in lowercase hexadecimal.
  EXPECT_THAT(id, ::testing::MatchesRegex(
                      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(currentId(), id);
  EXPECT_TRUE(std::filesystem::exists(env_.databaseFile(id)));
  WorkspaceCatalog c = catalog();
  EXPECT_EQ(c.active, id);
  const WorkspaceRecord* record = c.find(id);
  ASSERT_TRUE(record && record->vault());
  EXPECT_TRUE(record->ready());
  EXPECT_EQ(record->vault()->name, "Personal");
  EXPECT_EQ(record->vault()->id, id);
  // The created workspace also becomes the last-user entry.
  EXPECT_EQ(local_->getItem(kLastUserKey), id);
  EXPECT_THAT(events, ::testing::Contains("zov:vault-switching {\"switching\":true}"));
  // The switching event with false is the last one posted, after the catalog change.
  EXPECT_EQ(events.back(), "zov:vault-switching {\"switching\":false}");
  EXPECT_THAT(events, ::testing::Contains("zov:vault-catalog-changed {\"active\":\"" + id + "\"}"));

  // A fresh controller over the same storage opens the stored active workspace directly instead of
  // the entry screen.
  restart();
  StartupOutcome again = start();
  EXPECT_EQ(again.kind, StartupOutcome::Kind::kOpened);
  EXPECT_EQ(again.databaseId, id);
  EXPECT_EQ(currentId(), id);
}

TEST_F(WorkspaceControllerTest, SecondWorkspaceSwitchRenameAndRemove) {
  start();
  std::string a = create("Alpha");
  std::string b = create("Beta");
  EXPECT_EQ(currentId(), b);
  // Creating b left a: frozen then closed, never thawed, because the switch succeeded.
  EXPECT_THAT(opener_.log, ElementsAre("freeze:" + a, "close:" + a));

  switchTo(a);
  EXPECT_EQ(currentId(), a);
  EXPECT_EQ(catalog().active, a);
  EXPECT_EQ(opener_.log.back(), "close:" + b);
  // The view state of the workspace left is saved; the target's own is restored.
  EXPECT_EQ(readViewState(*local_, b)->at("query").as_string(), "panes=" + b);
  // The first two restores come from creating a and b, which have no state; the third is a's
  // state, saved when creating b left a.
  EXPECT_THAT(restored, ElementsAre("<none>", "<none>", "panes=" + a));
  switchTo(a);  // already there: nothing happens
  // Three opens (a, b, a): the second switch to a opened nothing.
  EXPECT_EQ(opener_.opened.size(), 3u);

  env_.run([&] { return controller_->renameWorkspace(a, " Work "); });
  EXPECT_EQ(vaultDisplayName(*catalog().find(a)), "Work");
  EXPECT_EQ(failure([&] {
              // 201 characters is one past the 200-character limit.
              env_.run([&] { return controller_->renameWorkspace(a, std::string(201, 'w')); });
            }),
            kRenameRuleMessage);
  EXPECT_EQ(failure([&] { env_.run([&] { return controller_->renameWorkspace("nope", "X"); }); }),
            kWorkspaceUnavailableMessage);

  // Removing a workspace that is not open: its database and journal go, then its record.
  local_->setItem("zov.journal." + b + ".s1.e1", "{}");
  local_->setItem(viewStateKey(b), R"({"version":1,"query":""})");
  remove(b);
  EXPECT_FALSE(std::filesystem::exists(env_.databaseFile(b)));
  EXPECT_TRUE(local_->keys("zov.journal." + b + ".").empty());
  EXPECT_EQ(local_->getItem(viewStateKey(b)), std::nullopt);
  EXPECT_FALSE(catalog().find(b));
  // The draft removal callback is called exactly once, for b.
  EXPECT_THAT(draftRemovals, ElementsAre(b));
  EXPECT_EQ(currentId(), a);

  // Removing the open one closes it first; nothing is active afterwards.
  remove(a);
  EXPECT_EQ(currentId(), "<none>");
  EXPECT_FALSE(std::filesystem::exists(env_.databaseFile(a)));
  EXPECT_TRUE(catalog().records.empty());
  EXPECT_FALSE(catalog().active);
  EXPECT_EQ(local_->getItem(kLastUserKey), std::nullopt);
  restart();
  EXPECT_EQ(start().kind, StartupOutcome::Kind::kEntryScreen);
}

TEST_F(WorkspaceControllerTest, RefusedSwitchKeepsTheUserWhereTheyWere) {
  EXPECT_EQ(failure([&] { switchTo("x"); }), kStillOpeningMessage);
  start();
  std::string a = create("Alpha");
  std::string b = create("Beta");
  // Snapshot of the stored catalog text; expectStayed compares it exactly, so a refused switch may
  // write nothing at all.
  const std::string catalogBefore = *local_->getItem(kCatalogKey);
  const std::size_t opensBefore = opener_.opened.size();

  auto expectStayed = [&](const std::string& why) {
    EXPECT_EQ(currentId(), b) << why;
    EXPECT_EQ(local_->getItem(kCatalogKey), catalogBefore) << why;
    EXPECT_FALSE(controller_->switching()) << why;
  };

  guards_.setDialogOpen(true);
  EXPECT_EQ(failure([&] { switchTo(a); }), kDialogOpenMessage);
  expectStayed("dialog");
  guards_.setDialogOpen(false);

  std::vector<std::string> calls;
  auto passing = guards_.addGuard([&]() -> std::optional<std::string> {
    calls.push_back("pass");
    return std::nullopt;
  });
  auto refusing = guards_.addGuard([&]() -> std::optional<std::string> {
    calls.push_back("refuse");
    return "Finish the task you are editing first.";
  });
  EXPECT_EQ(failure([&] { switchTo(a); }), "Finish the task you are editing first.");
  // Guards run in registration order; the passing one ran before the refusing one stopped the
  // switch.
  EXPECT_THAT(calls, ElementsAre("pass", "refuse"));
  EXPECT_EQ(opener_.opened.size(), opensBefore);  // nothing was opened
  expectStayed("guard");
  refusing.cancel();

  // Every flusher runs; the first failure in registration order is raised.
  std::vector<std::string> flushed;
  // This flusher fails, yet the one registered after it still runs; the switch then raises this
  // first failure.
  auto failingFlusher = guards_.addFlusher([&]() -> Task<void> {
    flushed.push_back("one");
    throw Error("the note draft could not be saved");
    co_return;
  });
  auto laterFlusher = guards_.addFlusher([&]() -> Task<void> {
    flushed.push_back("two");
    co_return;
  });
  EXPECT_EQ(failure([&] { switchTo(a); }), "the note draft could not be saved");
  EXPECT_THAT(flushed, ElementsAre("one", "two"));
  expectStayed("flusher");
  failingFlusher.cancel();

  // The target fails to open: the workspace left is thawed and stays open.
  opener_.failing.insert(a);
  opener_.log.clear();
  EXPECT_EQ(failure([&] { switchTo(a); }), "the disk said no");
  // The open failure comes after b was frozen, so b is thawed and never closed.
  EXPECT_THAT(opener_.log, ElementsAre("freeze:" + b, "thaw:" + b));
  expectStayed("open failure");
  opener_.failing.clear();

  // Edits of this window still in the write journal.
  session_.setItem("zov.journal.session", "s1");
  local_->setItem("zov.journal." + b + ".s1.e1", "{}");
  EXPECT_EQ(failure([&] { switchTo(a); }), kUnsavedEditsMessage);
  expectStayed("journal");
  local_->removeItem("zov.journal." + b + ".s1.e1");

  switchTo(a);
  EXPECT_EQ(currentId(), a);
  // After the first two, "two" appears once for each later attempt (open failure, journal refusal,
  // success), so flushers run before both the open and the journal check.
  EXPECT_THAT(flushed, ElementsAre("one", "two", "two", "two", "two"));
}

TEST_F(WorkspaceControllerTest, FreezeThatNeverEndsRefusesTheSwitchAfterItsDeadline) {
  start();
  std::string a = create("Alpha");
  std::string b = create("Beta");
  // Reopen b so that its writes never settle when it is frozen.
  opener_.hangOnFreeze.insert(b);
  env_.run([&] { return controller_->switchTo(b, true); });
  ASSERT_EQ(currentId(), b);

  std::promise<std::string> outcome;
  // The switch is spawned on the loop, not awaited, so the test thread can advance the clock while
  // it waits on the freeze.
  env_.loop().post([&] {
    env_.loop().spawn(controller_->switchTo(a), [&](std::exception_ptr failure) {
      try {
        if (failure) std::rethrow_exception(failure);
        outcome.set_value("switched");
      } catch (const std::exception& e) {
        outcome.set_value(e.what());
      }
    });
  });
  platform::testing::settle(env_.loop());
  auto result = outcome.get_future();
  // One millisecond short of kFreezeDeadline: the switch must still be pending.
  env_.loop().runOnLoopAndWait(
      [&] { clock_.advance(kFreezeDeadline - std::chrono::milliseconds(1)); });
  platform::testing::settle(env_.loop());
  EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The last millisecond reaches the deadline and the switch fails with kStillSavingMessage.
  env_.loop().runOnLoopAndWait([&] { clock_.advance(std::chrono::milliseconds(1)); });
  EXPECT_EQ(result.get(), kStillSavingMessage);
  EXPECT_EQ(currentId(), b);
  EXPECT_EQ(catalog().active, b);
  // The previous workspace is thawed and stays open and active.
  EXPECT_EQ(opener_.log.back(), "thaw:" + b);
}

TEST_F(WorkspaceControllerTest, FailedRemovalKeepsTheRecordAndTheNextStartFinishesIt) {
  start();
  std::string a = create("Alpha");
  std::string b = create("Beta");
  switchTo(a);

  // The removal now fails at the capture-draft step, after its deletion mark was recorded.
  draftsFail = true;
  EXPECT_EQ(failure([&] { remove(b); }), "the capture drafts are locked");
  WorkspaceCatalog c = catalog();
  ASSERT_TRUE(c.find(b));  // kept, marked for deletion
  // The record survives with its deletion mark, so a later start can finish the removal.
  EXPECT_TRUE(c.find(b)->beingDeleted());
  EXPECT_EQ(c.active, a);
  EXPECT_EQ(currentId(), a);
  // The record being deleted cannot be opened meanwhile.
  EXPECT_EQ(failure([&] { switchTo(b); }), kUnavailableForSwitchMessage);

  // Still failing at the next start: the start is held, nothing dropped.
  restart();
  // The next start retries the removal first; it still fails, so start-up is blocked and reports
  // the failure's text.
  StartupOutcome held = start();
  EXPECT_EQ(held.kind, StartupOutcome::Kind::kBlocked);
  EXPECT_EQ(held.blockedReason, "vault-removal-held");
  EXPECT_EQ(held.error, "the capture drafts are locked");
  EXPECT_EQ(blockedScreen(held.blockedReason).title, "Local workspace removal is paused");
  EXPECT_TRUE(catalog().find(b));

  // Once it can finish, the next start removes it before opening the active workspace.
  draftsFail = false;
  // The retry now succeeds: b's record and file are gone before a is opened.
  restart();
  StartupOutcome opened = start();
  EXPECT_EQ(opened.kind, StartupOutcome::Kind::kOpened);
  EXPECT_EQ(opened.databaseId, a);
  EXPECT_FALSE(catalog().find(b));
  EXPECT_FALSE(std::filesystem::exists(env_.databaseFile(b)));
  EXPECT_TRUE(std::filesystem::exists(env_.databaseFile(a)));
}

TEST_F(WorkspaceControllerTest, RemovalPastItsDeadlineKeepsTheRecordMarked) {
  start();
  std::string a = create("Alpha");
  std::string b = create("Beta");
  switchTo(a);
  draftsHang = true;
  std::promise<std::string> outcome;
  env_.loop().post([&] {
    env_.loop().spawn(controller_->removeWorkspace(b), [&](std::exception_ptr failure) {
      try {
        if (failure) std::rethrow_exception(failure);
        outcome.set_value("removed");
      } catch (const std::exception& e) {
        outcome.set_value(e.what());
      }
    });
  });
  auto result = outcome.get_future();
  while (draftRemovals.empty()) platform::testing::settle(env_.loop(), 1);
  // Advancing by store::kRemovalDeadline ends the hung removal with store::kRemovalTimedOut, and
  // the record stays marked.
  env_.loop().runOnLoopAndWait([&] { clock_.advance(store::kRemovalDeadline); });
  EXPECT_EQ(result.get(), store::kRemovalTimedOut);
  ASSERT_TRUE(catalog().find(b));
  EXPECT_TRUE(catalog().find(b)->beingDeleted());
}

TEST_F(WorkspaceControllerTest, RemovalIsRefusedWhileAnotherHolderHasItOpen) {
  start();
  std::string a = create("Alpha");
  std::string b = create("Beta");
  switchTo(a);
  // A shared hold on b's open lease, standing in for another window that has b open.
  platform::LockHandle other =
      env_.loop().runOnLoopAndWait(locks_.request(openLeaseLock(b), platform::LockMode::kShared));
  const std::string before = *local_->getItem(kCatalogKey);
  EXPECT_EQ(failure([&] { remove(b); }), kLeaseHeldForRemovalMessage);
  // The refusal comes before any deletion is recorded, so the stored catalog is byte-for-byte
  // unchanged.
  EXPECT_EQ(local_->getItem(kCatalogKey), before);  // no deletion recorded
  EXPECT_TRUE(std::filesystem::exists(env_.databaseFile(b)));
  env_.loop().runOnLoopAndWait([&] { other.release(); });
}

TEST_F(WorkspaceControllerTest, FollowingALinkReportsFailureAsAnEvent) {
  start();
  std::string a = create("Alpha");
  // "missing" has no record; followLink completes normally and posts the refusal instead of
  // raising it.
  env_.run([&] { return controller_->followLink("missing"); });
  // The event detail is the message as a JSON string.
  EXPECT_EQ(events.back(),
            std::string("zov:vault-navigation-error \"") + kUnavailableForSwitchMessage + "\"");
  EXPECT_EQ(currentId(), a);
}

// --- Start-up decisions over stored catalogs (the opener injects failures) ---

std::string legacyRecord(const std::string& id, const std::string& extra = "") {
  // A record with no vault field; extra is spliced inside the object, e.g. an attach entry.
  return "\"" + id + "\":{\"id\":\"" + id +
         "\",\"boundAccountId\":null,\"initialization\":{\"state\":\"ready\"},\"deletion\":null" +
         extra + "}";
}
// With remote "null" the owner fields are null; any other remote also sets the owner fields to
// "acc".
std::string identityRecord(const std::string& id, const std::string& state,
                           const std::string& remote = "null") {
  std::string owner = remote == "null" ? "null" : "\"acc\"";
  return "\"" + id + "\":{\"id\":\"" + id +
         "\",\"boundAccountId\":null,\"initialization\":{\"state\":\"" + state +
         "\"},\"deletion\":null,\"vault\":{\"id\":\"" + id +
         "\",\"name\":\"N\",\"alias\":null,\"ownerAccountId\":" + owner +
         ",\"memberAccountId\":" + owner + ",\"remote\":" + remote +
         ",\"syncIntent\":\"off\",\"generation\":\"g\",\"transition\":null}}";
}
// active is raw JSON, so callers pass "null" or a quoted id; the default version is 2, and the
// cases use 3 as a newer catalog.
std::string catalogText(const std::string& active, const std::string& records, int version = 2) {
  return "{\"version\":" + std::to_string(version) + ",\"active\":" + active + ",\"workspaces\":{" +
         records + "}}";
}

TEST_F(WorkspaceControllerTest, StartupDecisions) {
  using Kind = StartupOutcome::Kind;
  struct Case {
    std::string name;
    std::optional<std::string> catalog;
    std::optional<std::string> lastUser;
    std::set<std::string> failing;
    std::set<std::string> tooNew;
    Kind kind;
    std::string detail;  // opened id, blocked reason, or entry-screen error
  };
  const std::string remote = R"({"id":"r","incarnation":"i"})";
  // Each case seeds storage, starts a fresh controller and checks the outcome kind and its detail.
  std::vector<Case> cases = {
      {"first start", std::nullopt, std::nullopt, {}, {}, Kind::kEntryScreen, ""},
      {"nothing active",
       catalogText("null", legacyRecord("w")),
       "w",
       {},
       {},
       Kind::kEntryScreen,
       ""},
      {"active names no record",
       catalogText("\"gone\"", legacyRecord("w")),
       "gone",
       {},
       {},
       Kind::kEntryScreen,
       ""},
      {"legacy unbound opens",
       catalogText("\"w\"", legacyRecord("w")),
       "w",
       {},
       {},
       Kind::kOpened,
       "w"},
      {"pending identity opens",
       catalogText("\"v\"", identityRecord("v", "pending")),
       "v",
       {},
       {},
       Kind::kOpened,
       "v"},
      {"damaged catalog", "{\"version\":2", "w", {}, {}, Kind::kBlocked, "catalog-unreadable"},
      {"record key differs",
       R"({"version":2,"active":null,"workspaces":{"a":{"id":"b","boundAccountId":null,)"
       R"("initialization":{"state":"ready"}}}})",
       std::nullopt,
       {},
       {},
       Kind::kBlocked,
       "catalog-unreadable"},
      {"newer catalog",
       catalogText("\"w\"", legacyRecord("w"), 3),
       "w",
       {},
       {},
       Kind::kBlocked,
       "storage-too-new"},
      {"last database without catalog",
       std::nullopt,
       "old",
       {},
       {},
       Kind::kBlocked,
       "catalog-unreadable"},
      {"attach in flight",
       catalogText("\"w\"", legacyRecord("w", R"(,"attach":{"operationId":"o",)"
                                              R"("targetAccountId":"a","snapshotHash":"h",)"
                                              R"("stage":"frozen"})")),
       "w",
       {},
       {},
       Kind::kBlocked,
       "unavailable"},
      {"unfinished download",
       catalogText("\"v\"", identityRecord("v", "pending", remote)),
       "v",
       {},
       {},
       Kind::kBlocked,
       "unavailable"},
      {"store too new",
       catalogText("\"w\"", legacyRecord("w")),
       "w",
       {},
       {"w"},
       Kind::kBlocked,
       "storage-too-new"},
      {"open fails",
       catalogText("\"w\"", legacyRecord("w")),
       "w",
       {"w"},
       {},
       Kind::kEntryScreen,
       "the disk said no"},
  };
  // A fake opener with no real opener behind it, so no database files are needed.
  TestOpener fake(nullptr, clock_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from empty local storage.
    local_->clear();
    if (c.catalog) local_->setItem(kCatalogKey, *c.catalog);
    if (c.lastUser) local_->setItem(kLastUserKey, *c.lastUser);
    fake.failing = c.failing;
    fake.tooNew = c.tooNew;
    // The fixture's controller is shut down so that only this case's controller uses the storage.
    stop();
    // No session storage and no callbacks: the optional dependencies keep their defaults.
    WorkspaceController controller(WorkspaceController::Deps{
        .localStorage = *local_,
        .locks = locks_,
        .events = events_,
        .clock = clock_,
        .catalogClock = catalogClock_,
        .bridge = env_.bridge(),
        .browserDatabases = browser_,
        .opener = fake,
        .guards = guards_,
    });
    // Snapshot used to check that a blocked start never rewrites the stored catalog.
    const std::optional<std::string> storedBefore = local_->getItem(kCatalogKey);
    StartupOutcome out = env_.run([&] { return controller.start(); });
    EXPECT_EQ(out.kind, c.kind);
    if (c.kind == Kind::kOpened) {
      EXPECT_EQ(out.databaseId, c.detail);
      // An opened workspace is marked ready at start, including one stored as "pending".
      EXPECT_TRUE(WorkspaceCatalog::parse(local_->getItem(kCatalogKey)).find(c.detail)->ready());
    } else if (c.kind == Kind::kBlocked) {
      EXPECT_EQ(out.blockedReason, c.detail);
      EXPECT_FALSE(blockedScreen(out.blockedReason).title.empty());
      EXPECT_EQ(local_->getItem(kCatalogKey), storedBefore);  // never rewritten
    } else {
      // The entry screen has an error only when the open failed; otherwise it is empty.
      EXPECT_EQ(out.error.value_or(""), c.detail);
    }
    env_.run([&] { return controller.shutdown(); });
  }
}

}  // namespace
}  // namespace bw::workspaces
