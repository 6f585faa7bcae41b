#include "files/secret_protector.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <libsecret/secret.h>

#include "files/file_io.h"

namespace bw::files {
namespace {

constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kHeaderBytes = kProtectedMagic.size() + kNonceBytes;
constexpr int kBusTimeoutMs = 2000;

static_assert(kKeyBytes == 32 && kNonceBytes == 24 && kTagBytes == 16);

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

std::string seal(const Key& key, std::string_view plain) {
  std::string out(kHeaderBytes + plain.size() + kTagBytes, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  std::copy(kProtectedMagic.begin(), kProtectedMagic.end(), out.begin());
  randombytes_buf(bytes + kProtectedMagic.size(), kNonceBytes);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      bytes + kHeaderBytes, &written, reinterpret_cast<const unsigned char*>(plain.data()),
      plain.size(), reinterpret_cast<const unsigned char*>(kProtectedMagic.data()),
      kProtectedMagic.size(), nullptr, bytes + kProtectedMagic.size(), key.data());
  out.resize(kHeaderBytes + written);
  return out;
}

std::optional<std::string> open(const Key& key, std::string_view stored) {
  if (!hasProtectedMagic(stored) || stored.size() < kHeaderBytes + kTagBytes) return std::nullopt;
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

// True when a session bus is reachable and the Secret Service name is owned or
// activatable there. Every bus call is bounded by kBusTimeoutMs.
bool secretServiceAnswers() {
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
  if (!haveBus) return false;

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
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
  return answers;
}

struct ServiceLookup {
  bool failed = false;     // the service did not answer the lookup
  std::optional<Key> key;  // absent: no item, or an item that is not a key
};

ServiceLookup lookupServiceKey(const std::string& folder) {
  ServiceLookup result;
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(credentialsSchema(), nullptr, &error, "data-folder",
                                              folder.c_str(), nullptr);
  result.failed = error != nullptr;
  g_clear_error(&error);
  if (secret == nullptr) return result;
  Key parsed;
  std::size_t len = 0;
  const std::size_t hexLen = std::char_traits<char>::length(secret);
  if (hexLen == kKeyBytes * 2 &&
      sodium_hex2bin(parsed.data(), kKeyBytes, secret, hexLen, nullptr, &len, nullptr) == 0 &&
      len == kKeyBytes) {
    result.key = parsed;
  }
  secret_password_free(secret);
  return result;
}

bool storeServiceKey(const std::string& folder, const Key& key) {
  char hex[kKeyBytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, key.data(), kKeyBytes);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(
      credentialsSchema(), SECRET_COLLECTION_DEFAULT, "Brightwell credentials key", hex, nullptr,
      &error, "data-folder", folder.c_str(), nullptr);
  sodium_memzero(hex, sizeof hex);
  g_clear_error(&error);
  return stored;
}

class UserProtector final : public SecretProtector {
 public:
  UserProtector(std::filesystem::path dir, bool useService)
      : dir_(std::move(dir)), useService_(useService) {
    ensureSodium();
  }

  std::string protect(std::string_view plain) override { return seal(obtainKey(), plain); }

  std::optional<std::string> unprotect(std::string_view stored) override {
    if (!hasProtectedMagic(stored)) return std::nullopt;
    ServiceLookup service;
    if (useService_) {
      service = lookupServiceKey(dir_.string());
      if (service.key) {
        if (auto plain = open(*service.key, stored)) return plain;
      }
    }
    if (auto file = readKeyFile(dir_ / kKeyFileName); file.key) {
      if (auto plain = open(*file.key, stored)) return plain;
    }
    // A keyring that did not answer (locked, prompt dismissed) is not proof of damage:
    // refuse the read instead of letting the caller set the file aside.
    if (service.failed)
      throw std::runtime_error("the Secret Service did not release the credentials key");
    return std::nullopt;
  }

 private:
  // The key to write with: an existing one (Secret Service first), else a new one stored
  // before any data is sealed under it. A new Secret Service key is created only when the
  // service answered that it has none, so a failed lookup never replaces a key.
  Key obtainKey() {
    ServiceLookup service;
    if (useService_) {
      service = lookupServiceKey(dir_.string());
      if (service.key) return *service.key;
    }
    KeyFileRead file = readKeyFile(dir_ / kKeyFileName);
    if (file.key) return *file.key;
    if (useService_ && !service.failed) {
      Key key = randomKey();
      if (storeServiceKey(dir_.string(), key)) return key;
      // The keyring refused (locked, prompt dismissed): fall back to the key file.
    }
    return storeKeyFile(dir_, /*replaceDamaged=*/file.exists);
  }

  std::filesystem::path dir_;
  bool useService_;
};

}  // namespace

bool hasProtectedMagic(std::string_view stored) { return stored.starts_with(kProtectedMagic); }

SecretProtector::~SecretProtector() = default;

std::unique_ptr<SecretProtector> makeUserProtector(const std::filesystem::path& appDataDir) {
  return std::make_unique<UserProtector>(appDataDir, secretServiceAnswers());
}

std::unique_ptr<SecretProtector> makeKeyFileProtector(const std::filesystem::path& appDataDir) {
  return std::make_unique<UserProtector>(appDataDir, false);
}

}  // namespace bw::files
