// Replacing a file with a copy of another so that a crash never leaves a half-written target.
//
// The copy is written to "<target>.restoring" in the target's folder, flushed to disk, then
// renamed over the target, and the folder is flushed so the rename itself survives a crash.
// After a crash at any point the target is either the old file or the complete copy; a
// leftover "<target>.restoring" (whatever it is: a partial copy, or a link) is removed by the
// next replacement, which creates the temporary file afresh, so a leftover never becomes the
// target. Deleting a database removes the leftover too (backup.h).
//
// Thread rules: no state; the caller makes sure nothing else writes these files meanwhile.
#ifndef BW_DB_FILE_REPLACE_H_
#define BW_DB_FILE_REPLACE_H_

#include <filesystem>

namespace bw::db {

// The temporary file used while replacing `target`.
std::filesystem::path replacementTempPath(const std::filesystem::path& target);

// Replaces `target` with a copy of `source` (which stays). Throws std::runtime_error with the
// system's error text; on failure the target is unchanged and the temporary file is removed
// when possible.
void replaceWithCopy(const std::filesystem::path& source, const std::filesystem::path& target);

// Removes `file`; a missing file is fine. Throws std::runtime_error with the system's error
// text on any other failure.
void removeIfPresent(const std::filesystem::path& file);

}  // namespace bw::db

#endif  // BW_DB_FILE_REPLACE_H_
