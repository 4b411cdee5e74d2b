/*
 * Serves HTTPS on a loopback port, passes each request to the handler and closes the connection
 * after one reply. The constructor sets up TLS and the listening socket, then starts the thread
 * that runs serve(), which gives each accepted connection its own thread running answer().
 * Handlers can thus run at the same time and must guard what they share. The destructor raises
 * stopping_ and waits for serve(), which first joins the connection threads. queryParameter() is a
 * helper for handlers that read the request target.
 */
#include "tests/support/TestHttpsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/TestCertificates.h"

namespace testsupport {

// Keeps OpenSSL out of the header; SSL_CTX_free accepts null.
struct TestHttpsServer::Tls {
  SSL_CTX* context = nullptr;
  ~Tls() { SSL_CTX_free(context); }
};

TestHttpsServer::TestHttpsServer(Handler handler)
    : handler_(std::move(handler)), tls_(std::make_unique<Tls>()) {
  // TLS writes to a client that hung up (one that stopped a transfer on purpose) must fail
  // rather than end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  const TestCertificates& certificates = testCertificates();
  tls_->context = SSL_CTX_new(TLS_server_method());
  if (tls_->context == nullptr ||
      SSL_CTX_use_certificate_file(tls_->context, certificates.serverCertificate.c_str(),
                                   SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_->context, certificates.serverKey.c_str(),
                                  SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("test HTTPS server: cannot set up TLS");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the kernel picks a free one; getsockname below reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("test HTTPS server: cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  // Started last, because serve() and the connections use the listener, the TLS context and the
  // handler.
  thread_ = std::thread([this] { serve(); });
}

// The flag is set before the shutdown so that serve() sees it on waking. The listener is closed
// only after the join, so its number cannot be reused while serve() still polls it.
TestHttpsServer::~TestHttpsServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::string TestHttpsServer::url() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

void TestHttpsServer::serve() {
  std::vector<std::thread> connections;
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The time-out of 100 ms bounds how long a set stopping_ goes unnoticed.
    if (::poll(&waiting, 1, 100) <= 0)
      continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    // fd is captured by value: each thread owns its descriptor and closes it once answer()
    // returns, whichever way that ends.
    connections.emplace_back([this, fd] {
      answer(fd);
      ::close(fd);
    });
  }
  // Connection threads use this object, so a handler that blocks also holds up the destructor.
  for (auto& connection : connections)
    connection.join();
}

void TestHttpsServer::answer(int fd) {
  SSL* ssl = SSL_new(tls_->context);
  SSL_set_fd(ssl, fd);
  // A failed handshake, for example from a client that does not trust the test authority, ends
  // here without reaching the handler.
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  // Requests have no bodies here: read up to the blank line.
  std::string head;
  char buffer[4096];
  // A client that never sends the blank line is cut off once 64 KiB have been gathered.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    int count = SSL_read(ssl, buffer, sizeof buffer);
    if (count <= 0)
      break;
    head.append(buffer, static_cast<size_t>(count));
  }
  Request request;
  size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  size_t space = line.find(' ');
  size_t secondSpace = line.find(' ', space + 1);
  // "GET /token?scope=x HTTP/1.1" has spaces at 3 and 18, so the target is the 14 characters from
  // 4. A malformed line leaves both fields empty, and the handler is still called.
  if (space != std::string::npos && secondSpace != std::string::npos) {
    request.method = line.substr(0, space);
    request.target = line.substr(space + 1, secondSpace - space - 1);
  }
  size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (position < head.size()) {
    size_t end = head.find("\r\n", position);
    // A line end right at position is the blank line that closes the headers.
    if (end == std::string::npos || end == position)
      break;
    std::string header = head.substr(position, end - position);
    size_t colon = header.find(':');
    if (colon != std::string::npos) {
      std::string name = header.substr(0, colon);
      // Lower case lets handlers look a header up however the client spelled it. When a name is
      // repeated, the last value wins.
      for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t valueStart = header.find_first_not_of(' ', colon + 1);
      request.headers[name] = valueStart == std::string::npos ? "" : header.substr(valueStart);
    }
    position = end + 2;
  }
  Response response;
  // An exception leaving a thread would end the whole test program, so it becomes a 500 with its
  // message as the body.
  try {
    response = handler_(request);
  } catch (const std::exception& error) {
    response = Response{500, {}, error.what()};
  }
  std::string reply = "HTTP/1.1 " + std::to_string(response.status) + " Answer\r\n";
  for (const auto& [name, value] : response.headers)
    reply += name + ": " + value + "\r\n";
  // Added to every reply, so handlers should not supply these two headers themselves.
  reply += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  reply += "Connection: close\r\n\r\n";
  size_t bodyStart = reply.size();
  reply += response.body;
  size_t sent = 0;
  // Checking stopping_ lets the destructor cut a slow reply short.
  while (sent < reply.size() && !stopping_) {
    size_t piece = reply.size() - sent;
    // With a pause the status line and headers go out without delay, then the body one byte per
    // pause: 500 bytes at 10 ms take at least 5 seconds.
    if (response.pause.count() > 0 && sent < bodyStart) {
      piece = bodyStart - sent;
    } else if (response.pause.count() > 0) {
      std::this_thread::sleep_for(response.pause);
      piece = 1;
    }
    int count = SSL_write(ssl, reply.data() + sent, static_cast<int>(piece));
    if (count <= 0)
      break;
    sent += static_cast<size_t>(count);
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

// The first parameter with the name wins. Names are compared as sent, without decoding; only the
// value is decoded.
std::string queryParameter(const std::string& target, const std::string& name) {
  size_t query = target.find('?');
  if (query == std::string::npos)
    return "";
  std::string rest = target.substr(query + 1);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('&', start);
    if (end == std::string::npos)
      end = rest.size();
    std::string pair = rest.substr(start, end - start);
    size_t equals = pair.find('=');
    // Without '=' the whole pair is the name and the value is empty.
    if (pair.substr(0, equals) == name) {
      std::string encoded = equals == std::string::npos ? "" : pair.substr(equals + 1);
      std::string value;
      for (size_t i = 0; i < encoded.size(); ++i) {
        // "team%2Fapp" becomes "team/app". A '%' with fewer than two characters after it is kept
        // as it is, while one followed by no hex digit makes std::stoi throw, which answer() turns
        // into a 500 when a handler made the call.
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
          value += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          value += encoded[i] == '+' ? ' ' : encoded[i];
        }
      }
      return value;
    }
    start = end + 1;
  }
  return "";
}

}  // namespace testsupport
