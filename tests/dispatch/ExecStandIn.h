/*
 * Replaces virtual machines with objects that act out a script and note what was asked of them. A
 * Manager makes Containers, a Container makes Processes, and all of them hold the same Record. A
 * test puts a Script into the record before a process is created; the process gets its own copy
 * and plays it through start, wait and remove. Process ids, configurations and removals are
 * collected in the record for the test to check afterwards.
 */
#pragma once

// A container runtime stand-in whose processes follow a script (output, exit code, failures),
// so that exec sessions and operation dispatch can be driven through every path without a VM.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Error.h"
#include "runtime/containers/ContainerRuntime.h"
#include "runtime/images/ImageStore.h"

namespace standin {

// What the next process does.
struct Script {
  std::vector<std::pair<int, std::string>> output;  // (1 or 2, bytes) written after the start
  int32_t exitCode = 0;
  bool echoInput = false;  // copy standard input to standard output before exiting
  // A text set here is thrown as a runtime::Error by the step it is named for; an unset one lets
  // the step go on.
  std::optional<std::string> createFailure, startFailure, waitFailure, removeFailure;
};

// Knows every reference and gives each the same digest, 64 times the digit 1 after "sha256:".
// Pulling or loading throws with the reference or folder in the message, so a test that gets there
// by mistake shows what it asked for.
class Store : public runtime::ImageStore {
 public:
  std::filesystem::path folder() const override { return "/nonexistent"; }
  runtime::Image get(const std::string& reference) override {
    return {reference, "sha256:" + std::string(64, '1')};
  }
  runtime::Image pull(const std::string& reference, const runtime::ProgressHandler&, int) override {
    throw runtime::Error("the stand-in pulls nothing: " + reference);
  }
  void tag(const std::string&, const std::string&) override {}
  std::vector<runtime::Image> load(const std::filesystem::path& folder) override {
    throw runtime::Error("the stand-in loads nothing: " + folder.string());
  }
  std::optional<runtime::ImageConfig> config(const runtime::Image&,
                                             const runtime::Platform&) override {
    return std::nullopt;
  }
  std::vector<runtime::Layer> layers(const runtime::Image&, const runtime::Platform&) override {
    return {};
  }
};

// Hands every container the same addresses. Nothing is reserved, so there is nothing to release.
class Network : public runtime::Network {
 public:
  runtime::NetworkInterface allocate(const std::string&) override {
    runtime::NetworkInterface interface;
    interface.address = "10.9.0.2/24";
    interface.gateway = "10.9.0.1";
    interface.macAddress = "02:00:00:00:00:01";
    interface.qemuNetdev = "user";
    return interface;
  }
  void release(const std::string&) override {}
  std::string description() const override { return "stand-in"; }
};

// Shared between the stand-ins: the script of the next process and what happened.
struct Record {
  // Guards the fields below, which processes and containers may touch from different threads; a
  // test that reads them while work is still running has to take it too.
  std::mutex mutex;
  Script next;
  std::vector<std::string> processIds;
  std::vector<runtime::ProcessConfig> configs;
  std::vector<std::string> removed;
};

class Process : public runtime::Process {
 public:
  Process(std::string id, runtime::ProcessConfig config, Script script,
          std::shared_ptr<Record> record)
      : id_(std::move(id)),
        config(std::move(config)),
        script(std::move(script)),
        record(std::move(record)) {}
  const std::string& id() const override { return id_; }
  void start() override {
    // Comes before the output, so a process that fails to start has written nothing.
    if (script.startFailure)
      throw runtime::Error(*script.startFailure);
    // The whole output is written on the caller's thread before start returns. Stream 1 goes to
    // standard output, any other number to standard error, and a sink that was not set is skipped.
    for (const auto& [stream, bytes] : script.output) {
      auto& sink = stream == 1 ? config.standardOutput : config.standardError;
      if (sink)
        sink->write(bytes);
    }
    if (script.echoInput && config.standardInput)
      echoInput();
  }
  // Reads the input as a process would, one piece after the other, and writes it back out.
  void echoInput() {
    config.standardInput->read(
        64 * 1024,
        [this](std::string block) {
          config.standardOutput->write(block);
          // The next block is requested only after this one is written, which keeps the output in
          // input order. The callbacks hold a plain pointer to this process, so it must outlive
          // the reading.
          echoInput();
        },
        [this] {
          std::lock_guard lock(mutex);
          inputEnded = true;
          ended.notify_all();
        });
  }
  int32_t wait() override {
    // Only an echoing process blocks, until its input has ended. The flag stays set, so an end
    // that came before this call, or a second call, returns at once.
    if (script.echoInput && config.standardInput) {
      std::unique_lock lock(mutex);
      ended.wait(lock, [&] { return inputEnded; });
    }
    if (script.waitFailure)
      throw runtime::Error(*script.waitFailure);
    return script.exitCode;
  }
  void remove() override {
    {
      // The id is noted before a scripted failure is thrown, so a test sees the attempt even when
      // removal fails.
      std::lock_guard lock(record->mutex);
      record->removed.push_back(id_);
    }
    if (script.removeFailure)
      throw runtime::Error(*script.removeFailure);
  }

 private:
  std::string id_;
  runtime::ProcessConfig config;
  Script script;
  std::shared_ptr<Record> record;
  std::mutex mutex;
  std::condition_variable ended;
  bool inputEnded = false;
};

class Container : public runtime::Container {
 public:
  Container(std::string id, runtime::ContainerConfig config, std::shared_ptr<Record> record)
      : id_(std::move(id)), config_(std::move(config)), record(std::move(record)) {}
  const std::string& id() const override { return id_; }
  const runtime::ContainerConfig& config() const override { return config_; }
  void create() override {}
  void start() override {}
  // Releases wait for good, whether it is already blocked or called later. Processes are not
  // touched; each ends by its own script.
  void stop() override {
    std::lock_guard lock(mutex);
    stopped = true;
    ended.notify_all();
  }
  int32_t wait() override {
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return stopped; });
    return 0;
  }
  std::shared_ptr<runtime::Process> createProcess(
      const std::string& processId,
      const std::function<void(runtime::ProcessConfig&)>& configure) override {
    runtime::ProcessConfig processConfig;
    // Runs before the record is locked, so the callback may use the record itself without a
    // deadlock.
    configure(processConfig);
    std::lock_guard lock(record->mutex);
    // Copied, not used up: later processes follow the same script until the test replaces it.
    Script script = record->next;
    record->processIds.push_back(processId);
    record->configs.push_back(processConfig);
    // The id and configuration are already recorded here, so a refused process can still be
    // checked.
    if (script.createFailure)
      throw runtime::Error(*script.createFailure);
    return std::make_shared<Process>(processId, processConfig, script, record);
  }

 private:
  std::string id_;
  runtime::ContainerConfig config_;
  std::shared_ptr<Record> record;
  std::mutex mutex;
  std::condition_variable ended;
  bool stopped = false;
};

class Manager : public runtime::ContainerManager {
 public:
  explicit Manager(std::shared_ptr<Record> record) : record(std::move(record)) {}
  std::shared_ptr<runtime::Container> create(
      const std::string& id, const runtime::Image&, const runtime::RootFilesystem&, bool networking,
      const runtime::Resources&,
      const std::function<void(runtime::ContainerConfig&)>& configure) override {
    runtime::ContainerConfig config;
    // The interface is added before configure runs, so the callback can see or change it. The
    // image, the root filesystem and the resources are ignored.
    if (networking)
      config.interfaces.push_back(network_.allocate(id));
    configure(config);
    return std::make_shared<Container>(id, config, record);
  }
  void remove(const std::string&) override {}
  runtime::Network& network() override { return network_; }

 private:
  std::shared_ptr<Record> record;
  Network network_;
};

}  // namespace standin
