/*
 * Keeps one running copy per data folder. An exclusive flock on a lock file marks the owner, which
 * listens on a Unix socket beside it, while a later start connects there and sends its arguments
 * and working folder as one JSON line. The owner calls tryAcquire, then listen, which starts a
 * thread running serve; that thread handles one client at a time, checks its user id, parses the
 * line, replies "ok" or "refused" and only then runs the callback. The destructor wakes the thread
 * through a pipe, joins it, removes the socket file and closes the lock descriptor last.
 */
#include "host/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace bw::host {

namespace json = boost::json;

namespace {

// Answers nullopt when the path and its terminating NUL would not fit in sun_path, so a folder
// path too long for a socket is reported rather than truncated.
std::optional<sockaddr_un> socketAddress(const std::filesystem::path& dataDir) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (dataDir / ".instance.sock").string();
  if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// send may write only part of the buffer, so the loop advances past what went out; MSG_NOSIGNAL
// makes a peer that hung up yield an error instead of a SIGPIPE, and a zero-byte send counts as
// failure.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to a newline, at most `limit` bytes; nullopt on error or overflow.
std::optional<std::string> readLine(int fd, std::size_t limit) {
  std::string line;
  char c;
  // Reading one byte at a time consumes nothing past the newline; once `limit` bytes have gathered
  // without a newline the call answers nullopt, so a line's content is at most limit minus one
  // bytes.
  while (line.size() < limit) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed before a newline, so a partial line is discarded; an expired
    // receive timeout also ends here as an error.
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::tryAcquire(const std::filesystem::path& dataDir) {
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  if (ec) throw std::runtime_error("cannot create " + dataDir.string() + ": " + ec.message());
  ::chmod(dataDir.c_str(), 0700);
  std::string lockPath = (dataDir / ".instance.lock").string();
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("cannot open " + lockPath + ": " + std::strerror(errno));
  }
  // LOCK_NB makes a held lock fail at once instead of blocking; the lock lives with this open file
  // description, so keeping fd open is what keeps the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(dataDir, fd));
}

InstanceLock::InstanceLock(std::filesystem::path dataDir, int lockFd)
    : dataDir_(std::move(dataDir)), lockFd_(lockFd) {}

InstanceLock::~InstanceLock() {
  // The byte written to the pipe makes serve's poll return on the read end, so the thread leaves
  // its loop and join cannot block forever.
  if (thread_.joinable()) {
    char stop = 'x';
    (void)!::write(wakeFd_[1], &stop, 1);
    thread_.join();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    // Only a copy that created the listener removes the socket file.
    if (auto address = socketAddress(dataDir_)) ::unlink(address->sun_path);
  }
  for (int fd : wakeFd_) {
    if (fd >= 0) ::close(fd);
  }
  if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
}

void InstanceLock::listen(std::function<void(HandOver)> onHandOver) {
  auto address = socketAddress(dataDir_);
  if (!address) throw std::runtime_error("the data folder path is too long for a local socket");
  ::unlink(address->sun_path);  // a leftover of a copy that crashed; we hold the lock now
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Any failing step throws with that step's errno; a socket already created stays in listenFd_,
  // where the destructor closes and unlinks it.
  if (listenFd_ < 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(listenFd_, 8) != 0 || ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot listen for a second start: ") +
                             std::strerror(errno));
  }
  ::chmod(address->sun_path, 0600);
  onHandOver_ = std::move(onHandOver);
  // The callback is stored before the thread starts, so serve never reads it while it is being
  // assigned.
  thread_ = std::thread([this] { serve(); });
}

void InstanceLock::serve() {
  for (;;) {
    // Rebuilt on each pass because poll writes its results into revents.
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop byte ends the loop even when a client is also waiting, so pending connections go
    // unanswered once destruction begins.
    if (fds[1].revents != 0) return;
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ucred peer{};
    socklen_t size = sizeof(peer);
    // The 2-second receive timeout bounds how long one silent client can hold the single serving
    // thread.
    timeval timeout{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // SO_PEERCRED reports the connecting process's credentials; a peer of another user is closed
    // without any reply.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::getuid()) {
      ::close(client);
      continue;
    }
    std::optional<std::string> line = readLine(client, 1 << 20);
    HandOver handOver;
    bool ok = false;
    if (line) {
      boost::system::error_code ec;
      json::value v = json::parse(*line, ec);
      if (!ec && v.is_object()) {
        const json::object& o = v.get_object();
        const json::array* args = o.contains("args") ? o.at("args").if_array() : nullptr;
        const json::string* cwd = o.contains("cwd") ? o.at("cwd").if_string() : nullptr;
        // Both keys must be present with the right types; a single non-string element of args
        // turns ok off, though the loop still copies the remaining strings.
        if (args != nullptr && cwd != nullptr) {
          ok = true;
          for (const json::value& a : *args) {
            if (!a.is_string()) ok = false;
            else handOver.args.emplace_back(a.get_string());
          }
          handOver.cwd = std::string(*cwd);
        }
      }
    }
    // The reply is sent and the socket closed before the callback runs, so the starting copy is
    // not kept waiting on the callback's work.
    writeAll(client, ok ? "ok\n" : "refused\n");
    ::close(client);
    if (ok && onHandOver_) onHandOver_(std::move(handOver));
  }
}

std::optional<std::string> handOverToRunningCopy(const std::filesystem::path& dataDir,
                                                 const HandOver& handOver,
                                                 std::chrono::milliseconds patience) {
  auto address = socketAddress(dataDir);
  if (!address) return "the data folder path is too long for a local socket";
  json::object message;
  json::array args;
  for (const auto& a : handOver.args) args.emplace_back(a);
  message["args"] = std::move(args);
  message["cwd"] = handOver.cwd;
  std::string line = json::serialize(message) + "\n";
  // The deadline only limits retries of failed connects; once connected, the 5-second receive
  // timeout bounds the wait for the reply.
  auto deadline = std::chrono::steady_clock::now() + patience;
  std::string lastError;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("cannot create a local socket: ") + std::strerror(errno);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&*address), sizeof(*address)) == 0) {
      timeval timeout{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
      bool sent = writeAll(fd, line);
      auto reply = sent ? readLine(fd, 64) : std::nullopt;
      ::close(fd);
      // Any reply other than "ok", including a timeout or a closed connection, is reported as a
      // refusal and is not retried.
      if (reply && *reply == "ok") return std::nullopt;
      return "the running copy did not accept the hand-over";
    }
    lastError = std::strerror(errno);
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      return "the running copy does not answer (" + lastError + ")";
    }
    // With a patience of 100 ms, about three connects are tried 50 ms apart before the deadline
    // check answers the last error.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace bw::host
