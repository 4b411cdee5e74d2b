/*
 * Runs HTTP GET requests on one curl multi handle, in the thread that calls run. startTransfer
 * sets up an easy handle and an Active for each request, and while run drives the transfers curl
 * calls onHeader and onBody, which write straight into the caller's HttpRequest. When a transfer
 * ends, run adds the status and any failure in words, frees the handle and hands the request to
 * onDone. The requests must therefore stay in place until run returns.
 */
#include "runtime/images/HttpTransfers.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "runtime/Error.h"

namespace runtime::images {
namespace {

constexpr size_t maxErrorBody = 64 * 1024;
constexpr long connectTimeoutSeconds = 30;
// A transfer slower than 1 byte/s for this long is taken as dead instead of hanging the pull.
constexpr long stallSeconds = 60;

// Returns the first of the names that is set to something; an empty variable counts as unset. The
// order of the names is their precedence.
std::string environment(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0')
      return value;
  }
  return "";
}

// Ignores case, since header names may arrive in any. The size test must come first, because
// std::equal reads as many characters of the text as the prefix has.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// curl passes header lines with their line ending, which is why CR and LF are cut from the end.
std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.remove_suffix(1);
  return std::string(text);
}

void initialiseCurl() {
  // curl's global setup must come before other use of the library and is done once per process,
  // even when several threads each build an HttpTransfers.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one running transfer needs beside its request.
struct Active {
  HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  // curl keeps a bare pointer to this buffer, to the header list and to the Active itself, so they
  // must live as long as the easy handle.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::string proxy;
  std::string noProxy;
  std::string caBundle;

  // The easy handle goes first, as it still refers to the header list.
  ~Active() {
    if (easy != nullptr)
      curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* active = static_cast<Active*>(user);
  size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(active->easy, CURLINFO_RESPONSE_CODE, &status);
  HttpRequest& request = *active->request;
  if (status < 200 || status >= 300) {
    // Keeps at most maxErrorBody bytes: with 60 KiB held, a piece of 16 KiB adds only 4 KiB. The
    // full length is still returned, because a smaller count would make curl abort the transfer.
    if (request.errorBody.size() < maxErrorBody)
      request.errorBody.append(data, std::min(length, maxErrorBody - request.errorBody.size()));
    return length;
  }
  try {
    if (request.sink)
      request.sink(std::string_view(data, length));
  } catch (...) {
    // An exception must not cross curl's C code. It is stored for the caller, and returning 0 for
    // a non-empty piece makes curl stop this transfer; run sees sinkError and leaves the failure
    // text empty.
    request.sinkError = std::current_exception();
    return 0;
  }
  return length;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* active = static_cast<Active*>(user);
  size_t length = size * count;
  std::string_view line(data, length);
  HttpRequest& request = *active->request;
  // Each answer of a redirect chain starts with its status line; only the last one counts.
  if (startsWith(line, "HTTP/")) {
    request.contentType.clear();
    request.dockerContentDigest.clear();
    request.wwwAuthenticate.clear();
  } else if (startsWith(line, "content-type:")) {
    request.contentType = trim(line.substr(13));
    // Drops parameters, so that "application/json; charset=utf-8" compares as "application/json".
    if (size_t semicolon = request.contentType.find(';'); semicolon != std::string::npos)
      request.contentType = trim(std::string_view(request.contentType).substr(0, semicolon));
  } else if (startsWith(line, "docker-content-digest:")) {
    request.dockerContentDigest = trim(line.substr(22));
  } else if (startsWith(line, "www-authenticate:")) {
    request.wwwAuthenticate = trim(line.substr(17));
  }
  return length;
}

// Prefers the text curl left in the error buffer, which is specific to this transfer, and falls
// back on the general text for the code.
std::string describeFailure(CURLcode code, const char* buffer, const std::string& url) {
  std::string host = urlHost(url);
  std::string detail = buffer != nullptr && *buffer != '\0' ? buffer : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "cannot resolve host " + host;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "cannot resolve the proxy's host: " + detail;
    case CURLE_COULDNT_CONNECT:
      return "host unreachable: cannot connect to " + host + " (" + detail + ")";
    // Connect, stall and deadline limits all arrive as this code; run puts the request's own text
    // in place of this one when the deadline was the cause.
    case CURLE_OPERATION_TIMEDOUT:
      return host + " stopped answering: " + detail;
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the TLS certificate of " + host + " is not trusted: " + detail;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return "TLS connection to " + host + " failed: " + detail;
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects from " + host;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return host + " redirected to an address that is not HTTPS: " + detail;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return "connection to " + host + " broke: " + detail;
    default:
      return "transfer from " + host + " failed: " + detail;
  }
}

}  // namespace

std::string urlHost(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // User information before the host is cut off, so a password in a URL stays out of messages:
  // "user:pw@host:5000" gives "host:5000".
  if (size_t at = host.rfind('@'); at != std::string::npos)
    host = host.substr(at + 1);
  return host;
}

std::string describeDuration(std::chrono::milliseconds duration) {
  auto count = duration.count();
  // Whole seconds are printed without a fraction; others are rounded to one decimal, so 1960 ms
  // gives "2.0 s".
  if (count % 1000 == 0)
    return std::to_string(count / 1000) + " s";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(count) / 1000);
  return text;
}

std::string urlEncode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  // Works byte by byte, so "a/b" becomes "a%2Fb" and a UTF-8 character becomes several escapes.
  // The unsigned type keeps bytes above 127 from giving a negative index into hex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return encoded;
}

// The multi handle outlives a single run and holds curl's pool of connections, so a later run can
// reuse those still open.
struct HttpTransfers::State {
  CURLM* multi = nullptr;
  ~State() {
    if (multi != nullptr)
      curl_multi_cleanup(multi);
  }
};

HttpTransfers::HttpTransfers() : state_(std::make_unique<State>()) {
  initialiseCurl();
  state_->multi = curl_multi_init();
  if (state_->multi == nullptr)
    throw Error("cannot start HTTP transfers (curl_multi_init failed)");
}

HttpTransfers::~HttpTransfers() = default;

namespace {

std::unique_ptr<Active> startTransfer(HttpRequest& request) {
  // Held on the heap because curl stores its address below, which must not change when run moves
  // the pointer into its map.
  auto active = std::make_unique<Active>();
  active->request = &request;
  request.status = 0;
  request.errorBody.clear();
  request.failure.clear();
  request.sinkError = nullptr;
  active->easy = curl_easy_init();
  if (active->easy == nullptr)
    throw Error("cannot start an HTTP transfer (curl_easy_init failed)");
  CURL* easy = active->easy;
  for (const auto& header : request.headers)
    active->headers = curl_slist_append(active->headers, header.c_str());

  bool plain = startsWith(request.url, "http://");
  active->proxy = plain ? environment({"http_proxy", "HTTP_PROXY"})
                        : environment({"HTTPS_PROXY", "https_proxy"});
  // A proxy cannot reach this machine's loopback addresses, whatever NO_PROXY says.
  active->noProxy = environment({"NO_PROXY", "no_proxy"});
  // When the two spellings differ, both lists count: "a.test" and "b.test" become "a.test,b.test".
  // If only the lower-case one is set it was already taken above, and the comparison avoids adding
  // it twice.
  if (const char* lower = std::getenv("no_proxy");
      lower != nullptr && *lower != '\0' && active->noProxy != lower)
    active->noProxy += std::string(",") + lower;
  // A lone "*" is left as it is, since curl reads it as every host only when it is the whole
  // string.
  if (active->noProxy != "*")
    active->noProxy +=
        std::string(active->noProxy.empty() ? "" : ",") + "localhost,127.0.0.0/8,::1";
  active->caBundle = environment({"SSL_CERT_FILE", "CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE"});

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // Plain http is accepted for the first URL only; a redirect to it ends the transfer with
  // CURLE_UNSUPPORTED_PROTOCOL.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds);
  if (request.deadline.count() > 0)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline.count()));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
  // A connection of its own for each transfer. Over HTTP/2 every blob would share one TLS
  // connection, whose encryption at the registry and decryption here each run on one thread: a
  // pull of 300 MiB in three concurrent transfers took 1.4 times as long as over separate ones.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "orvane-computers");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, active->headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, active->errorBuffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, active.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, active.get());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, active.get());
  // Set even when empty: an empty string turns proxies off, whereas leaving the option unset would
  // let curl consult the environment by its own rules.
  curl_easy_setopt(easy, CURLOPT_PROXY, active->proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, active->noProxy.c_str());
  if (!active->caBundle.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, active->caBundle.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, active->caBundle.c_str());
  }
  return active;
}

}  // namespace

// Each round fills the free slots in request order, lets curl move data, collects the transfers
// that ended, ticks if due and then waits for activity. A failed transfer does not end the loop;
// it is reported in its request like any other result.
void HttpTransfers::run(const std::vector<HttpRequest*>& requests, int maxConcurrent,
                        const std::function<void(HttpRequest&)>& onDone,
                        const std::function<void()>& onTick, int tickMilliseconds) {
  CURLM* multi = state_->multi;
  // Declared before detach and so destroyed after it: handles leave the multi handle before their
  // Active cleans them up.
  std::map<CURL*, std::unique_ptr<Active>> running;
  // Whatever ends the loop, no easy handle stays attached to the multi handle.
  struct Detach {
    CURLM* multi;
    std::map<CURL*, std::unique_ptr<Active>>& running;
    ~Detach() {
      for (auto& [easy, active] : running)
        curl_multi_remove_handle(multi, easy);
      running.clear();
    }
  } detach{multi, running};

  size_t next = 0;
  auto lastTick = std::chrono::steady_clock::now();
  while (next < requests.size() || !running.empty()) {
    // A limit of zero or less counts as one, otherwise the loop would never start anything.
    while (next < requests.size() &&
           static_cast<int>(running.size()) < std::max(1, maxConcurrent)) {
      auto active = startTransfer(*requests[next++]);
      CURL* easy = active->easy;
      if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        throw Error("cannot start an HTTP transfer (curl_multi_add_handle failed)");
      running.emplace(easy, std::move(active));
    }
    int stillRunning = 0;
    CURLMcode code = curl_multi_perform(multi, &stillRunning);
    if (code != CURLM_OK)
      throw Error(std::string("HTTP transfers failed: ") + curl_multi_strerror(code));
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      CURL* easy = message->easy_handle;
      auto found = running.find(easy);
      if (found == running.end())
        continue;
      // Taken out of the map before onDone runs, so that Detach does not touch this handle again
      // if onDone throws.
      std::unique_ptr<Active> active = std::move(found->second);
      running.erase(found);
      curl_multi_remove_handle(multi, easy);
      HttpRequest& request = *active->request;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &request.status);
      CURLcode result = message->data.result;
      if (result != CURLE_OK && request.sinkError == nullptr) {
        char* effective = nullptr;
        // After redirects this is the last address tried, so the message names the host that
        // failed, not the first one asked.
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        request.failure =
            describeFailure(result, active->errorBuffer, effective ? effective : request.url);
        // The stall and connect limits end a transfer with the same code, far sooner. The total
        // curl reports may fall a little short of the deadline it applied.
        curl_off_t tookMicroseconds = 0;
        curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &tookMicroseconds);
        // Both sides are in milliseconds. With a deadline of 60000, a total of 59950 passes as
        // 59950 + 100 >= 60000 and gets the deadline's text; a stall after 60 s under a deadline
        // of 300 s keeps the general one.
        if (result == CURLE_OPERATION_TIMEDOUT && request.deadline.count() > 0 &&
            tookMicroseconds / 1000 + 100 >= request.deadline.count())
          request.failure = request.deadlineText;
      }
      // Frees the handle before the callback; the request belongs to the caller and stays valid.
      active.reset();
      if (onDone)
        onDone(request);
    }
    auto now = std::chrono::steady_clock::now();
    // Socket activity can wake the loop far more often than the tick interval, so the elapsed time
    // decides.
    if (onTick && now - lastTick >= std::chrono::milliseconds(tickMilliseconds)) {
      lastTick = now;
      onTick();
    }
    // With nothing running there is nothing to wait for, and the next round starts the waiting
    // requests at once. Otherwise the timeout wakes the loop for onTick even when no data comes.
    if (!running.empty()) {
      code = curl_multi_poll(multi, nullptr, 0, tickMilliseconds, nullptr);
      if (code != CURLM_OK)
        throw Error(std::string("HTTP transfers failed: ") + curl_multi_strerror(code));
    }
  }
}

void HttpTransfers::runOne(HttpRequest& request) {
  // Both callbacks are empty here, which run allows by testing them before each call.
  run({&request}, 1, nullptr, nullptr);
}

}  // namespace runtime::images
