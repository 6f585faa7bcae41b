/*
 * Tests LocalStorage against real files in a temporary folder unique to each process and test.
 * Covers persistence across reopening, including byte-exact keys; a lazy removal that survives a
 * child process exiting without closing; the error raised when the path cannot be created; and a
 * quota-full write that keeps the old data. The last test checks SessionStorage's in-memory
 * behaviour.
 */
#include "core/platform/storage.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/platform/error.h"

namespace bw::platform {
namespace {

namespace fs = std::filesystem;

class LocalStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep folders apart, and the folder is removed both before and
    // after each test.
    dir_ = fs::temp_directory_path() /
           ("bw-local-storage-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(LocalStorageTest, WritesSurviveReopeningTheFile) {
  // The length constructor keeps all three bytes, including the NUL byte in the middle.
  const std::string withNul("a\0b", 3);
  {
    // The "profile" folder does not exist yet; open() creates it.
    auto storage = LocalStorage::open(dir_ / "profile" / "local-storage.sqlite");
    storage->setItem("zov:session", "one");
    storage->setItem("zov.theme", "dark");
    storage->setItem("zov:session", "two");
    storage->setItem("zov:gone", "x");
    storage->removeItem("zov:gone");
    // Removing a key that was never set neither throws nor writes anything.
    storage->removeItem("never-there");
    storage->setItem(withNul, "caf\xC3\xA9");
    EXPECT_EQ(storage->getItem("zov:session"), "two");
  }
  auto again = LocalStorage::open(dir_ / "profile" / "local-storage.sqlite");
  EXPECT_EQ(again->getItem("zov:session"), "two");
  EXPECT_EQ(again->getItem("zov.theme"), "dark");
  EXPECT_EQ(again->getItem("zov:gone"), std::nullopt);
  EXPECT_EQ(again->getItem(withNul), "caf\xC3\xA9");
  // The three keys are "zov:session", "zov.theme" and the key with the NUL byte.
  EXPECT_EQ(again->size(), 3u);
  EXPECT_EQ(again->keys("zov:"), (std::vector<std::string>{"zov:session"}));
  // '.' sorts before ':', so "zov.theme" comes first.
  EXPECT_EQ(again->keys("zov"), (std::vector<std::string>{"zov.theme", "zov:session"}));

  again->clear();
  again.reset();
  // After clear(), the reopened file holds no rows.
  EXPECT_EQ(LocalStorage::open(dir_ / "profile" / "local-storage.sqlite")->size(), 0u);
}

TEST_F(LocalStorageTest, ALazyRemovalSurvivesTheProcessEndingWithoutClosing) {
  fs::path file = dir_ / "local-storage.sqlite";
  {
    auto storage = LocalStorage::open(file);
    storage->setItem("zov.journal.a", "1");
    storage->setItem("zov.journal.b", "2");
  }
  // The child ends with _exit, which runs no destructors, so its connection is never closed. Its
  // lazy removal is followed by one FULL write.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto storage = LocalStorage::open(file);
    storage->removeItemLazily("zov.journal.a");
    storage->removeItemLazily("never-there");
    bool gone = !storage->getItem("zov.journal.a").has_value();
    storage->setItem("zov.journal.c", "3");
    // No destructor, no close: the process just ends.
    ::_exit(gone ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit status 0 means the child saw the item gone from memory right after the lazy removal.
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto again = LocalStorage::open(file);
  EXPECT_EQ(again->getItem("zov.journal.a"), std::nullopt);
  EXPECT_EQ(again->getItem("zov.journal.b"), "2");
  EXPECT_EQ(again->getItem("zov.journal.c"), "3");
}

TEST_F(LocalStorageTest, AStoreThatCannotBeCreatedIsRefusedWithSqlitesText) {
  fs::create_directories(dir_);
  // A regular file stands where a folder is needed, so creating the folder fails quietly and
  // SQLite refuses to open the path.
  std::ofstream(dir_ / "plain-file") << "not a folder";
  try {
    LocalStorage::open(dir_ / "plain-file" / "local-storage.sqlite");
    FAIL() << "opened a store under a regular file";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "unable to open database file");
    EXPECT_EQ(e.reason(), "storage_unavailable");
    ASSERT_TRUE(e.detail());
    EXPECT_EQ(e.detail()->at("code").as_int64(), 14);  // SQLITE_CANTOPEN
  }
}

TEST_F(LocalStorageTest, AFullStoreRefusesTheWriteAndKeepsWhatItHad) {
  LocalStorage::Options small;
  // 64 KiB is 16 pages of 4096 bytes, far below the 256 KiB value written next.
  small.maxBytes = 64 * 1024;
  auto path = dir_ / "local-storage.sqlite";
  {
    auto storage = LocalStorage::open(path, small);
    storage->setItem("kept", "old");
    try {
      storage->setItem("kept", std::string(256 * 1024, 'x'));
      FAIL() << "a value larger than the quota was stored";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "database or disk is full");
      EXPECT_EQ(e.reason(), "storage_full");
    }
    // The failed write left the old value in memory too.
    EXPECT_EQ(storage->getItem("kept"), "old") << "memory follows the disk only after commit";
    storage->setItem("small", "fits");  // the store is still usable
  }
  // Reopened without a quota, to read back what was committed.
  auto again = LocalStorage::open(path);
  EXPECT_EQ(again->getItem("kept"), "old");
  EXPECT_EQ(again->getItem("small"), "fits");
}

TEST(SessionStorage, KeepsItemsInMemoryWithTheSameRules) {
  SessionStorage s;
  s.setItem("zov:a", "1");
  s.setItem("zov:b", "2");
  s.setItem("other", "3");
  // Setting an existing key replaces its value.
  s.setItem("zov:a", "4");
  s.removeItem("zov:b");
  EXPECT_EQ(s.getItem("zov:a"), "4");
  EXPECT_EQ(s.getItem("zov:b"), std::nullopt);
  EXPECT_EQ(s.keys("zov:"), (std::vector<std::string>{"zov:a"}));
  s.clear();
  EXPECT_EQ(s.size(), 0u);
}

}  // namespace
}  // namespace bw::platform
