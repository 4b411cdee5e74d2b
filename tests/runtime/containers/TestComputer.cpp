/*
 * Builds the fixture that container tests share: an image store loaded with a busybox layout, a
 * user-mode network and a manager on top of both. The first call of `shared` constructs
 * everything, and `make` then creates containers with small defaults that the caller's function
 * may change. `qemuProcessesUsing` stands apart and scans /proc, so a test can see which virtual
 * machines still name a given file.
 */
#include "tests/runtime/containers/TestComputer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "runtime/containers/InitFilesystem.h"
#include "runtime/containers/MicroVMManager.h"
#include "runtime/network/UserModeNetwork.h"
#include "tests/support/FileContents.h"

namespace runtime::testing {

namespace fs = std::filesystem;

namespace {

using testsupport::readFile;

// The busybox image with a user table holding alice (1000:1000, also in staff 50) and her home.
fs::path writeContainersBusyboxLayout(const fs::path& folder) {
  using testsupport::TarEntry;
  std::vector<TarEntry> entries = busyboxEntries();
  entries.push_back(TarEntry::file(
      "etc/passwd",
      "root:x:0:0:root:/root:/bin/sh\nalice:x:1000:1000:Alice:/home/alice:/bin/sh\n"));
  entries.push_back(TarEntry::file("etc/group", "root:x:0:\nstaff:x:50:alice\nalice:x:1000:\n"));
  entries.push_back(TarEntry::directory("home"));
  TarEntry home = TarEntry::directory("home/alice");
  home.uid = 1000;
  home.gid = 1000;
  entries.push_back(home);
  entries.push_back(TarEntry::directory("work"));
  return writeBusyboxLayout(folder, "docker.io/orvane-test/busybox:1", entries);
}

}  // namespace

TestComputers& TestComputers::shared() {
  static TestComputers computers;
  return computers;
}

TestComputers::TestComputers() {
  store_ = openImageStore(root() / "store");
  network_ = std::make_shared<UserModeNetwork>();
  std::vector<Image> loaded = store_->load(writeContainersBusyboxLayout(root() / "busybox-layout"));
  // `at` throws if the load yielded no image, so the fixture fails here and not at the first
  // container.
  busybox_ = loaded.at(0);
  manager_ = makeContainerManager(Kernel{guestKernel(), ""}, defaultInitReference, store_, network_,
                                  root());
}

std::string TestComputers::newId(const std::string& prefix) {
  // The process id separates test programs running side by side and the counter separates calls,
  // as in "exec-4242-0" and then "exec-4242-1"; the lock keeps two threads from getting the same
  // number.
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
  // The machine gets the guest's overhead on top of the 256 MiB that the container's own
  // configuration states below.
  resources.memoryBytes = (256ull << 20) + guestMemoryOverhead;
  return manager_->create(id, busybox_, rootfs, true, resources, [&](ContainerConfig& config) {
    config.cpus = 1;
    config.memoryBytes = 256ull << 20;
    // Longer ids are cut: "network-4242-10" gives "network-4242".
    config.hostname = id.substr(0, 12);
    config.process.environment = {"PATH=/bin"};
    config.process.arguments = {"sleep", "100000"};
    // Runs last, so the caller can override the defaults set above.
    if (configure) {
      configure(config);
    }
  });
}

std::vector<int> qemuProcessesUsing(const fs::path& file) {
  std::vector<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string commandLine;
    try {
      commandLine = readFile(entry.path() / "cmdline");
    } catch (const std::exception&) {
      continue;  // the process ended while we looked: it uses nothing any more
    }
    // The kernel separates the arguments with NUL bytes. The search below is for a substring, so
    // `file` is also found inside a longer argument that holds further options.
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    if (commandLine.find("qemu-system") != std::string::npos &&
        commandLine.find(file.string()) != std::string::npos) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

}  // namespace runtime::testing
