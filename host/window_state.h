// The main window's saved state, kept in ".window-state.json" in the application data folder as
// {"main": {"width", "height", "x", "y", "maximized", "visible", "decorations", "fullscreen"}}.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace bw::host {

struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;  // no position: the window system places the window
  std::optional<int> y;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool fullscreen = false;

  bool operator==(const WindowState&) const = default;
};

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

// The state saved for `label`; nullopt when there is no file, no entry or the file is damaged
// (the window then opens with its configured defaults).
std::optional<WindowState> loadWindowState(const std::filesystem::path& file,
                                           std::string_view label);

// Replaces the entry for `label`, keeping other windows' entries. Written to a temporary file
// and renamed, so a crash leaves the old or the new file. Throws std::runtime_error on failure.
void saveWindowState(const std::filesystem::path& file, std::string_view label,
                     const WindowState& state);

}  // namespace bw::host
