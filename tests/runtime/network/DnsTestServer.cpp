/*
 * A background thread answers DNS questions on a bound UDP socket: it copies the header and
 * question of a datagram into the reply, rewrites the header and appends one address record. The
 * client half builds a query by hand, sends it once, waits for a reply and walks the records in
 * it. Both halves write numbers through put16 and step over names with skipName. The destructor
 * and the thread share only the stop flag and the socket.
 */
#include "DnsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace runtime::testing {

namespace {

// Takes address and port in host byte order: 0x7f000001 is 127.0.0.1.
sockaddr_in endpoint(uint32_t address, uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  result.sin_addr.s_addr = htonl(address);
  return result;
}

void put16(std::string& out, uint16_t value) {
  out += char(value >> 8);
  out += char(value & 0xff);
}

// A truncated message makes at() throw instead of reading past the end. The casts stop a negative
// char from spreading its sign into the high byte.
uint16_t get16(const std::string& in, size_t at) {
  return uint16_t((uint8_t(in.at(at)) << 8) | uint8_t(in.at(at + 1)));
}

// The offset just after the name that begins at `at`.
size_t skipName(const std::string& message, size_t at) {
  while (true) {
    uint8_t length = uint8_t(message.at(at));
    // Two set top bits mark a two-byte compression pointer, which ends the name, so it need not be
    // followed.
    if ((length & 0xc0) == 0xc0) {
      return at + 2;
    }
    if (length == 0) {
      return at + 1;
    }
    at += 1 + length;
  }
}

}  // namespace

DnsTestServer::DnsTestServer(uint32_t address, uint16_t port, uint32_t answer) : answer_(answer) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local = endpoint(address, port);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    throw std::runtime_error("DNS test server: cannot listen");
  }
  thread_ = std::thread([this] {
    while (!stopping_) {
      // The wait ends after 100 ms even without traffic, so that the loop looks at stopping_
      // again.
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) {
        continue;
      }
      char buffer[512];
      sockaddr_in peer{};
      socklen_t peerLength = sizeof peer;
      ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer),
                             &peerLength);
      if (n < 12) {
        continue;
      }
      std::string question(buffer, size_t(n));
      // The 4 bytes are the question's type and class. Records after them are cut off, which is
      // why the counts at 8 to 11 become zero.
      size_t end = skipName(question, 12) + 4;
      std::string reply = question.substr(0, end);
      reply[2] = char(0x81);  // a response, recursion desired
      reply[3] = char(0x80);  // recursion available, no error
      reply[6] = 0;
      reply[7] = 1;  // one answer
      reply[8] = reply[9] = reply[10] = reply[11] = 0;
      // The low 14 bits are an offset: 0x00c is 12, just after the header.
      put16(reply, 0xc00c);  // the question's name
      put16(reply, 1);       // A
      put16(reply, 1);       // IN
      put16(reply, 0);
      put16(reply, 60);  // time to live
      put16(reply, 4);
      for (int shift = 24; shift >= 0; shift -= 8) {
        reply += char((answer_ >> shift) & 0xff);
      }
      // Counted before sending, so a client that has the reply already finds its question in the
      // count.
      ++questions_;
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
    }
  });
}

DnsTestServer::~DnsTestServer() {
  // The flag comes before the join, and the socket closes only once the thread has ended.
  stopping_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  ::close(fd_);
}

std::optional<std::vector<uint32_t>> queryA(uint32_t server, uint16_t port, const std::string& name,
                                            int timeoutMs) {
  std::string query;
  put16(query, 0x4f52);  // identifier
  put16(query, 0x0100);  // recursion desired
  put16(query, 1);
  put16(query, 0);
  put16(query, 0);
  put16(query, 0);
  size_t start = 0;
  // Each label follows its length: "a.bc" becomes 1 a 2 b c, and the zero byte after the loop ends
  // the name.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    std::string label = name.substr(start, dot == std::string::npos ? dot : dot - start);
    query += char(label.size());
    query += label;
    if (dot == std::string::npos) {
      break;
    }
    start = dot + 1;
  }
  query += '\0';
  put16(query, 1);
  put16(query, 1);

  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in target = endpoint(server, port);
  ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
  pollfd wait{fd, POLLIN, 0};
  if (::poll(&wait, 1, timeoutMs) <= 0) {
    ::close(fd);
    return std::nullopt;
  }
  char buffer[1500];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  if (n < 12) {
    return std::nullopt;
  }
  std::string reply(buffer, size_t(n));
  if (get16(reply, 0) != 0x4f52) {
    return std::nullopt;
  }
  std::vector<uint32_t> addresses;
  size_t at = skipName(reply, 12) + 4;
  // After its name a record has type, class, time to live and data length, 10 bytes in all, with
  // the length at offset 8. Other types are stepped over, so a reply without addresses gives an
  // empty vector, not nullopt.
  for (int i = 0; i < get16(reply, 6); ++i) {
    at = skipName(reply, at);
    uint16_t type = get16(reply, at);
    uint16_t length = get16(reply, at + 8);
    at += 10;
    if (type == 1 && length == 4) {
      addresses.push_back((uint32_t(uint8_t(reply.at(at))) << 24) |
                          (uint32_t(uint8_t(reply.at(at + 1))) << 16) |
                          (uint32_t(uint8_t(reply.at(at + 2))) << 8) | uint8_t(reply.at(at + 3)));
    }
    at += length;
  }
  return addresses;
}

}  // namespace runtime::testing
