#pragma once

// A minimal DNS server and client for the tests: the server answers every A question with one
// fixed address; the client asks one A question and reads the addresses of the answer.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace runtime::testing {

class DnsTestServer {
 public:
  // Listens on address:port (UDP) and answers with `answer`.
  DnsTestServer(uint32_t address, uint16_t port, uint32_t answer);
  ~DnsTestServer();
  // How many questions it has answered.
  int questions() const { return questions_; }

 private:
  int fd_ = -1;
  uint32_t answer_;
  std::atomic<int> questions_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// One A question for `name` to server:port over UDP; the addresses of the answer, or nullopt
// when no answer came within `timeoutMs`.
std::optional<std::vector<uint32_t>> queryA(uint32_t server, uint16_t port, const std::string& name,
                                            int timeoutMs = 2000);

}  // namespace runtime::testing
