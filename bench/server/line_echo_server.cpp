// The floor of the server benchmark: the least a line server on a Unix-domain socket can do. One
// thread accepts a connection, reads up to the end of its first line, writes that line back and
// closes, over and over.
//
// usage: line-echo-server SOCKET

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: line-echo-server SOCKET\n");
    return 2;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::unlink(argv[1]);
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 128) != 0) {
    std::perror("line-echo-server");
    return 1;
  }
  std::string line;
  for (;;) {
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      continue;
    line.clear();
    char buffer[4096];
    ssize_t count;
    while (line.find('\n') == std::string::npos &&
           (count = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
      line.append(buffer, size_t(count));
    }
    ::send(client, line.data(), line.size(), MSG_NOSIGNAL);
    ::close(client);
  }
}
