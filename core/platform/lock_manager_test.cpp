/*
 * Tests LockManager's grant rules through a Harness that spawns each request as a coroutine on a
 * CoreLoop, appends its tag to `granted` in grant order, and keeps each granted handle in `held`
 * until the test releases it by tag. Every request and release ends with settle(loop) before the
 * test checks `granted` or queries the manager. The last test builds and destroys a manager inside
 * one coroutine, to check that a handle outliving it stays held and releases without effect.
 */
#include "core/platform/lock_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/platform/core_loop.h"
#include "core/platform/test_support.h"

namespace bw::platform {
namespace {

using testing::settle;

// Requests locks on the loop and keeps the granted handles until the test releases them.
struct Harness {
  CoreLoop loop;
  LockManager locks;
  std::vector<std::string> granted;  // tags, in grant order
  // Erasing a tag destroys its LockHandle, and the destructor releases the lock; release() and the
  // destructor both rely on this.
  std::map<std::string, LockHandle> held;

  void request(std::string tag, std::string name, LockMode mode, bool ifAvailable = false) {
    loop.runOnLoopAndWait([&] {
      // The values are passed as parameters rather than captured, because parameters are copied
      // into the coroutine frame, while captures would live in a lambda temporary destroyed before
      // the coroutine finishes.
      loop.spawn([](Harness* h, std::string tag, std::string name, LockMode mode,
                    bool ifAvailable) -> asio::awaitable<void> {
        LockHandle lock = co_await h->locks.request(name, mode, ifAvailable);
        // An empty handle, from an ifAvailable request that could not be granted, is logged with a
        // suffix, so refusals and grants appear in one ordered list.
        h->granted.push_back(lock ? tag : tag + " (not available)");
        if (lock) h->held.emplace(tag, std::move(lock));
      }(this, tag, name, mode, ifAvailable));
    });
    settle(loop);
  }
  void release(const std::string& tag) {
    loop.runOnLoopAndWait([&] { held.erase(tag); });
    settle(loop);
  }
  LockManager::Snapshot query(const std::string& name) {
    return loop.runOnLoopAndWait([&] { return locks.query(name); });
  }
  ~Harness() {
    // Handles are released on the loop, before shutdown, since locks may only be used on the core
    // loop.
    loop.runOnLoopAndWait([&] { held.clear(); });
    loop.shutdown();
  }
};

TEST(LockManager, ExclusiveLocksAreGrantedOneAtATimePerName) {
  Harness h;
  h.request("a", "sync", LockMode::kExclusive);
  h.request("b", "sync", LockMode::kExclusive);
  h.request("other", "drain", LockMode::kExclusive);
  // "b" waits behind "a" on "sync", while "drain" is a separate name and is granted at once.
  EXPECT_EQ(h.granted, (std::vector<std::string>{"a", "other"}));
  EXPECT_EQ(h.query("sync").waiting, 1u);
  h.release("a");
  EXPECT_EQ(h.granted, (std::vector<std::string>{"a", "other", "b"}));
  h.release("b");
  auto idle = h.query("sync");
  EXPECT_FALSE(idle.exclusiveHeld);
  EXPECT_EQ(idle.waiting, 0u);
}

TEST(LockManager, WaitersAreServedInArrivalOrderAndSharedOnesNeverJumpAWaitingExclusive) {
  Harness h;
  h.request("s1", "n", LockMode::kShared);
  h.request("s2", "n", LockMode::kShared);
  EXPECT_EQ(h.granted, (std::vector<std::string>{"s1", "s2"})) << "shared holders coexist";
  // With s1 and s2 holding shared locks, x must wait. s3 arrives after x, so it waits too, even
  // though it could share with s1 and s2.
  h.request("x", "n", LockMode::kExclusive);
  h.request("s3", "n", LockMode::kShared);
  EXPECT_EQ(h.granted.size(), 2u) << "s3 waits behind the exclusive request";
  h.release("s1");
  // s2 still holds the lock, so x keeps waiting; it is granted only when the last shared holder
  // releases.
  EXPECT_EQ(h.granted.size(), 2u);
  h.release("s2");
  EXPECT_EQ(h.granted, (std::vector<std::string>{"s1", "s2", "x"}));
  h.release("x");
  EXPECT_EQ(h.granted, (std::vector<std::string>{"s1", "s2", "x", "s3"}));
}

TEST(LockManager, IfAvailableAnswersNothingInsteadOfWaitingOrQueueJumping) {
  Harness h;
  h.request("holder", "n", LockMode::kShared);
  // The exclusive try is refused because of the shared holder. The shared try succeeds because
  // nothing is queued. The last try is refused because "waiting exclusive" is queued, even though
  // it could share.
  h.request("try exclusive", "n", LockMode::kExclusive, true);
  h.request("try shared", "n", LockMode::kShared, true);
  h.request("waiting exclusive", "n", LockMode::kExclusive);
  h.request("try shared behind queue", "n", LockMode::kShared, true);
  EXPECT_EQ(h.granted,
            (std::vector<std::string>{"holder", "try exclusive (not available)", "try shared",
                                      "try shared behind queue (not available)"}));
  EXPECT_EQ(h.query("n").waiting, 1u) << "an ifAvailable request never joins the queue";
  h.release("holder");
  // "waiting exclusive" needs both shared holders gone, "holder" and "try shared".
  h.release("try shared");
  EXPECT_EQ(h.granted.back(), "waiting exclusive");
}

TEST(LockManager, AHandleThatOutlivesItsManagerReleasesQuietly) {
  CoreLoop loop;
  // The manager is destroyed at co_return, after the handle has been moved out, so `kept` outlives
  // its manager.
  LockHandle kept = loop.runOnLoopAndWait([&]() -> asio::awaitable<LockHandle> {
    LockManager locks;
    co_return co_await locks.request("n");
  }());
  EXPECT_TRUE(kept.held());
  kept.release();
  EXPECT_FALSE(kept.held());
}

}  // namespace
}  // namespace bw::platform
