// The logo variant the user chose, as the window and the page's icon links show it.
//
// The preference is the `logo` field of the workspace's synced settings row. Only the eight
// variants the program carries count; anything else, or no preference, shows the default.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace bw::shell {

inline constexpr std::array<std::string_view, 8> kLogoIds = {
    "logo-4", "logo-5", "logo-6", "logo-7", "logo-8", "logo-10", "logo-12", "logo-15"};
inline constexpr std::string_view kDefaultLogo = "logo-5";

// The effective logo for a stored preference: exact, case-sensitive match or the default.
std::string effectiveLogo(const std::optional<std::string>& preference);

}  // namespace bw::shell
