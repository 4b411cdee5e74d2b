// Round trips of `true` run inside a running computer, alternately through the service's socket
// (request line, acknowledgement, exit frame) and straight on the container runtime in a computer
// of its own (create, start, wait, remove a process), so that the two can be compared.
//
// usage: exec-round-trip SOCKET COMPUTER ROOT KERNEL LAYOUT COUNT
// prints each pair as "figure: <socket ms> <runtime ms>" (the first of each pair swapping), then
// "socket p50_ms <x> p95_ms <y> count <n>" and the same line for "runtime"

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

// A computer of the runtime's own, made from the same image, whose execs the service's are
// compared with.
class RuntimeComputer {
 public:
  RuntimeComputer(const std::filesystem::path& root, const std::string& kernel,
                  const std::string& layout)
      : id_(64, 'b') {
    std::shared_ptr<runtime::ImageStore> store = runtime::openImageStore(root / "images");
    std::vector<runtime::Image> images = store->load(layout);
    auto network = std::make_shared<runtime::UserModeNetwork>();
    manager_ = runtime::makeContainerManager({kernel, ""}, runtime::defaultInitReference, store,
                                             network, root);
    runtime::RootFilesystem rootfs;
    rootfs.sizeBytes = 1ull << 30;
    runtime::Resources resources{1, (256ull << 20) + runtime::guestMemoryOverhead};
    // With networking, as every computer of the service has: the virtual network costs the
    // guest time of its own.
    container_ = manager_->create(id_, images.at(0), rootfs, true, resources,
                                  [](runtime::ContainerConfig& config) {
                                    config.process.arguments = {"/bin/sleep", "100000"};
                                    config.process.environment = {"PATH=/bin"};
                                    config.cpus = 1;
                                    config.memoryBytes = 256ull << 20;
                                  });
    container_->create();
    container_->start();
  }

  ~RuntimeComputer() {
    try {
      container_->stop();
      manager_->remove(id_);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "exec-round-trip: clean-up: %s\n", error.what());
    }
  }

  // One exec of `true`, taking both output streams as the service always does.
  void execTrue() {
    auto process = container_->createProcess("exec-" + std::to_string(execs_++),
                                             [&](runtime::ProcessConfig& config) {
                                               config.arguments = {"true"};
                                               config.standardOutput = sink_;
                                               config.standardError = sink_;
                                             });
    process->start();
    if (process->wait() != 0)
      throw std::runtime_error("true failed");
    process->remove();
  }

 private:
  std::string id_;
  std::unique_ptr<runtime::ContainerManager> manager_;
  std::shared_ptr<runtime::Container> container_;
  std::shared_ptr<DiscardingSink> sink_ = std::make_shared<DiscardingSink>();
  int execs_ = 0;
};

void report(const char* name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double fraction) {
    return samples[std::min(samples.size() - 1, size_t(fraction * double(samples.size())))];
  };
  std::printf("%s p50_ms %.2f p95_ms %.2f count %zu\n", name, at(0.50), at(0.95), samples.size());
}

template <typename Work>
double timed(Work&& work) {
  auto start = Clock::now();
  work();
  return milliseconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 7) {
    std::fprintf(stderr, "usage: exec-round-trip SOCKET COMPUTER ROOT KERNEL LAYOUT COUNT\n");
    return 2;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string line =
      nlohmann::json{{"op", "exec"}, {"id", args[1]}, {"argv", {"true"}}}.dump() + "\n";
  RuntimeComputer computer(args[2], args[3], args[4]);
  auto throughSocket = [&] { execThroughSocket(args[0], line); };
  auto onRuntime = [&] { computer.execTrue(); };
  throughSocket();  // warm-up
  onRuntime();
  // Alternating, so that whatever else the machine does falls on both alike.
  std::vector<double> socketSamples, runtimeSamples;
  for (int i = 0, count = std::stoi(args[5]); i < count; ++i) {
    if (i % 2 == 0) {
      socketSamples.push_back(timed(throughSocket));
      runtimeSamples.push_back(timed(onRuntime));
    } else {
      runtimeSamples.push_back(timed(onRuntime));
      socketSamples.push_back(timed(throughSocket));
    }
    std::printf("figure: %.3f %.3f\n", socketSamples.back(), runtimeSamples.back());
  }
  report("socket", socketSamples);
  report("runtime", runtimeSamples);
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "exec-round-trip: %s\n", error.what());
  return 1;
}
