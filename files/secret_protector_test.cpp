/*
 * Tests the credential protector through its public factories: the byte layout and round trip of
 * sealed data, the key file's size and mode, rejection of altered bytes, and how a read tells
 * damaged data from an unreachable key. Keyring behaviour is driven by FakeKeyring, whose answers
 * come from a KeyringScript the test also holds, so it can check afterwards what store() received.
 * Data sealed under a chosen key comes from sealUnder. The last two tests steer makeUserProtector
 * through environment variables that ScopedEnv restores.
 */
#include "files/secret_protector.h"

#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "files/temp_dir_for_test.h"

namespace bw::files {
namespace {

using testing::errorOf;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(SecretProtectorTest, RoundTripUsesTheDocumentedLayout) {
  TempDir tmp;
  auto protector = makeKeyFileProtector(tmp.path());
  const std::string plain = R"({"k":"secret"})";
  const std::string a = protector->protect(plain);
  const std::string b = protector->protect(plain);

  EXPECT_TRUE(hasProtectedMagic(a));
  // Magic, nonce, ciphertext and tag: the 14-character plain text gives 8 + 24 + 14 + 16 = 62
  // bytes.
  EXPECT_EQ(a.size(), 8u + 24u + plain.size() + 16u);
  EXPECT_NE(a, b);  // fresh nonce per write
  // The plain word is absent from the output, so the JSON is encrypted and not merely framed.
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
  // Only the published key file remains; no staging file is left beside it.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "credentials.key.tmp"));
}

TEST(SecretProtectorTest, AnyChangedByteFailsToUnprotect) {
  TempDir tmp;
  auto protector = makeKeyFileProtector(tmp.path());
  const std::string sealed = protector->protect(R"({"a":"b"})");
  // Header (version byte), nonce, ciphertext and tag.
  for (std::size_t pos : {std::size_t{7}, std::size_t{10}, std::size_t{33}, sealed.size() - 1}) {
    // Flipping one bit at each position must give nullopt, not an exception, because a key-file
    // protector counts every key store as answering. With the 9-byte JSON the record is 57 bytes:
    // byte 7 is in the associated-data header, byte 10 in the nonce, byte 33 in the ciphertext (32
    // to 40) and byte 56 in the tag (41 to 56).
    std::string changed = sealed;
    changed[pos] ^= 0x01;
    EXPECT_EQ(protector->unprotect(changed), std::nullopt) << "byte " << pos;
  }
  // One byte short of a full record, and then plain JSON without the magic: both read as
  // unreadable.
  EXPECT_EQ(protector->unprotect(sealed.substr(0, sealed.size() - 1)), std::nullopt);
  EXPECT_EQ(protector->unprotect(R"({"a":"b"})"), std::nullopt);
}

TEST(SecretProtectorTest, WithoutKeyNothingUnprotects) {
  TempDir writer, reader;
  const std::string sealed = makeKeyFileProtector(writer.path())->protect("{}");
  // The reader's folder has no key file and no keyring exists, so the record counts as damaged
  // rather than unreachable.
  EXPECT_EQ(makeKeyFileProtector(reader.path())->unprotect(sealed), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(reader.path() / kKeyFileName));  // reading creates no key
}

TEST(SecretProtectorTest, DamagedKeyFileIsReplacedOnWrite) {
  TempDir tmp;
  // Five bytes cannot be a 32-byte key; protect() has to write a fresh key instead of using this
  // one.
  testing::writeFile(tmp.path() / kKeyFileName, "short");
  auto protector = makeKeyFileProtector(tmp.path());
  const std::string sealed = protector->protect("{}");
  EXPECT_EQ(readFile(tmp.path() / kKeyFileName).size(), 32u);
  EXPECT_EQ(protector->unprotect(sealed), "{}");
}

// ---- keyrings that answer, refuse or cannot be reached ------------------------------------

// What a fake keyring answers; shared with the test so it can look after the protector ran.
struct KeyringScript {
  std::vector<std::string> secrets;        // hex keys of the matching items
  std::optional<std::string> unreachable;  // set: locked / no answer
  // False makes store() report a refusal, as a dismissed unlock prompt would.
  bool acceptStore = true;
  std::vector<std::string> stored;  // secrets handed to store()
};

class FakeKeyring final : public Keyring {
 public:
  explicit FakeKeyring(std::shared_ptr<KeyringScript> script) : script_(std::move(script)) {}
  // The folder argument is ignored; every lookup answers whatever the script holds at that moment.
  Lookup lookup(const std::string&) override { return {script_->secrets, script_->unreachable}; }
  bool store(const std::string&, const std::string& secret) override {
    // Each attempt is recorded, refused or not; an accepted secret replaces the script's secrets,
    // so later lookups find it as a real keyring would.
    script_->stored.push_back(secret);
    if (script_->acceptStore) script_->secrets = {secret};
    return script_->acceptStore;
  }

 private:
  std::shared_ptr<KeyringScript> script_;
};

// Gives the lowercase hex form the keyring stores: 32 key bytes become 64 digits. sodium_bin2hex
// also writes a terminating NUL, hence the extra byte that pop_back() removes.
std::string hexOf(const std::string& key) {
  std::string hex(key.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(key.data()),
                 key.size());
  hex.pop_back();
  return hex;
}

// `plain` sealed under the 32 raw bytes `key`, by a protector whose key file holds that key.
std::string sealUnder(const std::string& key, std::string_view plain) {
  // The folder and its key file are deleted when this returns; only the sealed bytes remain, so no
  // reader folder can hold the key by accident.
  TempDir dir;
  writeFile(dir.path() / kKeyFileName, key);
  return makeKeyFileProtector(dir.path())->protect(plain);
}

// Three distinct keys: one served by the keyring, one placed in the reader's key file, and one
// held by neither store.
const std::string kKeyringKey(32, '\x11');
const std::string kFileKey(32, '\x22');
const std::string kForeignKey(32, '\x33');
constexpr std::string_view kPlain = R"({"token":"t-1"})";

enum class KeyringState { kAnswersKey, kAnswersNothing, kLocked };
enum class Outcome { kOpens, kDamaged, kUnreachable };

// One read scenario: which key stores the reader has, which key sealed the data, and whether it
// was altered.
struct ReadCase {
  const char* name;
  KeyringState keyring;
  bool keyFile;             // the reader's folder holds kFileKey
  const std::string* sealedBy;
  bool changed;             // one ciphertext byte flipped
  Outcome expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class KeyringReadTest : public ::testing::TestWithParam<ReadCase> {};

// Builds a reader from the case's key file and fake keyring, seals kPlain under the chosen key in
// a separate folder, then checks the outcome of unprotect().
TEST_P(KeyringReadTest, TellsDamagedFromUnreachable) {
  const ReadCase& c = GetParam();
  TempDir reader;
  if (c.keyFile) writeFile(reader.path() / kKeyFileName, kFileKey);
  auto script = std::make_shared<KeyringScript>();
  if (c.keyring == KeyringState::kAnswersKey) script->secrets = {hexOf(kKeyringKey)};
  if (c.keyring == KeyringState::kLocked) script->unreachable = "the keyring is locked";
  auto protector = makeProtector(reader.path(), std::make_unique<FakeKeyring>(script));

  std::string sealed = sealUnder(*c.sealedBy, kPlain);
  // The 15-byte JSON puts the ciphertext at bytes 32 to 46, so byte 40 is ciphertext while the key
  // check in the nonce stays intact and still names the sealing key.
  if (c.changed) sealed[40] ^= 0x01;

  switch (c.expected) {
    case Outcome::kOpens:
      EXPECT_EQ(protector->unprotect(sealed), kPlain);
      break;
    case Outcome::kDamaged:
      EXPECT_EQ(protector->unprotect(sealed), std::nullopt);
      break;
    case Outcome::kUnreachable:
      EXPECT_THROW(protector->unprotect(sealed), KeyUnavailableError);
      // The KeyUnavailableError text is a fixed prefix followed by the reason the keyring
      // reported.
      EXPECT_EQ(errorOf([&] { protector->unprotect(sealed); }),
                "the key that protects the credentials could not be reached: the keyring is "
                "locked");
      break;
  }
  // No case may create or store a key during a read, whatever the outcome.
  EXPECT_TRUE(script->stored.empty());  // reading never stores a key
}

// A locked keyring with no matching key file is unreachable, since the key may be in the keyring.
// An altered record whose key check names a key the reader holds is damaged even while the keyring
// is locked. A foreign key counts as damaged only when every store answered.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyringReadTest,
    ::testing::Values(
        ReadCase{"KeyringKeyOpens", KeyringState::kAnswersKey, false, &kKeyringKey, false,
                 Outcome::kOpens},
        ReadCase{"KeyFileOpensBesideKeyring", KeyringState::kAnswersKey, true, &kFileKey, false,
                 Outcome::kOpens},
        ReadCase{"KeyFileOpensWhileKeyringLocked", KeyringState::kLocked, true, &kFileKey, false,
                 Outcome::kOpens},
        ReadCase{"LockedKeyringNoKeyFile", KeyringState::kLocked, false, &kKeyringKey, false,
                 Outcome::kUnreachable},
        ReadCase{"LockedKeyringOtherKeyFile", KeyringState::kLocked, true, &kKeyringKey, false,
                 Outcome::kUnreachable},
        ReadCase{"LockedKeyringChangedUnderKeyFileKey", KeyringState::kLocked, true, &kFileKey, true,
                 Outcome::kDamaged},
        ReadCase{"ChangedUnderKeyringKey", KeyringState::kAnswersKey, true, &kKeyringKey, true,
                 Outcome::kDamaged},
        ReadCase{"ForeignKeyWhileEveryStoreAnswers", KeyringState::kAnswersKey, true, &kForeignKey,
                 false, Outcome::kDamaged},
        ReadCase{"ForeignKeyEmptyKeyring", KeyringState::kAnswersNothing, false, &kForeignKey, false,
                 Outcome::kDamaged}),
    [](const auto& info) { return std::string(info.param.name); });

// A keyring that answers but holds no item receives the new key as 64 hex digits, and no key file
// is written.
TEST(SecretProtectorTest, NewKeyGoesToAKeyringThatAnswersAndHasNone) {
  TempDir tmp;
  auto script = std::make_shared<KeyringScript>();
  const std::string sealed =
      makeProtector(tmp.path(), std::make_unique<FakeKeyring>(script))->protect(kPlain);
  ASSERT_EQ(script->stored.size(), 1u);
  EXPECT_EQ(script->stored[0].size(), 64u);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / kKeyFileName));
  // Only the keyring's key opens it: without the keyring the data reads as sealed elsewhere.
  EXPECT_EQ(makeProtector(tmp.path(), std::make_unique<FakeKeyring>(script))->unprotect(sealed),
            kPlain);
  // Without the keyring, the key file store answers but lacks the key, so the data reads as
  // damaged.
  EXPECT_EQ(makeKeyFileProtector(tmp.path())->unprotect(sealed), std::nullopt);
}

// The refused store is still attempted once; the key then goes to a 32-byte key file, which alone
// opens the data.
TEST(SecretProtectorTest, RefusingKeyringFallsBackToTheKeyFile) {
  TempDir tmp;
  auto script = std::make_shared<KeyringScript>();
  script->acceptStore = false;  // prompt dismissed
  const std::string sealed =
      makeProtector(tmp.path(), std::make_unique<FakeKeyring>(script))->protect(kPlain);
  EXPECT_EQ(script->stored.size(), 1u);
  EXPECT_EQ(readFile(tmp.path() / kKeyFileName).size(), 32u);
  EXPECT_EQ(makeKeyFileProtector(tmp.path())->unprotect(sealed), kPlain);
}

// A keyring reporting itself unreachable is never asked to store; the key file takes the new key.
TEST(SecretProtectorTest, LockedKeyringIsNeverGivenANewKey) {
  TempDir tmp;
  auto script = std::make_shared<KeyringScript>();
  script->unreachable = "the keyring is locked";
  const std::string sealed =
      makeProtector(tmp.path(), std::make_unique<FakeKeyring>(script))->protect(kPlain);
  EXPECT_TRUE(script->stored.empty());
  EXPECT_EQ(makeKeyFileProtector(tmp.path())->unprotect(sealed), kPlain);
}

// Data written before the nonce carried a key check (24 random bytes) still opens.
TEST(SecretProtectorTest, DataWithAnAllRandomNonceStillOpens) {
  TempDir tmp;
  writeFile(tmp.path() / kKeyFileName, kFileKey);
  // Builds a record by hand: the magic, then a nonce of 24 random bytes with no key check, then
  // ciphertext with its 16-byte tag, using the magic as associated data as the protector does.
  std::string sealed(kProtectedMagic);
  std::string nonce(24, '\0');
  randombytes_buf(nonce.data(), nonce.size());
  sealed += nonce;
  std::string cipher(kPlain.size() + 16, '\0');
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      reinterpret_cast<unsigned char*>(cipher.data()), &written,
      reinterpret_cast<const unsigned char*>(kPlain.data()), kPlain.size(),
      reinterpret_cast<const unsigned char*>(kProtectedMagic.data()), kProtectedMagic.size(),
      nullptr, reinterpret_cast<const unsigned char*>(nonce.data()),
      reinterpret_cast<const unsigned char*>(kFileKey.data()));
  sealed += cipher;
  // Without a key check the protector must simply try its keys; the file key succeeds.
  EXPECT_EQ(makeKeyFileProtector(tmp.path())->unprotect(sealed), kPlain);
  auto locked = std::make_shared<KeyringScript>();
  locked->unreachable = "the keyring is locked";
  // Success with the file key ends the read before the locked keyring can cause an exception.
  EXPECT_EQ(makeProtector(tmp.path(), std::make_unique<FakeKeyring>(locked))->unprotect(sealed),
            kPlain);
}

// Restores one environment variable when the test ends.
class ScopedEnv {
 public:
  // The previous value is saved first; a null value unsets the variable for the test.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back the saved value, or unsets the variable if it had none.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Holds the pointer that was passed in; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SecretProtectorTest, UserProtectorFallsBackToKeyFileWithoutSessionBus) {
  TempDir tmp;
  // Clearing the bus address and pointing the runtime directory at an empty folder leaves no
  // session bus to find.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path().c_str());  // holds no "bus" socket
  const auto dataDir = tmp.path() / "data";

  const std::string sealed = makeUserProtector(dataDir)->protect(R"({"a":"1"})");
  // The data folder did not exist beforehand; protect() leaves a 32-byte key file in it.
  EXPECT_EQ(readFile(dataDir / kKeyFileName).size(), 32u);
  EXPECT_EQ(makeUserProtector(dataDir)->unprotect(sealed), R"({"a":"1"})");
}

// A bus address that leads nowhere: the keyring cannot be asked, so data the key file does
// not open may be sealed under the keyring's key and is not called damaged.
TEST(SecretProtectorTest, UnreachableSessionBusLeavesForeignDataUndecided) {
  TempDir tmp;
  // An address naming a socket that does not exist: a bus is configured but cannot be reached.
  const std::string address = "unix:path=" + (tmp.path() / "no-bus").string();
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
  const auto dataDir = tmp.path() / "data";
  // With the keyring unreachable, this data is sealed under the key file's key.
  const std::string own = makeUserProtector(dataDir)->protect(kPlain);

  auto protector = makeUserProtector(dataDir);
  EXPECT_EQ(protector->unprotect(own), kPlain);
  // The key file does not open data sealed under another key, and the keyring cannot be asked, so
  // the read must throw rather than answer nullopt.
  const std::string error = errorOf([&] { protector->unprotect(sealUnder(kKeyringKey, kPlain)); });
  // rfind(..., 0) == 0 checks only the prefix, leaving room for detail after the reason.
  EXPECT_EQ(error.rfind("the key that protects the credentials could not be reached: the "
                        "session bus cannot be reached",
                        0),
            0u)
      << error;
  std::string changed = own;
  changed[40] ^= 0x01;  // sealed under the key file's key: damaged, whatever the bus does
  EXPECT_EQ(protector->unprotect(changed), std::nullopt);
}

}  // namespace
}  // namespace bw::files
