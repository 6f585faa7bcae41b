/*
 * Races the work against a clock sleep using two separately spawned coroutines that share one
 * State. Whichever finishes first calls the awaiting handler; the other one's later completion
 * finds the handler empty and does nothing.
 */
#include "core/platform/deadline.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>

namespace bw::platform {

namespace asio = boost::asio;

Task<bool> deadlineFirst(platform::Clock& clock, std::chrono::milliseconds deadline,
                         Task<void> work) {
  // The executor is read before initiation so that both spawned coroutines run where the caller
  // runs.
  auto executor = co_await asio::this_coro::executor;
  // Capturing by reference works because the initiation lambda runs during this co_await, while
  // the coroutine frame that holds clock, deadline and work is alive.
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                          void(std::exception_ptr, bool)>(
      [&](auto handler) {
        using Handler = decltype(handler);
        struct State {
          std::optional<Handler> handler;
          asio::cancellation_signal cancelTimer;
        };
        auto state = std::make_shared<State>();
        state->handler.emplace(std::move(handler));
        // settle empties the optional before calling the handler, so the first caller wins and any
        // later call returns at once.
        auto settle = [state](std::exception_ptr failure, bool timedOut) {
          if (!state->handler) return;
          Handler h = std::move(*state->handler);
          state->handler.reset();
          std::move(h)(failure, timedOut);
        };
        // If the deadline has already settled, the work's outcome, failure included, is dropped
        // here.
        asio::co_spawn(executor, std::move(work), [state, settle](std::exception_ptr failure) {
          if (!state->handler) return;
          // When the work wins, the timer is cancelled with a terminal signal, and its sleep then
          // ends in failure.
          state->cancelTimer.emit(asio::cancellation_type::terminal);
          settle(failure, false);
        });
        asio::co_spawn(executor, clock.sleepFor(deadline),
                       asio::bind_cancellation_slot(state->cancelTimer.slot(),
                                                    [settle](std::exception_ptr failure) {
                                                      // A failure here means the sleep was cancelled after
                                                      // the work won; only a sleep that runs to its end
                                                      // reports the deadline.
                                                      if (failure) return;  // cancelled
                                                      settle(nullptr, true);
                                                    }));
      },
      asio::use_awaitable);
}

}  // namespace bw::platform
