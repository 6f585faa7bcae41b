// WindowThread: hands work to the window's thread (the GTK main thread) from other threads, and
// guarantees that no wait on that thread outlives the window.
//
//   WindowThread window(postToGtkLoop);
//   std::optional<std::string> failure;
//   if (!window.runAndWait([&] { failure = setIcon(); })) return "the main window is not open";
//
// The window's event loop stops when the window goes, so a job queued on it then would never
// run and its waiter would wait for ever. close() (called on the window thread as the window
// goes) settles that: every job that has not started is dropped and its `gone` handler runs
// instead, and every later post() calls `gone` at once. A job already running finishes normally.
// Each job thus ends in exactly one of `job` or `gone`, never both, never neither.
//
// Thread rules: post() and runAndWait() from any thread; runAndWait() never from the window
// thread (it would wait for itself). close() and the jobs run on the window thread. `gone`
// handlers run on the thread that calls close(), or on the posting thread when the window had
// already gone. The poster must call each function it is given at most once, on the window
// thread; functions it never calls after close() are harmless (they only hold shared state).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace bw::host {

inline constexpr const char* kMainWindowNotOpen = "the main window is not open";

class WindowThread {
 public:
  using Poster = std::function<void(std::function<void()>)>;

  explicit WindowThread(Poster poster);
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  // Queues `job` for the window thread without waiting. Answers false (after calling `gone`)
  // when the window has already gone. `job` must not throw.
  bool post(std::function<void()> job, std::function<void()> gone = {});

  // Runs `job` on the window thread and waits until it ended; a failure it throws is rethrown
  // here. Answers false, without running `job`, when the window went before it started.
  bool runAndWait(const std::function<void()>& job);

  // The window has gone (window thread): drops every job that has not started. Idempotent.
  void close();
  bool closed() const;

 private:
  struct Job;
  struct Shared;
  std::shared_ptr<Shared> shared_;
  Poster poster_;
};

}  // namespace bw::host
