// Removing and deleting a workspace's local storage, and opening an existing store for reading,
// over the real host command path with real SQLite and local-storage files.
#include "core/store/workspace_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "core/platform/clock.h"
#include "core/platform/storage.h"
#include "core/store/store_test_env.h"

namespace bw::store {
namespace {

using ::testing::ElementsAre;
using testing::HostEnv;

// Records each database name it is asked to delete. openReadOnly always fails with kLegacyMissing,
// and deleteDatabase answers kBlocked for names starting with "zov_drafts_", so the blocked path
// runs.
class RecordingBrowserDatabases final : public LegacyBrowserStores {
 public:
  platform::Task<std::unique_ptr<LegacyBrowserStore>> openReadOnly(std::string) override {
    throw Error(kLegacyMissing);
    // The co_return makes this a coroutine, so the throw happens inside the task body.
    co_return nullptr;
  }
  platform::Task<DeleteOutcome> deleteDatabase(std::string name) override {
    deleted.push_back(name);
    // rfind with position 0 is a prefix test, so "zov_drafts_ws" is blocked and "zov_ws" is
    // deleted.
    co_return name.rfind("zov_drafts_", 0) == 0 ? DeleteOutcome::kBlocked : DeleteOutcome::kDeleted;
  }
  std::vector<std::string> deleted;
};

class WorkspaceStorageTest : public ::testing::Test {
 protected:
  // Two "ws" journal entries in different sessions and one entry for "other" let the tests check
  // that only the prefix "zov.journal.ws." is cleared. The store is opened so that its file exists
  // before removal.
  void SetUp() override {
    local_ = platform::LocalStorage::open(env_.folder() / "local.db");
    local_->setItem("zov.journal.ws.s1.e1", "{}");
    local_->setItem("zov.journal.ws.s2.e9", "{}");
    local_->setItem("zov.journal.other.s1.e1", "{}");
    env_.run([&] { return DocumentStore::open(env_.bridge(), "ws"); });
  }
  RemovalContext context(platform::Storage* storage) {
    RemovalContext c{env_.bridge(), clock_, browser_, storage, nullptr, nullptr};
    c.removeCaptureDrafts = [this](std::string id) -> platform::Task<void> {
      draftsRemoved_.push_back(id);
      co_return;
    };
    // Both callbacks record into the fixture so that the tests can assert on their arguments and
    // order.
    c.onBlocked = [this](const std::string& name) { blocked_.push_back(name); };
    return c;
  }

  HostEnv env_;
  platform::ManualClock clock_;
  RecordingBrowserDatabases browser_;
  std::unique_ptr<platform::LocalStorage> local_;
  std::vector<std::string> draftsRemoved_;
  std::vector<std::string> blocked_;
};

TEST_F(WorkspaceStorageTest, RemovalDeletesEverythingOfThatWorkspaceOnly) {
  ASSERT_TRUE(std::filesystem::exists(env_.databaseFile("ws")));
  env_.run([&] { return removeWorkspaceStorage(context(local_.get()), "ws"); });
  EXPECT_FALSE(std::filesystem::exists(env_.databaseFile("ws")));
  // The order follows the prefix loop in removalSteps: the legacy database first, then drafts.
  EXPECT_THAT(browser_.deleted, ElementsAre("zov_ws", "zov_drafts_ws"));
  EXPECT_THAT(blocked_, ElementsAre("zov_drafts_ws"));
  EXPECT_THAT(draftsRemoved_, ElementsAre("ws"));
  EXPECT_TRUE(local_->keys("zov.journal.ws.").empty());
  // The other workspace's entry survives because the prefix ends with the workspace id and a dot.
  EXPECT_THAT(local_->keys("zov.journal."), ElementsAre("zov.journal.other.s1.e1"));
}

TEST_F(WorkspaceStorageTest, RemovalWithoutLocalStorageMustBeRetried) {
  try {
    // A null storage lets the earlier steps run, and then the strict journal step throws, so the
    // call cannot succeed.
    env_.run([&] { return removeWorkspaceStorage(context(nullptr), "ws"); });
    ADD_FAILURE() << "removal reported success without clearing the journal";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), kJournalStorageUnavailable);
  }
}

TEST_F(WorkspaceStorageTest, RemovalThatOutlastsTheDeadlineFailsAndKeepsWhatItDid) {
  std::promise<void> entered;
  RemovalContext c = context(local_.get());
  // The drafts step sleeps for an hour on the manual clock, so removal stalls there after the
  // SQLite and browser databases are already gone.
  c.removeCaptureDrafts = [&](std::string) -> platform::Task<void> {
    entered.set_value();
    co_await clock_.sleepFor(std::chrono::hours(1));  // another window holds the drafts
  };
  std::promise<std::string> outcome;
  env_.loop().post([&] {
    env_.loop().spawn(removeWorkspaceStorage(c, "ws"), [&](std::exception_ptr failure) {
      try {
        if (failure) std::rethrow_exception(failure);
        outcome.set_value("done");
      } catch (const std::exception& e) {
        outcome.set_value(e.what());
      }
    });
  });
  // Waiting for `entered` ensures that the deadline is already running before the clock moves.
  entered.get_future().wait();
  auto result = outcome.get_future();
  // 7999 ms is one short of kRemovalDeadline. The empty round trip that follows lets any pending
  // completion run, so the check that nothing has finished is meaningful.
  env_.loop().runOnLoopAndWait([&] { clock_.advance(std::chrono::milliseconds(7999)); });
  env_.loop().runOnLoopAndWait([] {});
  EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The last 1 ms reaches 8000 ms, so the deadline fires while the drafts step is still sleeping.
  env_.loop().runOnLoopAndWait([&] { clock_.advance(std::chrono::milliseconds(1)); });
  EXPECT_EQ(result.get(), kRemovalTimedOut);
  EXPECT_FALSE(std::filesystem::exists(env_.databaseFile("ws")));  // the steps done stay done
  // The journal keys remain because the strict journal step comes after the stalled drafts step.
  EXPECT_FALSE(local_->keys("zov.journal.ws.").empty());           // the rest is retried
}

TEST_F(WorkspaceStorageTest, DeletingLocalDataClearsTheJournalLeniently) {
  std::vector<std::string> warnings;
  auto warn = [&](const std::string& line) { warnings.push_back(line); };
  env_.run([&] { return deleteLocalData(env_.bridge(), local_.get(), "ws", warn); });
  EXPECT_FALSE(std::filesystem::exists(env_.databaseFile("ws")));
  EXPECT_TRUE(local_->keys("zov.journal.ws.").empty());
  EXPECT_TRUE(warnings.empty());

  // The store is recreated so the second pass has a database to delete; with null storage, the
  // journal failure only produces the warning.
  env_.run([&] { return DocumentStore::open(env_.bridge(), "ws"); });
  env_.run([&] { return deleteLocalData(env_.bridge(), nullptr, "ws", warn); });
  EXPECT_FALSE(std::filesystem::exists(env_.databaseFile("ws")));
  EXPECT_THAT(warnings, ElementsAre("[sync] could not clear the write journal of ws"));
}

TEST_F(WorkspaceStorageTest, OpeningExistingForReadingPrefersSqliteAndReportsItsFailure) {
  ExistingStore existing =
      env_.run([&] { return openExistingForReading(env_.bridge(), browser_, "ws"); });
  // When the SQLite store exists it is opened read-only, and the legacy store is never tried.
  ASSERT_TRUE(existing.store);
  EXPECT_TRUE(existing.store->readOnly());
  EXPECT_FALSE(existing.legacy);

  DesktopLegacyStores desktop;
  try {
    env_.run([&] { return openExistingForReading(env_.bridge(), desktop, "absent"); });
    ADD_FAILURE() << "opened a workspace that has no storage";
  } catch (const Error& e) {
    // The raised error is not the legacy store's kLegacyMissing, which matches the SQLite failure
    // being re-raised.
    EXPECT_NE(e.message(), kLegacyMissing);  // the first (SQLite) failure is the one raised
  }
}

}  // namespace
}  // namespace bw::store
