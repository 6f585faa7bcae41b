#include "db/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace bw::db {
namespace {

[[noreturn]] void throwErrno(int error) {
  throw std::runtime_error(std::system_category().message(error));
}

// Closes a descriptor on every path out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the failure, which for a written file can be a lost write.
  void close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throwErrno(errno);
  }

 private:
  int fd_;
};

void copyContents(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return;
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno);
    }
    for (ssize_t written = 0; written < got;) {
      ssize_t put = ::write(to, buffer + written, static_cast<size_t>(got - written));
      if (put < 0) {
        if (errno == EINTR) continue;
        throwErrno(errno);
      }
      written += put;
    }
  }
}

void writeCopy(const std::filesystem::path& source, const std::filesystem::path& temp) {
  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throwErrno(errno);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) throwErrno(errno);
  // What an interrupted replacement left under the temporary name is never reused: not its
  // bytes, and not a link it may be, which would send the copy elsewhere and then take the
  // target's place. A folder there fails the unlink with the system's text.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) throwErrno(errno);
  Descriptor out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        info.st_mode & 0777));
  if (out.get() < 0) throwErrno(errno);
  copyContents(in.get(), out.get());
  if (::fsync(out.get()) != 0) throwErrno(errno);
  out.close();
}

void syncFolder(const std::filesystem::path& folder) {
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) throwErrno(errno);
  if (::fsync(dir.get()) != 0) throwErrno(errno);
}

}  // namespace

std::filesystem::path replacementTempPath(const std::filesystem::path& target) {
  std::filesystem::path::string_type text = target.native();
  text += ".restoring";
  return std::filesystem::path(std::move(text));
}

void replaceWithCopy(const std::filesystem::path& source, const std::filesystem::path& target) {
  const std::filesystem::path temp = replacementTempPath(target);
  try {
    writeCopy(source, temp);
  } catch (...) {
    // Leave no partial copy behind; the target has not been touched.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(temp, ignored)) std::filesystem::remove(temp, ignored);
    throw;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throwErrno(error);
  }
  std::filesystem::path folder = target.parent_path();
  syncFolder(folder.empty() ? std::filesystem::path(".") : folder);
}

void removeIfPresent(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::remove(file, error);
  if (error) throw std::runtime_error(error.message());
}

}  // namespace bw::db
