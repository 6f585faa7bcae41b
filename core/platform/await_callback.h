// awaitCallback: suspends a coroutine on a callback-style operation whose callback may run on
// any thread, and resumes the coroutine on its own executor (the core loop).
//
// `start(resume)` is called at once, while the coroutine is suspended; `resume(value)` may be
// called from any thread, at most once, synchronously or later. If `start` throws before
// calling `resume`, the coroutine resumes with that failure. The operation must eventually call
// `resume` or drop it on the loop thread: dropping it destroys the suspended coroutine.
//
// Internal to bw_core_platform's .cpp files (it pulls in Asio's coroutine machinery).
#pragma once

#include <atomic>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>

namespace bw::platform::detail {

namespace asio = boost::asio;

template <class T, class Start>
asio::awaitable<T> awaitCallback(Start start) {
  // With an exception_ptr first, use_awaitable rethrows a failure in the coroutine.
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                          void(std::exception_ptr, T)>(
      [&start](auto handler) {
        using Handler = decltype(handler);
        struct State {
          explicit State(Handler h) : handler(std::move(h)) {}
          Handler handler;
          std::atomic<bool> used{false};
        };
        auto executor = asio::get_associated_executor(handler);
        auto state = std::make_shared<State>(std::move(handler));
        auto finish = [executor, state](std::exception_ptr e, T v) {
          if (state->used.exchange(true)) return;
          asio::post(executor, asio::append(std::move(state->handler), e, std::move(v)));
        };
        try {
          start(std::function<void(T)>([finish](T v) { finish(nullptr, std::move(v)); }));
        } catch (...) {
          finish(std::current_exception(), T{});
        }
      },
      asio::use_awaitable);
}

}  // namespace bw::platform::detail
