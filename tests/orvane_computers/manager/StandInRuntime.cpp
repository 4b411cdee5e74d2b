/*
 * Stands in for the image store, the network and the virtual machines with maps, counters and
 * flags under mutexes. Gates let a test hold a blocking call at a chosen point and look at the
 * service meanwhile. Manager::create() allocates an address, runs the caller's configure step and
 * records a Container; the container's create(), stop() and wait() then imitate a machine's life
 * and report live counts back to the manager. Blocking calls pass their gates without holding an
 * object's mutex, so a closed gate does not block the test's own queries.
 */
#include "StandInRuntime.h"

#include <fstream>

#include "runtime/Error.h"
#include "runtime/containers/ContainerFiles.h"

namespace standin {

void Gate::close() {
  std::lock_guard lock(mutex);
  isOpen = false;
}

void Gate::open() {
  std::lock_guard lock(mutex);
  isOpen = true;
  changed.notify_all();
}

void Gate::pass() {
  std::unique_lock lock(mutex);
  // Counted even when the gate is open, and waiting() can read it while a caller is held, because
  // the wait gives up the lock.
  ++held;
  changed.wait(lock, [this] { return isOpen; });
  --held;
}

int Gate::waiting() const {
  std::lock_guard lock(mutex);
  return held;
}

runtime::Image Store::get(const std::string& reference) {
  ++lookups;
  std::lock_guard lock(mutex);
  auto image = images.find(reference);
  if (image == images.end()) {
    throw runtime::Error("image " + reference + " is not in the store");
  }
  return image->second;
}

runtime::Image Store::pull(const std::string& reference, const runtime::ProgressHandler& progress,
                           int) {
  ++pulls;
  std::vector<std::vector<runtime::ProgressEvent>> batches;
  {
    // Copied so that the progress handler runs without the lock and may itself call the store.
    std::lock_guard lock(mutex);
    batches = progressBatches;
  }
  for (const auto& batch : batches) {
    progress(batch);
  }
  pullGate.pass();
  std::lock_guard lock(mutex);
  // Counts down once per pull: after failNextPulls(2, ...) two pulls throw and the third succeeds.
  if (pullFailures > 0) {
    --pullFailures;
    throw runtime::Error(pullFailure);
  }
  // No config is stored for this digest, so config() returns nothing for a pulled image unless
  // add() supplied one.
  runtime::Image image{reference, "sha256:pulled-" + reference};
  images[reference] = image;
  return image;
}

void Store::tag(const std::string& existing, const std::string& newReference) {
  std::lock_guard lock(mutex);
  // The copy keeps the digest, so both references share one config. at() throws if the existing
  // reference is unknown.
  runtime::Image image = images.at(existing);
  image.reference = newReference;
  images[newReference] = image;
}

std::vector<runtime::Image> Store::load(const std::filesystem::path&) {
  std::lock_guard lock(mutex);
  // The failure is not used up: every load throws until setLoadResult() is called again.
  if (loadFailure) {
    throw runtime::Error(*loadFailure);
  }
  for (const auto& image : loadResult) {
    images[image.reference] = image;
  }
  return loadResult;
}

std::optional<runtime::ImageConfig> Store::config(const runtime::Image& image,
                                                  const runtime::Platform&) {
  std::lock_guard lock(mutex);
  auto config = configs.find(image.digest);
  // Empty both for an unknown digest and for an image that was added without a config.
  return config == configs.end() ? std::nullopt : config->second;
}

void Store::add(const std::string& reference, const std::string& digest,
                std::optional<runtime::ImageConfig> config) {
  std::lock_guard lock(mutex);
  images[reference] = runtime::Image{reference, digest};
  configs[digest] = std::move(config);
}

void Store::forget(const std::string& reference) {
  std::lock_guard lock(mutex);
  images.erase(reference);
}

void Store::failNextPulls(int count, std::string message) {
  std::lock_guard lock(mutex);
  pullFailures = count;
  pullFailure = std::move(message);
}

void Store::setPullProgress(std::vector<std::vector<runtime::ProgressEvent>> batches) {
  std::lock_guard lock(mutex);
  progressBatches = std::move(batches);
}

void Store::setLoadResult(std::vector<runtime::Image> images, std::optional<std::string> failure) {
  std::lock_guard lock(mutex);
  loadResult = std::move(images);
  loadFailure = std::move(failure);
}

runtime::NetworkInterface Network::allocate(const std::string& containerId) {
  std::lock_guard lock(mutex);
  // The lookup inserts an empty entry for a new identifier. A second call before release() finds
  // the address filled in and returns the same one.
  auto& interface = allocations[containerId];
  if (interface.address.empty()) {
    // Numbers are not reused: a computer that releases its address and starts again gets a higher
    // one.
    interface.address = "192.168.64." + std::to_string(next++) + "/24";
    interface.gateway = "192.168.64.1";
  }
  return interface;
}

void Network::release(const std::string& containerId) {
  ++releases;
  std::lock_guard lock(mutex);
  allocations.erase(containerId);
}

std::set<std::string> Network::allocated() const {
  std::lock_guard lock(mutex);
  std::set<std::string> ids;
  for (const auto& [id, interface] : allocations) {
    ids.insert(id);
  }
  return ids;
}

void Container::create() {
  manager.bootGate.pass();
  {
    std::lock_guard lock(mutex);
    isLive = true;
  }
  // Called after the container's own lock is released, because the manager takes its own there.
  manager.liveChanged(id_, +1);
}

void Container::start() {
  if (manager.failStart) {
    throw runtime::Error("start main process: no such file");
  }
}

void Container::stop() {
  // Counted before the gate, so a test can see that a stop has begun while the gate holds it.
  ++stops;
  manager.stopGate.pass();
  bool wasLive;
  {
    std::lock_guard lock(mutex);
    // Remembered so that a repeated stop, or one of a container that never went live, does not
    // lower the live count.
    wasLive = isLive;
    isLive = false;
    // An exit code that is already set is kept; a code is supplied only if the process had not
    // ended, so that wait() can return.
    if (!exitCode) {
      exitCode = 137;
    }
    ended.notify_all();
  }
  if (wasLive) {
    manager.liveChanged(id_, -1);
  }
}

int32_t Container::wait() {
  std::optional<int32_t> code;
  std::optional<std::string> failure;
  {
    std::unique_lock lock(mutex);
    ended.wait(lock, [this] { return exitCode || deathReason; });
    code = exitCode;
    failure = deathReason;
  }
  // The outcome is already copied here, so a test can hold back the news of an exit that has
  // happened.
  waitGate.pass();
  // A death takes precedence: if stop() has set an exit code as well, the reason is still thrown.
  if (failure)
    throw runtime::Error(*failure);
  return *code;
}

void Container::exit(int32_t code) {
  std::lock_guard lock(mutex);
  // Leaves isLive alone, so live() stays true until stop() is called, as for a machine whose main
  // process has ended.
  exitCode = code;
  ended.notify_all();
}

void Container::die(const std::string& reason) {
  std::lock_guard lock(mutex);
  deathReason = reason;
  ended.notify_all();
}

bool Container::live() const {
  std::lock_guard lock(mutex);
  return isLive;
}

std::shared_ptr<runtime::Process> Container::createProcess(
    const std::string&, const std::function<void(runtime::ProcessConfig&)>&) {
  throw runtime::Error("the stand-in runs no processes");
}

std::shared_ptr<runtime::Container> Manager::create(
    const std::string& id, const runtime::Image&, const runtime::RootFilesystem& rootfs,
    bool networking, const runtime::Resources& resources,
    const std::function<void(runtime::ContainerConfig&)>& configure) {
  createGate.pass();
  runtime::ContainerConfig config;
  if (networking) {
    config.interfaces.push_back(network_.allocate(id));
  }
  // Runs after the interface is added, so the caller can use the allocated address, for instance
  // in the hosts entries.
  configure(config);
  // Leaves a file where a real root filesystem would be, so a later start finds it and removal has
  // something to delete.
  if (!rootfs.existing) {
    std::filesystem::path file = runtime::rootFilesystemFile(storeFolder, id);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "new root filesystem";
  }
  auto container = std::make_shared<Container>(*this, id, std::move(config));
  container->resources = resources;
  container->rootfs = rootfs;
  std::lock_guard lock(mutex);
  all.push_back(container);
  return container;
}

void Manager::remove(const std::string& id) {
  network_.release(id);
  std::filesystem::remove_all(runtime::containerFolder(storeFolder, id));
  std::lock_guard lock(mutex);
  removedIds.push_back(id);
}

std::vector<std::shared_ptr<Container>> Manager::containers() const {
  std::lock_guard lock(mutex);
  // Returns a copy, so callers can walk the list while other threads add containers.
  return all;
}

std::vector<std::shared_ptr<Container>> Manager::containersOf(const std::string& id) const {
  std::lock_guard lock(mutex);
  std::vector<std::shared_ptr<Container>> found;
  for (const auto& container : all) {
    if (container->id() == id) {
      found.push_back(container);
    }
  }
  return found;
}

int Manager::mostLiveAtOnce(const std::string& id) const {
  std::lock_guard lock(mutex);
  auto most = liveMost.find(id);
  return most == liveMost.end() ? 0 : most->second;
}

std::vector<std::string> Manager::removed() const {
  std::lock_guard lock(mutex);
  return removedIds;
}

void Manager::liveChanged(const std::string& id, int delta) {
  std::lock_guard lock(mutex);
  // A start, a stop and another start give 1, 0, 1 and a maximum of 1; two containers live
  // together for one identifier would leave a 2.
  int now = liveNow[id] += delta;
  liveMost[id] = std::max(liveMost[id], now);
}

}  // namespace standin
