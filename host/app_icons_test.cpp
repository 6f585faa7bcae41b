/*
 * Checks that each listed icon id gives a distinct 512x512, 8-bit RGB PNG by reading the IHDR
 * fields straight from the bytes. It also runs set_app_icon through a CommandSurface: inexact ids
 * are refused before the window is consulted, then a missing window is reported, the PNG is passed
 * on, and the window's own failure text comes back. RecordingWindow keeps the last PNG it was
 * given and answers whatever failure the test has set.
 */
#include "host/app_icons.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <set>

namespace bw::host {
namespace {

namespace json = boost::json;

// Reads the IHDR of a PNG: width, height, bit depth, colour type.
struct PngHeader {
  std::uint32_t width, height;
  int depth, colourType;
};
// PNG layout: an 8-byte signature, a 4-byte chunk length and the 4-byte type "IHDR". Width and
// height start at bytes 16 and 20 (big-endian), and depth and colour type sit at bytes 24 and 25.
PngHeader header(const std::string& png) {
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  return {be32(16), be32(20), std::uint8_t(png[24]), std::uint8_t(png[25])};
}

TEST(AppIcons, EightDistinct512RgbPngs) {
  std::set<std::string> seen;
  for (auto id : kAppIconIds) {
    auto png = appIconPng(id);
    ASSERT_TRUE(png) << id;
    // 33 bytes cover the signature plus the whole IHDR chunk (8 + 4 + 4 + 13 + 4), so header()
    // reads inside the string.
    ASSERT_GT(png->size(), 33u);
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    PngHeader h = header(*png);
    EXPECT_EQ(h.width, 512u) << id;
    EXPECT_EQ(h.height, 512u) << id;
    EXPECT_EQ(h.depth, 8) << id;
    EXPECT_EQ(h.colourType, 2) << id << ": RGB without alpha";
    seen.insert(*png);
  }
  // Inserting the byte strings into a set shows that no two ids share the same image.
  EXPECT_EQ(seen.size(), 8u);
}

class RecordingWindow : public IconWindow {
 public:
  std::optional<std::string> setIconPng(std::string_view png) override {
    last = std::string(png);
    return failure;
  }
  std::optional<std::string> last;
  std::optional<std::string> failure;
};

TEST(SetAppIcon, LooksUpExactIdsThenNeedsTheWindow) {
  CommandSurface surface;
  RecordingWindow window;
  IconWindow* current = nullptr;
  surface.setHandler("set_app_icon", makeSetAppIconHandler([&] { return current; }));
  auto run = [&](std::string id) {
    CommandRequest r;
    r.name = "set_app_icon";
    r.args = json::object{{"id", id}};
    return surface.execute(r);
  };
  // Exact, case-sensitive matching: a wrong case, a trailing space or an empty id is refused while
  // the window is still null.
  for (auto bad : {"logo-9", "LOGO-5", "logo-5 ", ""}) {
    EXPECT_EQ(run(bad).failureText(), std::string("unknown app icon: ") + bad);
  }
  // A valid id with no window fails at the second check, which proves the id lookup comes first.
  EXPECT_EQ(run("logo-5").failureText(), "the main window is not open");
  current = &window;
  CommandReply ok = run("logo-12");
  EXPECT_TRUE(ok.ok);
  EXPECT_TRUE(ok.value.is_null());
  EXPECT_EQ(window.last, appIconPng("logo-12"));
  window.failure = "cannot set the icon";
  EXPECT_EQ(run("logo-4").failureText(), "cannot set the icon");
}

}  // namespace
}  // namespace bw::host
