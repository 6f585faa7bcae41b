/*
 * Checks that ManualClock fires timers in order, that wall-time jumps fire nothing, and that the
 * || operator cancels the losing sleep; also checks that SystemClock's zero sleep completes.
 */
#include "core/platform/clock.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <string>
#include <vector>

#include "core/platform/core_loop.h"
#include "core/platform/test_support.h"

namespace bw::platform {
namespace {

using namespace std::chrono_literals;
using testing::settle;

// Sleeps on the given clock and then records its name, so the log shows the order in which the
// sleeps resumed.
asio::awaitable<void> sleeper(Clock* clock, std::chrono::milliseconds nap, std::string name,
                              std::vector<std::string>* log) {
  co_await clock->sleepFor(nap);
  log->push_back(name);
}

TEST(ManualClock, TimersFireOnlyWhenAdvancedToTheirDeadlineInDeadlineThenSetOrder) {
  CoreLoop loop;
  ManualClock clock(1'000);
  std::vector<std::string> log;
  loop.runOnLoopAndWait([&] {
    // The deadlines are 100, 50 and 50 ms from monotonic 0; the two 50 ms sleeps share a deadline
    // and differ only in creation order.
    loop.spawn(sleeper(&clock, 100ms, "late", &log));
    loop.spawn(sleeper(&clock, 50ms, "first of two", &log));
    loop.spawn(sleeper(&clock, 50ms, "second of two", &log));
  });
  settle(loop);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(loop.runOnLoopAndWait([&] { return clock.pendingTimers(); }), 3u);

  // At 49 ms nothing is due; the next 1 ms reaches 50 ms and fires both tied sleeps in the order
  // they were set.
  loop.runOnLoopAndWait([&] { clock.advance(49ms); });
  settle(loop);
  EXPECT_TRUE(log.empty());

  loop.runOnLoopAndWait([&] { clock.advance(1ms); });
  settle(loop);
  EXPECT_EQ(log, (std::vector<std::string>{"first of two", "second of two"}));

  loop.runOnLoopAndWait([&] { clock.advance(50ms); });
  settle(loop);
  EXPECT_EQ(log, (std::vector<std::string>{"first of two", "second of two", "late"}));
  // Wall time started at 1000 and moved by the same 100 ms as monotonic time.
  EXPECT_EQ(clock.nowMs(), 1'100);
  EXPECT_EQ(clock.monotonicNow(), std::chrono::nanoseconds(100ms));
}

TEST(ManualClock, WallTimeCanJumpWithoutFiringTimersAndZeroDelayNeedsNoAdvance) {
  CoreLoop loop;
  ManualClock clock(5'000);
  std::vector<std::string> log;
  loop.runOnLoopAndWait([&] {
    loop.spawn(sleeper(&clock, 10ms, "timer", &log));
    // The zero sleep resumes without any advance, while the 10 ms sleep stays pending.
    loop.spawn(sleeper(&clock, 0ms, "immediate", &log));
  });
  settle(loop);
  EXPECT_EQ(log, (std::vector<std::string>{"immediate"}));
  // setNowMs moves wall time only, so the 10 ms timer, keyed on monotonic time, stays pending.
  loop.runOnLoopAndWait([&] { clock.setNowMs(999'999); });
  settle(loop);
  EXPECT_EQ(log.size(), 1u) << "moving the wall clock is not the passing of time";
  EXPECT_EQ(clock.nowMs(), 999'999);
  EXPECT_EQ(clock.monotonicNow(), std::chrono::nanoseconds(0));
}

TEST(ManualClock, ALostRaceCancelsTheSlowerSleep) {
  using namespace boost::asio::experimental::awaitable_operators;
  CoreLoop loop;
  ManualClock clock;
  bool done = false;
  loop.runOnLoopAndWait([&] {
    loop.spawn([](ManualClock* c, bool* d) -> asio::awaitable<void> {
      // The || operator waits on both sleeps; when the 10 ms sleep wins, the other is cancelled
      // and its handler removes its timer, leaving none pending.
      co_await (c->sleepFor(1000ms) || c->sleepFor(10ms));
      *d = true;
    }(&clock, &done));
  });
  settle(loop);
  EXPECT_EQ(loop.runOnLoopAndWait([&] { return clock.pendingTimers(); }), 2u);
  loop.runOnLoopAndWait([&] { clock.advance(10ms); });
  settle(loop);
  EXPECT_TRUE(done);
  EXPECT_EQ(loop.runOnLoopAndWait([&] { return clock.pendingTimers(); }), 0u);
}

TEST(SystemClock, ZeroSleepCompletesAndTimeMovesForward) {
  CoreLoop loop;
  SystemClock clock;
  auto before = clock.monotonicNow();
  // The sleep is awaited on the loop through runOnLoopAndWait, and the monotonic reading taken
  // afterwards must not be earlier than the one taken before.
  loop.runOnLoopAndWait(clock.sleepFor(0ms));
  EXPECT_GE(clock.monotonicNow(), before);
  EXPECT_GT(clock.nowMs(), 1'600'000'000'000);
}

}  // namespace
}  // namespace bw::platform
