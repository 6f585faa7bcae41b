/*
 * Exercises the instance lock with real processes and a real socket in a fresh folder under /tmp:
 * a second process cannot take a held lock until the first is released, a hand-over reaches the
 * listener's callback intact, and a hand-over with no listener gives up with a reason.
 */
#include "host/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

namespace bw::host {
namespace {

// The process id in the name keeps concurrent runs apart, and remove_all clears whatever an
// earlier aborted run left.
std::filesystem::path freshDir(const char* name) {
  auto dir = std::filesystem::path("/tmp") / ("bw-si-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  return dir;
}

TEST(InstanceLock, SecondAcquireFailsUntilTheFirstIsReleased) {
  auto dir = freshDir("lock");
  auto first = InstanceLock::tryAcquire(dir);
  ASSERT_TRUE(first);
  // flock is per open file description, so another process is needed to see the conflict.
  pid_t child = ::fork();
  // The child reports through its exit status, 0 meaning it failed to get the lock as expected;
  // _exit skips exit handlers and static destructors the child shares with the test process.
  if (child == 0) _exit(InstanceLock::tryAcquire(dir) ? 1 : 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "second process took the lock";
  first.reset();
  child = ::fork();
  if (child == 0) _exit(InstanceLock::tryAcquire(dir) ? 0 : 1);
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "lock not released";
  std::filesystem::remove_all(dir);
}

TEST(InstanceLock, HandsArgumentsToTheRunningCopy) {
  auto dir = freshDir("handover");
  auto lock = InstanceLock::tryAcquire(dir);
  ASSERT_TRUE(lock);
  std::promise<HandOver> received;
  lock->listen([&](HandOver h) { received.set_value(std::move(h)); });
  HandOver sent{{"brightwell://auth?token=x", "second \"quoted\" arg"}, "/some/dir"};
  // The quoted argument checks that JSON escaping round-trips, and the promise carries the result
  // across from the listener thread.
  EXPECT_EQ(handOverToRunningCopy(dir, sent, std::chrono::seconds(2)), std::nullopt);
  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  HandOver got = future.get();
  EXPECT_EQ(got.args, sent.args);
  EXPECT_EQ(got.cwd, sent.cwd);
  lock.reset();
  // Resetting the lock must join the listener and remove the socket file.
  EXPECT_FALSE(std::filesystem::exists(dir / ".instance.sock"));
  std::filesystem::remove_all(dir);
}

TEST(InstanceLock, HandOverWithoutARunningCopyReportsIt) {
  auto dir = freshDir("nobody");
  std::filesystem::create_directories(dir);
  // The folder exists but holds no socket, so every connect fails until the 100 ms patience runs
  // out.
  auto failure = handOverToRunningCopy(dir, {{}, "/"}, std::chrono::milliseconds(100));
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("does not answer"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bw::host
