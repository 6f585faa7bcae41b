// Epoch: a generation counter for long procedures that must stop when the world they started in
// has moved on (sign-out, workspace switch, a newer run of the same procedure).
//
//   auto guard = epoch_.capture();
//   co_await something();
//   if (!guard.stillCurrent()) co_return;   // re-check after every co_await
//
// advance() makes every guard captured before it stale. A guard also turns stale when its
// Epoch is destroyed, so a coroutine that outlives its owner can still ask safely.
//
// Thread rules: the core loop only.
#pragma once

#include <cstdint>
#include <memory>

namespace bw::platform {

class Epoch {
 public:
  class Guard {
   public:
    bool stillCurrent() const {
      auto now = counter_.lock();
      return now && *now == generation_;
    }
    std::uint64_t generation() const { return generation_; }

   private:
    friend class Epoch;
    Guard(std::weak_ptr<std::uint64_t> counter, std::uint64_t generation)
        : counter_(std::move(counter)), generation_(generation) {}
    std::weak_ptr<std::uint64_t> counter_;
    std::uint64_t generation_;
  };

  Guard capture() const { return Guard(counter_, *counter_); }
  // Starts a new generation; answers it.
  std::uint64_t advance() { return ++*counter_; }
  std::uint64_t current() const { return *counter_; }

 private:
  std::shared_ptr<std::uint64_t> counter_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace bw::platform
