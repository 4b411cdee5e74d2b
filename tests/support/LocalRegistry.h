#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TemporaryFolder.h"

namespace testsupport {

// Runs a program, waits for it and returns its exit status; its output goes to `log` (appended).
int runProgram(const std::vector<std::string>& arguments, const std::filesystem::path& log);

// A private OCI registry (Debian's docker-registry) serving HTTPS on 127.0.0.1 with an ephemeral
// port, its storage in a temporary folder, for as long as the object lives.
//
// Starting one makes this process trust the test certificate authority (SSL_CERT_FILE) and keep
// 127.0.0.1 and localhost away from any proxy (NO_PROXY, no_proxy). Throws std::runtime_error
// when the registry does not come up. Not copyable; stop it by destroying it.
class RegistryTokenService;

class LocalRegistry {
 public:
  // With `tokens`, the registry demands bearer tokens from that service (which must outlive it).
  explicit LocalRegistry(const RegistryTokenService* tokens = nullptr);
  ~LocalRegistry();
  LocalRegistry(const LocalRegistry&) = delete;
  LocalRegistry& operator=(const LocalRegistry&) = delete;

  // "127.0.0.1:<port>", the registry part of references to its images.
  std::string host() const;
  int port() const { return port_; }

  // Uploads the image named `refName` in the OCI layout `layout` (every platform, bytes and media
  // types unchanged) as `repositoryAndTag` ("tools/busybox:1"). Throws on failure.
  void push(const std::filesystem::path& layout, const std::string& refName,
            const std::string& repositoryAndTag) const;

  // Where the registry keeps a blob's bytes, e.g. to damage them.
  std::filesystem::path blobDataPath(const std::string& digest) const;

  const std::filesystem::path& logFile() const { return log_; }

 private:
  bool tryStart(int port);
  void stop();

  TemporaryFolder folder_{"orvane-registry"};
  std::filesystem::path log_;
  const RegistryTokenService* tokens_ = nullptr;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
