// One running copy per user and data folder.
//
// The first process takes an exclusive lock on "<data>/.instance.lock" and listens on the local
// socket "<data>/.instance.sock". A later process finds the lock taken and hands its arguments
// and working folder to the running copy over that socket, then ends. The console takes the
// same lock, so commands from the console never interleave with the running program's.
//
// Only processes of the same user are served: the folder is private (0700) and the listener
// checks each peer's user id.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bw::host {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

class InstanceLock {
 public:
  // Takes the lock; nullptr when another process holds it. Creates `dataDir` (0700) when
  // missing. Throws std::runtime_error when the lock file cannot be opened at all.
  static std::unique_ptr<InstanceLock> tryAcquire(const std::filesystem::path& dataDir);
  ~InstanceLock();

  // Starts answering hand-overs on a thread of its own; `onHandOver` runs on that thread.
  void listen(std::function<void(HandOver)> onHandOver);

 private:
  InstanceLock(std::filesystem::path dataDir, int lockFd);
  void serve();

  std::filesystem::path dataDir_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::function<void(HandOver)> onHandOver_;
  std::thread thread_;
};

// Sends `handOver` to the running copy. Retries for up to `patience` while the running copy is
// still starting. Answers nothing on success, else the reason.
std::optional<std::string> handOverToRunningCopy(const std::filesystem::path& dataDir,
                                                 const HandOver& handOver,
                                                 std::chrono::milliseconds patience);

}  // namespace bw::host
