/*
 * Implements ExportStreams. begin opens a new hidden partial file with O_EXCL and records a Stream
 * under a fresh token. append writes each piece at the stream's running offset while holding the
 * mutex. finish takes the stream out of the table, verifies it and links it to its final name. All
 * shared state is in two containers guarded by mutex_: streams_ for open streams keyed by token,
 * and finished_ for recent published results. A token must come from begin before append, finish
 * or abort; once finish or abort removes it, later calls see it as expired unless finish
 * remembered it.
 */
#include "files/export_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "files/file_io.h"

namespace bw::files {

// nextIndex and bytesWritten advance only after a whole piece is written, so a failed piece is
// resent with the same index and lands at the same offset. lastPieceDigest identifies an exact
// repeat of the previous piece. running digests the bytes in the order they were written, for
// finish to compare.
struct ExportStreams::Stream {
  std::filesystem::path partialPath;
  std::filesystem::path finalPath;
  io::UniqueFd file;
  std::uint64_t nextIndex = 0;
  std::uint64_t bytesWritten = 0;
  std::optional<std::string> lastPieceDigest;
  io::Sha256 running;
};

ExportStreams::ExportStreams(AppDataResolver appData, ExportCounter& counter)
    : appData_(std::move(appData)), counter_(counter) {}

ExportStreams::~ExportStreams() = default;

std::size_t ExportStreams::openCount() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

std::string ExportStreams::begin(std::string_view filename) {
  // The resolver runs before the name checks, so a resolver that throws answers its own text even
  // for a bad name.
  const std::filesystem::path folder = appData_() / kRecoveryFolderName;
  if (!isBareFileName(filename)) throw std::runtime_error("a recovery copy requires a filename");
  checkExportName(std::filesystem::path(filename));
  const std::string stem = exportStem(std::filesystem::path(filename));

  // The limit check comes before create_directories and the open, so a refused begin creates
  // neither the folder nor a file.
  std::lock_guard lock(mutex_);
  if (streams_.size() >= kMaxOpenStreams) {
    throw std::runtime_error("another recovery export is still being saved");
  }
  std::filesystem::create_directories(folder);
  // The counter suffix keeps tokens apart when two begins read the same clock value, because
  // counter_.next() advances on each call.
  const std::string token = io::epochNanosText() + "-" + std::to_string(counter_.next());
  auto stream = std::make_unique<Stream>();
  stream->partialPath = folder / ("." + stem + "-" + token + ".partial");
  stream->finalPath = folder / (stem + "-" + token + ".json");
  // O_EXCL makes the open fail rather than reuse an existing file. The stream enters the table
  // only after the open succeeds, so a failed open leaves no entry behind.
  stream->file = io::openFile(stream->partialPath, O_WRONLY | O_CREAT | O_EXCL, 0666);
  streams_.emplace(token, std::move(stream));
  return token;
}

void ExportStreams::append(std::optional<std::string> token, std::optional<std::uint64_t> index,
                           std::optional<std::string_view> body) {
  if (!token) throw std::runtime_error("missing export token");
  if (!index) throw std::runtime_error("missing export index");
  if (!body) throw std::runtime_error("expected a raw body");
  // Size is checked before the lock and the lookup, so an empty body with an unknown token reports
  // the size error.
  if (body->empty() || body->size() > kMaxChunkBytes) {
    throw std::runtime_error("invalid recovery chunk size");
  }

  std::lock_guard lock(mutex_);
  const auto it = streams_.find(*token);
  if (it == streams_.end()) throw std::runtime_error("recovery export expired");
  Stream& stream = *it->second;
  // The digest is kept as lastPieceDigest for a new piece and compared against it for a repeat.
  std::string digest = io::sha256Hex(*body);

  // The piece goes to offset bytesWritten, not the descriptor's position. Example: pieces of 65536
  // and 34464 bytes land at offsets 0 and 65536, leaving bytesWritten at 100000 and nextIndex at
  // 2.
  if (*index == stream.nextIndex) {
    try {
      io::pwriteAll(stream.file.get(), *body, stream.bytesWritten, stream.partialPath);
    } catch (...) {
      // Drop whatever part of the piece reached the file; the record is unchanged.
      (void)::ftruncate(stream.file.get(), static_cast<off_t>(stream.bytesWritten));
      throw;
    }
    stream.running.update(*body);
    stream.bytesWritten += body->size();
    ++stream.nextIndex;
    stream.lastPieceDigest = std::move(digest);
    return;
  }
  // The nextIndex > 0 guard keeps nextIndex - 1 from wrapping when nothing has been written. Any
  // other index, such as a gap or an older piece, throws and leaves the stream's state unchanged.
  if (stream.nextIndex > 0 && *index == stream.nextIndex - 1 && stream.lastPieceDigest == digest) {
    return;  // the last piece again, same bytes: already written
  }
  throw std::runtime_error("recovery chunk sequence changed");
}

std::string ExportStreams::finish(std::string_view token, std::string_view hash) {
  std::unique_ptr<Stream> stream;
  {
    std::lock_guard lock(mutex_);
    const auto it = streams_.find(token);
    if (it == streams_.end()) {
      // A retry of a finish that already published answers what the first one answered.
      for (const Finished& done : finished_) {
        if (done.token != token) continue;
        if (done.hash != hash) throw std::runtime_error("recovery readback did not match");
        return done.path;
      }
      throw std::runtime_error("recovery export expired");
    }
    // The stream is moved out under the lock, so concurrent calls on this token see it as expired
    // while the slow fsync and read-back run unlocked.
    stream = std::move(it->second);
    streams_.erase(it);
  }
  // From here the stream is gone whatever happens; a failure before publication removes the
  // partial file.
  try {
    io::syncFile(stream->file.get(), stream->partialPath);
    // Both checks compare text exactly, so uppercase hex of the right digest fails. The running
    // digest covers the bytes as they arrived; the read-back covers what the file holds now.
    if (stream->running.finalHex() != hash) {
      throw std::runtime_error("recovery readback did not match");
    }
    if (io::sha256FileHex(stream->partialPath) != hash) {
      throw std::runtime_error("recovery readback did not match");
    }
    // link fails with EEXIST rather than replacing an existing final file. The catch below then
    // removes only the partial name.
    if (::link(stream->partialPath.c_str(), stream->finalPath.c_str()) != 0) {
      io::throwErrno("link", stream->finalPath);
    }
  } catch (...) {
    io::removeQuietly(stream->partialPath);
    throw;
  }
  // Published and verified: the rest only tidies up and makes the link durable.
  if (afterPublishForTest) afterPublishForTest(stream->finalPath);
  // After the link, both names refer to the same file, so removing the partial name leaves the
  // export under its final name only.
  io::removeQuietly(stream->partialPath);
  // The folder synced is the one holding both names, which makes the link and the unlink durable.
  io::afterPublication([&] { io::syncDirectory(stream->partialPath.parent_path()); });
  io::afterPublication([&] { stream->file.close(stream->partialPath); });

  std::string path = stream->finalPath.string();
  std::lock_guard lock(mutex_);
  // When full, the oldest entry is dropped. With 16 remembered, the 17th finish drops the first
  // one.
  if (finished_.size() >= kRememberedFinishes) finished_.pop_front();
  finished_.push_back(Finished{std::string(token), std::string(hash), path});
  return path;
}

// Only open streams are found here. A finished token is not in streams_, so abort returns and
// leaves the published file alone.
void ExportStreams::abort(std::string_view token) {
  std::lock_guard lock(mutex_);
  const auto it = streams_.find(token);
  if (it == streams_.end()) return;
  std::unique_ptr<Stream> stream = std::move(it->second);
  streams_.erase(it);
  stream->file = io::UniqueFd();  // close; a close error cannot matter for a discarded file
  // The stream is already out of the table, so an unlink failure still leaves the token expired.
  if (::unlink(stream->partialPath.c_str()) != 0) io::throwErrno("unlink", stream->partialPath);
}

}  // namespace bw::files
