// The manager as the program builds it, on the real container runtime.

#include <asio/use_awaitable.hpp>

#include "orvane_computers/ClosableNetwork.h"
#include "orvane_computers/Computers.h"
#include "orvane_computers/ComputersDetail.h"
#include "runtime/containers/MicroVMManager.h"
#include "runtime/network/SharedNetwork.h"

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
  // The bridge where this process may make one, else qemu's user-mode network; closable so that
  // the program can remove the bridge before it leaves without running destructors.
  auto network = std::make_shared<ClosableNetwork>(runtime::makeSharedNetwork());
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

void Computers::closeNetwork() {
  // Only the program's own network (made by `open`) needs closing; a caller's one is theirs.
  if (auto* closable = dynamic_cast<ClosableNetwork*>(&manager->network())) {
    closable->close();
  }
}
