// Recovery export streams: a large export arrives as numbered pieces into a hidden
// partial file in "<data folder>/recovery-exports", is checked against the SHA-256 the
// pages computed (running digest and a read-back from disk), and only then gets its
// final name, by link(2), which never replaces an existing file.
//
// Names, from the begin filename's stem and the token T:
//   partial "." + stem + "-" + T + ".partial", final stem + "-" + T + ".json".
// Token: decimal nanoseconds since 1970-01-01 UTC, "-", ExportCounter::next().
//
// Pieces: index 0, 1, 2, ...; each 1..65536 bytes. A repeat of the last accepted index
// with the same bytes is accepted and writes nothing (a retried call); anything else out
// of order fails with "recovery chunk sequence changed" and leaves the stream usable.
// A failed piece write leaves the record unchanged and the next write of that index
// lands at the same offset, so a retry cannot duplicate bytes.
//
// Lifecycle: a stream lives from begin until finish or abort removes it from the table,
// whatever their later steps do. Streams live in memory only; after a restart their
// tokens are unknown and their partial files stay behind as hidden leftovers.
//
// Publication: once the final name exists and the file was verified, finish answers the
// final path even if a later tidying step fails (removing the partial name, syncing the
// folder, closing). The last kRememberedFinishes published tokens are remembered, so a
// retried finish with the same digest answers the same path (another digest fails with
// "recovery readback did not match"); abort of such a token leaves the published file.
//
// Thread rules: thread-safe. One std::mutex guards the table; append holds it while it
// writes its piece; finish releases it before flushing and reading back.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "files/credentials_file.h"
#include "files/export_names.h"

namespace bw::files {

inline constexpr std::size_t kMaxOpenStreams = 4;
inline constexpr std::size_t kMaxChunkBytes = 65536;
// How many published streams finish still answers for (their token, digest and path), so that a
// retried finish whose first answer was lost gets the same path instead of a failure.
inline constexpr std::size_t kRememberedFinishes = 16;
// Kept for the host's message table: a std::mutex cannot be left unusable by a holder
// that failed (no poisoning), so this text is never produced here.
inline constexpr std::string_view kExportLockUnavailable = "export lock unavailable";

class ExportStreams {
 public:
  ExportStreams(AppDataResolver appData, ExportCounter& counter);
  ~ExportStreams();
  ExportStreams(const ExportStreams&) = delete;
  ExportStreams& operator=(const ExportStreams&) = delete;

  // export_recovery_begin: opens a stream for the bare name `filename`; answers its token.
  std::string begin(std::string_view filename);
  // export_recovery_append: the decoded "x-token", "x-index" and raw body (absent when the
  // header was missing or invalid, or when named arguments came instead of a body).
  void append(std::optional<std::string> token, std::optional<std::uint64_t> index,
              std::optional<std::string_view> body);
  // export_recovery_finish: `hash` is 64 lowercase hex digits; answers the final path.
  std::string finish(std::string_view token, std::string_view hash);
  // export_recovery_abort: an unknown token is not an error.
  void abort(std::string_view token);

  // Number of open streams (for tests and diagnostics).
  std::size_t openCount() const;

  // Test seam: called by finish with the final path as soon as the file is in place under that
  // name, before the steps that only tidy up (removing the partial name, syncing the folder,
  // closing).
  std::function<void(const std::filesystem::path& published)> afterPublishForTest;

 private:
  struct Stream;

  AppDataResolver appData_;
  ExportCounter& counter_;
  mutable std::mutex mutex_;
  struct Finished {
    std::string token, hash, path;
  };

  std::map<std::string, std::unique_ptr<Stream>, std::less<>> streams_;  // guarded by mutex_
  std::deque<Finished> finished_;  // guarded by mutex_; oldest first
};

}  // namespace bw::files
