/*
 * Answers token requests over HTTPS with ES256-signed JWTs. The constructor makes a P-256 key,
 * derives its identifier, writes a self-signed certificate for it and only then starts the server,
 * whose handler is answer(). That method parses the scope, applies the refused and withheld
 * prefixes and has sign() build the token. Handlers run on the server's threads while a test may
 * be adding prefixes or reading the count, hence the mutex and the atomic counter.
 */
#include "tests/support/RegistryTokenService.h"

#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace testsupport {
namespace {

std::string base64Url(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes, plus a closing
  // NUL that needs the extra byte. A 64-byte signature gets 4 * 22 + 1 = 89 bytes, of which 88 are
  // text and 86 remain once the padding is gone.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  encoded.resize(static_cast<size_t>(length));
  while (!encoded.empty() && encoded.back() == '=')
    encoded.pop_back();
  // JWTs use the URL-safe alphabet, without padding.
  for (char& c : encoded)
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  return encoded;
}

// The key identifier registries compute for a public key: the first 240 bits of the sha256 of
// its DER form, in base32, in groups of four joined by ':'.
std::string keyIdentifier(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer, so it is freed with OPENSSL_free below.
  int length = i2d_PUBKEY(key, &der);
  unsigned char digest[32];
  EVP_Digest(der, static_cast<size_t>(length), digest, nullptr, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string base32;
  uint32_t buffer = 0;
  int bits = 0;
  // 30 bytes are 240 bits, which is exactly 48 base32 characters or 12 groups of four, so no bits
  // are left over after the loop.
  for (int i = 0; i < 30; ++i) {
    buffer = (buffer << 8) | digest[i];
    bits += 8;
    // The bits not yet written sit at the low end of buffer. The first byte gives one character
    // and leaves 3 bits; the second makes 11, gives two more and leaves 1. Bits already written
    // stay above them until shifted out, and the mask of 31 hides them.
    while (bits >= 5) {
      base32 += alphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  std::string grouped;
  for (size_t i = 0; i < base32.size(); i += 4) {
    if (!grouped.empty())
      grouped += ':';
    grouped += base32.substr(i, 4);
  }
  return grouped;
}

}  // namespace

// Keeps OpenSSL types out of the header. EVP_PKEY_free accepts null, so a failed key generation
// unwinds cleanly.
struct RegistryTokenService::Key {
  EVP_PKEY* key = nullptr;
  ~Key() { EVP_PKEY_free(key); }
};

RegistryTokenService::RegistryTokenService() : key_(std::make_unique<Key>()) {
  key_->key = EVP_EC_gen("P-256");
  if (key_->key == nullptr)
    throw std::runtime_error("token service: key generation failed");
  keyId_ = keyIdentifier(key_->key);
  X509* certificate = X509_new();
  // The field counts from zero: 2 means X.509 version 3.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
  // Valid from an hour ago, so that a slightly slow clock still accepts it, until a week from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 7 * 24 * 3600);
  X509_set_pubkey(certificate, key_->key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("token signer"), -1, -1, 0);
  // Issuer and subject are the same name and the key signs its own certificate, which makes it
  // self-signed.
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key_->key, EVP_sha256());
  certificate_ = folder_ / "signer.crt";
  FILE* file = fopen(certificate_.c_str(), "w");
  PEM_write_X509(file, certificate);
  fclose(file);
  X509_free(certificate);
  // Comes last because a request can arrive at once, and answering it needs the key and its
  // identifier.
  server_ = std::make_unique<TestHttpsServer>(
      [this](const TestHttpsServer::Request& request) { return answer(request); });
}

// Stopping the server joins its connection threads, so no handler still uses the key, the mutex or
// the lists when the members are destroyed.
RegistryTokenService::~RegistryTokenService() {
  server_.reset();
}

// Affects requests handled from now on. Matching is plain text: "team/" covers "team/app" but not
// "teams/app", and an empty prefix covers everything.
void RegistryTokenService::refuse(const std::string& repositoryPrefix) {
  std::lock_guard lock(mutex_);
  refused_.push_back(repositoryPrefix);
}

void RegistryTokenService::withhold(const std::string& repositoryPrefix) {
  std::lock_guard lock(mutex_);
  withheld_.push_back(repositoryPrefix);
}

// Refusal is checked before withholding, so a repository on both lists gets the 401.
TestHttpsServer::Response RegistryTokenService::answer(const TestHttpsServer::Request& request) {
  if (request.target.rfind("/token", 0) != 0)
    return {404, {}, "not found"};
  // "repository:team/app:pull,push"
  std::string scope = queryParameter(request.target, "scope");
  std::string repository, actions;
  // A scope of another type, or none, leaves both strings empty; unless an empty prefix is
  // refused, the caller still gets a token, with an empty access list.
  if (scope.rfind("repository:", 0) == 0) {
    // For "repository:team/app:pull,push" the last colon is at 19, so the name is the 8 characters
    // from 11 and the actions are "pull,push".
    size_t last = scope.rfind(':');
    repository = scope.substr(11, last - 11);
    actions = scope.substr(last + 1);
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& prefix : refused_)
      if (repository.rfind(prefix, 0) == 0)
        return {401,
                {{"Content-Type", "application/json"}},
                R"({"errors":[{"code":"UNAUTHORIZED","message":"access to )" + repository +
                    R"( needs an account"}]})"};
    // Only the actions are cleared: the token still names the repository, with an empty list of
    // actions.
    for (const auto& prefix : withheld_)
      if (repository.rfind(prefix, 0) == 0)
        actions.clear();
  }
  // Counted before signing because sign() puts the count into the token's "jti". Withheld tokens
  // count, refused requests do not.
  ++issued_;
  nlohmann::json body = {{"token", sign(repository, actions)}, {"expires_in", 300}};
  return {200, {{"Content-Type", "application/json"}}, body.dump()};
}

std::string RegistryTokenService::sign(const std::string& repository, const std::string& actions) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  nlohmann::json granted = nlohmann::json::array();
  size_t start = 0;
  // "pull,push" gives the pieces at 0 to 4 and 5 to 9; start then becomes 10, past the size of 9,
  // and the loop ends. Without the test for empty, no actions would become one action with an
  // empty name.
  while (!actions.empty() && start <= actions.size()) {
    size_t end = actions.find(',', start);
    if (end == std::string::npos)
      end = actions.size();
    granted.push_back(actions.substr(start, end - start));
    start = end + 1;
  }
  nlohmann::json header = {{"typ", "JWT"}, {"alg", "ES256"}, {"kid", keyId_}};
  // "exp" agrees with the expires_in of 300 that answer() reports, and "nbf" lies 10 seconds back
  // to allow for clocks that differ a little.
  nlohmann::json claims = {{"iss", issuer()},
                           {"sub", ""},
                           {"aud", service()},
                           {"exp", now + 300},
                           {"nbf", now - 10},
                           {"iat", now},
                           {"jti", std::to_string(now) + "-" + std::to_string(issued_.load())},
                           {"access", nlohmann::json::array()}};
  if (!repository.empty())
    claims["access"].push_back(
        {{"type", "repository"}, {"name", repository}, {"actions", granted}});
  std::string input = base64Url(header.dump()) + "." + base64Url(claims.dump());

  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t length = 0;
  EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_->key);
  // The first call, without a buffer, only gives the largest possible size. The second signs and
  // sets length to the real size, which can be smaller, so the parsing below goes by length and
  // not by der.size().
  EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()),
                 input.size());
  std::string der(length, '\0');
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(der.data()), &length,
                 reinterpret_cast<const unsigned char*>(input.data()), input.size());
  EVP_MD_CTX_free(context);
  // Tokens carry the signature as the two 32-byte numbers, not in DER.
  const unsigned char* pointer = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &pointer, static_cast<long>(length));
  std::string raw(64, '\0');
  // Padding to 32 bytes keeps leading zeros; a shorter number would otherwise leave its half
  // misaligned. The get0 calls lend pointers that the signature still owns.
  BN_bn2binpad(ECDSA_SIG_get0_r(signature), reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(signature), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
  ECDSA_SIG_free(signature);
  return input + "." + base64Url(raw);
}

}  // namespace testsupport
