/*
 * Grants named locks in shared or exclusive mode to coroutines, first come first served per name.
 * LockManager and its handles share one State; handles hold it weakly, so a release after the
 * manager is gone does nothing. request grants at once or queues a Waiter; release lowers the
 * counts and calls pump, which grants waiters from the front and drops idle names.
 */
#include "core/platform/lock_manager.h"

#include <deque>
#include <functional>
#include <map>

#include "core/platform/await_callback.h"

namespace bw::platform {

namespace {

struct Waiter {
  LockMode mode;
  std::function<void(LockHandle)> grant;
};

// Per name: the holders' counts and the FIFO of waiters. Any number of shared holders may coexist;
// an exclusive holder has none beside it.
struct NameQueue {
  int sharedHeld = 0;
  bool exclusiveHeld = false;
  std::deque<Waiter> waiting;

  bool compatible(LockMode mode) const {
    return mode == LockMode::kShared ? !exclusiveHeld : (!exclusiveHeld && sharedHeld == 0);
  }
  void take(LockMode mode) {
    if (mode == LockMode::kShared)
      ++sharedHeld;
    else
      exclusiveHeld = true;
  }
  bool idle() const { return sharedHeld == 0 && !exclusiveHeld && waiting.empty(); }
};

}  // namespace

struct LockHandle::State {
  std::map<std::string, NameQueue, std::less<>> queues;

  static LockHandle makeHandle(const std::shared_ptr<State>& state, std::string name,
                               LockMode mode) {
    return LockHandle(state, std::move(name), mode);
  }
};

namespace {

// Grants from the front of the queue while the front is compatible; the grant callbacks post
// the resumption, so no waiter runs inside this call.
void pump(const std::shared_ptr<LockHandle::State>& state, const std::string& name);

}  // namespace

LockHandle::LockHandle(LockHandle&& other) noexcept
    : state_(std::move(other.state_)),
      name_(std::move(other.name_)),
      mode_(other.mode_),
      held_(std::exchange(other.held_, false)) {}

LockHandle& LockHandle::operator=(LockHandle&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    name_ = std::move(other.name_);
    mode_ = other.mode_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void LockHandle::release() {
  // Clears held_ first, so a second release or one on a moved-from handle does nothing.
  if (!std::exchange(held_, false)) return;
  auto state = state_.lock();
  if (!state) return;
  auto it = state->queues.find(name_);
  if (it == state->queues.end()) return;
  if (mode_ == LockMode::kShared)
    --it->second.sharedHeld;
  else
    it->second.exclusiveHeld = false;
  pump(state, name_);
}

namespace {

void pump(const std::shared_ptr<LockHandle::State>& state, const std::string& name) {
  auto it = state->queues.find(name);
  if (it == state->queues.end()) return;
  NameQueue& q = it->second;
  // Stops at the first incompatible waiter even if later ones would fit: with queue [shared,
  // exclusive, shared] and nothing held, the first shared is granted, and both the exclusive and
  // the last shared wait.
  while (!q.waiting.empty() && q.compatible(q.waiting.front().mode)) {
    Waiter w = std::move(q.waiting.front());
    q.waiting.pop_front();
    q.take(w.mode);
    w.grant(LockHandle::State::makeHandle(state, name, w.mode));
  }
  if (q.idle()) state->queues.erase(it);
}

}  // namespace

LockManager::LockManager() : state_(std::make_shared<LockHandle::State>()) {}
LockManager::~LockManager() = default;

boost::asio::awaitable<LockHandle> LockManager::request(std::string name, LockMode mode,
                                                        bool ifAvailable) {
  auto state = state_;
  NameQueue& q = state->queues[name];
  // Any waiter forces even a compatible request to queue, so shared requests cannot overtake a
  // queued exclusive one.
  if (q.waiting.empty() && q.compatible(mode)) {
    q.take(mode);
    co_return LockHandle(state, std::move(name), mode);
  }
  if (ifAvailable) {
    // queues[name] above created the entry if it was missing; it is erased again when nothing
    // holds or waits.
    if (q.idle()) state->queues.erase(name);
    co_return LockHandle();
  }
  co_return co_await detail::awaitCallback<LockHandle>([&](std::function<void(LockHandle)> resume) {
    q.waiting.push_back(Waiter{mode, std::move(resume)});
  });
}

LockManager::Snapshot LockManager::query(const std::string& name) const {
  auto it = state_->queues.find(name);
  if (it == state_->queues.end()) return {};
  return {it->second.sharedHeld, it->second.exclusiveHeld, it->second.waiting.size()};
}

}  // namespace bw::platform
