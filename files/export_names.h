// Export name rules and the process-wide export counter, shared by the recovery
// export streams and the export files.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace bw::files {

inline constexpr std::string_view kRecoveryFolderName = "recovery-exports";

// Process-wide counter shared by the stream tokens, the recovery copy names and the
// temporary names of the exports written to a chosen path. Starts at 0; next() answers
// the current value and advances it. Thread-safe (atomic), so names built from it never
// repeat within one run.
class ExportCounter {
 public:
  std::uint64_t next() { return value_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// The export name rules, applied to a path or a bare name, in this order:
//   1. the last path component exists (not empty, not "." or ".."), and is valid UTF-8,
//      else "the export path names no file";
//   2. it does not begin with ".", else "an export cannot be written to a dotfile";
//   3. its extension (after the last ".") is "json" in any letter case,
//      else "an export can only be written to a .json file".
// Throws std::runtime_error with that text.
void checkExportName(const std::filesystem::path& pathOrName);

// True when `name` is a bare file name: not empty, no "/" or "\", not "." or "..".
bool isBareFileName(std::string_view name);

// The file name without its last extension ("a.b.json" -> "a.b").
std::string exportStem(const std::filesystem::path& name);

}  // namespace bw::files
