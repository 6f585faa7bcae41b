/*
 * Runs deadlineFirst over four cases, each with a fresh loop and a ManualClock at 0. It checks
 * which side won, what was rethrown and whether the work still finished.
 */
#include "core/platform/deadline.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "core/platform/core_loop.h"
#include "core/platform/error.h"
#include "core/platform/test_support.h"

namespace bw::platform {
namespace {

using namespace std::chrono_literals;
using testing::settle;

// Work that waits `nap` on the clock, then marks itself done (or fails).
Task<void> napThen(Clock* clock, std::chrono::milliseconds nap, bool* done, bool fail) {
  co_await clock->sleepFor(nap);
  if (fail) throw Error("work failed");
  *done = true;
}

Task<void> race(Clock* clock, std::chrono::milliseconds deadline, Task<void> work,
                std::optional<bool>* timedOut, std::string* failure) {
  // A rethrown failure leaves timedOut empty and stores the message instead.
  try {
    *timedOut = co_await deadlineFirst(*clock, deadline, std::move(work));
  } catch (const std::exception& e) {
    *failure = e.what();
  }
}

struct Case {
  const char* name;
  std::chrono::milliseconds workTakes, deadline;
  bool fail;
  std::optional<bool> timedOut;  // nullopt: the race rethrew
  const char* failure;
};

TEST(DeadlineFirst, AnswersWhichSideWonAndLetsLateWorkFinish) {
  // Each case has an 8000 ms deadline. Work of 100 ms wins (false); work of 9000 ms loses (true)
  // but still finishes. A failure at 10 ms is rethrown, so timedOut stays empty. A failure at 9000
  // ms comes after the deadline and is dropped.
  const Case cases[] = {
      {"work first", 100ms, 8000ms, false, false, ""},
      {"deadline first", 9000ms, 8000ms, false, true, ""},
      {"work fails first", 10ms, 8000ms, true, std::nullopt, "work failed"},
      {"late failure is dropped", 9000ms, 8000ms, true, true, ""},
  };
  for (const Case& c : cases) {
    CoreLoop loop;
    ManualClock clock(0);
    bool done = false;
    std::optional<bool> timedOut;
    std::string failure;
    loop.runOnLoopAndWait([&] {
      loop.spawn(race(&clock, c.deadline, napThen(&clock, c.workTakes, &done, c.fail), &timedOut,
                      &failure));
    });
    settle(loop);
    // Every case needs time to pass, so nothing has resolved before the clock is advanced.
    EXPECT_FALSE(timedOut.has_value()) << c.name << ": nothing decided before the clock moves";
    // One 10 s advance passes both the deadline and the work's nap in every case.
    loop.runOnLoopAndWait([&] { clock.advance(10'000ms); });
    settle(loop);
    EXPECT_EQ(timedOut, c.timedOut) << c.name;
    EXPECT_EQ(failure, c.failure) << c.name;
    // done is set only by work that does not fail, even when that work ends after the deadline.
    EXPECT_EQ(done, !c.fail) << c.name << ": the work runs to its end either way";
  }
}

}  // namespace
}  // namespace bw::platform
