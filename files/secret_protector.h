// Per-user protection of the credentials JSON at rest.
//
// Stored format (version 1), byte by byte:
//   offset  0, 8 bytes : magic 'B' 'W' 'C' 'R' 'E' 'D' 0x00 0x01 (the last byte is the
//                        format version). JSON text never starts with 'B', so a protected
//                        file is never mistaken for plain JSON and vice versa.
//   offset  8, 24 bytes: XChaCha20-Poly1305 (IETF) nonce, fresh random bytes per write.
//   offset 32, n bytes : ciphertext of the n-byte JSON text.
//   offset 32+n, 16 b. : Poly1305 tag. The 8 magic bytes are the associated data, so a
//                        changed header fails authentication like changed ciphertext.
// Total length: 48 + n bytes.
//
// Key: 32 random bytes per data folder, created on the first protect().
//   - In the desktop Secret Service (libsecret) when one answers on the session bus:
//     schema "app.brightwell.Credentials", attribute "data-folder" = the data folder path,
//     secret = the key as 64 lowercase hex digits.
//   - Otherwise in "credentials.key" beside the credentials file: the 32 raw key bytes,
//     mode 0600, published with link(2) so an existing key is never replaced by a race.
//     With this fallback the protection equals the file permissions of the folder: it
//     keeps a copied credentials.json alone unreadable, not the same user's processes.
// Whether a Secret Service answers is decided once, when the protector is made, with a
// bounded (2 s) bus query; with no session bus at all nothing is attempted, so headless
// runs never hang. unprotect() tries the Secret Service key and then the key file's key,
// so data written before a keyring became available stays readable.
//
// Thread rules: a protector is used by one thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace bw::files {

inline constexpr std::string_view kProtectedMagic{"BWCRED\0\x01", 8};
inline constexpr std::string_view kKeyFileName = "credentials.key";

// True when `stored` begins with kProtectedMagic. Every SecretProtector's output does;
// content without it is read as plain JSON.
bool hasProtectedMagic(std::string_view stored);

class SecretProtector {
 public:
  virtual ~SecretProtector();
  // Protects `plain`; throws std::runtime_error (system text) when the key cannot be stored.
  virtual std::string protect(std::string_view plain) = 0;
  // nullopt: not in the stored format, no key, or the key does not authenticate it.
  // Throws only when the key store itself cannot be read (system text).
  virtual std::optional<std::string> unprotect(std::string_view stored) = 0;
};

// The protector for this user: Secret Service key when one answers, else the key file.
std::unique_ptr<SecretProtector> makeUserProtector(const std::filesystem::path& appDataDir);

// The key-file protector alone (no Secret Service), for tests and headless use.
std::unique_ptr<SecretProtector> makeKeyFileProtector(const std::filesystem::path& appDataDir);

}  // namespace bw::files
