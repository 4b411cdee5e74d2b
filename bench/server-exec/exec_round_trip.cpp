// Round trips of `true` run inside a running computer: through the service's socket (request
// line, acknowledgement, exit frame), or straight on the container runtime (create, start, wait,
// remove a process), so that the two can be compared.
//
// usage: exec-round-trip socket SOCKET COMPUTER COUNT
//        exec-round-trip runtime ROOT KERNEL LAYOUT COUNT
// prints "p50_ms <x> p95_ms <y> count <n>"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/containers/InitFilesystem.h"
#include "runtime/containers/MicroVMManager.h"
#include "runtime/images/ImageStore.h"
#include "runtime/network/UserModeNetwork.h"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// One exec of `true` through the socket; throws unless it ends with exit code 0.
void execThroughSocket(const std::string& path, const std::string& line) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("connect " + path + ": " + std::strerror(errno));
  }
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string received;
  char buffer[4096];
  for (;;) {
    ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0)
      break;
    received.append(buffer, size_t(count));
  }
  ::close(fd);
  using namespace std::string_literals;
  const std::string success = "{\"ok\":true}\n"s + "\x03\x00\x00\x00\x04\x00\x00\x00\x00"s;
  if (received != success) {
    throw std::runtime_error("unexpected answer: " + received);
  }
}

class DiscardingSink : public runtime::OutputSink {
 public:
  void write(std::string_view) override {}
  void close() override {}
};

void report(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double fraction) {
    return samples[std::min(samples.size() - 1, size_t(fraction * double(samples.size())))];
  };
  std::printf("p50_ms %.2f p95_ms %.2f count %zu\n", at(0.50), at(0.95), samples.size());
}

}  // namespace

int main(int argc, char** argv) try {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<double> samples;
  if (args.size() == 4 && args[0] == "socket") {
    nlohmann::json request = {{"op", "exec"}, {"id", args[2]}, {"argv", {"true"}}};
    std::string line = request.dump() + "\n";
    int count = std::stoi(args[3]);
    execThroughSocket(args[1], line);  // warm-up
    for (int i = 0; i < count; ++i) {
      auto start = Clock::now();
      execThroughSocket(args[1], line);
      samples.push_back(milliseconds(Clock::now() - start));
    }
  } else if (args.size() == 5 && args[0] == "runtime") {
    std::filesystem::path root = args[1];
    std::shared_ptr<runtime::ImageStore> store = runtime::openImageStore(root / "images");
    std::vector<runtime::Image> images = store->load(args[3]);
    auto network = std::make_shared<runtime::UserModeNetwork>();
    auto manager = runtime::makeContainerManager({args[2], ""}, runtime::defaultInitReference,
                                                 store, network, root);
    std::string id(64, 'b');
    runtime::RootFilesystem rootfs;
    rootfs.sizeBytes = 1ull << 30;
    runtime::Resources resources{1, (256ull << 20) + runtime::guestMemoryOverhead};
    // With networking, as every computer of the service has: the virtual network costs the
    // guest time of its own.
    auto container = manager->create(id, images.at(0), rootfs, true, resources,
                                     [](runtime::ContainerConfig& config) {
                                       config.process.arguments = {"/bin/sleep", "100000"};
                                       config.process.environment = {"PATH=/bin"};
                                       config.cpus = 1;
                                       config.memoryBytes = 256ull << 20;
                                     });
    container->create();
    container->start();
    int count = std::stoi(args[4]);
    // The service always takes both output streams, so the runtime's figure does too.
    auto sink = std::make_shared<DiscardingSink>();
    for (int i = 0; i <= count; ++i) {
      auto start = Clock::now();
      auto process = container->createProcess("exec-" + std::to_string(i),
                                              [&](runtime::ProcessConfig& config) {
                                                config.arguments = {"true"};
                                                config.standardOutput = sink;
                                                config.standardError = sink;
                                              });
      process->start();
      if (process->wait() != 0)
        throw std::runtime_error("true failed");
      process->remove();
      if (i > 0)
        samples.push_back(milliseconds(Clock::now() - start));  // the first warms up
    }
    container->stop();
    manager->remove(id);
  } else {
    std::fprintf(stderr,
                 "usage: exec-round-trip socket SOCKET COMPUTER COUNT\n"
                 "       exec-round-trip runtime ROOT KERNEL LAYOUT COUNT\n");
    return 2;
  }
  report(samples);
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "exec-round-trip: %s\n", error.what());
  return 1;
}
