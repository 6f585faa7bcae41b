// CoreLoop: the core's event loop. One boost::asio::io_context, run by one thread that the loop
// owns from construction until shutdown(). Every core object lives on this loop; async flows are
// C++20 coroutines (asio::awaitable<T>) spawned onto it.
//
// Thread rules:
// - post(), spawn() and the runOnLoopAndWait() helpers may be called from any thread.
// - runOnLoopAndWait() blocks the caller until the work finished on the loop, so it must not be
//   called on the loop itself (it would wait for itself); it exists for tests and start-up code.
// - shutdown() (also run by the destructor) stops the loop and joins its thread; work still
//   queued is destroyed, not run, when the loop is destroyed. Objects that post to the loop from
//   other threads (the host's command runner) must be stopped before the loop is destroyed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace bw::platform {

namespace asio = boost::asio;

class CoreLoop {
 public:
  CoreLoop();
  ~CoreLoop();
  CoreLoop(const CoreLoop&) = delete;
  CoreLoop& operator=(const CoreLoop&) = delete;

  // Runs `fn` on the loop, after the work already queued.
  void post(std::function<void()> fn);

  // Starts `task` on the loop. `done` runs on the loop when it ends, with the failure if it
  // failed. Without `done`, a failure is reported on stderr (never dropped silently).
  using TaskDone = std::function<void(std::exception_ptr)>;
  void spawn(asio::awaitable<void> task, TaskDone done = nullptr);

  asio::io_context& context() { return context_; }
  asio::io_context::executor_type executor() { return context_.get_executor(); }

  bool onLoop() const { return std::this_thread::get_id() == threadId_; }
  // Aborts with a message when called off the loop, in debug builds; nothing in release builds.
  void assertOnLoop() const {
#ifndef NDEBUG
    if (!onLoop()) failOffLoop();
#endif
  }

  // Runs `fn` on the loop and answers its result (or rethrows its failure). Not on the loop.
  template <class F>
  std::invoke_result_t<F&> runOnLoopAndWait(F fn);
  // Runs the coroutine on the loop to its end and answers its result. Not on the loop.
  template <class T>
  T runOnLoopAndWait(asio::awaitable<T> task);

  void shutdown();

 private:
  [[noreturn]] static void failOffLoop();

  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
  std::thread::id threadId_;
};

template <class F>
std::invoke_result_t<F&> CoreLoop::runOnLoopAndWait(F fn) {
  using R = std::invoke_result_t<F&>;
  std::promise<R> promise;
  auto future = promise.get_future();
  post([&] {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise.set_value();
      } else {
        promise.set_value(fn());
      }
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  });
  return future.get();
}

template <class T>
T CoreLoop::runOnLoopAndWait(asio::awaitable<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  // The coroutine takes the task and the promise as parameters, so they live in its frame.
  auto runner = [](asio::awaitable<T> t, std::promise<T>* p) -> asio::awaitable<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        p->set_value();
      } else {
        p->set_value(co_await std::move(t));
      }
    } catch (...) {
      p->set_exception(std::current_exception());
    }
  };
  spawn(runner(std::move(task), &promise));
  return future.get();
}

}  // namespace bw::platform
