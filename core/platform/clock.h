// Clock: where the core gets time. Wall time for stored timestamps, monotonic time for
// durations, and timers. Production code uses SystemClock; tests use ManualClock and move time
// by hand, so no test waits for a real timer.
//
// Thread rules: nowMs() and monotonicNow() may be called from any thread. sleepFor() is awaited
// on the core loop and resumes there. ManualClock's advance()/setNowMs() run on the core loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace bw::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall time in milliseconds since 1970-01-01 UTC (what Date.now() answers).
  virtual std::int64_t nowMs() const = 0;
  // Monotonic time from an arbitrary origin; never goes back.
  virtual std::chrono::nanoseconds monotonicNow() const = 0;
  // Resumes after `delay` of monotonic time; a delay of zero or less resumes without waiting
  // for time to pass (still asynchronously). Cancellable through Asio's per-operation
  // cancellation (for example `sleepFor(d) || other` with the awaitable operators): a cancelled
  // sleep throws boost::system::system_error(operation_aborted).
  virtual boost::asio::awaitable<void> sleepFor(std::chrono::milliseconds delay) = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t nowMs() const override;
  std::chrono::nanoseconds monotonicNow() const override;
  boost::asio::awaitable<void> sleepFor(std::chrono::milliseconds delay) override;
};

// Time stands still until advance(). Timers fire in deadline order (ties in the order they were
// set) when advance() reaches their deadline; each resumes on its own executor after advance()
// returns.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t startWallMs = 1'700'000'000'000);
  ~ManualClock() override;

  std::int64_t nowMs() const override;
  std::chrono::nanoseconds monotonicNow() const override;
  boost::asio::awaitable<void> sleepFor(std::chrono::milliseconds delay) override;

  // Moves wall and monotonic time forward by `delta` (not negative) and fires due timers.
  void advance(std::chrono::milliseconds delta);
  // Sets wall time alone, as when the user changes the system clock; fires nothing.
  void setNowMs(std::int64_t wallMs);
  // Timers waiting now.
  std::size_t pendingTimers() const;

  struct Timer;  // internal

 private:
  mutable std::mutex mutex_;  // guards the times, for readers on other threads
  std::int64_t wallMs_;
  std::chrono::nanoseconds monotonic_{0};
  std::uint64_t nextId_ = 0;
  std::map<std::pair<std::chrono::nanoseconds, std::uint64_t>, std::unique_ptr<Timer>> timers_;
};

}  // namespace bw::platform
