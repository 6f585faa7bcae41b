// Subscription: ends a registration when cancelled or destroyed (RAII), and ListenerList, the
// registry behind every listen/subscribe in the core.
//
// Thread rules: a ListenerList and the Subscriptions it hands out are used on one thread (the
// core loop). Cancelling inside a notification is allowed: a listener removed before its turn
// is not called. Listeners added during a notification are not called by it.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace bw::platform {

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  // Ends the registration; later calls do nothing.
  void cancel() {
    if (auto fn = std::exchange(cancel_, nullptr)) fn();
  }
  bool active() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

template <class... Args>
class ListenerList {
  struct Entry {
    std::function<void(Args...)> fn;
    bool alive;
  };
  using Entries = std::vector<std::shared_ptr<Entry>>;

 public:
  using Listener = std::function<void(Args...)>;

  Subscription add(Listener listener) {
    auto entry = std::make_shared<Entry>(Entry{std::move(listener), true});
    entries_->push_back(entry);
    std::weak_ptr<Entries> list = entries_;
    return Subscription([list, entry] {
      entry->alive = false;
      if (auto owner = list.lock()) std::erase(*owner, entry);
    });
  }

  // The listeners registered now, to be notified later (for asynchronous delivery). A listener
  // cancelled before the batch is notified is skipped.
  class Batch {
   public:
    void notify(Args... args) const {
      for (const auto& e : entries_)
        if (e->alive) e->fn(args...);
    }
    bool empty() const { return entries_.empty(); }

   private:
    friend class ListenerList;
    Entries entries_;
  };
  Batch snapshot() const {
    Batch b;
    b.entries_ = *entries_;
    return b;
  }

  void notify(Args... args) const { snapshot().notify(args...); }
  std::size_t size() const { return entries_->size(); }

 private:
  std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
};

}  // namespace bw::platform
