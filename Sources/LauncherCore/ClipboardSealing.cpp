/*
 * Encrypts and authenticates clipboard contents with AES-256-GCM and computes keyed fingerprints
 * of them. seal draws a random nonce and leaves the work to sealWithNonce, which lays out nonce,
 * ciphertext and tag in one string; open cuts that string at the same fixed sizes and reverses it.
 * Sealing throws when OpenSSL fails, whereas open answers every failure with nothing.
 */
#include "Sources/LauncherCore/ClipboardSealing.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

namespace launcher::sealing {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Reports the earliest error in the thread's OpenSSL queue, then empties the queue so that a later
// failure is not blamed on this one.
[[noreturn]] void fail(const char* what) {
  unsigned long code = ERR_get_error();
  char reason[256] = "unknown error";
  if (code != 0)
    ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  throw SealingError(std::string(what) + ": " + reason);
}

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* bytes(std::string& text) {
  return reinterpret_cast<unsigned char*>(text.data());
}

// OpenSSL takes the key as a bare pointer and reads 32 bytes, so a shorter one would be read past
// its end.
void checkKey(std::string_view key) {
  if (key.size() != kKeySize)
    throw SealingError("clipboard key must be 32 bytes, got " + std::to_string(key.size()));
}

}  // namespace

std::string sealWithNonce(std::string_view key, std::string_view nonce,
                          std::string_view plaintext) {
  checkKey(key);
  if (nonce.size() != kNonceSize)
    throw SealingError("AES-GCM nonce must be 12 bytes");
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!context)
    fail("AES-GCM context");
  if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1)
    fail("AES-GCM set-up");

  // GCM ciphertext is as long as its plaintext, so the size is known beforehand: 5 bytes give 12 +
  // 5 + 16 = 33, with the ciphertext at 12 and the tag at 17.
  std::string box(kNonceSize + plaintext.size() + kTagSize, '\0');
  box.replace(0, kNonceSize, nonce);
  unsigned char* out = bytes(box) + kNonceSize;
  // OpenSSL counts lengths in int; feed large contents in pieces.
  constexpr size_t kPiece = 1 << 30;
  for (size_t done = 0; done < plaintext.size(); done += kPiece) {
    int length = 0;
    auto piece = static_cast<int>(std::min(kPiece, plaintext.size() - done));
    if (EVP_EncryptUpdate(context.get(), out + done, &length, bytes(plaintext) + done, piece) != 1)
      fail("AES-GCM encryption");
  }
  int finalLength = 0;
  if (EVP_EncryptFinal_ex(context.get(), out + plaintext.size(), &finalLength) != 1)
    fail("AES-GCM encryption");
  // The tag exists only once the final call has succeeded.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + plaintext.size()) !=
      1)
    fail("AES-GCM tag");
  return box;
}

std::string seal(std::string_view key, std::string_view plaintext) {
  // A nonce must not repeat under one key, or GCM loses its protection. Because it is fresh each
  // time, equal contents give different boxes.
  std::string nonce(kNonceSize, '\0');
  if (RAND_bytes(bytes(nonce), kNonceSize) != 1)
    fail("random nonce");
  return sealWithNonce(key, nonce, plaintext);
}

std::optional<std::string> open(std::string_view key, std::string_view box) {
  // The size check comes before the subtractions below, which would wrap around for a short box. A
  // box of exactly 28 bytes is valid and holds an empty plaintext.
  if (key.size() != kKeySize || box.size() < kNonceSize + kTagSize)
    return std::nullopt;
  std::string_view nonce = box.substr(0, kNonceSize);
  std::string_view ciphertext = box.substr(kNonceSize, box.size() - kNonceSize - kTagSize);
  std::string tag(box.substr(box.size() - kTagSize));

  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key),
                                     bytes(nonce)) != 1) {
    // Errors left in the queue would surface in the message of a later, unrelated fail.
    ERR_clear_error();
    return std::nullopt;
  }
  std::string plaintext(ciphertext.size(), '\0');
  constexpr size_t kPiece = 1 << 30;
  for (size_t done = 0; done < ciphertext.size(); done += kPiece) {
    int length = 0;
    auto piece = static_cast<int>(std::min(kPiece, ciphertext.size() - done));
    if (EVP_DecryptUpdate(context.get(), bytes(plaintext) + done, &length, bytes(ciphertext) + done,
                          piece) != 1) {
      ERR_clear_error();
      return std::nullopt;
    }
  }
  int finalLength = 0;
  // The bytes decrypted so far are unverified. Only the final call compares the tag, so the
  // plaintext must not be returned before it succeeds.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + plaintext.size(), &finalLength) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return plaintext;
}

// Sealed boxes of the same content differ, so the store recognises a duplicate by this repeatable
// value instead.
std::string hmacSha256Hex(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(message), message.size(),
            digest, &length))
    fail("HMAC-SHA256");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of each byte comes first: 0xA7 becomes "a7". The 32 digest bytes give 64
    // characters.
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace launcher::sealing
