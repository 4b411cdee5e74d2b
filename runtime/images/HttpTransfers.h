#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace runtime::images {

// One HTTP GET with what came back. The body goes to `sink` when the answer is a success (2xx)
// and is kept in `errorBody` (cut short) otherwise, so that error documents can be read.
struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;            // "Name: value"
  std::function<void(std::string_view)> sink;  // may throw; the transfer then stops
  // The whole exchange, redirects included, ends in failure after this long (zero: no limit),
  // and `failure` is then `deadlineText`, which says which limit it was.
  std::chrono::milliseconds deadline{0};
  std::string deadlineText;

  // Filled in by the transfer.
  long status = 0;
  std::string contentType;
  std::string dockerContentDigest;
  std::string wwwAuthenticate;
  std::string errorBody;
  std::string failure;           // transport failure in words; empty when the exchange completed
  std::exception_ptr sinkError;  // what the sink threw
  bool transportFailed() const { return !failure.empty() || sinkError != nullptr; }
};

// Runs GET requests over libcurl's multi interface, at most `maxConcurrent` at once. HTTPS proxies
// come from HTTPS_PROXY/https_proxy (HTTP_PROXY/http_proxy for plain http), NO_PROXY/no_proxy
// and loopback addresses bypass them, and a CA bundle from SSL_CERT_FILE, CURL_CA_BUNDLE or
// REQUESTS_CA_BUNDLE replaces the system's. Only used from one thread at a time.
class HttpTransfers {
 public:
  HttpTransfers();
  ~HttpTransfers();
  HttpTransfers(const HttpTransfers&) = delete;
  HttpTransfers& operator=(const HttpTransfers&) = delete;

  // Runs every request to its end (each request's fields tell how it went). `onDone` is called
  // for each finished request in the order they end; `onTick` about every `tickMilliseconds`
  // while transfers run. Exceptions from either stop the remaining transfers and propagate.
  void run(const std::vector<HttpRequest*>& requests, int maxConcurrent,
           const std::function<void(HttpRequest&)>& onDone, const std::function<void()>& onTick,
           int tickMilliseconds = 100);

  // Runs one request.
  void runOne(HttpRequest& request);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The host (and port) of a URL, for messages.
std::string urlHost(const std::string& url);

// "60 s", "1.5 s": a deadline for messages.
std::string describeDuration(std::chrono::milliseconds duration);

// "a=b&c=d" with both sides escaped.
std::string urlEncode(std::string_view text);

}  // namespace runtime::images
