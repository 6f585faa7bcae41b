#include "host/window_thread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace bw::host {
namespace {

// Stands in for the GTK loop while the test holds it: posted functions wait until the test runs
// them, or are never run (a loop that stopped).
class HeldLoop {
 public:
  WindowThread::Poster poster() {
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(fn));
      changed_.notify_all();
    };
  }
  void waitForPosted(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return posted_.size() >= count; });
  }
  std::size_t posted() {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }
  void runAll() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mutex_);
      now.swap(posted_);
    }
    for (auto& fn : now) fn();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> posted_;
};

// A loop on its own thread, like GTK's: runs posted functions in order until quit(); what is
// still queued then is never run.
class LoopThread {
 public:
  LoopThread() : thread_([this] { loop(); }) {}
  ~LoopThread() {
    quit();
    thread_.join();
  }
  WindowThread::Poster poster() {
    return [this](std::function<void()> fn) { push(std::move(fn)); };
  }
  void push(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    wake_.notify_one();
  }
  void quit() {
    std::lock_guard lock(mutex_);
    quit_ = true;
    wake_.notify_one();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
        if (quit_) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  std::thread thread_;
};

TEST(WindowThreadTest, RunsJobsOnTheWindowThreadInOrder) {
  LoopThread loop;
  WindowThread window(loop.poster());
  std::vector<int> order;
  std::thread::id ranOn;
  window.post([&] { order.push_back(1); });
  EXPECT_TRUE(window.runAndWait([&] {
    order.push_back(2);
    ranOn = std::this_thread::get_id();
  }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ranOn, loop.id());
}

// The window goes while a caller waits for its job: the wait ends with false, and the job never
// runs, even if the loop later hands it over.
TEST(WindowThreadTest, WindowGoingEndsAWaitForAJobNotStarted) {
  HeldLoop loop;
  WindowThread window(loop.poster());
  std::atomic<bool> ran{false};
  std::optional<bool> answer;
  std::thread caller([&] { answer = window.runAndWait([&] { ran = true; }); });
  loop.waitForPosted(1);
  window.close();
  caller.join();

  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(*answer);
  loop.runAll();
  EXPECT_FALSE(ran);
}

TEST(WindowThreadTest, AfterTheWindowWentEveryJobEndsAtOnce) {
  HeldLoop loop;
  WindowThread window(loop.poster());
  window.close();
  window.close();  // idempotent
  EXPECT_TRUE(window.closed());

  bool ran = false;
  int gone = 0;
  EXPECT_FALSE(window.runAndWait([&] { ran = true; }));
  EXPECT_FALSE(window.post([&] { ran = true; }, [&] { ++gone; }));
  EXPECT_EQ(gone, 1);
  EXPECT_FALSE(ran);
  EXPECT_EQ(loop.posted(), 0u);
}

// Dropped jobs hear of it through `gone` exactly once; jobs that ran never do.
TEST(WindowThreadTest, EachJobEndsInRunOrGoneExactlyOnce) {
  HeldLoop loop;
  WindowThread window(loop.poster());
  int ran = 0, gone = 0;
  window.post([&] { ++ran; }, [&] { ++gone; });
  loop.runAll();
  window.post([&] { ++ran; }, [&] { ++gone; });
  window.post([&] { ++ran; }, [&] { ++gone; });
  window.close();
  loop.runAll();
  window.close();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(gone, 2);
}

// A job that closes the window itself (a restart destroys it) still finishes; the job queued
// behind it is dropped.
TEST(WindowThreadTest, JobRunningWhenTheWindowGoesFinishes) {
  LoopThread loop;
  WindowThread window(loop.poster());
  bool behindRan = false, behindGone = false, finished = false;
  std::mutex gate;
  std::unique_lock hold(gate);  // keeps the first job from closing before the second is queued
  std::promise<void> started;
  std::optional<bool> answer;
  std::thread caller([&] {
    answer = window.runAndWait([&] {
      started.set_value();
      std::lock_guard wait(gate);
      window.close();
      finished = true;
    });
  });
  started.get_future().wait();
  window.post([&] { behindRan = true; }, [&] { behindGone = true; });
  std::promise<void> passed;  // queued after the second job: the loop went past its turn
  loop.push([&] { passed.set_value(); });
  hold.unlock();
  caller.join();
  passed.get_future().wait();

  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(*answer);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(behindRan);
  EXPECT_TRUE(behindGone);
}

TEST(WindowThreadTest, AJobsFailureReachesTheWaiter) {
  LoopThread loop;
  WindowThread window(loop.poster());
  EXPECT_THROW(window.runAndWait([] { throw std::runtime_error("no icon"); }), std::runtime_error);
  EXPECT_TRUE(window.runAndWait([] {}));  // the loop goes on
}

// Icon commands from several threads are in flight when the window closes and its loop stops
// (the close arrives as one more loop event): every waiter comes back, so the program can end.
TEST(WindowThreadTest, CloseWithManyWaitersInFlightReleasesThemAll) {
  constexpr int kThreads = 6;
  constexpr int kCallsEach = 40;
  constexpr int kRunsBeforeClose = 20;
  LoopThread loop;
  WindowThread window(loop.poster());
  std::atomic<int> runs{0};
  std::atomic<int> answeredTrue{0}, answeredFalse{0};
  auto job = [&] {
    if (++runs == kRunsBeforeClose) {
      // The window's close event, queued behind the jobs already waiting on the loop.
      loop.push([&] {
        window.close();
        loop.quit();
      });
    }
  };
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < kCallsEach; ++i) {
        if (window.runAndWait(job)) {
          ++answeredTrue;
        } else {
          ++answeredFalse;
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();

  EXPECT_EQ(answeredTrue + answeredFalse, kThreads * kCallsEach);
  EXPECT_EQ(answeredTrue.load(), runs.load());
  EXPECT_GE(runs.load(), kRunsBeforeClose);
  EXPECT_LE(runs.load(), kRunsBeforeClose + kThreads);  // only those queued before the close
  EXPECT_TRUE(window.closed());
}

}  // namespace
}  // namespace bw::host
