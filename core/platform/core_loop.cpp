/*
 * Runs one io_context on a thread that the loop owns. It offers posting, coroutine spawning that
 * reports failures, and the off-loop abort behind assertOnLoop().
 */
#include "core/platform/core_loop.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>

namespace bw::platform {

// The work guard keeps run() from returning while the queue is empty. The constructor waits for
// the thread to report its id, so onLoop() is correct as soon as the constructor returns and the
// reference to started stays valid.
CoreLoop::CoreLoop() : work_(context_.get_executor()) {
  std::promise<std::thread::id> started;
  auto id = started.get_future();
  thread_ = std::thread([this, &started] {
    started.set_value(std::this_thread::get_id());
    context_.run();
  });
  threadId_ = id.get();
}

CoreLoop::~CoreLoop() { shutdown(); }

void CoreLoop::shutdown() {
  // A joined thread is no longer joinable, so a second call, such as the destructor after an
  // explicit shutdown, returns here.
  if (!thread_.joinable()) return;
  work_.reset();
  // stop() makes run() return without running the work still queued.
  context_.stop();
  thread_.join();
}

void CoreLoop::post(std::function<void()> fn) { asio::post(context_, std::move(fn)); }

void CoreLoop::spawn(asio::awaitable<void> task, TaskDone done) {
  asio::co_spawn(context_, std::move(task), [done = std::move(done)](std::exception_ptr failure) {
    if (done) {
      done(failure);
      return;
    }
    // Without done, a success is ignored and a failure is rethrown only to print its message.
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "brightwell: a core task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "brightwell: a core task failed with a non-standard exception\n");
    }
  });
}

void CoreLoop::failOffLoop() {
  std::fprintf(stderr, "brightwell: a core object was used off the core loop\n");
  std::abort();
}

}  // namespace bw::platform
