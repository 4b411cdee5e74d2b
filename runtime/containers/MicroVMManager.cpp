#include "runtime/containers/MicroVMManager.h"

#include <system_error>

#include "runtime/Error.h"
#include "runtime/FileSystem.h"
#include "runtime/containers/ContainerFiles.h"
#include "runtime/containers/InitFilesystem.h"
#include "runtime/containers/Leftovers.h"
#include "runtime/containers/MicroVMContainer.h"
#include "runtime/containers/RootFilesystemLock.h"
#include "runtime/rootfs/Ext4Builder.h"

namespace runtime {

namespace {

namespace fs = std::filesystem;

// The identifier names a folder below the store, so it must stay one plain path component.
void checkIdentifier(const std::string& id) {
  bool plain = !id.empty() && id != "." && id != ".." && id.size() <= 128;
  for (char c : id) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_' || c == '.';
    plain = plain && allowed;
  }
  if (!plain) {
    throw Error("container identifier \"" + id +
                "\" is invalid: use 1 to 128 letters, digits, '-', '_' or '.'");
  }
}

// Refuses what qemu would refuse less clearly, or what would wrap around silently.
void checkResources(const Resources& resources, const ContainerConfig& config) {
  if (resources.cpus < 1) {
    throw Error("processor count " + std::to_string(resources.cpus) +
                " is invalid: a virtual machine needs at least 1");
  }
  if (config.memoryBytes > UINT64_MAX - guestMemoryOverhead) {
    throw Error("memory size " + std::to_string(config.memoryBytes) +
                " bytes is too large: with the virtual machine's own " +
                std::to_string(guestMemoryOverhead) + " bytes it exceeds 64 bits");
  }
  if (resources.memoryBytes == 0) {
    throw Error("memory size 0 is invalid for a virtual machine");
  }
}

class MicroVMManager : public ContainerManager {
 public:
  MicroVMManager(Kernel kernel, fs::path initFilesystem, fs::path runFolder,
                 std::shared_ptr<ImageStore> store, std::shared_ptr<Network> network)
      : kernel_(std::move(kernel)),
        initFilesystem_(std::move(initFilesystem)),
        runFolder_(std::move(runFolder)),
        store_(std::move(store)),
        network_(std::move(network)) {}

  std::shared_ptr<Container> create(
      const std::string& id, const Image& image, const RootFilesystem& rootfs, bool networking,
      const Resources& resources, const std::function<void(ContainerConfig&)>& configure) override {
    checkIdentifier(id);
    ContainerConfig config;
    if (networking) {
      config.interfaces.push_back(network_->allocate(id));
    }
    try {
      if (configure) {
        configure(config);
      }
      checkResources(resources, config);
      MachinePlan plan;
      plan.kernel = kernel_;
      plan.initFilesystem = initFilesystem_;
      plan.runFolder = runFolder_;
      plan.rootFilesystem =
          rootfs.existing ? *rootfs.existing : makeRootFilesystem(id, image, rootfs);
      plan.resources = resources;
      return std::make_shared<MicroVMContainer>(id, std::move(config), std::move(plan));
    } catch (...) {
      if (networking) {
        network_->release(id);
      }
      throw;
    }
  }

  void remove(const std::string& id) override {
    checkIdentifier(id);
    network_->release(id);
    fs::path folder = containerFolder(store_->folder(), id);
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) {
      throw Error("remove \"" + folder.string() + "\": " + error.message());
    }
  }

  Network& network() override { return *network_; }

 private:
  fs::path makeRootFilesystem(const std::string& id, const Image& image,
                              const RootFilesystem& rootfs) {
    fs::path file = rootFilesystemFile(store_->folder(), id);
    createPrivateFolder(file.parent_path());
    // Never replace the disk of a machine that runs on it.
    std::optional<RootFilesystemLock> lock;
    if (fs::exists(file)) {
      lock.emplace(file);
    }
    try {
      buildExt4(file, rootfs.sizeBytes, store_->layers(image, Platform::current()));
    } catch (const Error& failure) {
      throw Error("make root filesystem of " + id + " from " + image.reference + ": " +
                  failure.what());
    }
    return file;
  }

  Kernel kernel_;
  fs::path initFilesystem_;
  fs::path runFolder_;
  std::shared_ptr<ImageStore> store_;
  std::shared_ptr<Network> network_;
};

}  // namespace

std::unique_ptr<ContainerManager> makeContainerManager(const Kernel& kernel,
                                                       const std::string& initReference,
                                                       std::shared_ptr<ImageStore> store,
                                                       std::shared_ptr<Network> network,
                                                       const fs::path& rootFolder) {
  if (!store || !network) {
    throw Error("make container manager: an image store and a network are needed");
  }
  if (!fs::is_regular_file(kernel.file)) {
    throw Error("guest kernel \"" + kernel.file.string() + "\" is not a file");
  }
  createPrivateFolder(rootFolder);
  // Nothing of this root runs yet: whatever a killed predecessor left is garbage now.
  fs::path runFolder = machineRunFolder(rootFolder);
  removeLeftovers(rootFolder, store->folder(), runFolder);
  Image initImage = findInitImage(*store, initReference, ORVANE_INIT_IMAGE_LAYOUT);
  fs::path initFilesystem = rootFolder / "initfs.ext4";
  prepareInitFilesystem(*store, initImage, initFilesystem);
  return std::make_unique<MicroVMManager>(kernel, initFilesystem, runFolder, std::move(store),
                                          std::move(network));
}

}  // namespace runtime
