// Measures the virtual machines of the container runtime on a small busybox image:
//   vm-start     create container -> main process running, paired with the same kernel reaching
//                a trivial init in a bare qemu boot (the floor), 20 pairs by default
//   exec         `true` run through the guest agent, many times
//   exec-output  throughput of an exec's standard output, paired with the guest's own reading
//                of the same file (the floor)
//   bare-boot    only the floor: the kernel booting a trivial init in a machine of the size of a
//                computer made without sizes (2 processors, 4 GiB), once for each line read
//                from standard input, printing each time in ms; for a benchmark that alternates
//                these boots with its own measurements
// usage: orvane-vm-bench MODE KERNEL WORK-FOLDER [COUNT [PAIRS]]
// Every measurement is also printed as a line "figure: <ours> [<floor>]", which the run scripts
// turn into the verdict (bench/support/verdict.sh).

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>

#include "runtime/Error.h"
#include "runtime/containers/InitFilesystem.h"
#include "runtime/containers/MicroVMContainer.h"
#include "runtime/containers/MicroVMManager.h"
#include "runtime/network/UserModeNetwork.h"
#include "runtime/rootfs/Ext4Builder.h"
#include "runtime/vm/QemuMachine.h"
#include "tests/support/ImageLayoutBuilder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace runtime;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
  return values[index];
}

// Calls back when a marker text has been written; counts bytes.
class WatchingSink : public OutputSink {
 public:
  explicit WatchingSink(std::string marker = "") : marker_(std::move(marker)) {}
  void write(std::string_view bytes) override {
    std::lock_guard guard(mutex_);
    bytes_ += bytes.size();
    if (!marker_.empty() && !seen_) {
      text_.append(bytes);
      if (text_.find(marker_) != std::string::npos) {
        seen_ = true;
        changed_.notify_all();
      }
    }
  }
  void close() override {}
  bool waitForMarker(std::chrono::seconds timeout) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, timeout, [this] { return seen_; });
  }
  uint64_t bytes() const {
    std::lock_guard guard(mutex_);
    return bytes_;
  }

 private:
  std::string marker_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool seen_ = false;
  uint64_t bytes_ = 0;
};

std::vector<testsupport::TarEntry> busyboxEntries() {
  using testsupport::TarEntry;
  std::vector<TarEntry> entries = {TarEntry::directory("bin"),
                                   TarEntry::file("bin/busybox", readFile("/bin/busybox"), 0755),
                                   TarEntry::directory("etc"),
                                   TarEntry::file("etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"),
                                   TarEntry::file("etc/group", "root:x:0:\n"),
                                   TarEntry::directory("tmp", 01777),
                                   TarEntry::directory("proc"),
                                   TarEntry::directory("sys"),
                                   TarEntry::directory("dev"),
                                   TarEntry::directory("root", 0700)};
  FILE* pipe = ::popen("/bin/busybox --list", "r");
  char line[256];
  while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string name(line);
    name.erase(name.find_last_not_of("\r\n") + 1);
    if (!name.empty() && name != "busybox") {
      entries.push_back(TarEntry::symlink("bin/" + name, "busybox"));
    }
  }
  if (pipe != nullptr) {
    ::pclose(pipe);
  }
  return entries;
}

struct Bench {
  fs::path kernel;
  fs::path work;
  std::shared_ptr<ImageStore> store;
  std::unique_ptr<ContainerManager> manager;
  Image busybox;
  int next = 0;

  Bench(fs::path kernelFile, fs::path workFolder)
      : kernel(std::move(kernelFile)), work(std::move(workFolder)) {
    fs::remove_all(work);
    fs::create_directories(work);
    store = openImageStore(work / "store");
    testsupport::ImageLayoutBuilder layout(work / "busybox-layout");
    testsupport::ImageSpec spec;
    spec.layers.push_back(layout.addLayer(busyboxEntries()));
    spec.config = {{"Env", {"PATH=/bin"}}};
    layout.name("docker.io/orvane-bench/busybox:1", layout.addImage(spec));
    layout.write();
    busybox = store->load(layout.folder()).at(0);
    manager = makeContainerManager(Kernel{kernel, ""}, defaultInitReference, store,
                                   std::make_shared<UserModeNetwork>(), work);
  }

  std::shared_ptr<Container> make(std::vector<std::string> arguments,
                                  std::shared_ptr<OutputSink> out, std::optional<fs::path> existing,
                                  uint64_t diskBytes) {
    RootFilesystem rootfs{std::move(existing), diskBytes};
    std::string id = "bench" + std::to_string(next++);
    return manager->create(id, busybox, rootfs, true,
                           Resources{2, (512ull << 20) + guestMemoryOverhead},
                           [&](ContainerConfig& config) {
                             config.cpus = 2;
                             config.memoryBytes = 512ull << 20;
                             config.hostname = id;
                             config.process.arguments = arguments;
                             config.process.environment = {"PATH=/bin"};
                             config.process.standardOutput = out;
                           });
  }

  fs::path diskOf(int index) const {
    return store->folder() / "containers" / ("bench" + std::to_string(index)) / "rootfs.ext4";
  }
};

std::string acceleratorOf(Container& container) {
  return static_cast<MicroVMContainer&>(container).accelerator();
}

// A disk whose init only says that it runs: busybox and a script that prints a marker the kernel
// command line does not hold, then sleeps.
fs::path writeFloorDisk(Bench& bench) {
  using testsupport::TarEntry;
  std::vector<TarEntry> entries = busyboxEntries();
  entries.push_back(TarEntry::file("floor-init",
                                   "#!/bin/sh\n"
                                   "mount -t devtmpfs devtmpfs /dev\n"
                                   "echo \"floor reached $((6 * 7))\" > /dev/kmsg\n"
                                   "exec sleep 100000\n",
                                   0755));
  testsupport::ImageLayoutBuilder layout(bench.work / "floor-layout");
  testsupport::ImageSpec spec;
  spec.layers.push_back(layout.addLayer(entries));
  layout.name("docker.io/orvane-bench/floor:1", layout.addImage(spec));
  layout.write();
  Image image = bench.store->load(layout.folder()).at(0);
  fs::path disk = bench.work / "floor.ext4";
  buildExt4(disk, 256ull << 20, bench.store->layers(image, Platform::current()));
  fs::copy_file(disk, bench.work / "floor-second.ext4");
  return disk;
}

// The same kernel and machine booting the trivial init: from launch to its marker on the console.
double bareBootMilliseconds(Bench& bench, const fs::path& disk,
                            uint64_t memoryBytes = 512ull << 20) {
  vm::QemuMachineConfig config;
  config.kernel = bench.kernel;
  config.initFilesystem = disk;
  config.rootFilesystem = bench.work / "floor-second.ext4";
  config.agentPath = "/floor-init";
  config.cpus = 2;
  config.memoryBytes = memoryBytes + guestMemoryOverhead;
  config.consoleLog = bench.work / "floor-console.log";
  auto start = Clock::now();
  auto machine = vm::QemuMachine::launch(config);
  // Woken by each write to the console log instead of reading it every half millisecond, so that
  // the wait takes no processor time from the emulated machine it measures.
  int changes = ::inotify_init1(IN_CLOEXEC);
  if (changes < 0 || ::inotify_add_watch(changes, config.consoleLog.c_str(), IN_MODIFY) < 0) {
    throw Error("watch the floor's console log: " + std::string(std::strerror(errno)));
  }
  while (machine->consoleTail(4000).find("floor reached 42") == std::string::npos) {
    if (millisecondsSince(start) > 120000 || !machine->running()) {
      ::close(changes);
      throw Error("bare boot did not reach its init: " + machine->consoleTail());
    }
    pollfd watched{changes, POLLIN, 0};
    if (::poll(&watched, 1, 100) > 0) {
      char events[4096];
      [[maybe_unused]] ssize_t drained = ::read(changes, events, sizeof events);
    }
  }
  double elapsed = millisecondsSince(start);
  ::close(changes);
  machine->kill();
  return elapsed;
}

// One container start and one bare boot per pair, in alternating order so that a machine
// growing busier or quieter during the run weighs on both alike. Each pair is printed as
// "figure: <container> <bare boot>" for the run script's verdict, which judges the per-pair
// differences: on a shared machine the two medians of separate series can differ by more than
// the difference being measured.
int vmStart(Bench& bench, int pairs) {
  // One root filesystem made once, attached by every run, as a computer's later starts do.
  bench.make({"true"}, nullptr, std::nullopt, 256ull << 20);
  fs::path disk = bench.diskOf(0);
  fs::path floorDisk = writeFloorDisk(bench);
  std::vector<double> ours, floor;
  std::string accelerator;
  auto startContainer = [&] {
    auto out = std::make_shared<WatchingSink>("main-running");
    auto start = Clock::now();
    auto container = bench.make({"sh", "-c", "echo main-running; exec sleep 1000"}, out, disk, 0);
    container->create();
    container->start();
    if (!out->waitForMarker(std::chrono::seconds(120))) {
      throw Error("the main process did not report");
    }
    double elapsed = millisecondsSince(start);
    accelerator = acceleratorOf(*container);
    container->stop();
    return elapsed;
  };
  // Pair 0 warms up: it pays the accelerator probe, which a service pays once in its life.
  for (int pair = 0; pair <= pairs; ++pair) {
    double elapsed, bare;
    if (pair % 2 == 0) {
      elapsed = startContainer();
      bare = bareBootMilliseconds(bench, floorDisk);
    } else {
      bare = bareBootMilliseconds(bench, floorDisk);
      elapsed = startContainer();
    }
    if (pair == 0) {
      std::printf("warm-up: container %.0f ms (with the accelerator probe), bare boot %.0f ms\n",
                  elapsed, bare);
      continue;
    }
    ours.push_back(elapsed);
    floor.push_back(bare);
    std::printf("pair %d: container %.0f ms, bare boot %.0f ms, difference %+.0f ms (%s)\n", pair,
                elapsed, bare, elapsed - bare, accelerator.c_str());
    std::printf("figure: %.1f %.1f\n", elapsed, bare);
    std::fflush(stdout);
  }
  std::printf("kernel: %s\n", bench.kernel.c_str());
  std::printf("accelerator: %s\n", accelerator.c_str());
  std::printf("create to main process running, median of %d: %.0f ms\n", pairs,
              percentile(ours, 0.5));
  std::printf("bare qemu boot to a trivial init, median of %d: %.0f ms\n", pairs,
              percentile(floor, 0.5));
  return 0;
}

int bareBoot(Bench& bench) {
  fs::path floorDisk = writeFloorDisk(bench);
  // A first boot pays the accelerator probe, which a service pays once in its life.
  bareBootMilliseconds(bench, floorDisk, 4ull << 30);
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    std::printf("%.0f\n", bareBootMilliseconds(bench, floorDisk, 4ull << 30));
    std::fflush(stdout);
  }
  return 0;
}

int execTrue(Bench& bench, int runs) {
  auto container = bench.make({"sleep", "100000"}, nullptr, std::nullopt, 256ull << 20);
  container->create();
  container->start();
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    auto process =
        container->createProcess("exec-" + std::to_string(run), [](ProcessConfig& config) {
          config.arguments = {"true"};
          config.environment = {"PATH=/bin"};
        });
    process->start();
    int32_t code = process->wait();
    process->remove();
    times.push_back(millisecondsSince(start));
    if (code != 0) {
      throw Error("true exited with " + std::to_string(code));
    }
    std::printf("figure: %.3f\n", times.back());
  }
  std::string accelerator = acceleratorOf(*container);
  container->stop();
  std::printf("accelerator: %s\n", accelerator.c_str());
  std::printf("exec of true, %d runs: p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", runs,
              percentile(times, 0.5), percentile(times, 0.95), percentile(times, 1.0));
  return 0;
}

// The same file read by `cat` in the guest, alternately streamed to the host through the exec's
// output and thrown away in the guest (the floor: the guest's own reading, no channel), in
// `pairs` pairs. Each pair is printed as "figure: <streamed MB/s> <in-guest MB/s>".
int execOutput(Bench& bench, uint64_t megabytes, int pairs) {
  auto container = bench.make({"sleep", "100000"}, nullptr, std::nullopt, 2ull << 30);
  container->create();
  container->start();
  auto run = [&](std::vector<std::string> arguments, std::shared_ptr<OutputSink> out) {
    static int counter = 0;
    auto process =
        container->createProcess("exec-" + std::to_string(counter++), [&](ProcessConfig& config) {
          config.arguments = arguments;
          config.environment = {"PATH=/bin"};
          config.standardOutput = out;
        });
    process->start();
    int32_t code = process->wait();
    process->remove();
    return code;
  };
  std::string count = std::to_string(megabytes);
  if (run({"sh", "-c",
           "head -c " + count + "000000 /dev/urandom > /root/big && cat /root/big >/dev/null"},
          nullptr) != 0) {
    throw Error("could not write the file to read");
  }
  const double bytes = double(megabytes) * 1e6;
  auto streamed = [&] {
    auto out = std::make_shared<WatchingSink>();
    auto start = Clock::now();
    int32_t code = run({"cat", "/root/big"}, out);
    double seconds = millisecondsSince(start) / 1000;
    if (code != 0 || out->bytes() != megabytes * 1000000) {
      throw Error("cat gave " + std::to_string(out->bytes()) + " bytes, exit " +
                  std::to_string(code));
    }
    return bytes / 1e6 / seconds;
  };
  auto inGuest = [&] {
    auto start = Clock::now();
    if (run({"sh", "-c", "cat /root/big >/dev/null"}, nullptr) != 0) {
      throw Error("cat in the guest failed");
    }
    return bytes / 1e6 / (millisecondsSince(start) / 1000);
  };
  std::string accelerator = acceleratorOf(*container);
  std::printf("accelerator: %s\n", accelerator.c_str());
  for (int pair = 1; pair <= pairs; ++pair) {
    double ours, floor;
    if (pair % 2) {
      ours = streamed();
      floor = inGuest();
    } else {
      floor = inGuest();
      ours = streamed();
    }
    std::printf("pair %d: cat of a %s MB file to the host %.1f MB/s, in the guest %.1f MB/s\n",
                pair, count.c_str(), ours, floor);
    std::printf("figure: %.2f %.2f\n", ours, floor);
    std::fflush(stdout);
  }
  container->stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(
        stderr,
        "usage: %s vm-start|exec|exec-output|bare-boot KERNEL WORK-FOLDER [COUNT [PAIRS]]\n",
        argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  try {
    Bench bench(argv[2], argv[3]);
    int result;
    if (mode == "vm-start") {
      result = vmStart(bench, argc > 4 ? std::stoi(argv[4]) : 20);
    } else if (mode == "exec") {
      result = execTrue(bench, argc > 4 ? std::stoi(argv[4]) : 300);
    } else if (mode == "bare-boot") {
      result = bareBoot(bench);
    } else if (mode == "exec-output") {
      result = execOutput(bench, argc > 4 ? std::stoull(argv[4]) : 200,
                          argc > 5 ? std::stoi(argv[5]) : 6);
    } else {
      std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
      return 2;
    }
    fs::remove_all(argv[3]);
    return result;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvane-vm-bench %s: %s\n", mode.c_str(), error.what());
    return 1;
  }
}
