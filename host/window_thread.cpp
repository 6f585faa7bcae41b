#include "host/window_thread.h"

#include <algorithm>
#include <exception>
#include <future>

namespace bw::host {

struct WindowThread::Job {
  enum class State { kQueued, kRunning, kEnded };
  std::function<void()> run;
  std::function<void()> gone;
  State state = State::kQueued;  // guarded by Shared::mutex
};

struct WindowThread::Shared {
  mutable std::mutex mutex;
  bool closed = false;
  std::vector<std::shared_ptr<Job>> queued;  // posted, not started
};

WindowThread::WindowThread(Poster poster)
    : shared_(std::make_shared<Shared>()), poster_(std::move(poster)) {}

bool WindowThread::post(std::function<void()> job, std::function<void()> gone) {
  auto entry = std::make_shared<Job>();
  entry->run = std::move(job);
  entry->gone = std::move(gone);
  bool open = false;
  {
    std::lock_guard lock(shared_->mutex);
    open = !shared_->closed;
    if (open) shared_->queued.push_back(entry);
  }
  if (!open) {
    if (entry->gone) entry->gone();
    return false;
  }
  // The poster runs outside the lock: it may take the window loop's own lock.
  poster_([shared = shared_, entry] {
    {
      std::lock_guard lock(shared->mutex);
      if (entry->state != Job::State::kQueued) return;  // dropped by close()
      entry->state = Job::State::kRunning;
      auto& q = shared->queued;
      q.erase(std::remove(q.begin(), q.end(), entry), q.end());
    }
    entry->run();
    std::lock_guard lock(shared->mutex);
    entry->state = Job::State::kEnded;
  });
  return true;
}

bool WindowThread::runAndWait(const std::function<void()>& job) {
  // Both handlers hold the promise; exactly one of them sets it.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> ended = done->get_future();
  post(
      [done, &job] {
        try {
          job();
          done->set_value(true);
        } catch (...) {
          done->set_exception(std::current_exception());
        }
      },
      [done] { done->set_value(false); });
  return ended.get();
}

void WindowThread::close() {
  std::vector<std::shared_ptr<Job>> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return;
    shared_->closed = true;
    dropped.swap(shared_->queued);
    for (auto& job : dropped) job->state = Job::State::kEnded;
  }
  for (auto& job : dropped) {
    if (job->gone) job->gone();
    // The dropped job's captures go now, not when the stopped loop frees its function.
    job->run = nullptr;
    job->gone = nullptr;
  }
}

bool WindowThread::closed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->closed;
}

}  // namespace bw::host
