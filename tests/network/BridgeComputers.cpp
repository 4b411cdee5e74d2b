/*
 * Boots small virtual computers on a bridge network for tests and runs commands inside them. The
 * constructor builds a busybox image on disk, loads it into an image store and makes a manager
 * from that store, the network and the guest kernel. start() then creates computers from the
 * loaded image, and execIn() runs one command in a computer and returns its exit code and output.
 * missingGuestPieces() tells beforehand whether the host has the kernel and the busybox binary
 * that all this needs.
 */
#include "BridgeComputers.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

#include "runtime/containers/InitFilesystem.h"
#include "runtime/containers/MicroVMManager.h"
#include "tests/support/ImageLayoutBuilder.h"

namespace runtime::testing {

namespace fs = std::filesystem;

namespace {

// Gathers a process's output in memory. The lock lets one thread read the text while another is
// still writing, and close() does nothing, so the text stays readable afterwards.
class CollectingSink : public OutputSink {
 public:
  void write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    text_.append(bytes);
  }
  void close() override {}
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> busyboxApplets() {
  std::vector<std::string> applets;
  FILE* pipe = ::popen("/bin/busybox --list", "r");
  if (pipe == nullptr) {
    throw std::runtime_error("run busybox --list");
  }
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string name(line);
    while (!name.empty() && name.back() == '\n') {
      name.pop_back();
    }
    // The list names busybox itself. A link for it would be bin/busybox pointing at busybox,
    // taking the place of the real binary with a link to itself.
    if (!name.empty() && name != "busybox") {
      applets.push_back(name);
    }
  }
  ::pclose(pipe);
  return applets;
}

// The host's static busybox with its applets and a user alice (1000:1000).
fs::path writeBusyboxLayout(const fs::path& folder) {
  using testsupport::TarEntry;
  std::vector<TarEntry> entries = {
      TarEntry::directory("bin"),
      TarEntry::file("bin/busybox", readFile("/bin/busybox"), 0755),
      TarEntry::directory("etc"),
      TarEntry::file("etc/passwd",
                     "root:x:0:0:root:/root:/bin/sh\nalice:x:1000:1000::/tmp:/bin/sh\n"),
      TarEntry::file("etc/group", "root:x:0:\nalice:x:1000:\n"),
      TarEntry::directory("root", 0700),
      TarEntry::directory("tmp", 01777),
      TarEntry::directory("proc"),
      TarEntry::directory("sys"),
      TarEntry::directory("dev"),
  };
  for (const std::string& applet : busyboxApplets()) {
    // The target is relative to bin, so bin/ls leads to bin/busybox wherever the root is mounted.
    entries.push_back(TarEntry::symlink("bin/" + applet, "busybox"));
  }
  testsupport::ImageLayoutBuilder layout(folder);
  testsupport::ImageSpec spec;
  spec.layers.push_back(layout.addLayer(entries));
  spec.config = {{"Env", {"PATH=/bin"}}, {"Cmd", {"sh"}}};
  layout.name("docker.io/orvane-test/network-busybox:1", layout.addImage(spec));
  layout.write();
  return folder;
}

}  // namespace

fs::path guestKernel() {
  if (const char* file = std::getenv("ORVANE_GUEST_KERNEL")) {
    return file;
  }
  return fs::path(ORVANE_BINARY_DIR) / "guest" / "bzImage";
}

// Returns an empty string when everything is there, otherwise the first missing piece. An
// ORVANE_GUEST_KERNEL that is set but empty gives an empty path, which is reported as a missing
// kernel.
std::string missingGuestPieces() {
  if (!fs::is_regular_file(guestKernel())) {
    return "no guest kernel at " + guestKernel().string() + " (scripts/setup builds it)";
  }
  if (!fs::exists("/bin/busybox")) {
    return "no /bin/busybox (package busybox-static)";
  }
  return "";
}

BridgeComputers::BridgeComputers(const fs::path& resolvConf) {
  BridgeNetworkOptions options;
  options.resolvConf = resolvConf;
  // The network and the store have to exist before the manager, which is handed both.
  network_ = std::make_shared<BridgeNetwork>(options);
  store_ = openImageStore(root() / "store");
  busybox_ = store_->load(writeBusyboxLayout(root() / "busybox-layout")).at(0);
  manager_ = makeContainerManager(Kernel{guestKernel(), ""}, defaultInitReference, store_, network_,
                                  root());
}

BridgeComputers::~BridgeComputers() = default;

std::shared_ptr<Container> BridgeComputers::start(
    const std::string& id, const std::function<void(ContainerConfig&)>& configure) {
  RootFilesystem rootfs;
  rootfs.sizeBytes = 128ull << 20;
  Resources resources;
  resources.cpus = 1;
  // The computer itself gets 256 MiB below; the resources add guestMemoryOverhead on top of that
  // amount.
  resources.memoryBytes = (256ull << 20) + guestMemoryOverhead;
  auto container =
      manager_->create(id, busybox_, rootfs, true, resources, [&](ContainerConfig& config) {
        config.cpus = 1;
        config.memoryBytes = 256ull << 20;
        config.hostname = id;
        config.process.environment = {"PATH=/bin"};
        // A long sleep keeps the computer's main process alive, so later execIn calls have
        // something to run in.
        config.process.arguments = {"sleep", "100000"};
        // The caller's function runs after the defaults are set, so it can override any of them.
        if (configure) {
          configure(config);
        }
      });
  container->create();
  container->start();
  return container;
}

ExecResult execIn(Container& container, std::vector<std::string> argv, uint32_t uid, uint32_t gid) {
  // Shared by all calls, so process ids do not repeat within one test program, even across
  // computers or threads: exec-0, exec-1 and so on.
  static std::atomic<int> counter{0};
  auto out = std::make_shared<CollectingSink>();
  auto err = std::make_shared<CollectingSink>();
  auto process =
      container.createProcess("exec-" + std::to_string(counter++), [&](ProcessConfig& config) {
        config.arguments = argv;
        config.environment = {"PATH=/bin"};
        config.user.uid = uid;
        config.user.gid = gid;
        config.standardOutput = out;
        config.standardError = err;
      });
  process->start();
  ExecResult result;
  // The sinks are read only after the process has ended; read earlier, they would give whatever
  // had arrived by then.
  result.exitCode = process->wait();
  process->remove();
  result.out = out->text();
  result.err = err->text();
  return result;
}

}  // namespace runtime::testing
