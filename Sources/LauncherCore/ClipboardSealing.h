#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// AES-256-GCM sealing and HMAC-SHA256 fingerprints of clipboard contents, for the clipboard
// store; of this header only SealingError reaches the store's callers. Keys are exactly 32 bytes.
namespace launcher::sealing {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// A failure of the cryptographic library itself (not of authentication).
class SealingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// nonce ‖ ciphertext ‖ tag of the plaintext under the key, with a fresh random nonce and no
// additional authenticated data. Throws SealingError.
std::string seal(std::string_view key, std::string_view plaintext);

// The same with the given 12-byte nonce; only for checking the layout against known vectors.
std::string sealWithNonce(std::string_view key, std::string_view nonce, std::string_view plaintext);

// The plaintext of a box made by seal, or nothing when the box is too short, was sealed under
// another key or was altered.
std::optional<std::string> open(std::string_view key, std::string_view box);

// HMAC-SHA256 of the message under the key as 64 lower-case hexadecimal characters.
std::string hmacSha256Hex(std::string_view key, std::string_view message);

}  // namespace launcher::sealing
