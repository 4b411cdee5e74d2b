/*
 * Sets up what the container tests run against: it writes a busybox image layout from the host's
 * own binary, loads it into an image store and builds one container manager on that store. A test
 * takes the shared instance, asks it for a fresh id, makes a container and runs commands in it
 * through execIn, whose two sinks gather the output under a lock. The store and the layout sit
 * below one temporary folder, and the guest kernel's path is looked up once, when the shared
 * instance is built.
 */
#include "tests/containers/TestComputer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "runtime/containers/InitFilesystem.h"
#include "runtime/containers/MicroVMManager.h"
#include "runtime/network/UserModeNetwork.h"
#include "tests/support/ImageLayoutBuilder.h"

namespace runtime::testing {

namespace fs = std::filesystem;

void CollectingSink::write(std::string_view bytes) {
  std::lock_guard guard(mutex_);
  text_.append(bytes);
}

void CollectingSink::close() {
  std::lock_guard guard(mutex_);
  closed_ = true;
}

// Returns a copy made under the lock, so a test can look at it while another thread is still
// writing.
std::string CollectingSink::text() const {
  std::lock_guard guard(mutex_);
  return text_;
}

bool CollectingSink::closed() const {
  std::lock_guard guard(mutex_);
  return closed_;
}

// Calls back on the caller's thread before returning. An empty text gives no data call, just the
// end.
void TextInput::read(std::function<void(std::string_view)> onData, std::function<void()> onEnd) {
  if (!text_.empty()) {
    onData(text_);
  }
  onEnd();
}

// The variable wins as soon as it is set, even to an empty text; otherwise the path points into
// the build folder.
fs::path guestKernel() {
  if (const char* file = std::getenv("ORVANE_GUEST_KERNEL")) {
    return file;
  }
  return fs::path(ORVANE_BINARY_DIR) / "guest" / "bzImage";
}

std::string missingGuestPieces() {
  if (!fs::is_regular_file(guestKernel())) {
    return "no guest kernel at " + guestKernel().string() + " (scripts/setup builds it)";
  }
  return "";
}

namespace {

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
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
      name.pop_back();
    }
    // bin/busybox is already in the layer as a file; a link of that name would point to itself.
    if (!name.empty() && name != "busybox") {
      applets.push_back(name);
    }
  }
  ::pclose(pipe);
  return applets;
}

// A one-layer image: the static busybox from the host with its applets, and a user table with
// alice (1000:1000, also in staff 50).
fs::path writeBusyboxLayout(const fs::path& folder) {
  using testsupport::TarEntry;
  std::vector<TarEntry> entries = {
      TarEntry::directory("bin"),
      TarEntry::file("bin/busybox", readFile("/bin/busybox"), 0755),
      TarEntry::directory("etc"),
      TarEntry::file(
          "etc/passwd",
          "root:x:0:0:root:/root:/bin/sh\nalice:x:1000:1000:Alice:/home/alice:/bin/sh\n"),
      TarEntry::file("etc/group", "root:x:0:\nstaff:x:50:alice\nalice:x:1000:\n"),
      TarEntry::directory("root", 0700),
      TarEntry::directory("home"),
      TarEntry::directory("home/alice"),
      TarEntry::directory("tmp", 01777),
      TarEntry::directory("proc"),
      TarEntry::directory("sys"),
      TarEntry::directory("dev"),
      TarEntry::directory("work"),
  };
  // Entry 7, counting from 0, is home/alice. An entry inserted above it shifts the index, and
  // another path would then get alice's uid and gid.
  entries[7].uid = 1000;
  entries[7].gid = 1000;
  for (const std::string& applet : busyboxApplets()) {
    entries.push_back(TarEntry::symlink("bin/" + applet, "busybox"));
  }
  testsupport::ImageLayoutBuilder layout(folder);
  testsupport::ImageSpec spec;
  spec.layers.push_back(layout.addLayer(entries));
  spec.config = {{"Env", {"PATH=/bin"}}, {"Cmd", {"sh"}}};
  layout.name("docker.io/orvane-test/busybox:1", layout.addImage(spec));
  layout.write();
  return folder;
}

}  // namespace

// Built on the first call and kept until the program ends; if the constructor throws, the next
// call tries again.
TestComputers& TestComputers::shared() {
  static TestComputers computers;
  return computers;
}

// folder_ is declared before the other members, so it exists when the store is opened and is
// destroyed after the store and the manager.
TestComputers::TestComputers() {
  store_ = openImageStore(root() / "store");
  network_ = std::make_shared<UserModeNetwork>();
  std::vector<Image> loaded = store_->load(writeBusyboxLayout(root() / "busybox-layout"));
  busybox_ = loaded.at(0);
  manager_ = makeContainerManager(Kernel{guestKernel(), ""}, defaultInitReference, store_, network_,
                                  root());
}

std::string TestComputers::newId(const std::string& prefix) {
  // The process id keeps test programs that run at the same time apart, and the counter, shared by
  // all prefixes, separates ids within one: "net-4242-0", then "exec-4242-1".
  std::lock_guard guard(mutex_);
  return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(next_++);
}

std::shared_ptr<Container> TestComputers::make(
    const std::string& id, const std::function<void(ContainerConfig&)>& configure,
    std::optional<fs::path> existing) {
  RootFilesystem rootfs;
  rootfs.existing = std::move(existing);
  rootfs.sizeBytes = 256ull << 20;
  Resources resources;
  resources.cpus = 1;
  // The resources include the guest's overhead on top of the 256 MiB that the container's own
  // configuration gets below.
  resources.memoryBytes = (256ull << 20) + guestMemoryOverhead;
  return manager_->create(id, busybox_, rootfs, true, resources, [&](ContainerConfig& config) {
    config.cpus = 1;
    config.memoryBytes = 256ull << 20;
    // Only the first 12 characters are kept: "exec-12345-10" gives the hostname "exec-12345-1".
    config.hostname = id.substr(0, 12);
    config.process.environment = {"PATH=/bin"};
    config.process.arguments = {"sleep", "100000"};
    // Runs after the defaults, so a test can replace any of them.
    if (configure) {
      configure(config);
    }
  });
}

ExecResult execIn(Container& container, std::vector<std::string> argv,
                  const std::function<void(ProcessConfig&)>& adjust) {
  // One counter for the whole program, atomic so that parallel calls still get different process
  // ids.
  static std::atomic<int> counter{0};
  auto out = std::make_shared<CollectingSink>();
  auto err = std::make_shared<CollectingSink>();
  auto process =
      container.createProcess("exec-" + std::to_string(counter++), [&](ProcessConfig& config) {
        config.arguments = argv;
        config.environment = {"PATH=/bin"};
        config.standardOutput = out;
        config.standardError = err;
        if (adjust) {
          adjust(config);
        }
      });
  process->start();
  ExecResult result;
  result.exitCode = process->wait();
  process->remove();
  result.out = out->text();
  result.err = err->text();
  return result;
}

std::vector<int> qemuProcessesUsing(const fs::path& file) {
  std::vector<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Only process folders have names made of digits alone; this skips entries such as "self" and
    // "meminfo".
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string commandLine = readFile(entry.path() / "cmdline");
    // The arguments in cmdline are separated by NUL bytes; with spaces the line is plain text. The
    // match is by substring, so naming a folder also finds processes that use a path below it.
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    if (commandLine.find("qemu-system") != std::string::npos &&
        commandLine.find(file.string()) != std::string::npos) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

}  // namespace runtime::testing
