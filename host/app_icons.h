// The eight logo variants the window can wear, and the set_app_icon command.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/command_surface.h"

namespace bw::host {

inline constexpr std::array<std::string_view, 8> kAppIconIds = {
    "logo-4", "logo-5", "logo-6", "logo-7", "logo-8", "logo-10", "logo-12", "logo-15"};
inline constexpr std::string_view kDefaultAppIcon = "logo-5";

// The PNG bytes (512x512, 8-bit RGB) of an icon id; exact, case-sensitive match.
std::optional<std::string> appIconPng(std::string_view id);

// The window the icon goes on. Implementations may be called from the command thread and hop to
// the window's thread themselves; they answer a failure text or nothing, and they always answer:
// a window that goes while the call waits answers "the main window is not open".
class IconWindow {
 public:
  virtual ~IconWindow() = default;
  virtual std::optional<std::string> setIconPng(std::string_view png) = 0;
};

// set_app_icon: "unknown app icon: " + id; "the main window is not open" when `mainWindow`
// answers nullptr; otherwise the window's own failure text.
CommandHandler makeSetAppIconHandler(std::function<IconWindow*()> mainWindow);

}  // namespace bw::host
