/*
 * Tests the id rule case by case and the path layout. It covers the exact file names of an id, the
 * folder the writing path creates even for a bad id, the absence of any created file on the
 * reading path, and failure texts passed on from the resolver and the filesystem.
 */
#include "db/paths.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "db/test_folder.h"

namespace bw::db {
namespace {

using testing::TestFolder;

struct IdCase {
  std::string id;
  std::string error;  // empty: accepted
};

class DbIdRuleTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(DbIdRuleTest, AcceptsOnlyAsciiLettersDigitsDashUnderscore) {
  const IdCase& c = GetParam();
  if (c.error.empty()) {
    EXPECT_NO_THROW(checkDatabaseId(c.id));
    return;
  }
  try {
    checkDatabaseId(c.id);
    FAIL() << "accepted " << c.id;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), c.error);
  }
}

const std::string kUnsupported = "database id contains unsupported characters";

// The 5000-character id passes because no length limit applies. The two ids with \xC3 escapes hold
// multi-byte UTF-8 characters, whose bytes are 0x80 or above, so they fail. The three-byte string
// built with an explicit length keeps its embedded NUL, which is rejected too.
INSTANTIATE_TEST_SUITE_P(
    Ids, DbIdRuleTest,
    ::testing::Values(IdCase{"abc_DEF-09", ""}, IdCase{"u-123-analytics", ""},
                      IdCase{std::string(5000, 'x'), ""}, IdCase{"", "missing database id"},
                      IdCase{"a.b", kUnsupported}, IdCase{"..", kUnsupported},
                      IdCase{"a b", kUnsupported}, IdCase{" abc", kUnsupported},
                      IdCase{"a/b", kUnsupported}, IdCase{"a\\b", kUnsupported},
                      IdCase{"caf\xC3\xA9", kUnsupported},
                      IdCase{"\xC3\x89t\xC3\xA9", kUnsupported},
                      IdCase{std::string("a\0b", 3), kUnsupported}, IdCase{"a?b", kUnsupported}));

TEST(DbPathsTest, FileNamesOfAnId) {
  // Built by hand rather than through filesForReading, so only the name and suffix rules are under
  // test and no resolver is involved.
  DatabaseFiles files{"/data/sqlite", "/data/sqlite/" + databaseFileName("u-123")};
  EXPECT_EQ(files.database, "/data/sqlite/zov_u-123.db");
  EXPECT_EQ(files.wal(), "/data/sqlite/zov_u-123.db-wal");
  EXPECT_EQ(files.shm(), "/data/sqlite/zov_u-123.db-shm");
  EXPECT_EQ(files.backup(), "/data/sqlite/zov_u-123.db.bak");
}

TEST(DbPathsTest, WritingPathCreatesFolderEvenForAnInvalidId) {
  TestFolder tmp;
  AppDataResolver appData = [&] { return tmp.path() / "app" / "data"; };
  // The id fails, yet the folder exists, because filesForWriting creates it before checking.
  EXPECT_THROW(filesForWriting(appData, "bad id"), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "app" / "data" / "sqlite"));

  DatabaseFiles files = filesForWriting(appData, "abc");
  EXPECT_EQ(files.folder, tmp.path() / "app" / "data" / "sqlite");
  EXPECT_EQ(files.database, files.folder / "zov_abc.db");
  // Only the folder is made; the database file itself is not created here.
  EXPECT_FALSE(std::filesystem::exists(files.database));
}

TEST(DbPathsTest, ReadingPathCreatesNothing) {
  TestFolder tmp;
  AppDataResolver appData = [&] { return tmp.path() / "app"; };
  DatabaseFiles files = filesForReading(appData, "abc");
  EXPECT_EQ(files.database, tmp.path() / "app" / "sqlite" / "zov_abc.db");
  // Not even the data folder exists afterwards, and the reading path still applies the id rule.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "app"));
  try {
    filesForReading(appData, "");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "missing database id");
  }
}

TEST(DbPathsTest, ResolverFailureTextIsPassedOn) {
  AppDataResolver appData = []() -> std::filesystem::path {
    throw std::runtime_error("unknown path");
  };
  // Both functions share one signature, so a single loop checks that each passes the resolver's
  // exception on unchanged.
  for (auto* find : {&filesForWriting, &filesForReading}) {
    try {
      find(appData, "abc");
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "unknown path");
    }
  }
}

TEST(DbPathsTest, FolderThatCannotBeCreatedAnswersTheSystemText) {
  TestFolder tmp;
  // create_directories cannot make a folder under a regular file. It reports "not a directory",
  // and that system text is what comes back.
  testing::writeBytes(tmp.path() / "file", "x");  // a file where a folder must go
  AppDataResolver appData = [&] { return tmp.path() / "file"; };
  try {
    filesForWriting(appData, "abc");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), std::make_error_code(std::errc::not_a_directory).message().c_str());
  }
}

}  // namespace
}  // namespace bw::db
