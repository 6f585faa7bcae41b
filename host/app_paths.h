// Where the program keeps its own files.
#pragma once

#include <filesystem>

namespace bw::host {

// The application data folder: $XDG_DATA_HOME (default ~/.local/share) joined with the
// application identifier. Pure: reads the environment, creates nothing (each writer creates the
// folder on demand). Throws std::runtime_error with a readable text when neither variable is set.
std::filesystem::path applicationDataDir();

}  // namespace bw::host
