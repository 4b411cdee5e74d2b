#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestHttpsServer.h"

namespace testsupport {

// A bearer-token service of the kind public registries use: anyone gets a signed token for the
// scope asked for (anonymous access), except for repositories whose names start with a refused
// prefix. Give it to a LocalRegistry to make that registry demand tokens.
class RegistryTokenService {
 public:
  RegistryTokenService();
  ~RegistryTokenService();

  std::string realm() const { return server_->url() + "/token"; }
  std::string service() const { return "orvane-test-registry"; }
  std::string issuer() const { return "orvane-test-token-service"; }
  // The certificate of the key that signs the tokens, for the registry's configuration.
  const std::filesystem::path& signingCertificate() const { return certificate_; }

  // Token requests for repositories with this prefix are refused.
  void refuse(const std::string& repositoryPrefix);
  // Tokens for repositories with this prefix are given but grant nothing, so the registry
  // refuses them.
  void withhold(const std::string& repositoryPrefix);
  int tokensIssued() const { return issued_; }

 private:
  TestHttpsServer::Response answer(const TestHttpsServer::Request& request);
  std::string sign(const std::string& scopeName, const std::string& actions);

  TemporaryFolder folder_{"orvane-token-service"};
  std::filesystem::path certificate_;
  struct Key;
  std::unique_ptr<Key> key_;
  std::string keyId_;
  std::mutex mutex_;
  std::vector<std::string> refused_;
  std::vector<std::string> withheld_;
  std::atomic<int> issued_{0};
  std::unique_ptr<TestHttpsServer> server_;
};

}  // namespace testsupport
