#include "ConnectProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// `send` may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE.
bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0)
      return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

ConnectProxy::ConnectProxy() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port, which `getsockname` then reports for `url`.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("proxy: cannot listen");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

void ConnectProxy::serve() {
  std::vector<std::thread> tunnels;
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0)
      continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0)
      tunnels.emplace_back([this, client] { tunnel(client); });
  }
  for (auto& thread : tunnels)
    thread.join();
}

void ConnectProxy::tunnel(int client) {
  std::string head;
  char buffer[65536];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
    ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
    if (count <= 0)
      break;
    head.append(buffer, static_cast<size_t>(count));
  }
  // "CONNECT host:port HTTP/1.1"
  size_t space = head.find(' ');
  // For "CONNECT example.test:8443 HTTP/1.1" the spaces are at 7 and 25, so the authority is the
  // 17 characters between them and the port is 8443. The host part is not used.
  size_t secondSpace = head.find(' ', space + 1);
  std::string authority = head.substr(space + 1, secondSpace - space - 1);
  int port = std::atoi(authority.substr(authority.rfind(':') + 1).c_str());
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  if (head.rfind("CONNECT ", 0) != 0 ||
      ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const char* refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    sendAll(client, refusal, strlen(refusal));
    ::close(server);
    ::close(client);
    return;
  }
  ++tunnels_;
  const char* established = "HTTP/1.1 200 Connection established\r\n\r\n";
  sendAll(client, established, strlen(established));
  pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  while (!stopping_) {
    if (::poll(ends, 2, 50) <= 0)
      continue;
    bool closed = false;
    for (int i = 0; i < 2 && !closed; ++i) {
      if (ends[i].revents == 0)
        continue;
      ssize_t count = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
      // Bytes from end i go to end 1 - i; end of stream or an error on one side ends the tunnel
      // for both.
      closed = count <= 0 || !sendAll(ends[1 - i].fd, buffer, static_cast<size_t>(count));
    }
    if (closed)
      break;
  }
  ::close(server);
  ::close(client);
}
