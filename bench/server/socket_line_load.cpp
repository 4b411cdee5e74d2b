// Load generator for line servers on a Unix-domain socket: each of N clients connects, sends one
// line, reads one line back and disconnects, over and over, for a fixed time.
//
// usage: socket-line-load SOCKET CLIENTS SECONDS LINE
// prints "requests <count> seconds <elapsed> per_second <rate> failures <count>"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool oneRequest(const sockaddr_un& address, const std::string& line) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size());
  char buffer[4096];
  bool gotLine = false;
  while (ok && !gotLine) {
    ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0)
      break;
    gotLine = std::memchr(buffer, '\n', size_t(count)) != nullptr;
  }
  ::close(fd);
  return gotLine;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: socket-line-load SOCKET CLIENTS SECONDS LINE\n");
    return 2;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  int clients = std::atoi(argv[2]);
  double seconds = std::atof(argv[3]);
  std::string line = std::string(argv[4]) + "\n";

  std::atomic<bool> running{true};
  std::atomic<long> requests{0}, failures{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      while (running) {
        if (oneRequest(address, line)) {
          ++requests;
        } else {
          ++failures;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  running = false;
  for (auto& thread : threads)
    thread.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("requests %ld seconds %.2f per_second %.0f failures %ld\n", requests.load(), elapsed,
              double(requests) / elapsed, failures.load());
  return 0;
}
