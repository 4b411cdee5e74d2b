#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace runtime::images {

// A sha256 digest computed over bytes fed in pieces, so that blobs are checked while they stream.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // "sha256:" followed by 64 lowercase hexadecimal characters; ends the computation.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha256Digest(std::string_view bytes);

// Whether `digest` is "sha256:" with 64 lowercase hexadecimal characters, the only kind the store
// keeps (a digest names a file in the store, so nothing else may pass).
bool isSha256Digest(std::string_view digest);

// The hexadecimal part of a digest that passed isSha256Digest.
inline std::string_view digestHex(std::string_view digest) {
  return digest.substr(7);
}

// "sha256:0123456789ab", for messages.
std::string shortDigest(std::string_view digest);

}  // namespace runtime::images
