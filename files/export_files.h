// Export files: the plain save to a path the user chose, the verified recovery copy into
// "<data folder>/recovery-exports", the verified copy of a saved recovery file to a chosen
// path, and revealing a saved recovery file in the file browser.
//
// Every published file is written the same way: a new hidden partial file in the target
// folder (O_CREAT|O_EXCL), all bytes written and fsynced, read back and compared, then
// published in one step (link(2) into the recovery folder, which never replaces a file;
// rename(2) onto a chosen path, which replaces it). A failure removes the partial file,
// so no half-written file ever appears under a final name. Once the file is in place under
// its final name and verified, a failure of the steps that only tidy up (removing the
// partial name, syncing the folder, closing) is not answered: the command answers the
// published result, so the pages never save the same export twice.
//
// Only regular files lying directly in the recovery folder (checked on canonical paths;
// folders and symbolic links refused) can be copied out or revealed.
//
// Thread rules: stateless apart from the shared ExportCounter; safe to call from any
// thread, but the host runs the commands one at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "files/credentials_file.h"
#include "files/export_names.h"

namespace bw::files {

// Shows a file in the system's file browser. Implemented by the host; a failure is thrown
// with the opener's text.
class Revealer {
 public:
  virtual ~Revealer();
  virtual void reveal(const std::filesystem::path& file) = 0;
};

class ExportFiles {
 public:
  ExportFiles(AppDataResolver appData, ExportCounter& counter);

  // export_save: `path` is the decoded "x-path" (absent when missing), `body` the raw body.
  // Writes through "." + name + "-" + counter + ".partial" beside the target, reads it back
  // ("export readback did not match" on a difference) and renames it over the target.
  void save(std::optional<std::string> path, std::optional<std::string_view> body);
  // export_recovery_copy: `filename` is the decoded "x-filename"; answers the saved path
  // stem + "-" + nanoseconds + "-" + counter + ".json" in the recovery folder.
  std::string recoveryCopy(std::optional<std::string> filename,
                           std::optional<std::string_view> body);
  // export_copy_recovery: copies a saved recovery file to `destination`, replacing it.
  void copyRecovery(std::string_view source, std::string_view destination);
  // export_reveal_copy.
  void revealCopy(std::string_view path, Revealer& revealer);

  // Test seam: called with the partial file after it was written and fsynced, before it
  // is read back.
  std::function<void(const std::filesystem::path& partial)> beforeReadbackForTest;
  // Test seam: called with the final path as soon as the file is in place under that name,
  // before the steps that only tidy up (removing the partial name, syncing the folder, closing).
  std::function<void(const std::filesystem::path& published)> afterPublishForTest;

 private:
  std::filesystem::path recoveryFolder() const;
  // The canonical path of `path` after checking it is a regular file directly inside the
  // recovery folder.
  std::filesystem::path checkRecoveryFile(const std::filesystem::path& folder,
                                          std::string_view path) const;

  AppDataResolver appData_;
  ExportCounter& counter_;
};

}  // namespace bw::files
