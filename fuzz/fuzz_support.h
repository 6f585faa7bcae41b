// Helpers shared by the fuzz targets: the input as text, its NUL-separated parts, and the check
// that turns a broken property into a crash libFuzzer reports and keeps.
//
// Thread rules: plain functions; each fuzz target runs its inputs on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sqlite3.h>
#include <stdlib.h>

namespace bw::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits `text` at NUL bytes into at most `count` parts; the last part keeps any further NULs.
// Missing parts are empty. JSON text never holds a raw NUL, so it is a safe separator.
inline std::vector<std::string_view> splitParts(std::string_view text, std::size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    std::size_t at = text.find('\0');
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  parts.resize(count);
  return parts;
}

// A property that must hold for every input; a failure aborts with both sides printed.
[[noreturn]] inline void propertyFailed(const char* property, std::string_view first,
                                        std::string_view second) {
  std::fprintf(stderr, "property broken: %s\n  first:  %.*s\n  second: %.*s\n", property,
               static_cast<int>(first.size()), first.data(), static_cast<int>(second.size()),
               second.data());
  std::abort();
}

// Sets up a target that runs the host's commands: no session bus (credentials use the key file
// and nothing waits on a keyring), SQLite's memory capped (a fuzzed statement answers "out of
// memory" instead of exhausting the process), and a fresh folder named "<name>-XXXXXX" in
// /dev/shm when there is one (many small writes stay in memory), removed with everything in it
// when the process exits. Call once per process.
inline std::filesystem::path hostScratchFolder(std::string_view name) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  sqlite3_hard_heap_limit64(64 << 20);
  namespace fs = std::filesystem;
  static fs::path folder;
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / (std::string(name) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  folder = pattern;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
  return folder;
}

inline void expectEqual(const char* property, std::string_view first, std::string_view second) {
  if (first != second) propertyFailed(property, first, second);
}

}  // namespace bw::fuzz
