#pragma once

// A blocking client of the request socket for tests and benchmarks: connects, writes, and reads
// reply lines and frames, with a time-out so that a silent server fails a test instead of
// hanging it.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

class UnixSocketClient {
 public:
  explicit UnixSocketClient(const std::string& path, int timeoutSeconds = 60) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
      fail("socket");
    timeval timeout{timeoutSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
      throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      fail("connect " + path);
    }
  }
  UnixSocketClient(const UnixSocketClient&) = delete;
  UnixSocketClient& operator=(const UnixSocketClient&) = delete;
  ~UnixSocketClient() { ::close(fd_); }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t count = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (count < 0 && errno == EINTR)
        continue;
      if (count < 0)
        fail("send");
      bytes.remove_prefix(size_t(count));
    }
  }

  void shutdownSending() { ::shutdown(fd_, SHUT_WR); }

  // For tests that tune the socket themselves.
  int descriptor() const { return fd_; }

  // Everything until the server closes.
  std::string readAll() {
    std::string all = std::move(buffered_);
    buffered_.clear();
    char chunk[65536];
    for (;;) {
      ssize_t count = receive(chunk, sizeof chunk);
      if (count == 0)
        return all;
      all.append(chunk, size_t(count));
    }
  }

  // One line without its line feed; none when the server closed first.
  std::optional<std::string> readLine() {
    for (;;) {
      size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      if (!fill())
        return std::nullopt;
    }
  }

  // Exactly `count` bytes; none when the server closed first.
  std::optional<std::string> readExactly(size_t count) {
    while (buffered_.size() < count) {
      if (!fill())
        return std::nullopt;
    }
    std::string bytes = buffered_.substr(0, count);
    buffered_.erase(0, count);
    return bytes;
  }

  // One frame (type, payload); none when the server closed first.
  std::optional<std::pair<int, std::string>> readFrame() {
    auto header = readExactly(5);
    if (!header)
      return std::nullopt;
    auto byte = [&](size_t at) { return uint32_t(uint8_t((*header)[at])); };
    uint32_t length = byte(1) << 24 | byte(2) << 16 | byte(3) << 8 | byte(4);
    auto payload = readExactly(length);
    if (!payload)
      return std::nullopt;
    return std::pair{int(byte(0)), *payload};
  }

  // Whether the server has closed, with nothing more to read.
  bool atEnd() { return buffered_.empty() && !fill(); }

 private:
  ssize_t receive(char* into, size_t size) {
    for (;;) {
      ssize_t count = ::recv(fd_, into, size, 0);
      if (count < 0 && errno == EINTR)
        continue;
      if (count < 0 && errno == ECONNRESET)
        return 0;
      if (count < 0)
        fail("receive (server silent?)");
      return count;
    }
  }
  bool fill() {
    char chunk[65536];
    ssize_t count = receive(chunk, sizeof chunk);
    if (count == 0)
      return false;
    buffered_.append(chunk, size_t(count));
    return true;
  }
  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  }

  int fd_ = -1;
  std::string buffered_;
};
