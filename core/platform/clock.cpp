/*
 * Implements the two clocks. SystemClock reads the system and steady clocks and sleeps on an Asio
 * steady_timer. ManualClock keeps wall and monotonic time under a mutex for readers on other
 * threads, and it holds pending sleeps in a map ordered by deadline, then by creation id.
 * advance() moves time, removes each due entry and posts its completion, and a cancellation
 * handler can remove an entry early with operation_aborted.
 */
#include "core/platform/clock.h"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <stdexcept>

namespace bw::platform {

namespace asio = boost::asio;
using boost::system::error_code;

std::int64_t SystemClock::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::chrono::nanoseconds SystemClock::monotonicNow() const {
  return std::chrono::steady_clock::now().time_since_epoch();
}

asio::awaitable<void> SystemClock::sleepFor(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Negative delays are clamped to zero; a zero timer still completes through the executor, not
  // inline.
  timer.expires_after(delay.count() > 0 ? delay : std::chrono::milliseconds(0));
  co_await timer.async_wait(asio::use_awaitable);
}

// A waiting sleep: completes once, either by firing (success) or by cancellation.
struct ManualClock::Timer {
  // Posts the awaiting coroutine's handler with the given code; each Timer's completion is used
  // once, since its entry is erased before the call.
  std::function<void(error_code)> complete;
  asio::cancellation_slot slot;
};

ManualClock::ManualClock(std::int64_t startWallMs) : wallMs_(startWallMs) {}

// Clearing the slots detaches the cancellation handlers, which capture this clock, so a later
// cancellation cannot reach a destroyed clock.
ManualClock::~ManualClock() {
  // Dropping the timers destroys the coroutines that wait on them.
  for (auto& [key, timer] : timers_)
    if (timer->slot.is_connected()) timer->slot.clear();
}

std::int64_t ManualClock::nowMs() const {
  std::lock_guard lock(mutex_);
  return wallMs_;
}

std::chrono::nanoseconds ManualClock::monotonicNow() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

void ManualClock::setNowMs(std::int64_t wallMs) {
  std::lock_guard lock(mutex_);
  wallMs_ = wallMs;
}

std::size_t ManualClock::pendingTimers() const { return timers_.size(); }

asio::awaitable<void> ManualClock::sleepFor(std::chrono::milliseconds delay) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(
      [this, delay](auto handler) {
        using Handler = decltype(handler);
        auto executor = asio::get_associated_executor(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        // std::function needs a copyable callable and the awaitable handler is move-only, so the
        // handler is kept behind a shared_ptr.
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto complete = [executor, shared](error_code ec) {
          asio::post(executor, asio::append(std::move(*shared), ec));
        };
        // A delay of zero or less completes at once without a Timer, so it needs no advance() and
        // never counts in pendingTimers().
        if (delay.count() <= 0) {
          complete(error_code());
          return;
        }
        // The id breaks ties: for example, two 50 ms sleeps set at monotonic 0 get the keys (50
        // ms, 0) and (50 ms, 1) and fire in that order.
        auto key = std::make_pair(monotonicNow() + delay, nextId_++);
        auto timer = std::make_unique<Timer>(Timer{complete, slot});
        timers_.emplace(key, std::move(timer));
        if (slot.is_connected()) {
          slot.assign([this, key](asio::cancellation_type) {
            auto it = timers_.find(key);
            if (it == timers_.end()) return;
            // complete is moved out before the erase, because erasing destroys the Timer that owns
            // it.
            auto fire = std::move(it->second->complete);
            timers_.erase(it);
            fire(asio::error::operation_aborted);
          });
        }
      },
      asio::use_awaitable);
}

void ManualClock::advance(std::chrono::milliseconds delta) {
  // Time only moves forward, so a negative delta throws before any state changes.
  if (delta.count() < 0) throw std::invalid_argument("ManualClock cannot go back");
  std::chrono::nanoseconds target;
  {
    std::lock_guard lock(mutex_);
    wallMs_ += delta.count();
    monotonic_ += delta;
    target = monotonic_;
  }
  // Timers fire in key order; each completion is posted, so none runs inside advance().
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    auto timer = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    // The slot is cleared so the cancellation handler, which looks up this key, is detached once
    // the timer has fired.
    if (timer->slot.is_connected()) timer->slot.clear();
    timer->complete(error_code());
  }
}

}  // namespace bw::platform
