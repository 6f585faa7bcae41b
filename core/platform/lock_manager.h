// LockManager: named asynchronous locks inside the process, with the Web Locks rules.
//
//   auto lock = co_await locks.request("zov:sync", LockMode::kExclusive);
//   ... // held until `lock` is released or destroyed
//
// Rules:
// - Per name, requests are granted in arrival order (FIFO): a request waits while any earlier
//   request for the same name still waits, even if it could share with the current holders.
// - kShared requests are granted together while no exclusive lock is held; kExclusive waits for
//   every holder to release.
// - With ifAvailable, a request that cannot be granted at once answers an empty LockHandle
//   (held() == false) instead of waiting, and does not join the queue.
// - A granted lock is released by LockHandle::release() or its destructor. A grant whose waiter
//   was destroyed before resuming releases itself, so no lock is leaked.
// - Waiting requests cannot be cancelled; destroying the LockManager drops them (their
//   coroutines are destroyed). Handles may outlive the manager; releasing them then does nothing.
//
// Thread rules: the core loop only. Waiters resume on their own executor, never inside the
// release() that granted them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

namespace bw::platform {

enum class LockMode { kExclusive, kShared };

class LockHandle {
 public:
  LockHandle() = default;
  LockHandle(LockHandle&& other) noexcept;
  LockHandle& operator=(LockHandle&& other) noexcept;
  LockHandle(const LockHandle&) = delete;
  LockHandle& operator=(const LockHandle&) = delete;
  ~LockHandle() { release(); }

  bool held() const { return held_; }
  explicit operator bool() const { return held_; }
  const std::string& name() const { return name_; }
  LockMode mode() const { return mode_; }
  void release();

  struct State;  // internal

 private:
  friend class LockManager;
  LockHandle(std::weak_ptr<State> state, std::string name, LockMode mode)
      : state_(std::move(state)), name_(std::move(name)), mode_(mode), held_(true) {}

  std::weak_ptr<State> state_;
  std::string name_;
  LockMode mode_ = LockMode::kExclusive;
  bool held_ = false;
};

class LockManager {
 public:
  LockManager();
  ~LockManager();
  LockManager(const LockManager&) = delete;
  LockManager& operator=(const LockManager&) = delete;

  boost::asio::awaitable<LockHandle> request(std::string name, LockMode mode = LockMode::kExclusive,
                                             bool ifAvailable = false);

  // What is held and waiting for `name` now (for tests and diagnostics).
  struct Snapshot {
    int sharedHeld = 0;
    bool exclusiveHeld = false;
    std::size_t waiting = 0;
  };
  Snapshot query(const std::string& name) const;

 private:
  std::shared_ptr<LockHandle::State> state_;
};

}  // namespace bw::platform
