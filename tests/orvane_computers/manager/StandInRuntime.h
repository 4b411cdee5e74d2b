#pragma once

// A small in-process stand-in for the container runtime: images live in memory, containers are
// objects whose steps can be held at gates, and every call is counted. Thread-safe like the
// real runtime, since the manager calls it from threads of its own.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/containers/ContainerRuntime.h"
#include "runtime/images/ImageStore.h"

namespace standin {

// Holds callers until opened. Open by default.
class Gate {
 public:
  void close();
  void open();
  void pass();
  // How many callers are held right now.
  int waiting() const;

 private:
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool isOpen = true;
  int held = 0;
};

class Store : public runtime::ImageStore {
 public:
  explicit Store(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::filesystem::path folder() const override { return folder_; }
  runtime::Image get(const std::string& reference) override;
  runtime::Image pull(const std::string& reference, const runtime::ProgressHandler& progress,
                      int maxConcurrentDownloads) override;
  void tag(const std::string& existing, const std::string& newReference) override;
  std::vector<runtime::Image> load(const std::filesystem::path& layoutFolder) override;
  std::optional<runtime::ImageConfig> config(const runtime::Image& image,
                                             const runtime::Platform& platform) override;
  std::vector<runtime::Layer> layers(const runtime::Image&, const runtime::Platform&) override {
    return {};
  }

  // Set-up by the tests.
  void add(const std::string& reference, const std::string& digest,
           std::optional<runtime::ImageConfig> config = std::nullopt);
  void forget(const std::string& reference);
  void failNextPulls(int count, std::string message);
  void setPullProgress(std::vector<std::vector<runtime::ProgressEvent>> batches);
  void setLoadResult(std::vector<runtime::Image> images, std::optional<std::string> failure);

  Gate pullGate;  // held after the progress is sent, before the pull ends
  std::atomic<int> pulls{0};
  std::atomic<int> lookups{0};

 private:
  std::filesystem::path folder_;
  mutable std::mutex mutex;
  std::map<std::string, runtime::Image> images;
  std::map<std::string, std::optional<runtime::ImageConfig>> configs;  // by digest
  int pullFailures = 0;
  std::string pullFailure;
  std::vector<std::vector<runtime::ProgressEvent>> progressBatches;
  std::vector<runtime::Image> loadResult;
  std::optional<std::string> loadFailure;
};

class Network : public runtime::Network {
 public:
  runtime::NetworkInterface allocate(const std::string& containerId) override;
  void release(const std::string& containerId) override;
  std::string description() const override { return "stand-in network"; }
  std::set<std::string> allocated() const;
  std::atomic<int> releases{0};

 private:
  mutable std::mutex mutex;
  std::map<std::string, runtime::NetworkInterface> allocations;
  int next = 2;
};

class Manager;

class Container : public runtime::Container {
 public:
  Container(Manager& manager, std::string id, runtime::ContainerConfig config)
      : manager(manager), id_(std::move(id)), config_(std::move(config)) {}

  const std::string& id() const override { return id_; }
  const runtime::ContainerConfig& config() const override { return config_; }
  void create() override;
  void start() override;
  void stop() override;
  int32_t wait() override;
  std::shared_ptr<runtime::Process> createProcess(
      const std::string&, const std::function<void(runtime::ProcessConfig&)>&) override;

  // The main process ends by itself with `code`.
  void exit(int32_t code);
  // The VM goes away under the main process: waiting for it fails with `reason`.
  void die(const std::string& reason);
  // Whether the VM is up (between create and stop).
  bool live() const;

  runtime::Resources resources;
  runtime::RootFilesystem rootfs;
  Gate waitGate;  // held after the main process ended, before wait returns
  std::atomic<int> stops{0};

 private:
  Manager& manager;
  std::string id_;
  runtime::ContainerConfig config_;
  mutable std::mutex mutex;
  std::condition_variable ended;
  bool isLive = false;
  std::optional<int32_t> exitCode;
  std::optional<std::string> deathReason;
};

class Manager : public runtime::ContainerManager {
 public:
  explicit Manager(std::filesystem::path storeFolder) : storeFolder(std::move(storeFolder)) {}

  std::shared_ptr<runtime::Container> create(
      const std::string& id, const runtime::Image& image, const runtime::RootFilesystem& rootfs,
      bool networking, const runtime::Resources& resources,
      const std::function<void(runtime::ContainerConfig&)>& configure) override;
  void remove(const std::string& id) override;
  runtime::Network& network() override { return network_; }

  std::vector<std::shared_ptr<Container>> containers() const;
  std::vector<std::shared_ptr<Container>> containersOf(const std::string& id) const;
  // The most VMs that were up at once for one computer.
  int mostLiveAtOnce(const std::string& id) const;
  std::vector<std::string> removed() const;

  Gate createGate;  // held inside the manager's creation of a container
  Gate bootGate;    // held inside a container's create (the VM boot)
  Gate stopGate;    // held inside a container's stop
  std::atomic<bool> failStart{false};
  Network network_;

 private:
  friend class Container;
  void liveChanged(const std::string& id, int delta);

  std::filesystem::path storeFolder;
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Container>> all;
  std::map<std::string, int> liveNow;
  std::map<std::string, int> liveMost;
  std::vector<std::string> removedIds;
};

}  // namespace standin
