/*
 * Carries out the four export commands on disk. save, recoveryCopy and copyRecovery each create a
 * new hidden partial file with O_CREAT|O_EXCL in the folder of the final name, write and fsync it,
 * pass it to beforeReadbackForTest, and compare it with the intended bytes. Only after that do
 * they publish it: by rename for a chosen path, or by link for the recovery folder. A throw before
 * publication removes the partial file. The partial names draw on the shared ExportCounter, and
 * copyRecovery and revealCopy first pass their source through checkRecoveryFile.
 */
#include "files/export_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "files/file_io.h"

namespace bw::files {
namespace {

// Returns the parent folder, or "." for a bare name such as "a.json". This keeps the partial file
// in the same folder as the target, so the rename stays within one file system.
std::filesystem::path folderOf(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

Revealer::~Revealer() = default;

ExportFiles::ExportFiles(AppDataResolver appData, ExportCounter& counter)
    : appData_(std::move(appData)), counter_(counter) {}

// Resolved on each call through appData_, so it follows whatever folder the resolver answers at
// that moment.
std::filesystem::path ExportFiles::recoveryFolder() const {
  return appData_() / kRecoveryFolderName;
}

void ExportFiles::save(std::optional<std::string> path, std::optional<std::string_view> body) {
  // Checks run in a fixed order: header, then name rules, then body. A missing body is reported
  // only for a name that passes the rules.
  if (!path) throw std::runtime_error("missing x-path header");
  const std::filesystem::path target(*path);
  checkExportName(target);
  if (!body) throw std::runtime_error("expected a raw body");

  const std::filesystem::path folder = folderOf(target);
  // Example: target "/out/Plan.JSON" with the counter at 3 gives "/out/.Plan.JSON-3.partial". The
  // leading dot makes it a name that checkExportName refuses, and O_EXCL below fails rather than
  // reuse an existing file.
  const std::filesystem::path partial = folder / ("." + target.filename().string() + "-" +
                                                  std::to_string(counter_.next()) + ".partial");
  io::UniqueFd fd = io::openFile(partial, O_WRONLY | O_CREAT | O_EXCL, 0666);
  try {
    io::writeAll(fd.get(), *body, partial);
    io::syncFile(fd.get(), partial);
    // Closed before the readback, so fileEquals reads the file through its path, not through this
    // descriptor.
    fd.close(partial);
    if (beforeReadbackForTest) beforeReadbackForTest(partial);
    if (!io::fileEquals(partial, *body)) throw std::runtime_error("export readback did not match");
    // rename replaces an existing target in one step. If it fails, for example with a non-empty
    // folder in the way, the catch removes the partial file and the old target stays as it was.
    if (std::rename(partial.c_str(), target.c_str()) != 0) io::throwErrno("rename", partial);
  } catch (...) {
    io::removeQuietly(partial);
    throw;
  }
  // In place under the chosen name: what follows only makes the rename durable.
  if (afterPublishForTest) afterPublishForTest(target);
  // The file is already in place here, and the tests expect save to succeed even when this
  // directory sync fails.
  io::afterPublication([&] { io::syncDirectory(folder); });
}

std::string ExportFiles::recoveryCopy(std::optional<std::string> filename,
                                      std::optional<std::string_view> body) {
  if (!filename) throw std::runtime_error("missing x-filename header");
  if (!body) throw std::runtime_error("expected a raw body");
  // Resolved before the name checks but created only after them, so a refused name leaves no
  // recovery folder behind.
  const std::filesystem::path folder = recoveryFolder();
  if (!isBareFileName(*filename)) {
    throw std::runtime_error("a recovery copy requires a filename, not a path");
  }
  checkExportName(std::filesystem::path(*filename));
  const std::string stem = exportStem(std::filesystem::path(*filename));

  std::filesystem::create_directories(folder);
  // Example: with nanosecond text T and counter 5, "backup.json" becomes ".backup-T-5.partial" and
  // then "backup-T-5.json". The counter separates two copies made in the same nanosecond.
  const std::string suffix = io::epochNanosText() + "-" + std::to_string(counter_.next());
  const std::filesystem::path partial = folder / ("." + stem + "-" + suffix + ".partial");
  const std::filesystem::path final = folder / (stem + "-" + suffix + ".json");

  io::UniqueFd fd = io::openFile(partial, O_WRONLY | O_CREAT | O_EXCL, 0666);
  try {
    io::writeAll(fd.get(), *body, partial);
    io::syncFile(fd.get(), partial);
    if (beforeReadbackForTest) beforeReadbackForTest(partial);
    if (!io::fileEquals(partial, *body)) {
      throw std::runtime_error("recovery readback did not match");
    }
    // link never replaces a file: if the final name already exists, the call fails with EEXIST
    // instead of overwriting another copy.
    if (::link(partial.c_str(), final.c_str()) != 0) io::throwErrno("link", final);
    // A published file stays even if this last check fails.
    if (!io::fileEquals(final, *body)) {
      throw std::runtime_error("saved recovery readback did not match");
    }
  } catch (...) {
    io::removeQuietly(partial);
    throw;
  }
  // Published and verified: the rest only tidies up and makes the link durable.
  if (afterPublishForTest) afterPublishForTest(final);
  // The partial name is just a second link to the same file, so removing it leaves the published
  // copy intact. The descriptor stays open until the close queued below.
  io::removeQuietly(partial);
  io::afterPublication([&] { io::syncDirectory(folder); });
  io::afterPublication([&] { fd.close(partial); });
  return final.string();
}

std::filesystem::path ExportFiles::checkRecoveryFile(const std::filesystem::path& folder,
                                                     std::string_view path) const {
  const std::filesystem::path file(path);
  checkExportName(file);
  // The entry itself, not what a link points at; a missing entry throws the system text.
  const std::filesystem::file_status status = std::filesystem::symlink_status(file);
  if (!std::filesystem::exists(status)) {
    throw std::filesystem::filesystem_error(
        "cannot read the recovery copy", file,
        std::make_error_code(std::errc::no_such_file_or_directory));
  }
  if (!std::filesystem::is_regular_file(status)) {
    throw std::runtime_error("the recovery copy is not a regular file");
  }
  // Both sides are canonical, so ".." detours compare equal. A regular file in a subfolder has a
  // different parent and is refused.
  const std::filesystem::path canonicalFolder = std::filesystem::canonical(folder);
  std::filesystem::path canonicalFile = std::filesystem::canonical(file);
  if (canonicalFile.parent_path() != canonicalFolder) {
    throw std::runtime_error("only this app's saved recovery copies can be revealed");
  }
  return canonicalFile;
}

void ExportFiles::copyRecovery(std::string_view source, std::string_view destination) {
  const std::filesystem::path folder = recoveryFolder();
  const std::filesystem::path from = checkRecoveryFile(folder, source);
  const std::filesystem::path target(destination);
  checkExportName(target);
  const std::filesystem::path targetFolder = folderOf(target);
  const std::filesystem::path partial =
      targetFolder /
      ("." + target.filename().string() + "-" + std::to_string(counter_.next()) + ".partial");

  io::UniqueFd out = io::openFile(partial, O_WRONLY | O_CREAT | O_EXCL, 0666);
  try {
    {
      // Scoped so the source descriptor is closed before the sync and the readback.
      io::UniqueFd in = io::openFile(from, O_RDONLY);
      std::vector<char> block(io::kReadBlock);
      for (;;) {
        const ssize_t n = ::read(in.get(), block.data(), block.size());
        if (n < 0) {
          // An interrupted read is retried; any other read error throws with the source path.
          if (errno == EINTR) continue;
          io::throwErrno("read", from);
        }
        if (n == 0) break;
        io::writeAll(out.get(), std::string_view(block.data(), static_cast<std::size_t>(n)),
                     partial);
      }
    }
    io::syncFile(out.get(), partial);
    out.close(partial);
    if (beforeReadbackForTest) beforeReadbackForTest(partial);
    // Compares the digests of both files instead of holding the source in memory. A difference
    // throws, and the catch removes the partial file.
    if (io::sha256FileHex(from) != io::sha256FileHex(partial)) {
      throw std::runtime_error("recovery copy readback did not match");
    }
    if (std::rename(partial.c_str(), target.c_str()) != 0) io::throwErrno("rename", partial);
  } catch (...) {
    io::removeQuietly(partial);
    throw;
  }
  // In place under the chosen name: what follows only makes the rename durable.
  if (afterPublishForTest) afterPublishForTest(target);
  io::afterPublication([&] { io::syncDirectory(targetFolder); });
}

void ExportFiles::revealCopy(std::string_view path, Revealer& revealer) {
  const std::filesystem::path folder = recoveryFolder();
  // The check runs before the revealer is called, so the revealer only ever receives a canonical
  // path of a regular file directly in the recovery folder. Any exception it throws passes through
  // unchanged.
  revealer.reveal(checkRecoveryFile(folder, path));
}

}  // namespace bw::files
