#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A small HTTPS server on 127.0.0.1 with an ephemeral port and the test authority's server
// certificate, answering each request through a handler, one connection at a time per thread.
// Meant for stand-in services around a test registry (token services, redirectors). Creating
// one makes the process ignore SIGPIPE.
class TestHttpsServer {
 public:
  struct Request {
    std::string method;
    std::string target;                          // path and query, e.g. "/token?scope=…"
    std::map<std::string, std::string> headers;  // names in lower case
  };
  struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When not zero, each byte of the body goes out alone this long after the one before: a
    // registry that trickles.
    std::chrono::milliseconds pause{0};
  };
  using Handler = std::function<Response(const Request&)>;

  explicit TestHttpsServer(Handler handler);
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  // "https://127.0.0.1:<port>"
  std::string url() const;
  int port() const { return port_; }

 private:
  void serve();
  void answer(int fd);

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  struct Tls;
  std::unique_ptr<Tls> tls_;
  std::thread thread_;
};

// Percent-decoded value of a query parameter of `target`, or "".
std::string queryParameter(const std::string& target, const std::string& name);

}  // namespace testsupport
