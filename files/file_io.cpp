/*
 * Implements the POSIX helpers: descriptor ownership through UniqueFd; open, write, pwrite and
 * read loops that retry EINTR and short transfers; fsync of files and folders; recursive folder
 * creation; SHA-256 through OpenSSL's EVP; and nanosecond clock text. Each errno failure goes
 * through throwErrno, which copies errno before building the message. readBlocks is the shared
 * block reader behind the file digest and the file comparison.
 */
#include "files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace bw::files::io {

void throwErrno(std::string_view op, const std::filesystem::path& path) {
  // errno is copied first because building the message string can allocate and change it.
  const int err = errno;
  throw std::system_error(err, std::generic_category(), std::string(op) + " " + path.string());
}

// Without the self-check, a self-move would close the descriptor and then keep its closed number.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Hands the descriptor to the caller without closing it; the object then owns nothing.
int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::close(const std::filesystem::path& pathForErrors) {
  // Releasing first means the object never holds the descriptor again, even if close throws.
  const int fd = release();
  // Linux releases the descriptor even when close(2) fails, so it is never retried.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throwErrno("close", pathForErrors);
}

UniqueFd openFile(const std::filesystem::path& path, int flags, unsigned mode) {
  int fd;
  do {
    // O_CLOEXEC is always added so descriptors are not inherited by programs started with exec.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwErrno("open", path);
  return UniqueFd(fd);
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& pathForErrors) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("write", pathForErrors);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// pwrite does not move the descriptor's position. The offset advances by each partial write, so a
// retry after a short write continues where the last one ended.
void pwriteAll(int fd, std::string_view bytes, std::uint64_t offset,
               const std::filesystem::path& pathForErrors) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("write", pathForErrors);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

void syncFile(int fd, const std::filesystem::path& pathForErrors) {
  if (::fsync(fd) != 0) throwErrno("fsync", pathForErrors);
}

void syncDirectory(const std::filesystem::path& dir) {
  // An empty path becomes ".", because open of an empty path fails.
  const std::filesystem::path target = dir.empty() ? std::filesystem::path(".") : dir;
  UniqueFd fd = openFile(target, O_RDONLY | O_DIRECTORY);
  syncFile(fd.get(), target);
  // The folder descriptor is closed explicitly so that a close failure is reported, not ignored by
  // the destructor.
  fd.close(target);
}

bool readWholeIfExists(const std::filesystem::path& path, std::string& out) {
  out.clear();
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    // Only a missing file answers false; every other open error throws.
    if (errno == ENOENT) return false;
    throwErrno("open", path);
  }
  UniqueFd fd(raw);
  std::vector<char> block(kReadBlock);
  for (;;) {
    const ssize_t n = ::read(fd.get(), block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("read", path);
    }
    if (n == 0) break;
    out.append(block.data(), static_cast<std::size_t>(n));
  }
  return true;
}

std::string readWhole(const std::filesystem::path& path) {
  std::string out;
  if (!readWholeIfExists(path, out)) {
    // errno is set so the thrown message carries the missing-file text, matching a failed open.
    errno = ENOENT;
    throwErrno("open", path);
  }
  return out;
}

// An existing non-folder fails with ENOTDIR. Parents are created first. The parent != dir test
// ends the recursion at the root, whose parent is itself. EEXIST is accepted, covering a folder
// made by someone else in between.
void createDirectories(const std::filesystem::path& dir, unsigned mode) {
  if (dir.empty()) return;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    errno = ENOTDIR;
    throwErrno("mkdir", dir);
  }
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) createDirectories(parent, mode);
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    throwErrno("mkdir", dir);
  }
}

void removeQuietly(const std::filesystem::path& path) noexcept { ::unlink(path.c_str()); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is unavailable");
  }
}

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256 update failed");
  }
}

std::string Sha256::finalHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest, &len) != 1) {
    throw std::runtime_error("SHA-256 finish failed");
  }
  // Each byte becomes two lowercase hex digits, high nibble first; for example, 0xa5 gives "a5",
  // so 32 digest bytes make 64 characters.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.finalHex();
}

namespace {

// Calls `sink` with each block of the file, read from the start.
template <typename Sink>
void readBlocks(const std::filesystem::path& path, Sink&& sink) {
  UniqueFd fd = openFile(path, O_RDONLY);
  std::vector<char> block(kReadBlock);
  for (;;) {
    const ssize_t n = ::read(fd.get(), block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("read", path);
    }
    if (n == 0) break;
    // A sink that answers false stops the reading early; fileEquals uses this at the first
    // mismatch.
    if (!sink(std::string_view(block.data(), static_cast<std::size_t>(n)))) return;
  }
}

}  // namespace

std::string sha256FileHex(const std::filesystem::path& path) {
  Sha256 sha;
  readBlocks(path, [&](std::string_view b) {
    sha.update(b);
    return true;
  });
  return sha.finalHex();
}

bool fileEquals(const std::filesystem::path& path, std::string_view expected) {
  bool same = true;
  std::size_t pos = 0;
  readBlocks(path, [&](std::string_view b) {
    // substr clamps at the end of expected, so a file longer than expected yields a shorter piece
    // that does not match.
    if (expected.substr(pos, b.size()) != b) {
      same = false;
      return false;
    }
    pos += b.size();
    return true;
  });
  // pos == expected.size() catches a file that is a prefix. Example: expected "abc" and file "ab"
  // match block by block, but pos is 2, not 3, so the answer is false.
  return same && pos == expected.size();
}

std::string epochNanosText() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A negative count means the clock reads before 1970.
  if (nanos < 0) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "the system clock is set before 1970");
  }
  return std::to_string(nanos);
}

}  // namespace bw::files::io
