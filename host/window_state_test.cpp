/*
 * Tests that window state saved under a key in a JSON file loads back equal and leaves no ".tmp"
 * file behind, that saving one key keeps the others, and that a missing file, damaged text or a
 * bad field loads as no state. Each test uses a folder named by process id and test name.
 */
#include "host/window_state.h"

#include <gtest/gtest.h>

#include <fstream>

namespace bw::host {
namespace {

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("bw-window-state-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run, so each test starts with no file.
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path file() const { return dir_ / ".window-state.json"; }
  std::filesystem::path dir_;
};

TEST_F(WindowStateTest, RoundTripsEverySavedAspect) {
  WindowState s{1000, 700, 40, 50, true, true, false, true};
  saveWindowState(file(), "main", s);
  EXPECT_EQ(loadWindowState(file(), "main"), s);
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
}

TEST_F(WindowStateTest, KeepsOtherWindowsEntries) {
  saveWindowState(file(), "other", WindowState{300, 200});
  saveWindowState(file(), "main", WindowState{900, 600});
  ASSERT_TRUE(loadWindowState(file(), "other"));
  EXPECT_EQ(loadWindowState(file(), "other")->width, 300);
}

TEST_F(WindowStateTest, MissingOrDamagedFileMeansDefaults) {
  EXPECT_EQ(loadWindowState(file(), "main"), std::nullopt);
  // The first load ran before the folder existed; writing needs it.
  std::filesystem::create_directories(dir_);
  for (auto text : {"{not json", "[]", R"({"main":{"width":"wide","height":5}})",
                    R"({"main":{"width":-5,"height":5}})"}) {
    std::ofstream(file()) << text;
    EXPECT_EQ(loadWindowState(file(), "main"), std::nullopt) << text;
  }
}

TEST_F(WindowStateTest, PositionNeedsBothCoordinates) {
  std::filesystem::create_directories(dir_);
  // Only x is given, so both coordinates should load as empty.
  std::ofstream(file()) << R"({"main":{"width":900,"height":600,"x":5}})";
  auto s = loadWindowState(file(), "main");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->x, std::nullopt);
  EXPECT_EQ(s->y, std::nullopt);
}

}  // namespace
}  // namespace bw::host
