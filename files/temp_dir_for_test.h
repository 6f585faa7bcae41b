// A fresh folder under the system temporary folder, removed with its content at the end
// of the test. Test-only.
#pragma once

#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "files/file_io.h"
#include "tests/support/temp_dir.h"

namespace bw::files::testing {

class TempDir : public bw::testing::TempDir {
 public:
  TempDir() : bw::testing::TempDir("bw-files") {}
};

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  io::UniqueFd fd = io::openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  io::writeAll(fd.get(), bytes, path);
  fd.close(path);
}

inline std::string readFile(const std::filesystem::path& path) { return io::readWhole(path); }

// Names of the entries in `dir`, sorted.
inline std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `f` and answers the what() of the exception it throws ("<no exception>" if none).
template <typename F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

}  // namespace bw::files::testing
