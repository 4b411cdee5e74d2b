#pragma once

// Real computers on a network for the tests: an image store with a small busybox image made by
// the test, a network of the test's own network namespace and the container manager that boots
// microVMs on it. The guest pieces, sinks and exec are in
// tests/support/GuestMachines.h.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/containers/ContainerRuntime.h"
#include "runtime/network/Network.h"
#include "tests/support/GuestMachines.h"
#include "tests/support/TemporaryFolder.h"

namespace runtime::testing {

class NetworkComputers {
 public:
  explicit NetworkComputers(std::shared_ptr<Network> network);
  ~NetworkComputers();

  ContainerManager& manager() { return *manager_; }
  const std::filesystem::path& root() const { return folder_.path(); }

  // A created and started computer running `sleep`, 1 processor and 256 MiB; `configure` adds
  // to its configuration (it sees the interface already there).
  std::shared_ptr<Container> start(const std::string& id,
                                   const std::function<void(ContainerConfig&)>& configure = {});

 private:
  testsupport::TemporaryFolder folder_{"orvane-network-computers"};
  std::shared_ptr<Network> network_;
  std::shared_ptr<ImageStore> store_;
  std::unique_ptr<ContainerManager> manager_;
  Image busybox_;
};

// Runs argv in the computer as user uid:gid and gives its exit code and output (the other form,
// as root, comes from GuestMachines.h).
ExecResult execIn(Container& container, std::vector<std::string> argv, uint32_t uid,
                  uint32_t gid = 0);

}  // namespace runtime::testing
