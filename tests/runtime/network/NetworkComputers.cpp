/*
 * Builds what a test needs to boot microVMs on a given network, then starts containers from one
 * busybox image. The constructor writes the image layout under the temporary folder, loads it into
 * the store and hands store and network to the manager. Later starts reuse that loaded image, and
 * commands run in the guest through execIn.
 */
#include "NetworkComputers.h"

#include "runtime/containers/InitFilesystem.h"
#include "runtime/containers/MicroVMManager.h"

namespace runtime::testing {

namespace fs = std::filesystem;

namespace {

// The busybox image with a user alice (1000:1000).
fs::path writeNetworkBusyboxLayout(const fs::path& folder) {
  using testsupport::TarEntry;
  // The two account files are added to the shared busybox entries, so a test can run as user 1000
  // as well as root.
  std::vector<TarEntry> entries = busyboxEntries();
  entries.push_back(TarEntry::file(
      "etc/passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1000:1000::/tmp:/bin/sh\n"));
  entries.push_back(TarEntry::file("etc/group", "root:x:0:\nalice:x:1000:\n"));
  return writeBusyboxLayout(folder, "docker.io/orvane-test/network-busybox:1", entries);
}

}  // namespace

NetworkComputers::NetworkComputers(std::shared_ptr<Network> network)
    : network_(std::move(network)) {
  store_ = openImageStore(root() / "store");
  busybox_ = store_->load(writeNetworkBusyboxLayout(root() / "busybox-layout")).at(0);
  manager_ = makeContainerManager(Kernel{guestKernel(), ""}, defaultInitReference, store_, network_,
                                  root());
}

// Members are destroyed in reverse order of declaration, so the manager goes before its store and
// network handles here, and the temporary folder goes last.
NetworkComputers::~NetworkComputers() = default;

std::shared_ptr<Container> NetworkComputers::start(
    const std::string& id, const std::function<void(ContainerConfig&)>& configure) {
  RootFilesystem rootfs;
  rootfs.sizeBytes = 128ull << 20;
  Resources resources;
  resources.cpus = 1;
  // The manager's limit is the guest's 256 MiB plus guestMemoryOverhead, while the configuration
  // below carries the 256 MiB alone.
  resources.memoryBytes = (256ull << 20) + guestMemoryOverhead;
  auto container =
      manager_->create(id, busybox_, rootfs, true, resources, [&](ContainerConfig& config) {
        config.cpus = 1;
        config.memoryBytes = 256ull << 20;
        config.hostname = id;
        config.process.environment = {"PATH=/bin"};
        config.process.arguments = {"sleep", "100000"};
        // Runs after the defaults are set, so a test can override any of them, such as the
        // arguments or the hostname.
        if (configure) {
          configure(config);
        }
      });
  container->create();
  container->start();
  return container;
}

ExecResult execIn(Container& container, std::vector<std::string> argv, uint32_t uid, uint32_t gid) {
  return execIn(container, std::move(argv), [&](ProcessConfig& config) {
    config.user.uid = uid;
    config.user.gid = gid;
  });
}

}  // namespace runtime::testing
