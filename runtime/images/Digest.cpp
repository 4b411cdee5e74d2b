/*
 * Computes sha256 digests through OpenSSL's EVP interface and checks and shortens their text form.
 * A Sha256 is started by its constructor, fed by any number of update calls and ended by one
 * finish; sha256Digest does all three for bytes already in memory.
 */
#include "runtime/images/Digest.h"

#include <openssl/evp.h>

#include "runtime/Error.h"

namespace runtime::images {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

// If starting fails, state_ is already built, so its destructor still frees the context.
Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1)
    throw Error("sha256: cannot start a digest");
}

// Defaulted here because State is complete only in this file.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1)
    throw Error("sha256: digest update failed");
}

std::string Sha256::finish() {
  unsigned char raw[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, raw, &length) != 1)
    throw Error("sha256: digest failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string text = "sha256:";
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte comes first: 0xa7 becomes "a7".
    text += hex[raw[i] >> 4];
    text += hex[raw[i] & 15];
  }
  return text;
}

std::string sha256Digest(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish();
}

bool isSha256Digest(std::string_view digest) {
  // 71 is the 7 characters of "sha256:" plus 64 hexadecimal ones.
  if (digest.size() != 71 || digest.substr(0, 7) != "sha256:")
    return false;
  for (char c : digest.substr(7))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  return true;
}

std::string shortDigest(std::string_view digest) {
  // Keeps the prefix and 12 hexadecimal characters, 19 in all; shorter text stays whole.
  return std::string(digest.substr(0, std::min<size_t>(digest.size(), 19)));
}

}  // namespace runtime::images
