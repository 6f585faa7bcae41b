/*
 * Keeps the registered guards and flushers, and runs them when check() is called. Each
 * registration is a shared Entry in a list held through a shared_ptr. Its Subscription marks the
 * entry dead and erases it from the list, if the list still exists. check() works on a copy of
 * each list, so changes during a run do not affect it, and it skips entries already marked dead.
 * Guards run one by one. Flushers all start together through allSettled, which waits for every one
 * of them before the first failure is raised.
 */
#include "core/workspaces/switch_guards.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "core/platform/error.h"

namespace bw::workspaces {

namespace asio = boost::asio;

namespace {

// The Subscription holds only a weak pointer to the list, so ending it after SwitchGuards is gone
// just marks the entry. Setting `alive` to false also makes a check() already working on a copy
// skip the entry.
template <class Entry>
platform::Subscription track(const std::shared_ptr<std::vector<std::shared_ptr<Entry>>>& list,
                             std::shared_ptr<Entry> entry) {
  list->push_back(entry);
  std::weak_ptr<std::vector<std::shared_ptr<Entry>>> weak = list;
  return platform::Subscription([weak, entry] {
    entry->alive = false;
    if (auto owner = weak.lock()) std::erase(*owner, entry);
  });
}

// Starts every task at once and resumes when all ended; answers each task's failure (or null)
// in the order given.
Task<std::vector<std::exception_ptr>> allSettled(std::vector<Task<void>> tasks) {
  // Returns at once for no tasks; otherwise `left` would start at 0 and the handler would never
  // run.
  if (tasks.empty()) co_return std::vector<std::exception_ptr>{};
  auto executor = co_await asio::this_coro::executor;
  // The completion always reports a null exception, so awaiting this never throws; each task's
  // failure travels in the vector instead.
  co_return co_await asio::async_initiate<
      const asio::use_awaitable_t<>&, void(std::exception_ptr, std::vector<std::exception_ptr>)>(
      [&](auto handler) {
        using Handler = decltype(handler);
        struct State {
          explicit State(Handler h, std::size_t n) : handler(std::move(h)), failures(n) {}
          Handler handler;
          std::vector<std::exception_ptr> failures;
          std::size_t left = 0;
        };
        // All completion handlers share this state, and only the last to finish calls the handler.
        // Example: three tasks with only the second failing give {null, e, null}.
        auto state = std::make_shared<State>(std::move(handler), tasks.size());
        state->left = tasks.size();
        for (std::size_t i = 0; i < tasks.size(); ++i) {
          // Every task is spawned before any is awaited, so the flushers run together on the
          // caller's executor.
          asio::co_spawn(executor, std::move(tasks[i]), [state, i](std::exception_ptr failure) {
            state->failures[i] = failure;
            if (--state->left == 0) {
              std::move(state->handler)(nullptr, std::move(state->failures));
            }
          });
        }
      },
      asio::use_awaitable);
}

}  // namespace

platform::Subscription SwitchGuards::addGuard(Guard guard) {
  return track(guards_, std::make_shared<Entry<Guard>>(Entry<Guard>{std::move(guard)}));
}

platform::Subscription SwitchGuards::addFlusher(Flusher flusher) {
  return track(flushers_, std::make_shared<Entry<Flusher>>(Entry<Flusher>{std::move(flusher)}));
}

Task<void> SwitchGuards::check() {
  if (dialogOpen_) throw Error(kDialogOpenMessage, kSwitchRefused);
  auto guards = *guards_;
  for (const auto& guard : guards) {
    if (!guard->alive) continue;
    std::optional<std::string> refusal = guard->fn();
    if (refusal) throw Error(*refusal, kSwitchRefused);
  }
  auto flushers = *flushers_;
  std::vector<Task<void>> tasks;
  for (const auto& flusher : flushers) {
    if (flusher->alive) tasks.push_back(flusher->fn());
  }
  // All flushers are awaited even if one fails early, and the failure raised is the first in
  // registration order.
  std::vector<std::exception_ptr> failures = co_await allSettled(std::move(tasks));
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace bw::workspaces
