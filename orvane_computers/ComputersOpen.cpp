// The manager as the program builds it, on the real container runtime.

#include <asio/use_awaitable.hpp>

#include "orvane_computers/Computers.h"
#include "orvane_computers/ComputersDetail.h"
#include "runtime/containers/MicroVMManager.h"
#include "runtime/network/UserModeNetwork.h"

namespace {

struct RuntimePieces {
  std::shared_ptr<runtime::ImageStore> store;
  std::shared_ptr<runtime::ContainerManager> manager;
};

// Root folder, image store, kernel, network and container manager, in this order; the last step
// prepares initfs.ext4 and may pull the init image, so it is long on a first run.
RuntimePieces buildRuntime(const ComputersSettings& settings) {
  computers_detail::createFolder(settings.root);
  RuntimePieces pieces;
  pieces.store = runtime::openImageStore(settings.root);
  runtime::Kernel kernel;
  kernel.file = settings.kernel;
  // Without the rights to make a bridge, qemu's own user-mode network gives outbound NAT.
  auto network = std::make_shared<runtime::UserModeNetwork>();
  pieces.manager = runtime::makeContainerManager(kernel, settings.initReference, pieces.store,
                                                 network, settings.root);
  return pieces;
}

}  // namespace

asio::awaitable<std::shared_ptr<Computers>> Computers::open(asio::any_io_executor executor,
                                                            ComputersSettings settings) {
  auto build = [settings] { return buildRuntime(settings); };
  RuntimePieces pieces = co_await computers_detail::runBlocking(std::move(build));
  co_return create(executor, settings.root, std::move(pieces.store), std::move(pieces.manager),
                   std::move(settings.imageSources));
}
