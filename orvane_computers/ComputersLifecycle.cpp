// Creating, starting, stopping, resizing and removing computers, and watching them end.

#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane_computers/Computers.h"
#include "orvane_computers/ComputersDetail.h"
#include "orvane_computers/HelperError.h"

using computers_detail::runBlocking;

namespace {

constexpr int64_t defaultCpus = 2;
constexpr uint64_t defaultMemoryBytes = 4ull << 30;

// Splits at ":" into at most three non-empty pieces; the third keeps any later colons.
std::vector<std::string> bindPieces(const std::string& bind) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at = 0; at < bind.size(); ++at) {
    if (bind[at] != ':') {
      continue;
    }
    if (at > start) {
      pieces.push_back(bind.substr(start, at - start));
    }
    start = at + 1;
    if (pieces.size() == 2) {
      break;
    }
  }
  if (start < bind.size()) {
    pieces.push_back(bind.substr(start));
  }
  return pieces;
}

}  // namespace

bool Computers::nameInUse(const std::string& name) const {
  if (name.empty()) {
    return false;
  }
  for (const auto& [id, record] : records) {
    if (sameText(record.name, name)) {
      return true;
    }
  }
  return false;
}

asio::awaitable<ComputerState> Computers::createOnStrand(Request request) {
  if (!request.image) {
    throw HelperError::imageRequired();
  }
  const std::string name = request.name.value_or("");
  if (nameInUse(name)) {
    throw HelperError::nameTaken(name);
  }
  const std::string id = randomHexID();
  const std::string digest = co_await resolveImageOnStrand(*request.image);

  ComputerRecord record;
  record.id = id;
  record.name = name;
  record.image = *request.image;
  record.imageId = digest;
  record.labels = request.labels.value_or(std::map<std::string, std::string>{});
  record.env = request.env.value_or(std::vector<std::string>{});
  record.user = request.user.value_or("");
  record.workingDir = request.workingDir.value_or("/");
  record.cmd = request.cmd;
  record.binds = request.binds.value_or(std::vector<std::string>{});
  record.memoryBytes = request.memoryBytes;
  record.cpus = request.cpus;
  record.meta = request.meta;
  record.created = Clock::now();

  // Another creation may have taken the name while the image was resolved.
  if (nameInUse(name)) {
    throw HelperError::nameTaken(name);
  }
  records[id] = record;
  save();
  co_return stateOf(record);
}

asio::awaitable<ComputerState> Computers::startOnStrand(std::string reference) {
  const std::string id = findRecord(records, reference).id;
  auto guard = co_await lockComputer(id);
  currentRecord(id, reference);  // it may have been removed while this start waited
  co_return co_await startLocked(id);
}

asio::awaitable<ComputerState> Computers::startLocked(std::string id) {
  const ComputerRecord record = records.at(id);
  if (running.contains(id)) {
    co_return stateOf(record);
  }
  const int64_t cpus = record.cpus.value_or(defaultCpus);
  const uint64_t memoryBytes = record.memoryBytes.value_or(defaultMemoryBytes);
  computers_detail::checkResources(cpus, memoryBytes);

  auto store = this->store;
  auto manager = this->manager;
  auto lookup = [store, reference = record.image] { return store->get(reference); };
  const runtime::Image image = co_await runBlocking(std::move(lookup));
  auto readConfig = [store, image] { return store->config(image, runtime::Platform::current()); };
  const std::optional<runtime::ImageConfig> imageConfig =
      co_await runBlocking(std::move(readConfig));

  const std::filesystem::path rootfsFile = store->folder() / "containers" / id / "rootfs.ext4";
  const std::vector<std::string> environment = mergeEnvironment(
      {imageConfig && imageConfig->env ? *imageConfig->env : std::vector<std::string>{},
       record.env});
  const std::shared_ptr<FileWriter> log = openAppending(logsURL / (id + ".log"));

  try {
    auto release = [manager, id] { manager->network().release(id); };
    co_await runBlocking(std::move(release));
  } catch (...) {
    // Nothing was held, or the network forgot it already; the creation allocates afresh.
  }

  runtime::RootFilesystem rootfs;
  std::error_code ignored;
  if (std::filesystem::exists(rootfsFile, ignored)) {
    rootfs.existing = rootfsFile;
  }
  const runtime::Resources resources{cpus, memoryBytes + runtime::guestMemoryOverhead};
  auto configure = [record, imageConfig, cpus, memoryBytes, environment,
                    log](runtime::ContainerConfig& config) {
    configureContainer(config, record, imageConfig, cpus, memoryBytes, environment, log);
  };
  auto makeContainer = [manager, id, image, rootfs, resources, configure] {
    return manager->create(id, image, rootfs, true, resources, configure);
  };
  const std::shared_ptr<runtime::Container> container =
      co_await runBlocking(std::move(makeContainer));

  std::exception_ptr failure;
  try {
    auto boot = [container] { container->create(); };
    co_await runBlocking(std::move(boot));
    auto startMain = [container] { container->start(); };
    co_await runBlocking(std::move(startMain));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await tearDown(id, container);
    std::rethrow_exception(failure);
  }

  running[id] = container;
  envs[id] = environment;
  const auto& interfaces = container->config().interfaces;
  if (!interfaces.empty()) {
    ips[id] = interfaces.front().ipv4();
  }
  asio::co_spawn(strand_, watchExit(weak_from_this(), id, container), asio::detached);
  co_return stateOf(records.at(id));
}

void Computers::configureContainer(runtime::ContainerConfig& config, const ComputerRecord& record,
                                   const std::optional<runtime::ImageConfig>& image, int64_t cpus,
                                   uint64_t memoryBytes,
                                   const std::vector<std::string>& environment,
                                   const std::shared_ptr<FileWriter>& log) {
  config.cpus = cpus;
  config.memoryBytes = memoryBytes;
  config.process.environment = environment;
  if (record.cmd) {
    config.process.arguments = *record.cmd;
  } else {
    config.process.arguments.clear();
    if (image && image->entrypoint) {
      config.process.arguments = *image->entrypoint;
    }
    if (image && image->cmd) {
      config.process.arguments.insert(config.process.arguments.end(), image->cmd->begin(),
                                      image->cmd->end());
    }
  }
  config.process.workingDir = record.workingDir;
  std::string user = record.user;
  if (user.empty() && image && image->user) {
    user = *image->user;
  }
  config.process.user = parseUser(user);
  config.process.standardOutput = log;
  config.process.standardError = log;
  config.hostname = record.id.substr(0, 12);
  config.hosts = runtime::HostsTable::defaultTable();
  if (!config.interfaces.empty()) {
    config.hosts.entries.push_back({config.interfaces.front().ipv4(), {config.hostname}, {}});
  }
  for (const std::string& bind : record.binds) {
    std::vector<std::string> pieces = bindPieces(bind);
    if (pieces.size() < 2) {
      continue;
    }
    config.mounts.push_back({"virtiofs", pieces[0], pieces[1], {}});
  }
  config.mounts.push_back({"tmpfs", "tmpfs", "/dev/shm", {"size=256m"}});
}

asio::awaitable<void> Computers::watchExit(std::weak_ptr<Computers> computers, std::string id,
                                           std::shared_ptr<runtime::Container> container) {
  try {
    auto waitForEnd = [container] { return container->wait(); };
    co_await runBlocking(std::move(waitForEnd));
  } catch (...) {
    // A VM that died ends the computer just as an exit does.
  }
  if (auto self = computers.lock()) {
    co_await self->containerExited(id, container);
  }
}

asio::awaitable<void> Computers::containerExited(std::string id,
                                                 std::shared_ptr<runtime::Container> container) {
  auto guard = co_await lockComputer(id);
  auto entry = running.find(id);
  if (entry == running.end() || entry->second != container) {
    co_return;  // stopped, or stopped and started again, meanwhile
  }
  running.erase(entry);
  ips.erase(id);
  co_await tearDown(id, container);
}

asio::awaitable<void> Computers::tearDown(std::string id,
                                          std::shared_ptr<runtime::Container> container) {
  auto manager = this->manager;
  try {
    auto stop = [container] { container->stop(); };
    co_await runBlocking(std::move(stop));
  } catch (...) {
  }
  try {
    auto release = [manager, id] { manager->network().release(id); };
    co_await runBlocking(std::move(release));
  } catch (...) {
  }
}

asio::awaitable<ComputerState> Computers::stopOnStrand(std::string reference) {
  const std::string id = findRecord(records, reference).id;
  auto guard = co_await lockComputer(id);
  currentRecord(id, reference);
  co_return co_await stopLocked(id);
}

asio::awaitable<ComputerState> Computers::stopLocked(std::string id) {
  auto entry = running.find(id);
  if (entry != running.end()) {
    // Not running from here on: exec and inspect see it stopped while the VM goes down.
    auto container = entry->second;
    running.erase(entry);
    ips.erase(id);
    co_await tearDown(id, container);
  }
  co_return stateOf(records.at(id));
}

asio::awaitable<ComputerState> Computers::resizeOnStrand(std::string reference,
                                                         std::optional<uint64_t> memoryBytes,
                                                         std::optional<int64_t> cpus) {
  const std::string id = findRecord(records, reference).id;
  auto guard = co_await lockComputer(id);
  currentRecord(id, reference);
  const bool wasRunning = running.contains(id);
  if (wasRunning) {
    co_await stopLocked(id);
  }
  // Read the record only now: a copy from before the stop would undo changes made meanwhile.
  ComputerRecord record = currentRecord(id, reference);
  if (memoryBytes) {
    record.memoryBytes = memoryBytes;
  }
  if (cpus) {
    record.cpus = cpus;
  }
  records[id] = record;
  save();
  if (wasRunning) {
    co_return co_await startLocked(id);
  }
  co_return stateOf(record);
}

asio::awaitable<void> Computers::removeOnStrand(std::string reference, bool force) {
  const std::string id = findRecord(records, reference).id;
  auto guard = co_await lockComputer(id);
  currentRecord(id, reference);
  if (running.contains(id)) {
    if (!force) {
      throw HelperError::computerRunning();
    }
    co_await stopLocked(id);
  }
  auto manager = this->manager;
  try {
    auto removeFiles = [manager, id] { manager->remove(id); };
    co_await runBlocking(std::move(removeFiles));
  } catch (...) {
    // Left-over files do not keep a computer registered.
  }
  records.erase(id);
  save();
}

asio::awaitable<void> Computers::stopIfRunning(std::string id) {
  auto guard = co_await lockComputer(id);
  if (records.contains(id) && running.contains(id)) {
    co_await stopLocked(id);
  }
}

asio::awaitable<void> Computers::stopAllOnStrand() {
  std::vector<std::string> ids;
  for (const auto& [id, container] : running) {
    ids.push_back(id);
  }
  // The VMs go down side by side: a shutdown should not wait for one after another.
  auto remaining = std::make_shared<size_t>(ids.size());
  auto allStopped = std::make_shared<computers_detail::Waiters>();
  for (const std::string& id : ids) {
    asio::co_spawn(strand_, stopIfRunning(id), [remaining, allStopped](std::exception_ptr) {
      if (--*remaining == 0) {
        allStopped->wakeAll();
      }
    });
  }
  if (*remaining > 0) {
    co_await allStopped->wait(strand_);
  }
}
