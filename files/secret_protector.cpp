#include "files/secret_protector.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <libsecret/secret.h>

#include "files/file_io.h"

namespace bw::files {
namespace {

constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kHeaderBytes = kProtectedMagic.size() + kNonceBytes;
// The nonce: kNonceRandomBytes fresh random bytes, then the key check of those bytes.
constexpr std::size_t kNonceRandomBytes = 16;
constexpr std::size_t kKeyCheckBytes = kNonceBytes - kNonceRandomBytes;
constexpr std::uint64_t kKeyCheckSubkeyId = 1;
constexpr char kKeyCheckContext[crypto_kdf_CONTEXTBYTES + 1] = "BWCRKCHK";
constexpr int kBusTimeoutMs = 2000;

static_assert(kKeyBytes == 32 && kNonceBytes == 24 && kTagBytes == 16);
static_assert(kKeyBytes == crypto_kdf_KEYBYTES);
static_assert(crypto_generichash_BYTES_MIN >= kKeyCheckBytes);

void ensureSodium() {
  static const int result = sodium_init();
  if (result < 0) throw std::runtime_error("libsodium could not be initialised");
}

// A key that wipes itself.
class Key {
 public:
  Key() = default;
  Key(const Key& other) : bytes_(other.bytes_) {}
  Key& operator=(const Key& other) {
    bytes_ = other.bytes_;
    return *this;
  }
  ~Key() { sodium_memzero(bytes_.data(), bytes_.size()); }
  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }

 private:
  std::array<unsigned char, kKeyBytes> bytes_{};
};

Key randomKey() {
  Key key;
  randombytes_buf(key.data(), kKeyBytes);
  return key;
}

// The key check of the nonce's random part: keyed BLAKE2b under a subkey of `key`, so the
// check reveals nothing about the key that seals the data.
std::array<unsigned char, kKeyCheckBytes> keyCheck(const Key& key, const unsigned char* random) {
  unsigned char subkey[crypto_generichash_KEYBYTES];
  crypto_kdf_derive_from_key(subkey, sizeof subkey, kKeyCheckSubkeyId, kKeyCheckContext,
                             key.data());
  unsigned char digest[crypto_generichash_BYTES_MIN];
  crypto_generichash(digest, sizeof digest, random, kNonceRandomBytes, subkey, sizeof subkey);
  sodium_memzero(subkey, sizeof subkey);
  std::array<unsigned char, kKeyCheckBytes> check{};
  std::copy(digest, digest + kKeyCheckBytes, check.begin());
  return check;
}

// True when `stored` (in the stored format, long enough) carries the key check of `key`.
bool sealedUnder(const Key& key, std::string_view stored) {
  const auto* nonce =
      reinterpret_cast<const unsigned char*>(stored.data()) + kProtectedMagic.size();
  const auto check = keyCheck(key, nonce);
  return sodium_memcmp(check.data(), nonce + kNonceRandomBytes, kKeyCheckBytes) == 0;
}

std::string seal(const Key& key, std::string_view plain) {
  std::string out(kHeaderBytes + plain.size() + kTagBytes, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  std::copy(kProtectedMagic.begin(), kProtectedMagic.end(), out.begin());
  unsigned char* nonce = bytes + kProtectedMagic.size();
  randombytes_buf(nonce, kNonceRandomBytes);
  const auto check = keyCheck(key, nonce);
  std::copy(check.begin(), check.end(), nonce + kNonceRandomBytes);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      bytes + kHeaderBytes, &written, reinterpret_cast<const unsigned char*>(plain.data()),
      plain.size(), reinterpret_cast<const unsigned char*>(kProtectedMagic.data()),
      kProtectedMagic.size(), nullptr, bytes + kProtectedMagic.size(), key.data());
  out.resize(kHeaderBytes + written);
  return out;
}

bool wellFormed(std::string_view stored) {
  return hasProtectedMagic(stored) && stored.size() >= kHeaderBytes + kTagBytes;
}

std::optional<std::string> open(const Key& key, std::string_view stored) {
  if (!wellFormed(stored)) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(stored.data());
  std::string plain(stored.size() - kHeaderBytes - kTagBytes, '\0');
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &written, nullptr, bytes + kHeaderBytes,
          stored.size() - kHeaderBytes,
          reinterpret_cast<const unsigned char*>(kProtectedMagic.data()), kProtectedMagic.size(),
          bytes + kProtectedMagic.size(), key.data()) != 0) {
    return std::nullopt;
  }
  plain.resize(written);
  return plain;
}

// ---- key file -------------------------------------------------------------------------

struct KeyFileRead {
  bool exists = false;
  std::optional<Key> key;  // absent when the file exists but is not 32 bytes
};

KeyFileRead readKeyFile(const std::filesystem::path& path) {
  KeyFileRead result;
  std::string raw;
  result.exists = io::readWholeIfExists(path, raw);
  if (result.exists && raw.size() == kKeyBytes) {
    Key key;
    std::copy(raw.begin(), raw.end(), key.data());
    result.key = key;
  }
  sodium_memzero(raw.data(), raw.size());
  return result;
}

// Writes a fresh key durably: a temporary file (0600), fsync, then link(2) when no key
// file exists (never replacing one written in between) or rename(2) over a damaged one.
// Answers the key now in the key file.
Key storeKeyFile(const std::filesystem::path& dir, bool replaceDamaged) {
  const std::filesystem::path path = dir / kKeyFileName;
  const std::filesystem::path tmp = dir / (std::string(kKeyFileName) + ".tmp");
  Key key = randomKey();
  io::createDirectories(dir, 0700);
  {
    io::UniqueFd fd = io::openFile(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::fchmod(fd.get(), 0600) != 0) io::throwErrno("chmod", tmp);
    io::writeAll(fd.get(), std::string_view(reinterpret_cast<const char*>(key.data()), kKeyBytes),
                 tmp);
    io::syncFile(fd.get(), tmp);
    fd.close(tmp);
  }
  if (replaceDamaged) {
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      io::removeQuietly(tmp);
      io::throwErrno("rename", tmp);
    }
  } else {
    const int linked = ::link(tmp.c_str(), path.c_str());
    const int linkErr = errno;
    io::removeQuietly(tmp);
    if (linked != 0) {
      if (linkErr != EEXIST) {
        errno = linkErr;
        io::throwErrno("link", path);
      }
      // Another writer won; use its key.
      KeyFileRead existing = readKeyFile(path);
      if (!existing.key) throw std::runtime_error("the credentials key file is damaged");
      key = *existing.key;
    }
  }
  io::syncDirectory(dir);
  return key;
}

// ---- Secret Service -----------------------------------------------------------------

const SecretSchema* credentialsSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "app.brightwell.Credentials";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "data-folder";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = nullptr;
    return s;
  }();
  return &schema;
}

// Why no Secret Service can be used, or nothing when one answers: a session bus is
// reachable and the Secret Service name is owned or activatable there. Every bus call is
// bounded by kBusTimeoutMs.
std::optional<std::string> secretServiceUnavailable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  bool haveBus = address != nullptr && *address != '\0';
  if (!haveBus) {
    // GLib also finds the systemd user bus at $XDG_RUNTIME_DIR/bus.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    haveBus = runtime != nullptr && *runtime != '\0' &&
              ::stat((std::filesystem::path(runtime) / "bus").c_str(), &st) == 0 &&
              S_ISSOCK(st.st_mode);
  }
  if (!haveBus) return "there is no session bus";

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string reason = "the session bus cannot be reached";
    if (error != nullptr) reason += std::string(" (") + error->message + ")";
    g_clear_error(&error);
    return reason;
  }
  auto call = [&](const char* method, GVariant* args, const char* replyType) {
    return g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
  };
  bool answers = false;
  if (GVariant* reply =
          call("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), "(b)")) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    answers = owned;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  if (!answers) {
    if (GVariant* reply = call("ListActivatableNames", nullptr, "(as)")) {
      GVariantIter* iter = nullptr;
      const gchar* name = nullptr;
      g_variant_get(reply, "(as)", &iter);
      while (g_variant_iter_loop(iter, "&s", &name)) {
        if (g_strcmp0(name, "org.freedesktop.secrets") == 0) answers = true;
      }
      g_variant_iter_free(iter);
      g_variant_unref(reply);
    }
    g_clear_error(&error);
  }
  g_object_unref(bus);
  if (answers) return std::nullopt;
  return "no Secret Service answers on the session bus";
}

// The desktop keyring. A lookup searches every matching item, asks to unlock locked ones and
// reports an item that stays locked (a dismissed prompt answers no error and no secret).
class SecretServiceKeyring final : public Keyring {
 public:
  Lookup lookup(const std::string& folder) override {
    Lookup result;
    GError* error = nullptr;
    GHashTable* attributes =
        secret_attributes_build(credentialsSchema(), "data-folder", folder.c_str(), nullptr);
    GList* items = secret_service_search_sync(
        nullptr, credentialsSchema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) {
      result.unreachable =
          std::string("the Secret Service did not answer (") + error->message + ")";
      g_clear_error(&error);
      return result;
    }
    for (GList* at = items; at != nullptr; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (secret_item_get_locked(item)) {
        result.unreachable = "the keyring that holds the key is locked";
        continue;
      }
      SecretValue* value = secret_item_get_secret(item);
      if (value == nullptr) {
        result.unreachable = "the Secret Service did not release the key";
        continue;
      }
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      result.secrets.emplace_back(bytes, length);
      secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return result;
  }

  bool store(const std::string& folder, const std::string& secret) override {
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        credentialsSchema(), SECRET_COLLECTION_DEFAULT, "Brightwell credentials key",
        secret.c_str(), nullptr, &error, "data-folder", folder.c_str(), nullptr);
    g_clear_error(&error);
    return stored;
  }
};

class UnreachableKeyring final : public Keyring {
 public:
  explicit UnreachableKeyring(std::string reason) : reason_(std::move(reason)) {}
  Lookup lookup(const std::string&) override { return Lookup{{}, reason_}; }
  bool store(const std::string&, const std::string&) override { return false; }

 private:
  std::string reason_;
};

std::optional<Key> keyFromHex(const std::string& hex) {
  Key parsed;
  std::size_t len = 0;
  if (hex.size() == kKeyBytes * 2 &&
      sodium_hex2bin(parsed.data(), kKeyBytes, hex.data(), hex.size(), nullptr, &len, nullptr) ==
          0 &&
      len == kKeyBytes) {
    return parsed;
  }
  return std::nullopt;
}

// The keys of a keyring lookup (items that are not keys are skipped); wipes the secrets.
std::vector<Key> keysOf(Keyring::Lookup& found) {
  std::vector<Key> keys;
  for (std::string& secret : found.secrets) {
    if (auto key = keyFromHex(secret)) keys.push_back(*key);
    sodium_memzero(secret.data(), secret.size());
  }
  return keys;
}

class UserProtector final : public SecretProtector {
 public:
  // `keyring` null: no keyring exists here, the key file is the only key store.
  UserProtector(std::filesystem::path dir, std::unique_ptr<Keyring> keyring)
      : dir_(std::move(dir)), keyring_(std::move(keyring)) {
    ensureSodium();
  }

  std::string protect(std::string_view plain) override { return seal(obtainKey(), plain); }

  std::optional<std::string> unprotect(std::string_view stored) override {
    if (!wellFormed(stored)) return std::nullopt;
    std::vector<Key> keys;
    std::optional<std::string> unreachable;
    if (keyring_) {
      Keyring::Lookup found = keyring_->lookup(dir_.string());
      keys = keysOf(found);
      unreachable = std::move(found.unreachable);
    }
    if (auto file = readKeyFile(dir_ / kKeyFileName); file.key) keys.push_back(*file.key);
    for (const Key& key : keys) {
      if (auto plain = open(key, stored)) return plain;
    }
    // Sealed under a key that is here, yet it does not authenticate: damaged.
    for (const Key& key : keys) {
      if (sealedUnder(key, stored)) return std::nullopt;
    }
    // The sealing key may be in the keyring that did not answer: not proof of damage.
    if (unreachable) {
      throw KeyUnavailableError("the key that protects the credentials could not be reached: " +
                                *unreachable);
    }
    return std::nullopt;  // every key store answered; none of this user's keys sealed it
  }

 private:
  // The key to write with: an existing one (keyring first), else a new one stored before any
  // data is sealed under it. A new keyring key is created only when the keyring answered
  // that it has none, so a keyring that did not answer never has its key replaced.
  Key obtainKey() {
    bool keyringAnswered = false;
    if (keyring_) {
      Keyring::Lookup found = keyring_->lookup(dir_.string());
      std::vector<Key> keys = keysOf(found);
      if (!keys.empty()) return keys.front();
      keyringAnswered = !found.unreachable;
    }
    KeyFileRead file = readKeyFile(dir_ / kKeyFileName);
    if (file.key) return *file.key;
    if (keyringAnswered) {
      Key key = randomKey();
      std::string hex(kKeyBytes * 2 + 1, '\0');
      sodium_bin2hex(hex.data(), hex.size(), key.data(), kKeyBytes);
      hex.resize(kKeyBytes * 2);
      const bool stored = keyring_->store(dir_.string(), hex);
      sodium_memzero(hex.data(), hex.size());
      if (stored) return key;
      // The keyring refused (locked, prompt dismissed): fall back to the key file.
    }
    return storeKeyFile(dir_, /*replaceDamaged=*/file.exists);
  }

  std::filesystem::path dir_;
  std::unique_ptr<Keyring> keyring_;
};

}  // namespace

bool hasProtectedMagic(std::string_view stored) { return stored.starts_with(kProtectedMagic); }

SecretProtector::~SecretProtector() = default;
Keyring::~Keyring() = default;

std::unique_ptr<Keyring> makeUnreachableKeyring(std::string reason) {
  return std::make_unique<UnreachableKeyring>(std::move(reason));
}

std::unique_ptr<SecretProtector> makeUserProtector(const std::filesystem::path& appDataDir) {
  if (auto reason = secretServiceUnavailable()) {
    return makeProtector(appDataDir, makeUnreachableKeyring(*reason));
  }
  return makeProtector(appDataDir, std::make_unique<SecretServiceKeyring>());
}

std::unique_ptr<SecretProtector> makeProtector(const std::filesystem::path& appDataDir,
                                               std::unique_ptr<Keyring> keyring) {
  return std::make_unique<UserProtector>(appDataDir, std::move(keyring));
}

std::unique_ptr<SecretProtector> makeKeyFileProtector(const std::filesystem::path& appDataDir) {
  return std::make_unique<UserProtector>(appDataDir, nullptr);
}

}  // namespace bw::files
