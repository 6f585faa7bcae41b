#include "files/secret_protector.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "files/temp_dir_for_test.h"

namespace bw::files {
namespace {

using testing::readFile;
using testing::TempDir;

TEST(SecretProtectorTest, RoundTripUsesTheDocumentedLayout) {
  TempDir tmp;
  auto protector = makeKeyFileProtector(tmp.path());
  const std::string plain = R"({"k":"secret"})";
  const std::string a = protector->protect(plain);
  const std::string b = protector->protect(plain);

  EXPECT_TRUE(hasProtectedMagic(a));
  EXPECT_EQ(a.size(), 8u + 24u + plain.size() + 16u);
  EXPECT_NE(a, b);  // fresh nonce per write
  EXPECT_EQ(a.find("secret"), std::string::npos);
  EXPECT_EQ(protector->unprotect(a), plain);
  // A second protector for the same folder finds the stored key.
  EXPECT_EQ(makeKeyFileProtector(tmp.path())->unprotect(b), plain);
}

TEST(SecretProtectorTest, KeyFileIsPrivateAndHoldsThirtyTwoBytes) {
  TempDir tmp;
  makeKeyFileProtector(tmp.path())->protect("{}");
  const auto keyPath = tmp.path() / kKeyFileName;
  struct stat st {};
  ASSERT_EQ(::stat(keyPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile(keyPath).size(), 32u);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "credentials.key.tmp"));
}

TEST(SecretProtectorTest, AnyChangedByteFailsToUnprotect) {
  TempDir tmp;
  auto protector = makeKeyFileProtector(tmp.path());
  const std::string sealed = protector->protect(R"({"a":"b"})");
  // Header (version byte), nonce, ciphertext and tag.
  for (std::size_t pos : {std::size_t{7}, std::size_t{10}, std::size_t{33}, sealed.size() - 1}) {
    std::string changed = sealed;
    changed[pos] ^= 0x01;
    EXPECT_EQ(protector->unprotect(changed), std::nullopt) << "byte " << pos;
  }
  EXPECT_EQ(protector->unprotect(sealed.substr(0, sealed.size() - 1)), std::nullopt);
  EXPECT_EQ(protector->unprotect(R"({"a":"b"})"), std::nullopt);
}

TEST(SecretProtectorTest, WithoutKeyNothingUnprotects) {
  TempDir writer, reader;
  const std::string sealed = makeKeyFileProtector(writer.path())->protect("{}");
  EXPECT_EQ(makeKeyFileProtector(reader.path())->unprotect(sealed), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(reader.path() / kKeyFileName));  // reading creates no key
}

TEST(SecretProtectorTest, DamagedKeyFileIsReplacedOnWrite) {
  TempDir tmp;
  testing::writeFile(tmp.path() / kKeyFileName, "short");
  auto protector = makeKeyFileProtector(tmp.path());
  const std::string sealed = protector->protect("{}");
  EXPECT_EQ(readFile(tmp.path() / kKeyFileName).size(), 32u);
  EXPECT_EQ(protector->unprotect(sealed), "{}");
}

// Restores one environment variable when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SecretProtectorTest, UserProtectorFallsBackToKeyFileWithoutSessionBus) {
  TempDir tmp;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path().c_str());  // holds no "bus" socket
  const auto dataDir = tmp.path() / "data";

  const std::string sealed = makeUserProtector(dataDir)->protect(R"({"a":"1"})");
  EXPECT_EQ(readFile(dataDir / kKeyFileName).size(), 32u);
  EXPECT_EQ(makeUserProtector(dataDir)->unprotect(sealed), R"({"a":"1"})");
}

}  // namespace
}  // namespace bw::files
