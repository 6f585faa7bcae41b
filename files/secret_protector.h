// Per-user protection of the credentials JSON at rest.
//
// Stored format (version 1), byte by byte:
//   offset  0, 8 bytes : magic 'B' 'W' 'C' 'R' 'E' 'D' 0x00 0x01 (the last byte is the
//                        format version). JSON text never starts with 'B', so a protected
//                        file is never mistaken for plain JSON and vice versa.
//   offset  8, 24 bytes: XChaCha20-Poly1305 (IETF) nonce: 16 fresh random bytes, then an
//                        8-byte key check (keyed BLAKE2b of those 16 bytes under a subkey of
//                        the sealing key). The check tells which of the user's keys sealed
//                        the data without decrypting; data written before the check existed
//                        has 24 random bytes here and is still read.
//   offset 32, n bytes : ciphertext of the n-byte JSON text.
//   offset 32+n, 16 b. : Poly1305 tag. The 8 magic bytes are the associated data, so a
//                        changed header fails authentication like changed ciphertext.
// Total length: 48 + n bytes.
//
// Key: 32 random bytes per data folder, created on the first protect().
//   - In the user's keyring (the desktop Secret Service, libsecret) when one answers on the
//     session bus: schema "app.brightwell.Credentials", attribute "data-folder" = the data
//     folder path, secret = the key as 64 lowercase hex digits.
//   - Otherwise in "credentials.key" beside the credentials file: the 32 raw key bytes,
//     mode 0600, published with link(2) so an existing key is never replaced by a race.
//     With this fallback the protection equals the file permissions of the folder: it
//     keeps a copied credentials.json alone unreadable, not the same user's processes.
// Whether a Secret Service answers is decided once, when the protector is made, with a
// bounded (2 s) bus query; with no session bus at all nothing is attempted, so headless
// runs never hang. unprotect() tries the keyring's key and then the key file's key, so data
// written before a keyring became available stays readable.
//
// Damaged or unreachable: unprotect() answers nullopt only when the data is known to be
// unreadable: not in the stored format, too short, sealed under one of the user's keys and
// failing authentication, or sealed under none of them while every key store answered. When
// the key may sit in a keyring that did not answer (no session bus, no Secret Service, a
// locked keyring, a dismissed unlock prompt), it throws KeyUnavailableError instead, so the
// caller keeps the data for a later run.
//
// Thread rules: a protector is used by one thread at a time; a Keyring is used by the
// protector that holds it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bw::files {

inline constexpr std::string_view kProtectedMagic{"BWCRED\0\x01", 8};
inline constexpr std::string_view kKeyFileName = "credentials.key";

// True when `stored` begins with kProtectedMagic. Every SecretProtector's output does;
// content without it is read as plain JSON.
bool hasProtectedMagic(std::string_view stored);

// The key that may open the data could not be reached; the data is not known to be damaged.
// what() says why (for example "no Secret Service answers on the session bus").
class KeyUnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SecretProtector {
 public:
  virtual ~SecretProtector();
  // Protects `plain`; throws std::runtime_error (system text) when the key cannot be stored.
  virtual std::string protect(std::string_view plain) = 0;
  // nullopt: known to be unreadable (see "Damaged or unreachable" above).
  // Throws KeyUnavailableError when the key may be in a keyring that did not answer, and
  // std::runtime_error (system text) when the key file cannot be read.
  virtual std::optional<std::string> unprotect(std::string_view stored) = 0;
};

// The user's keyring as the protector sees it. The desktop one is the Secret Service; tests
// use fakes.
class Keyring {
 public:
  struct Lookup {
    // The secrets of the matching items that could be read.
    std::vector<std::string> secrets;
    // Set when a matching item, or the keyring itself, could not be read (locked, prompt
    // dismissed, no answer): the reason, for the caller's message.
    std::optional<std::string> unreachable;
  };
  virtual ~Keyring();
  virtual Lookup lookup(const std::string& folder) = 0;
  // Stores `secret` for `folder`; false when the keyring refused (locked, prompt dismissed).
  virtual bool store(const std::string& folder, const std::string& secret) = 0;
};

// A keyring that never answers, with `reason` as the cause (no session bus, no service).
std::unique_ptr<Keyring> makeUnreachableKeyring(std::string reason);

// The protector for this user: the Secret Service when one answers, else the key file with
// the keyring counted as unreachable.
std::unique_ptr<SecretProtector> makeUserProtector(const std::filesystem::path& appDataDir);

// The protector over `keyring` and the key file of `appDataDir`.
std::unique_ptr<SecretProtector> makeProtector(const std::filesystem::path& appDataDir,
                                               std::unique_ptr<Keyring> keyring);

// The key-file protector alone, where no keyring exists at all (tests, headless use): every
// key store answers, so data sealed under another key reads as damaged.
std::unique_ptr<SecretProtector> makeKeyFileProtector(const std::filesystem::path& appDataDir);

}  // namespace bw::files
