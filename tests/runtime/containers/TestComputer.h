#pragma once

// What the container tests share: a real image store holding a small busybox image made by the
// test and the manager built on it (booting real microVMs). Sinks, exec and the guest pieces
// come from tests/support/GuestMachines.h.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/containers/ContainerRuntime.h"
#include "runtime/images/ImageStore.h"
#include "tests/support/GuestMachines.h"
#include "tests/support/TemporaryFolder.h"

namespace runtime::testing {

// One image store with the busybox image and one manager, shared by a whole test program.
class TestComputers {
 public:
  static TestComputers& shared();

  const std::filesystem::path& root() const { return folder_.path(); }
  ImageStore& store() { return *store_; }
  ContainerManager& manager() { return *manager_; }
  const Image& busybox() const { return busybox_; }

  // A fresh identifier for each container of the test program.
  std::string newId(const std::string& prefix);

  // A container on a new root filesystem of the busybox image, with networking, 1 processor and
  // 256 MiB, hostname = id; `configure` adds to that.
  std::shared_ptr<Container> make(const std::string& id,
                                  const std::function<void(ContainerConfig&)>& configure,
                                  std::optional<std::filesystem::path> existing = std::nullopt);

 private:
  TestComputers();
  testsupport::TemporaryFolder folder_{"orvane-containers"};
  std::shared_ptr<ImageStore> store_;
  std::shared_ptr<Network> network_;
  std::unique_ptr<ContainerManager> manager_;
  Image busybox_;
  std::mutex mutex_;
  int next_ = 0;
};

// The pids of qemu processes whose command line names `file`.
std::vector<int> qemuProcessesUsing(const std::filesystem::path& file);

}  // namespace runtime::testing
