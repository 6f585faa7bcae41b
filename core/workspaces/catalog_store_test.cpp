// The catalog in a real local-storage file: mutations under the catalog lock from a fresh read,
// the active pointer mirrored into zov:lastUser, refusals that never rewrite what is stored,
// adoption of a database from before the catalog, and lenient view-state reads.
#include "core/workspaces/catalog_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/platform/core_loop.h"
#include "core/platform/error.h"
#include "core/platform/test_support.h"

namespace bw::workspaces {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Clock with a fixed timestamp and counting operation ids ("op-1", "op-2", ...), so written
// records are predictable; being a fixture member, its count carries across every mutation in one
// test.
class FixedClock final : public CatalogClock {
 public:
  std::string now() override { return "2024-05-01T10:00:00.000Z"; }
  std::string operationId() override { return "op-" + std::to_string(++next_); }

 private:
  int next_ = 0;
};

class CatalogStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory per process and per test, so separate tests and concurrent runs never share a
    // storage file; it is removed first so leftovers from an earlier crashed run cannot leak in.
    dir_ = fs::temp_directory_path() /
           ("bw-catalog-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    open();
  }
  void TearDown() override {
    // Stops the loop first, then deletes the directory that holds local.sqlite.
    loop_.shutdown();
    fs::remove_all(dir_);
  }
  void open(platform::LocalStorage::Options options = {}) {
    // The store is built over a reference to *local_, so it is destroyed before the storage it
    // points into is replaced.
    store_.reset();
    local_.reset();
    local_ = platform::LocalStorage::open(dir_ / "local.sqlite", options);
    store_ = std::make_unique<CatalogStore>(*local_, locks_, clock_);
  }
  CatalogStore::Mutation mutate(CatalogStore::Change change) {
    // Runs one mutation on the loop and blocks the test thread until it finishes; the failure
    // helper relies on its errors reaching the caller as Error.
    return loop_.runOnLoopAndWait(store_->mutate(std::move(change)));
  }
  // The failure of `fn` as "reason: message", or "<none>".
  template <class Fn>
  std::string failure(Fn fn) {
    try {
      fn();
    } catch (const Error& e) {
      return e.reason().value_or("") + ": " + e.message();
    }
    return "<none>";
  }

  fs::path dir_;
  platform::CoreLoop loop_;
  platform::LockManager locks_;
  FixedClock clock_;
  std::unique_ptr<platform::LocalStorage> local_;
  std::unique_ptr<CatalogStore> store_;
};

// Awaits a mutation and drops its result, so a mutation can be spawned as a Task<void>.
platform::Task<void> discard(platform::Task<CatalogStore::Mutation> task) {
  co_await std::move(task);
}

CatalogStore::Change pending(std::string id, CatalogClock& clock) {
  // The change ignores whether a catalog was stored and adds a pending "new-local" record; the
  // clock is captured by reference, so it must outlive the change.
  return [id, &clock](const WorkspaceCatalog& c, bool) {
    return withPending(c, id, std::nullopt, "new-local", clock);
  };
}

TEST_F(CatalogStoreTest, ChangesAreWrittenAndTheActivePointerMirrored) {
  auto first = mutate(pending("a", clock_));
  EXPECT_TRUE(first.changed);
  EXPECT_EQ(local_->getItem(kLastUserKey), "a");
  EXPECT_EQ(WorkspaceCatalog::parse(local_->getItem(kCatalogKey)).active, "a");

  // Unchanged: nothing written, zov:lastUser left as it is even when it disagrees.
  local_->setItem(kLastUserKey, "stale");
  const std::string before = *local_->getItem(kCatalogKey);
  // withReady on an unknown id yields no transition, so mutate reports changed as false and writes
  // nothing.
  auto same = mutate([](const WorkspaceCatalog& c, bool) { return withReady(c, "missing"); });
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(local_->getItem(kLastUserKey), "stale");
  EXPECT_EQ(local_->getItem(kCatalogKey), before);

  // Clearing the active pointer removes zov:lastUser.
  mutate([](const WorkspaceCatalog& c, bool) { return without(c, "a"); });
  // without() on the active record clears the active pointer, so the mirror key is deleted rather
  // than set.
  EXPECT_EQ(local_->getItem(kLastUserKey), std::nullopt);
  EXPECT_FALSE(store_->active());
}

TEST_F(CatalogStoreTest, TransitionIsToldWhetherACatalogWasStored) {
  std::vector<bool> seen;
  // The bool is false while no catalog text is stored and true after the first write: the first
  // call sees nothing, the second sees the record "x1" written by the first.
  auto record = [&](const WorkspaceCatalog& c, bool stored) -> Transition {
    seen.push_back(stored);
    return withPending(c, "x" + std::to_string(seen.size()), std::nullopt, "new-local", clock_);
  };
  mutate(record);
  mutate(record);
  EXPECT_THAT(seen, ::testing::ElementsAre(false, true));
}

TEST_F(CatalogStoreTest, NewerOrDamagedCatalogIsNeverRewritten) {
  // Version 3 is newer than this build writes, and "x" is an unknown member that must survive
  // untouched.
  const std::string newer = R"({"version":3,"active":null,"workspaces":{},"x":1})";
  local_->setItem(kCatalogKey, newer);
  EXPECT_EQ(store_->read().version, 3);  // still readable
  EXPECT_EQ(failure([&] { mutate(pending("a", clock_)); }),
            "CatalogTooNew: the workspace catalog was written by a newer build (version 3)");
  EXPECT_EQ(local_->getItem(kCatalogKey), newer);

  // The member key "a" differs from the record's id "b", which breaks a strict record rule.
  const std::string damaged = R"({"version":2,"active":null,"workspaces":{"a":{"id":"b"}}})";
  local_->setItem(kCatalogKey, damaged);
  EXPECT_EQ(failure([&] { mutate(pending("a", clock_)); }),
            "CatalogCorrupt: the workspace catalog's record for a is not a workspace");
  EXPECT_EQ(local_->getItem(kCatalogKey), damaged);
  // A refused mutation never mirrors an active pointer either.
  EXPECT_EQ(local_->getItem(kLastUserKey), std::nullopt);
}

TEST_F(CatalogStoreTest, StorageFailureIsCatalogUnavailableAndChangesNothing) {
  mutate(pending("a", clock_));
  const std::string before = *local_->getItem(kCatalogKey);
  // Reopens the store with 64 * 1024 as the size option; the 512 KiB of padding below is eight
  // times that, so the write cannot succeed.
  open(platform::LocalStorage::Options{64 * 1024});
  auto huge = [&](const WorkspaceCatalog& c, bool) -> Transition {
    WorkspaceCatalog next = *withPending(c, "b", std::nullopt, "new-local", clock_);
    // Unknown top-level members live in other and are written with the catalog, which makes the
    // text too large.
    next.other["padding"] = std::string(512 * 1024, 'x');
    return next;
  };
  std::string text = failure([&] { mutate(huge); });
  EXPECT_THAT(
      text, ::testing::StartsWith("CatalogUnavailable: the workspace catalog cannot be written: "));
  EXPECT_EQ(local_->getItem(kCatalogKey), before);
  EXPECT_EQ(local_->getItem(kLastUserKey), "a");
}

// Two changes queued behind a held catalog lock both land: each starts from a fresh read.
TEST_F(CatalogStoreTest, QueuedChangesStartFromAFreshReadAndLoseNothing) {
  // The test takes the catalog lock itself so that both mutations queue behind it.
  platform::LockHandle held = loop_.runOnLoopAndWait(locks_.request(kCatalogLock));
  int done = 0;
  loop_.post([&] {
    // Each completion counts toward done whether or not it threw, so done == 2 shows that both
    // finished.
    loop_.spawn(discard(store_->mutate(pending("a", clock_))), [&](std::exception_ptr) { ++done; });
    loop_.spawn(discard(store_->mutate(pending("b", clock_))), [&](std::exception_ptr) { ++done; });
  });
  platform::testing::settle(loop_);
  EXPECT_EQ(local_->getItem(kCatalogKey), std::nullopt);  // both wait for the lock
  // Released on the loop thread, where the lock was granted.
  loop_.runOnLoopAndWait([&] { held.release(); });
  platform::testing::settle(loop_);
  // done is read on the loop because the completion callbacks run there.
  EXPECT_EQ(loop_.runOnLoopAndWait([&] { return done; }), 2);
  WorkspaceCatalog c = store_->read();
  ASSERT_EQ(c.records.size(), 2u);
  // Both records survive and "b", applied second, is active, so the second change started from a
  // read that held "a".
  EXPECT_EQ(c.records[0].id(), "a");
  EXPECT_EQ(c.records[1].id(), "b");
  EXPECT_EQ(c.active, "b");
}

TEST_F(CatalogStoreTest, AdoptingTheOldWorkspace) {
  // Nothing to adopt.
  loop_.runOnLoopAndWait(store_->adopt(std::nullopt));
  // With no catalog and no last user, adoption writes nothing.
  EXPECT_EQ(local_->getItem(kCatalogKey), std::nullopt);

  // A last database without a catalog or a matching account cannot be placed.
  local_->setItem(kLastUserKey, "old");
  EXPECT_EQ(failure([&] { loop_.runOnLoopAndWait(store_->adopt(std::nullopt)); }),
            "CatalogCorrupt: this device holds a workspace (old) and no record of whether an "
            "account holds it");
  EXPECT_EQ(local_->getItem(kCatalogKey), std::nullopt);

  // Its unfinished removal: forgotten, not adopted.
  local_->setItem(kCondemnedKey, R"(["zov_other","zov_drafts_old"])");
  loop_.runOnLoopAndWait(store_->adopt(std::nullopt));
  EXPECT_EQ(local_->getItem(kLastUserKey), std::nullopt);
  EXPECT_EQ(local_->getItem(kCatalogKey), std::nullopt);

  // The detached account matches: adopted as a ready record, made active.
  local_->setItem(kCondemnedKey, "not json");  // an unreadable list reads as empty
  // The unreadable list no longer condemns "old", and the detached key matches the last user, so
  // adoption goes ahead.
  local_->setItem(kLastUserKey, "old");
  local_->setItem(kDetachedKey, "old");
  loop_.runOnLoopAndWait(store_->adopt(std::nullopt));
  WorkspaceCatalog c = store_->read();
  ASSERT_TRUE(c.find("old"));
  // The adopted record is ready and active, and its origin marks where it came from.
  EXPECT_EQ(c.find("old")->origin(), "legacy-adoption");
  EXPECT_EQ(c.active, "old");

  // With a catalog stored, adoption changes nothing.
  const std::string stored = *local_->getItem(kCatalogKey);
  // Once a catalog is stored, adopt ignores the last-user key entirely.
  local_->setItem(kLastUserKey, "someone-else");
  loop_.runOnLoopAndWait(store_->adopt(std::nullopt));
  EXPECT_EQ(local_->getItem(kCatalogKey), stored);
}

TEST_F(CatalogStoreTest, ViewStateIsReadLeniently) {
  struct Case {
    const char* stored;
    bool usable;
  };
  // Only an object at version 1 with a string query is usable; a wrong version, a non-string or
  // missing query, a non-object or unparsable text all read as nothing, never as an error.
  const Case cases[] = {
      {R"({"version":1,"query":"panes=a","sort":"due"})", true},
      {R"({"version":2,"query":"panes=a"})", false},
      {R"({"version":1,"query":5})", false},
      {R"({"version":1})", false},
      {R"([1])", false},
      {"{broken", false},
  };
  for (const Case& c : cases) {
    // The id "w s" is percent-encoded into the key, which the writeViewState check below shows as
    // %20.
    local_->setItem(viewStateKey("w s"), c.stored);
    auto state = readViewState(*local_, "w s");
    EXPECT_EQ(state.has_value(), c.usable) << c.stored;
    if (state) {
      // Members other than version and query come back as stored.
      EXPECT_EQ(state->at("sort"), "due");
    }
  }
  EXPECT_FALSE(readViewState(*local_, "never"));
  json::object saved;
  saved["query"] = "panes=b";
  // Writing stamps version 1 into the saved object; the expected text shows query serialized
  // before version.
  writeViewState(*local_, "w s", saved);
  EXPECT_EQ(local_->getItem("zov:vault:view:w%20s"), R"({"query":"panes=b","version":1})");
  EXPECT_EQ(readViewState(*local_, "w s")->at("query"), "panes=b");
}

}  // namespace
}  // namespace bw::workspaces
