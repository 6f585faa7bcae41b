// Small durable file writes for the host's own settings files.
#pragma once

#include <filesystem>
#include <string_view>

namespace bw::host {

// Writes `bytes` to "<file>.tmp", flushes it to disk and renames it over `file`, creating the
// parent folder (mode 0700) when missing. After a crash `file` holds the old or the new bytes,
// never a mix. Throws std::runtime_error with the system's text on failure.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace bw::host
