// SerialQueue: runs asynchronous tasks one at a time, in the order they were queued, like a
// promise chain (`tail = tail.then(task, task)`).
//
//   co_await queue.run([&]() -> asio::awaitable<int> { ...; co_return 1; });
//
// run() waits for every task queued before it to end, then calls the factory and awaits the task
// it makes; it answers the task's result or rethrows its failure. A failed task does not stop
// later ones. The factory is called only when its turn comes.
//
// The factory is kept alive until its task ends, so a lambda's captures stay valid inside the
// coroutine it returns.
//
// Compiler note (GCC 12): a lambda with captures that need destruction (a std::string, a
// shared_ptr), or any brace-initialised aggregate of such members, written as a temporary
// directly inside a co_await expression is destroyed wrongly (AddressSanitizer reports a bad
// free). Name it first: `auto task = [name] ... ; co_await queue.run(std::move(task));`.
//
// Thread rules: the core loop only. The queue must outlive the run() calls awaiting it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <type_traits>

#include "core/platform/lock_manager.h"

namespace bw::platform {

class SerialQueue {
 public:
  template <class Factory>
  std::invoke_result_t<Factory&> run(Factory factory) {
    LockHandle turn = co_await locks_.request("");
    co_return co_await factory();
  }

  // Tasks queued and not yet ended, the running one included.
  std::size_t pending() const {
    auto s = locks_.query("");
    return s.waiting + (s.exclusiveHeld ? 1 : 0);
  }

 private:
  LockManager locks_;
};

}  // namespace bw::platform
