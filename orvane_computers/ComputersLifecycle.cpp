// Creating, starting, stopping, resizing and removing computers, and watching them end.

#include <malloc.h>

#include <iostream>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane_computers/Blocking.h"
#include "orvane_computers/ComputerSetup.h"
#include "orvane_computers/Computers.h"
#include "orvane_computers/FileWriter.h"
#include "orvane_computers/HelperError.h"
#include "runtime/Error.h"
#include "runtime/containers/ContainerFiles.h"
#include "text/UnicodeText.h"

namespace computers {

namespace {

constexpr int64_t defaultCpus = 2;
constexpr uint64_t defaultMemoryBytes = 4ull << 30;

// A computer's blocking work (its disk build, its boot, its channel) runs on threads of its own,
// each allocating from one of the allocator's per-thread arenas. What they free stays in those
// arenas, tens of MB each, until it is handed back explicitly: without that, a service that has
// run a few computers keeps their peak for good.
void giveFreedMemoryBack() {
  ::malloc_trim(0);
}

}  // namespace

bool Computers::nameInUse(const std::string& name) const {
  if (name.empty()) {
    return false;
  }
  for (const auto& [id, record] : records) {
    if (text::canonicallyEqual(record.name, name)) {
      return true;
    }
  }
  return false;
}

asio::awaitable<ComputerState> Computers::create(ComputerSpec spec) {
  if (!spec.image) {
    throw HelperError::imageRequired();
  }
  const std::string& name = spec.name;
  if (nameInUse(name)) {
    throw HelperError::nameTaken(name);
  }
  checkBinds(spec.binds);
  const std::string id = randomHexID();
  const std::string digest = co_await images->resolve(*spec.image);

  ComputerRecord record;
  record.id = id;
  record.name = name;
  record.image = *spec.image;
  record.imageId = digest;
  record.labels = spec.labels;
  record.env = spec.env;
  record.user = spec.user;
  record.workingDir = spec.workingDir;
  record.cmd = spec.cmd;
  record.binds = spec.binds;
  record.memoryBytes = spec.memoryBytes;
  record.cpus = spec.cpus;
  record.meta = spec.meta;
  record.created = Clock::now();

  // Another creation may have taken the name while the image was resolved.
  if (nameInUse(name)) {
    throw HelperError::nameTaken(name);
  }
  records[id] = record;
  save();
  co_return stateOf(record);
}

asio::awaitable<ComputerState> Computers::start(std::string reference) {
  const std::string id = findRecord(records, reference).id;
  auto guard = co_await locks.lock(id);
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
  checkResources(cpus, memoryBytes);

  auto store = this->store;
  auto manager = this->manager;
  auto lookup = [store, reference = record.image] { return store->get(reference); };
  const runtime::Image image = co_await runBlocking(std::move(lookup));
  auto readConfig = [store, image] { return store->config(image, runtime::Platform::current()); };
  std::optional<runtime::ImageConfig> imageConfig;
  try {
    imageConfig = co_await runBlocking(std::move(readConfig));
  } catch (const runtime::LimitError& error) {
    throw HelperError::overLimit(error.what());
  }

  const std::filesystem::path rootfsFile = runtime::rootFilesystemFile(store->folder(), id);
  const std::vector<std::string> environment = mergeEnvironment(
      {imageConfig && imageConfig->env ? *imageConfig->env : std::vector<std::string>{},
       record.env});
  const std::shared_ptr<FileWriter> log = FileWriter::openAppending(logsFolder / (id + ".log"));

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
    configureComputer(config, record, imageConfig, cpus, memoryBytes, environment, log);
  };
  auto makeContainer = [manager, id, image, rootfs, resources, configure] {
    return manager->create(id, image, rootfs, true, resources, configure);
  };
  const std::shared_ptr<runtime::Container> container =
      co_await runBlocking(std::move(makeContainer));

  std::exception_ptr failure;
  try {
    // One blocking call for both: the main process's start follows the boot at once, without a
    // hop through the event loop and a new thread in between.
    auto bootAndStart = [container] { container->createAndStart(); };
    co_await runBlocking(std::move(bootAndStart));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await tearDown(id, container);
    std::rethrow_exception(failure);
  }

  running[id] = container;
  environments[id] = environment;
  const auto& interfaces = container->config().interfaces;
  if (!interfaces.empty()) {
    addresses[id] = interfaces.front().ipv4();
  }
  asio::co_spawn(strand, watchExit(weak_from_this(), id, container), asio::detached);
  co_return stateOf(records.at(id));
}

asio::awaitable<void> Computers::watchExit(std::weak_ptr<Computers> computers, std::string id,
                                           std::shared_ptr<runtime::Container> container) {
  std::optional<std::string> failure;
  try {
    auto waitForEnd = [container] { return container->wait(); };
    co_await runBlocking(std::move(waitForEnd));
  } catch (const std::exception& error) {
    // A VM that died ends the computer just as an exit does.
    failure = error.what();
  }
  if (auto self = computers.lock()) {
    co_await self->containerExited(id, container, failure);
  }
  // The machine is gone once its watcher lets go of it.
  container.reset();
  giveFreedMemoryBack();
}

asio::awaitable<void> Computers::containerExited(std::string id,
                                                 std::shared_ptr<runtime::Container> container,
                                                 std::optional<std::string> failure) {
  auto guard = co_await locks.lock(id);
  auto entry = running.find(id);
  if (entry == running.end() || entry->second != container) {
    co_return;  // stopped, or stopped and started again, meanwhile
  }
  if (failure) {
    // Nobody asked for this stop (a machine that died, a guest that broke its channel): the
    // service's log is the only place that says why the computer is no longer running.
    std::cerr << "orvane-computers: computer " << id << " stopped: " << *failure << std::endl;
  }
  running.erase(entry);
  addresses.erase(id);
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

asio::awaitable<ComputerState> Computers::stop(std::string reference) {
  const std::string id = findRecord(records, reference).id;
  auto guard = co_await locks.lock(id);
  currentRecord(id, reference);
  co_return co_await stopLocked(id);
}

asio::awaitable<ComputerState> Computers::stopLocked(std::string id) {
  auto entry = running.find(id);
  if (entry != running.end()) {
    // Not running from here on: exec and inspect see it stopped while the VM goes down.
    auto container = entry->second;
    running.erase(entry);
    addresses.erase(id);
    co_await tearDown(id, container);
  }
  co_return stateOf(records.at(id));
}

asio::awaitable<ComputerState> Computers::resize(std::string reference,
                                                 std::optional<uint64_t> memoryBytes,
                                                 std::optional<int64_t> cpus) {
  const std::string id = findRecord(records, reference).id;
  auto guard = co_await locks.lock(id);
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

asio::awaitable<void> Computers::remove(std::string reference, bool force) {
  const std::string id = findRecord(records, reference).id;
  auto guard = co_await locks.lock(id);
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
  giveFreedMemoryBack();
}

asio::awaitable<void> Computers::stopIfRunning(std::string id) {
  auto guard = co_await locks.lock(id);
  if (records.contains(id) && running.contains(id)) {
    co_await stopLocked(id);
  }
}

asio::awaitable<void> Computers::stopEverything() {
  std::vector<std::string> ids;
  for (const auto& [id, container] : running) {
    ids.push_back(id);
  }
  // The VMs go down side by side: a shutdown should not wait for one after another.
  auto remaining = std::make_shared<size_t>(ids.size());
  auto allStopped = std::make_shared<Waiters>();
  for (const std::string& id : ids) {
    asio::co_spawn(strand, stopIfRunning(id), [remaining, allStopped](std::exception_ptr) {
      if (--*remaining == 0) {
        allStopped->wakeAll();
      }
    });
  }
  if (*remaining > 0) {
    co_await allStopped->wait(strand);
  }
}

}  // namespace computers
