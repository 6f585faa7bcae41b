/*
 * Loads and saves per-window geometry and flags as one JSON object keyed by window label. Both
 * directions read the file through readObject, which treats a missing, unreadable, unparsable or
 * non-object file as empty. A save therefore rewrites the whole file, keeping other labels'
 * entries but replacing a damaged file with a fresh object.
 */
#include "host/window_state.h"

#include <boost/json.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/atomic_file.h"

namespace bw::host {

namespace json = boost::json;

namespace {
json::object readObject(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  boost::system::error_code ec;
  json::value v = json::parse(text.str(), ec);
  if (ec || !v.is_object()) return {};
  return std::move(v.get_object());
}
}  // namespace

std::optional<WindowState> loadWindowState(const std::filesystem::path& file,
                                           std::string_view label) {
  json::object all = readObject(file);
  // An entry that is present but not an object counts as missing.
  const json::object* entry = all.contains(label) ? all.at(label).if_object() : nullptr;
  if (entry == nullptr) return std::nullopt;
  WindowState s;
  auto integer = [&](std::string_view key) -> std::optional<int> {
    const json::value* v = entry->if_contains(key);
    // Only JSON integers count, so a value such as 800.0 or "800" makes the field absent.
    if (v == nullptr || !v->is_int64()) return std::nullopt;
    return static_cast<int>(v->get_int64());
  };
  auto boolean = [&](std::string_view key, bool fallback) {
    const json::value* v = entry->if_contains(key);
    return v != nullptr && v->is_bool() ? v->get_bool() : fallback;
  };
  auto w = integer("width");
  auto h = integer("height");
  // A missing, zero or negative size discards the whole entry, so the window falls back to its
  // configured defaults.
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  s.width = *w;
  s.height = *h;
  s.x = integer("x");
  s.y = integer("y");
  // Position is kept only as a pair: if x is present but y is missing, both are dropped.
  if (!s.x || !s.y) s.x = s.y = std::nullopt;
  s.maximized = boolean("maximized", false);
  s.visible = boolean("visible", true);
  s.decorations = boolean("decorations", true);
  s.fullscreen = boolean("fullscreen", false);
  return s;
}

void saveWindowState(const std::filesystem::path& file, std::string_view label,
                     const WindowState& state) {
  json::object all = readObject(file);
  json::object entry;
  entry["width"] = state.width;
  entry["height"] = state.height;
  if (state.x && state.y) {
    entry["x"] = *state.x;
    entry["y"] = *state.y;
  }
  entry["maximized"] = state.maximized;
  entry["visible"] = state.visible;
  entry["decorations"] = state.decorations;
  entry["fullscreen"] = state.fullscreen;
  // The label's old entry is replaced wholesale, so a position saved earlier disappears when this
  // state has none.
  all[label] = std::move(entry);
  writeFileAtomically(file, json::serialize(all));
}

}  // namespace bw::host
