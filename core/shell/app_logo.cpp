/*
 * Maps a stored logo preference to one of the carried variants, or to the default.
 */
#include "core/shell/app_logo.h"

#include <algorithm>

namespace bw::shell {

std::string effectiveLogo(const std::optional<std::string>& preference) {
  if (preference && std::find(kLogoIds.begin(), kLogoIds.end(), *preference) != kLogoIds.end()) {
    return *preference;
  }
  return std::string(kDefaultLogo);
}

}  // namespace bw::shell
