/*
 * Checks replaceWithCopy and removeIfPresent on real files in a scratch folder. The cases are a
 * copy that replaces the target while the source stays, a failed copy that leaves the target and
 * no temporary file behind, and removal that ignores a missing file but passes on other system
 * errors.
 */
#include "db/file_replace.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "db/test_folder.h"

namespace bw::db {
namespace {

using testing::readBytes;
using testing::TestFolder;
using testing::writeBytes;

TEST(DbFileReplaceTest, TargetBecomesACopyAndSourceStays) {
  TestFolder tmp;
  const auto source = tmp.path() / "source";
  const auto target = tmp.path() / "target";
  std::string content(200000, '\0');
  // Multiplying by 7 spreads the bytes across the whole range. The 200000-byte content is shorter
  // than the 300000-byte leftover written below, so any stale tail would show in the target.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  writeBytes(source, content);
  writeBytes(target, "old and longer than nothing");
  // A temporary file left by an interrupted earlier attempt is reused, not appended to.
  writeBytes(replacementTempPath(target), std::string(300000, 'x'));

  replaceWithCopy(source, target);
  EXPECT_EQ(readBytes(target), content);
  EXPECT_EQ(readBytes(source), content);
  EXPECT_FALSE(std::filesystem::exists(replacementTempPath(target)));
}

TEST(DbFileReplaceTest, FailedCopyLeavesTargetUntouched) {
  TestFolder tmp;
  const auto target = tmp.path() / "target";
  writeBytes(target, "precious");
  try {
    replaceWithCopy(tmp.path() / "missing", target);
    FAIL();
  } catch (const std::runtime_error& e) {
    // The missing source fails the first open in writeCopy, so the text is the system's message
    // for "no such file or directory".
    EXPECT_STREQ(e.what(),
                 std::make_error_code(std::errc::no_such_file_or_directory).message().c_str());
  }
  EXPECT_EQ(readBytes(target), "precious");
  EXPECT_FALSE(std::filesystem::exists(replacementTempPath(target)));
}

TEST(DbFileReplaceTest, RemoveIfPresentSkipsMissingAndReportsOtherFailures) {
  TestFolder tmp;
  EXPECT_NO_THROW(removeIfPresent(tmp.path() / "missing"));
  writeBytes(tmp.path() / "file", "x");
  removeIfPresent(tmp.path() / "file");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "file"));
  // A folder with content cannot be removed, and that error must be thrown, not ignored.
  std::filesystem::create_directories(tmp.path() / "full" / "inner");
  try {
    removeIfPresent(tmp.path() / "full");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), std::make_error_code(std::errc::directory_not_empty).message().c_str());
  }
}

}  // namespace
}  // namespace bw::db
