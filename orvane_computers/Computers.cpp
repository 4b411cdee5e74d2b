#include "orvane_computers/Computers.h"

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane_computers/Blocking.h"
#include "orvane_computers/ClosableNetwork.h"
#include "orvane_computers/ComputerSetup.h"
#include "orvane_computers/ServiceError.h"
#include "runtime/Error.h"
#include "runtime/FileSystem.h"
#include "runtime/containers/Leftovers.h"
#include "runtime/containers/MicroVMManager.h"
#include "runtime/network/SharedNetwork.h"

namespace computers {

namespace {

struct RuntimePieces {
  std::shared_ptr<runtime::ImageStore> store;
  std::shared_ptr<ClosableNetwork> network;
  std::shared_ptr<runtime::ContainerManager> manager;
};

// Root folder, image store, kernel, network and container manager, in this order; the last step
// prepares initfs.ext4 and may pull the init image, so it is long on a first run.
RuntimePieces buildRuntime(const ComputersSettings& settings) {
  runtime::createPrivateFolder(settings.root);
  RuntimePieces pieces;
  pieces.store = runtime::openImageStore(settings.root);
  runtime::Kernel kernel;
  kernel.file = settings.kernel;
  // The bridge where this process may make one, else qemu's user-mode network; closable so that
  // the program can remove the bridge before it leaves without running destructors.
  pieces.network = std::make_shared<ClosableNetwork>(runtime::makeSharedNetwork());
  pieces.manager = runtime::makeContainerManager(kernel, settings.initReference, pieces.store,
                                                 pieces.network, settings.root);
  return pieces;
}

// A command's output stream as the runtime writes it: the end of a stream sends nothing, since
// the exit status tells the caller that output is over.
class ExecOutputSink final : public runtime::OutputSink {
 public:
  explicit ExecOutputSink(std::shared_ptr<ExecOutput> output) : output(std::move(output)) {}
  void write(std::string_view bytes) override {
    output->write(bytes, [] {});
  }
  void write(std::string_view bytes, std::function<void()> taken) override {
    output->write(bytes, std::move(taken));
  }
  void close() override {}

 private:
  const std::shared_ptr<ExecOutput> output;
};

class ExecInputSource final : public runtime::InputSource {
 public:
  explicit ExecInputSource(std::shared_ptr<ExecInput> input) : input(std::move(input)) {}
  void read(size_t limit, std::function<void(std::string)> onData,
            std::function<void()> onEnd) override {
    input->read(limit, std::move(onData), std::move(onEnd));
  }

 private:
  const std::shared_ptr<ExecInput> input;
};

}  // namespace

Computers::Computers(asio::any_io_executor executor, const std::filesystem::path& root,
                     std::shared_ptr<runtime::ImageStore> store,
                     std::shared_ptr<runtime::ContainerManager> manager, ImageSources imageSources)
    : strand(asio::make_strand(executor)),
      manager(std::move(manager)),
      store(std::move(store)),
      images(std::make_shared<ImageAliases>(strand, this->store, std::move(imageSources))),
      registryFile(root / "computers.json"),
      logsFolder(root / "logs") {}

std::shared_ptr<Computers> Computers::create(asio::any_io_executor executor,
                                             const std::filesystem::path& root,
                                             std::shared_ptr<runtime::ImageStore> store,
                                             std::shared_ptr<runtime::ContainerManager> manager,
                                             ImageSources imageSources) {
  runtime::createPrivateFolder(root);
  std::shared_ptr<Computers> computers(
      new Computers(executor, root, std::move(store), std::move(manager), std::move(imageSources)));
  runtime::createPrivateFolder(computers->logsFolder);
  computers->records = readRecords(computers->registryFile);
  return computers;
}

asio::awaitable<std::shared_ptr<Computers>> Computers::open(asio::any_io_executor executor,
                                                            ComputersSettings settings) {
  auto build = [settings] { return buildRuntime(settings); };
  RuntimePieces pieces = co_await runBlocking(std::move(build));
  auto computers = create(executor, settings.root, std::move(pieces.store),
                          std::move(pieces.manager), std::move(settings.imageSources));
  computers->ownNetwork = std::move(pieces.network);
  computers->runFolder = runtime::machineRunFolder(settings.root);
  co_return computers;
}

void Computers::closeNetwork() {
  // Only the program's own network (made by `open`) needs closing; a caller's one is theirs.
  if (ownNetwork) {
    ownNetwork->close();
  }
}

void Computers::removeRunFolder() {
  // Only an empty folder goes: a machine still running keeps its socket there.
  if (!runFolder.empty()) {
    ::rmdir(runFolder.c_str());
  }
}

// Public operations: each hops onto the strand and back to the caller's executor.

template <typename T>
asio::awaitable<T> Computers::onStrand(asio::awaitable<T> body) {
  auto self = shared_from_this();
  co_return co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
}

asio::awaitable<std::string> Computers::resolveImage(std::string reference) {
  return onStrand(images->resolve(std::move(reference)));
}

asio::awaitable<std::map<std::string, DownloadProgress>> Computers::downloadImages() {
  return onStrand(images->downloadAll());
}

asio::awaitable<std::map<std::string, DownloadProgress>> Computers::imageStatus() {
  return onStrand(images->status());
}

asio::awaitable<std::vector<std::string>> Computers::loadImages(std::filesystem::path folder) {
  return onStrand(load(std::move(folder)));
}

asio::awaitable<ComputerState> Computers::createComputer(ComputerSpec spec) {
  return onStrand(create(std::move(spec)));
}

asio::awaitable<ComputerState> Computers::startComputer(std::string reference) {
  return onStrand(start(std::move(reference)));
}

asio::awaitable<ComputerState> Computers::stopComputer(std::string reference) {
  return onStrand(stop(std::move(reference)));
}

asio::awaitable<ComputerState> Computers::resizeComputer(std::string reference,
                                                         std::optional<uint64_t> memoryBytes,
                                                         std::optional<int64_t> cpus) {
  return onStrand(resize(std::move(reference), memoryBytes, cpus));
}

asio::awaitable<void> Computers::removeComputer(std::string reference, bool force) {
  return onStrand(remove(std::move(reference), force));
}

asio::awaitable<void> Computers::stopAll() {
  return onStrand(stopEverything());
}

asio::awaitable<ComputerState> Computers::inspectComputer(std::string reference) {
  return onStrand(inspect(std::move(reference)));
}

asio::awaitable<std::vector<ComputerState>> Computers::listComputers() {
  return onStrand(list());
}

asio::awaitable<ExecTarget> Computers::execTarget(std::string reference) {
  return onStrand(findRunning(std::move(reference)));
}

asio::awaitable<int32_t> Computers::exec(std::string reference, ExecSpec spec,
                                         ExecStreams streams) {
  auto self = shared_from_this();
  const ExecTarget target = co_await execTarget(std::move(reference));
  const std::string processId = "exec-" + randomHexID().substr(0, 12);
  auto configure = [&](runtime::ProcessConfig& config) {
    configureExecProcess(config, spec, target.environment, target.record);
    if (streams.standardInput) {
      config.standardInput = std::make_shared<ExecInputSource>(streams.standardInput);
    }
    if (streams.standardOutput) {
      config.standardOutput = std::make_shared<ExecOutputSink>(streams.standardOutput);
    }
    if (streams.standardError) {
      config.standardError = std::make_shared<ExecOutputSink>(streams.standardError);
    }
  };
  // The whole run on one thread: each hop between a blocking call and the event loop costs a
  // thread start and a wake-up, which is most of what a short command adds here.
  auto run = [&]() -> int32_t {
    const std::shared_ptr<runtime::Process> process =
        target.container->createProcess(processId, configure);
    std::exception_ptr failure;
    int32_t status = 0;
    try {
      if (streams.prepared) {
        streams.prepared();
      }
      process->start();
      status = process->wait();
    } catch (...) {
      failure = std::current_exception();
    }
    // A process left known to its container would stay there for the computer's whole run; a
    // failure to forget it changes nothing for the caller.
    try {
      process->remove();
    } catch (...) {
    }
    if (failure) {
      std::rethrow_exception(failure);
    }
    return status;
  };
  co_return co_await runBlocking(std::move(run));
}

// The bodies on the strand. (Named coroutines rather than lambdas: g++ 12 destroys a closure
// built inside a co_await expression twice, and braced temporaries there as well.)

asio::awaitable<std::vector<std::string>> Computers::load(std::filesystem::path folder) {
  auto import = [store = store, folder] { return store->load(folder); };
  std::vector<runtime::Image> loaded;
  try {
    loaded = co_await runBlocking(std::move(import));
  } catch (const runtime::LimitError& error) {
    throw ServiceError::overLimit(error.what());
  }
  std::vector<std::string> references;
  for (const runtime::Image& image : loaded) {
    references.push_back(image.reference);
  }
  co_return references;
}

asio::awaitable<ComputerState> Computers::inspect(std::string reference) {
  co_return stateOf(findRecord(records, reference));
}

asio::awaitable<std::vector<ComputerState>> Computers::list() {
  std::vector<ComputerState> states;
  for (const ComputerRecord& record : recordsInCreationOrder(records)) {
    states.push_back(stateOf(record));
  }
  co_return states;
}

asio::awaitable<ExecTarget> Computers::findRunning(std::string reference) {
  ComputerRecord record = findRecord(records, reference);
  auto container = running.find(record.id);
  if (container == running.end()) {
    throw ServiceError::computerNotRunning();
  }
  auto environment = environments.find(record.id);
  ExecTarget target;
  target.container = container->second;
  target.environment = environment != environments.end() ? environment->second : record.env;
  target.record = std::move(record);
  co_return target;
}

// Strand-only helpers.

ComputerState Computers::stateOf(const ComputerRecord& record) const {
  return computers::stateOf(record, running, addresses);
}

ComputerRecord Computers::currentRecord(const std::string& id, const std::string& reference) const {
  auto record = records.find(id);
  if (record == records.end()) {
    throw ServiceError::noSuchComputer(reference);
  }
  return record->second;
}

void Computers::save() const {
  saveRecords(registryFile, records);
}

}  // namespace computers
