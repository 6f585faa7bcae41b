/*
 * Resolves the per-user data folder from the environment and appends the application id, without
 * touching the file system.
 */
#include "host/app_paths.h"

#include <cstdlib>
#include <stdexcept>

#include "host/app_config.h"

namespace bw::host {

std::filesystem::path applicationDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    // HOME must also be absolute; otherwise the function throws.
    if (home == nullptr || home[0] != '/') {
      throw std::runtime_error(
          "cannot find the application data folder: neither XDG_DATA_HOME nor HOME is set");
    }
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / config::kAppId;
}

}  // namespace bw::host
