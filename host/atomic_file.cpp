#include "host/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace bw::host {

namespace {
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}
}  // namespace

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot create " + file.parent_path().string() + ": " + ec.message());
  std::string tmp = file.string() + ".tmp";
  // O_TRUNC clears a .tmp left by an earlier failed write, and mode 0600 keeps the new file
  // readable by its owner only.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot open " + tmp);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved because close() may overwrite it before fail() reads it.
      int saved = errno;
      ::close(fd);
      errno = saved;
      fail("cannot write " + tmp);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    fail("cannot flush " + tmp);
  }
  ::close(fd);
  // The rename stays within one folder, so the target switches from old to new bytes in one step.
  if (::rename(tmp.c_str(), file.c_str()) != 0) fail("cannot replace " + file.string());
}

}  // namespace bw::host
