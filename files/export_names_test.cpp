/*
 * Tests the name rules, the bare-name check, the stem and the counter as plain functions. errorOf
 * turns each outcome into its message, or into "<no exception>" when nothing is thrown.
 */
#include "files/export_names.h"

#include <gtest/gtest.h>

#include "files/temp_dir_for_test.h"

namespace bw::files {
namespace {

using testing::errorOf;

constexpr const char* kOk = "<no exception>";
constexpr const char* kNoFile = "the export path names no file";
constexpr const char* kDotfile = "an export cannot be written to a dotfile";
constexpr const char* kNotJson = "an export can only be written to a .json file";

struct NameCase {
  std::string input;
  const char* expected;
};

TEST(ExportNamesTest, RulesApplyInOrder) {
  // Only the last component is judged: "/home/u/exports/" has an empty one and "/home/u/.." ends
  // in "..", so both name no file. "bad\xff.json" fails the UTF-8 check, which belongs to the same
  // first rule.
  const NameCase cases[] = {
      {"backup.json", kOk},
      {"BACKUP.JSON", kOk},
      {"b.JsOn", kOk},
      {"/home/u/exports/a.b.json", kOk},
      {"", kNoFile},
      {"/home/u/exports/", kNoFile},
      {"/home/u/..", kNoFile},
      {".", kNoFile},
      {std::string("bad\xff.json"), kNoFile},
      {".json", kDotfile},
      {"/home/u/.hidden.json", kDotfile},
      {".hidden.txt", kDotfile},  // the dotfile rule decides before the extension rule
      {"a.txt", kNotJson},
      {"json", kNotJson},
      {"a.json.bak", kNotJson},
      {"a.", kNotJson},
      {"a.jsonx", kNotJson},
      {"/home/u/recovery-exports", kNotJson},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { checkExportName(c.input); }), c.expected) << "'" << c.input << "'";
  }
}

TEST(ExportNamesTest, BareFileNames) {
  EXPECT_TRUE(isBareFileName("a.json"));
  EXPECT_TRUE(isBareFileName(".a.json"));  // left to the name rules
  // Any slash or backslash, leading or trailing included, makes a name more than a bare file name.
  for (const char* name : {"", ".", "..", "d/a.json", "d\\a.json", "/a.json", "a.json/"}) {
    EXPECT_FALSE(isBareFileName(name)) << name;
  }
}

TEST(ExportNamesTest, StemDropsOnlyTheLastExtension) {
  EXPECT_EQ(exportStem("backup.json"), "backup");
  EXPECT_EQ(exportStem("a.b.JSON"), "a.b");
  EXPECT_EQ(exportStem("/x/y/c.json"), "c");
}

TEST(ExportNamesTest, CounterCountsFromZero) {
  ExportCounter counter;
  // Each call answers the value before it advances, so the first call gives 0.
  EXPECT_EQ(counter.next(), 0u);
  EXPECT_EQ(counter.next(), 1u);
  EXPECT_EQ(counter.next(), 2u);
}

}  // namespace
}  // namespace bw::files
