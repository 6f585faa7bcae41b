// Small POSIX file helpers shared by the credentials file and the export files.
// Internal to bw_files. Every failure is thrown as std::system_error whose what()
// names the operation and the path, followed by the system's error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace bw::files::io {

// Throws std::system_error for the current errno: "<op> <path>: <system text>".
[[noreturn]] void throwErrno(std::string_view op, const std::filesystem::path& path);

// Owns one file descriptor; closes it (ignoring the result) unless close() was called.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes and reports a close failure (which can carry a delayed write error).
  void close(const std::filesystem::path& pathForErrors);

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added; throws on failure.
UniqueFd openFile(const std::filesystem::path& path, int flags, unsigned mode = 0);

// Writes every byte at the current offset, retrying short writes and EINTR.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& pathForErrors);
// Writes every byte at `offset` with pwrite(2).
void pwriteAll(int fd, std::string_view bytes, std::uint64_t offset,
               const std::filesystem::path& pathForErrors);
void syncFile(int fd, const std::filesystem::path& pathForErrors);
// fsync of a folder, so that a rename or link in it survives a crash.
void syncDirectory(const std::filesystem::path& dir);

// Reads the whole file. Returns false (and leaves `out` empty) only when it does not exist.
bool readWholeIfExists(const std::filesystem::path& path, std::string& out);
std::string readWhole(const std::filesystem::path& path);

// Creates `dir` and every missing parent with `mode`; existing folders are left as they are.
void createDirectories(const std::filesystem::path& dir, unsigned mode);

// Removes a file, ignoring every failure (used on the cleanup path only).
void removeQuietly(const std::filesystem::path& path) noexcept;

// Runs one step that follows publication (syncing the folder, closing the file). The file is
// already in place under its final name and was verified, so a failure here cannot take it back;
// it is swallowed and the caller answers the published result, because a failure answer would
// invite a retry that publishes the same export twice.
template <typename Step>
void afterPublication(Step&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

// Incremental SHA-256 over OpenSSL's EVP interface.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // Lowercase hex of the digest; the object must not be used afterwards.
  std::string finalHex();

 private:
  struct CtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx_;
};

std::string sha256Hex(std::string_view bytes);
// Reads `path` from the start in blocks of kReadBlock bytes and digests it.
std::string sha256FileHex(const std::filesystem::path& path);
// True when the file's bytes equal `expected` exactly (read in blocks of kReadBlock).
bool fileEquals(const std::filesystem::path& path, std::string_view expected);

inline constexpr std::size_t kReadBlock = 65536;

// Nanoseconds since 1970-01-01 UTC as decimal text; a clock before 1970 throws.
std::string epochNanosText();

}  // namespace bw::files::io
