#pragma once

// The container manager that runs every container in its own qemu microVM: the guest agent from
// the init filesystem is PID 1, the container's ext4 root filesystem is the second disk.

#include <filesystem>
#include <memory>
#include <string>

#include "runtime/containers/ContainerRuntime.h"
#include "runtime/images/ImageStore.h"

namespace runtime {

// Builds the manager. Prepares the init filesystem first: finds the init image by
// `initReference` in `store` (the default reference is imported from the image our build makes
// from the guest agent; any other reference is pulled when missing) and unpacks it into
// rootFolder/"initfs.ext4", rebuilt only when the image changed. Blocking, and long on a first
// run that has to pull; throws runtime::Error.
//
// The store and the network are shared with the caller and must outlive nothing in particular;
// the manager keeps them as long as it or one of its containers lives.
std::unique_ptr<ContainerManager> makeContainerManager(const Kernel& kernel,
                                                       const std::string& initReference,
                                                       std::shared_ptr<ImageStore> store,
                                                       std::shared_ptr<Network> network,
                                                       const std::filesystem::path& rootFolder);

}  // namespace runtime
