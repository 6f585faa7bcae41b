/*
 * Tests SerialQueue ordering, failure isolation and pending count, with a ManualClock standing in
 * for real time. Also includes small checks on Epoch guards and on how CoreLoop runs posted work
 * and reports failures.
 */
#include "core/platform/serial_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/clock.h"
#include "core/platform/core_loop.h"
#include "core/platform/epoch.h"
#include "core/platform/error.h"
#include "core/platform/test_support.h"

namespace bw::platform {
namespace {

using namespace std::chrono_literals;
using testing::settle;

struct Fixture {
  CoreLoop loop;
  ManualClock clock;
  SerialQueue queue;
  std::vector<std::string> log;
  int factoryCalls = 0;
};

asio::awaitable<void> sleepyTask(Fixture* f, std::string name, std::chrono::milliseconds nap) {
  // Named first: see the note on temporaries in serial_queue.h.
  auto task = [f, name, nap]() -> asio::awaitable<void> {
    // Counting factory calls shows when a task is made, not just when it runs.
    ++f->factoryCalls;
    f->log.push_back(name + " start");
    // A zero nap skips the sleep, so a task like C starts and ends within one turn.
    if (nap.count() > 0) co_await f->clock.sleepFor(nap);
    f->log.push_back(name + " end");
  };
  co_await f->queue.run(std::move(task));
}

TEST(SerialQueue, RunsTasksOneAtATimeInQueueOrderEvenWhenLaterOnesAreShorter) {
  Fixture f;
  f.loop.runOnLoopAndWait([&] {
    f.loop.spawn(sleepyTask(&f, "A", 30ms));
    f.loop.spawn(sleepyTask(&f, "B", 10ms));
    f.loop.spawn(sleepyTask(&f, "C", 0ms));
  });
  settle(f.loop);
  // A holds the turn and sleeps for 30ms, while B and C wait without their factories called:
  // pending = 1 running + 2 waiting = 3.
  EXPECT_EQ(f.log, (std::vector<std::string>{"A start"}));
  EXPECT_EQ(f.factoryCalls, 1) << "a task is made only when its turn comes";
  EXPECT_EQ(f.loop.runOnLoopAndWait([&] { return f.queue.pending(); }), 3u);

  // At 10ms, B's own nap would already be over had it started alongside A, so an unchanged log
  // shows it has not started.
  f.loop.runOnLoopAndWait([&] { f.clock.advance(10ms); });
  settle(f.loop);
  EXPECT_EQ(f.log.size(), 1u) << "B must not start while A runs";

  // At 30ms A ends and B starts, sleeping until 40ms.
  f.loop.runOnLoopAndWait([&] { f.clock.advance(20ms); });
  settle(f.loop);
  EXPECT_EQ(f.log, (std::vector<std::string>{"A start", "A end", "B start"}));

  // At 40ms B ends, and C, with no nap, starts and ends in the same settle.
  f.loop.runOnLoopAndWait([&] { f.clock.advance(10ms); });
  settle(f.loop);
  EXPECT_EQ(f.log,
            (std::vector<std::string>{"A start", "A end", "B start", "B end", "C start", "C end"}));
  EXPECT_EQ(f.loop.runOnLoopAndWait([&] { return f.queue.pending(); }), 0u);
}

// The co_return makes the lambda a coroutine, so the throw is delivered when the task is awaited,
// not when the factory is called.
asio::awaitable<int> failing(SerialQueue* q) {
  co_return co_await q->run([]() -> asio::awaitable<int> {
    throw Error("first task failed", "test");
    co_return 0;
  });
}

asio::awaitable<int> succeeding(SerialQueue* q) {
  co_return co_await q->run([]() -> asio::awaitable<int> { co_return 7; });
}

TEST(SerialQueue, AFailedTaskRejectsItsCallerAndDoesNotBlockLaterTasks) {
  CoreLoop loop;
  SerialQueue queue;
  std::exception_ptr firstFailure;
  int second = 0;
  loop.runOnLoopAndWait([&] {
    // The failing task is spawned first, so it takes the turn, and the succeeding task waits on
    // it.
    loop.spawn([](SerialQueue* q, std::exception_ptr* out) -> asio::awaitable<void> {
      try {
        co_await failing(q);
      } catch (...) {
        *out = std::current_exception();
      }
    }(&queue, &firstFailure));
    loop.spawn([](SerialQueue* q, int* out) -> asio::awaitable<void> {
      *out = co_await succeeding(q);
    }(&queue, &second));
  });
  settle(loop);
  ASSERT_TRUE(firstFailure);
  try {
    std::rethrow_exception(firstFailure);
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "first task failed");
    EXPECT_EQ(e.reason(), "test");
  }
  // A result of 7 shows that the failing run released its turn when the exception unwound its
  // LockHandle.
  EXPECT_EQ(second, 7);
  // And the queue is still usable afterwards.
  EXPECT_EQ(loop.runOnLoopAndWait(succeeding(&queue)), 7);
}

TEST(Epoch, GuardsGoStaleWhenTheEpochAdvancesOrIsDestroyed) {
  auto epoch = std::make_unique<Epoch>();
  auto before = epoch->capture();
  EXPECT_TRUE(before.stillCurrent());
  // A guard captured before advance() goes stale, and a guard captured after it goes stale once
  // the Epoch is destroyed.
  epoch->advance();
  auto after = epoch->capture();
  EXPECT_FALSE(before.stillCurrent());
  EXPECT_TRUE(after.stillCurrent());
  epoch.reset();
  EXPECT_FALSE(after.stillCurrent());
}

TEST(CoreLoop, RunsPostedWorkOnItsThreadAndCarriesFailuresBack) {
  CoreLoop loop;
  EXPECT_FALSE(loop.onLoop());
  EXPECT_TRUE(loop.runOnLoopAndWait([&] { return loop.onLoop(); }));
  // An exception thrown on the loop is carried back and rethrown to the caller of
  // runOnLoopAndWait.
  EXPECT_THROW(loop.runOnLoopAndWait([]() -> int { throw Error("nope"); }), Error);
  std::exception_ptr seen;
  loop.runOnLoopAndWait([&] {
    // The second argument of spawn receives the coroutine's exception.
    loop.spawn(
        []() -> asio::awaitable<void> {
          throw Error("task failed");
          co_return;
        }(),
        [&](std::exception_ptr e) { seen = e; });
  });
  settle(loop);
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace bw::platform
