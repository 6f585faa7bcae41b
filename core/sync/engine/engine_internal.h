// Internal to bw_core_sync_engine: the pieces its two source files share. Includes Asio.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <deque>
#include <exception>
#include <memory>

#include "core/sync/engine/sync_engine.h"

namespace bw::sync {
namespace asio = boost::asio;
namespace json = boost::json;

// A one-shot signal many coroutines can wait for.
struct SyncEngine::Completion {
  explicit Completion(asio::io_context& context)
      : timer(context, asio::steady_timer::time_point::max()) {}
  void finish(std::exception_ptr e = nullptr) {
    if (done) return;
    done = true;
    error = e;
    timer.cancel();
  }
  asio::steady_timer timer;
  bool done = false;
  std::exception_ptr error;
};

namespace detail {

inline Task<void> waitFor(std::shared_ptr<SyncEngine::Completion> c) {
  while (!c->done) {
    boost::system::error_code ignored;
    co_await c->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  if (c->error) std::rethrow_exception(c->error);
}

inline Task<void> completed() { co_return; }

inline Task<void> waitAll(std::vector<Task<void>> tasks) {
  std::exception_ptr first;
  for (Task<void>& t : tasks) {
    try {
      co_await std::move(t);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

inline Task<void> yieldToLoop() {
  auto executor = co_await asio::this_coro::executor;
  co_await asio::post(executor, asio::use_awaitable);
}

template <class T>
inline void pushRecent(std::deque<T>& list, T item) {
  list.push_back(std::move(item));
  while (list.size() > kRecentLimit) list.pop_front();
}

inline std::string_view textOf(const json::object& row, std::string_view field) {
  const json::value* v = row.if_contains(field);
  return v != nullptr && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

inline bool isAbort(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (const Error& e) {
    return e.reason() == std::optional<std::string>("aborted");
  } catch (...) {
  }
  return false;
}

}  // namespace detail

// One store write queued on the storage chain.
struct SyncEngine::WriteJob {
  using Kind = SyncEngine::WriteKind;
  Kind kind = Kind::kTable;
  std::string table;
  std::vector<store::RowChange> changes;  // kTable
  store::RowChangeSet set;                // kSet
  std::optional<store::Mutation> mutation;
  JournalEntry entry;
  bool journal = true;
  std::string key;  // named in the take-back warning
  std::function<void()> takeBack;
  store::RowChangeSet posted;  // posted as "ops" after success
  // False for the template storage, whose caller keeps memory: hydration must still read the
  // rows it wrote.
  bool counterSeen = true;
  std::int64_t counter = -1;  // the store's change counter after the write
  std::shared_ptr<Completion> done;
};

}  // namespace bw::sync
