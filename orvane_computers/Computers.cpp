#include "orvane_computers/Computers.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane_computers/ComputersDetail.h"
#include "orvane_computers/HelperError.h"

Computers::Computers(asio::any_io_executor executor, const std::filesystem::path& root,
                     std::shared_ptr<runtime::ImageStore> store,
                     std::shared_ptr<runtime::ContainerManager> manager, ImageSources imageSources)
    : strand_(asio::make_strand(executor)),
      manager(std::move(manager)),
      store(std::move(store)),
      registryURL(root / "computers.json"),
      logsURL(root / "logs"),
      imageSources(std::move(imageSources)) {}

std::shared_ptr<Computers> Computers::create(asio::any_io_executor executor,
                                             const std::filesystem::path& root,
                                             std::shared_ptr<runtime::ImageStore> store,
                                             std::shared_ptr<runtime::ContainerManager> manager,
                                             ImageSources imageSources) {
  computers_detail::createFolder(root);
  std::shared_ptr<Computers> computers(
      new Computers(executor, root, std::move(store), std::move(manager), std::move(imageSources)));
  computers_detail::createFolder(computers->logsURL);
  computers->records = readRecords(computers->registryURL);
  return computers;
}

// Public operations: each hops onto the strand and back to the caller's executor. The caller's
// frame holds the manager for the whole operation.

asio::awaitable<std::string> Computers::resolveImage(std::string reference) {
  auto self = shared_from_this();
  co_return co_await asio::co_spawn(strand_, resolveImageOnStrand(std::move(reference)),
                                    asio::use_awaitable);
}

asio::awaitable<std::map<std::string, DownloadProgress>> Computers::imageStatus() {
  auto self = shared_from_this();
  co_return co_await asio::co_spawn(strand_, imageStatusOnStrand(), asio::use_awaitable);
}

asio::awaitable<ComputerState> Computers::createComputer(Request request) {
  auto self = shared_from_this();
  co_return co_await asio::co_spawn(strand_, createOnStrand(std::move(request)),
                                    asio::use_awaitable);
}

asio::awaitable<ComputerState> Computers::startComputer(std::string reference) {
  auto self = shared_from_this();
  co_return co_await asio::co_spawn(strand_, startOnStrand(std::move(reference)),
                                    asio::use_awaitable);
}

asio::awaitable<ComputerState> Computers::stopComputer(std::string reference) {
  auto self = shared_from_this();
  co_return co_await asio::co_spawn(strand_, stopOnStrand(std::move(reference)),
                                    asio::use_awaitable);
}

asio::awaitable<ComputerState> Computers::resizeComputer(std::string reference,
                                                         std::optional<uint64_t> memoryBytes,
                                                         std::optional<int64_t> cpus) {
  auto self = shared_from_this();
  co_return co_await asio::co_spawn(
      strand_, resizeOnStrand(std::move(reference), memoryBytes, cpus), asio::use_awaitable);
}

asio::awaitable<void> Computers::removeComputer(std::string reference, bool force) {
  auto self = shared_from_this();
  co_await asio::co_spawn(strand_, removeOnStrand(std::move(reference), force),
                          asio::use_awaitable);
}

asio::awaitable<void> Computers::stopAll() {
  auto self = shared_from_this();
  co_await asio::co_spawn(strand_, stopAllOnStrand(), asio::use_awaitable);
}

asio::awaitable<ComputerState> Computers::inspectComputer(std::string reference) {
  auto self = shared_from_this();
  co_return co_await asio::co_spawn(strand_, inspectOnStrand(std::move(reference)),
                                    asio::use_awaitable);
}

asio::awaitable<std::vector<ComputerState>> Computers::listComputers() {
  auto self = shared_from_this();
  co_return co_await asio::co_spawn(strand_, listOnStrand(), asio::use_awaitable);
}

asio::awaitable<ExecTarget> Computers::execTarget(std::string reference) {
  auto self = shared_from_this();
  co_return co_await asio::co_spawn(strand_, execTargetOnStrand(std::move(reference)),
                                    asio::use_awaitable);
}

// The bodies on the strand. (Named coroutines rather than lambdas: g++ 12 destroys a closure
// built inside a co_await expression twice, and braced temporaries there as well.)

asio::awaitable<ComputerState> Computers::inspectOnStrand(std::string reference) {
  co_return stateOf(findRecord(records, reference));
}

asio::awaitable<std::vector<ComputerState>> Computers::listOnStrand() {
  std::vector<ComputerState> states;
  for (const ComputerRecord& record : recordsInCreationOrder(records)) {
    states.push_back(stateOf(record));
  }
  co_return states;
}

asio::awaitable<ExecTarget> Computers::execTargetOnStrand(std::string reference) {
  ComputerRecord record = findRecord(records, reference);
  auto container = running.find(record.id);
  if (container == running.end()) {
    throw HelperError::computerNotRunning();
  }
  auto environment = envs.find(record.id);
  ExecTarget target;
  target.container = container->second;
  target.environment = environment != envs.end() ? environment->second : record.env;
  target.record = std::move(record);
  co_return target;
}

// Strand-only helpers.

ComputerState Computers::stateOf(const ComputerRecord& record) const {
  ComputerState state{record, running.contains(record.id), std::nullopt};
  if (auto ip = ips.find(record.id); ip != ips.end()) {
    state.ip = ip->second;
  }
  return state;
}

ComputerRecord Computers::currentRecord(const std::string& id, const std::string& reference) const {
  auto record = records.find(id);
  if (record == records.end()) {
    throw HelperError::noSuchComputer(reference);
  }
  return record->second;
}

void Computers::save() const {
  saveRecords(registryURL, records);
}

asio::awaitable<Computers::LockGuard> Computers::lockComputer(const std::string& id) {
  auto& lock = locks[id];
  if (!lock) {
    lock = std::make_shared<ComputerLock>();
    co_return LockGuard(this, id);
  }
  auto held = lock;
  co_await held->waiters.wait(strand_);
  // The lock was handed over by the one who released it.
  co_return LockGuard(this, id);
}

void Computers::unlockComputer(const std::string& id) {
  auto lock = locks.find(id);
  if (lock != locks.end() && !lock->second->waiters.wakeOne()) {
    locks.erase(lock);
  }
}
