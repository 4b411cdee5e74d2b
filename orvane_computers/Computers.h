#pragma once

// The Computers manager: the one object of the service that owns computer state (the registry of
// records, the running containers with their addresses and environments); the image aliases with
// their downloads, and the per-computer locks, are collaborators of its own on the same strand.
//
// Threading: Computers is an actor on an Asio strand. Every field is touched only on that strand.
// Each public operation is an awaitable that may be awaited from any coroutine on any executor: it
// moves itself onto the strand (co_spawn) and resumes the caller on the caller's own executor.
// Blocking runtime calls (VM boots, ext4 builds, pulls) run on threads of their own and are
// awaited, so operations interleave only at those awaits. Operations that change one computer
// (start, stop, resize, remove, and the handling of its exit) are serialised per computer: a
// second one waits until the first has finished and then sees its outcome.
//
// A Computers is always held by a std::shared_ptr (see `create`); tasks that outlive a request
// (downloads, exit watchers) hold it weakly.
//
// With g++ 12, build arguments that are closures or braced aggregates (`ComputerSpec{}`) in a
// statement of their own before a `co_await` that takes them: inside the co_await expression the
// compiler destroys such temporaries twice.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "orvane_computers/ComputerLocks.h"
#include "orvane_computers/ComputerRecord.h"
#include "orvane_computers/ComputerSpec.h"
#include "orvane_computers/ExecSpec.h"
#include "orvane_computers/ImageAliases.h"
#include "runtime/containers/ContainerRuntime.h"
#include "runtime/containers/InitFilesystem.h"
#include "runtime/images/ImageStore.h"

namespace computers {

class ClosableNetwork;

// What an exec needs of a running computer.
struct ExecTarget {
  std::shared_ptr<runtime::Container> container;
  std::vector<std::string> environment;  // the main process's environment at the last start
  ComputerRecord record;
};

// The references a command line starts the manager with.
struct ComputersSettings {
  std::filesystem::path root;    // root folder: registry, logs, image store, initfs.ext4
  std::filesystem::path kernel;  // the guest kernel file
  std::string initReference = runtime::defaultInitReference;
  ImageSources imageSources;
};

// The local computer-image alias, which the command line maps to its `--computer-image` source.
inline constexpr const char* localComputerImage = "docker.io/brantel/computer:local";
inline constexpr const char* defaultComputerImage = "docker.io/pelquarin/orvane-computer:latest";

class Computers : public std::enable_shared_from_this<Computers> {
 public:
  // Builds the manager on runtime pieces made by the caller: creates the root folder and its
  // "logs" folder and reads the registry. Throws the file system's error when a folder cannot be
  // made. `executor` carries the actor's strand and the completions of blocking calls.
  static std::shared_ptr<Computers> create(asio::any_io_executor executor,
                                           const std::filesystem::path& root,
                                           std::shared_ptr<runtime::ImageStore> store,
                                           std::shared_ptr<runtime::ContainerManager> manager,
                                           ImageSources imageSources);

  // Builds the manager for the program: root folder, image store, kernel, network and container
  // manager (which prepares initfs.ext4, pulling the init image when the store lacks it), then the
  // logs folder and the registry. Long on a first run.
  static asio::awaitable<std::shared_ptr<Computers>> open(asio::any_io_executor executor,
                                                          ComputersSettings settings);

  Computers(const Computers&) = delete;
  Computers& operator=(const Computers&) = delete;

  // Images --------------------------------------------------------------------------------------

  // The digest of the image a reference names (see ImageAliases::resolve).
  asio::awaitable<std::string> resolveImage(std::string reference);
  // Starts the download of every alias and returns the status at once.
  asio::awaitable<std::map<std::string, DownloadProgress>> downloadImages();
  // The download progress of every alias.
  asio::awaitable<std::map<std::string, DownloadProgress>> imageStatus();
  // Imports an OCI image-layout folder; the imported references in the store's order.
  asio::awaitable<std::vector<std::string>> loadImages(std::filesystem::path folder);

  // Computers -----------------------------------------------------------------------------------

  asio::awaitable<ComputerState> createComputer(ComputerSpec spec);
  asio::awaitable<ComputerState> startComputer(std::string reference);
  asio::awaitable<ComputerState> stopComputer(std::string reference);
  asio::awaitable<ComputerState> resizeComputer(std::string reference,
                                                std::optional<uint64_t> memoryBytes,
                                                std::optional<int64_t> cpus);
  asio::awaitable<void> removeComputer(std::string reference, bool force);
  // The computer's current state (`findRecord` then `stateOf`).
  asio::awaitable<ComputerState> inspectComputer(std::string reference);
  // Every computer, oldest first.
  asio::awaitable<std::vector<ComputerState>> listComputers();
  // Stops every running computer; never fails.
  asio::awaitable<void> stopAll();
  // The running container of a computer; ServiceError 404 for an unknown reference, 409 when it
  // is not running.
  asio::awaitable<ExecTarget> execTarget(std::string reference);

  // Runs a command in a running computer and returns its exit status (128 + signal number for a
  // death by signal) once all its output has reached the streams. Fails as `execTarget` before
  // anything is made, or with the runtime's error when the process cannot be prepared, started
  // or waited for; `streams.prepared` has been called when a failure comes after preparation.
  // The process is forgotten in its computer in every case. Runs off the strand: the computer's
  // other operations go on meanwhile.
  asio::awaitable<int32_t> exec(std::string reference, ExecSpec spec, ExecStreams streams);

  // Removes the network `open` made (bridge, taps, firewall table, DNS forwarder) ahead of an
  // exit that runs no destructors; starting a computer afterwards fails. Safe from any
  // thread, more than once; does nothing for a manager built by `create`.
  void closeNetwork();

  // Removes the folder that `open` gave the machines' sockets, which may lie outside the root
  // (in $XDG_RUNTIME_DIR or /tmp), when no machine is left in it: ahead of an exit, after stopAll.
  // Does nothing for a manager built by `create`.
  void removeRunFolder();

 private:
  Computers(asio::any_io_executor executor, const std::filesystem::path& root,
            std::shared_ptr<runtime::ImageStore> store,
            std::shared_ptr<runtime::ContainerManager> manager, ImageSources imageSources);

  // Runs `body`, a coroutine of this manager, on the strand and resumes the caller on its own
  // executor; the manager is held meanwhile.
  template <typename T>
  asio::awaitable<T> onStrand(asio::awaitable<T> body);

  // The operations' bodies; each runs on the strand.
  asio::awaitable<std::vector<std::string>> load(std::filesystem::path folder);
  asio::awaitable<ComputerState> inspect(std::string reference);
  asio::awaitable<std::vector<ComputerState>> list();
  asio::awaitable<ExecTarget> findRunning(std::string reference);
  asio::awaitable<ComputerState> create(ComputerSpec spec);
  asio::awaitable<ComputerState> start(std::string reference);
  asio::awaitable<ComputerState> stop(std::string reference);
  asio::awaitable<ComputerState> resize(std::string reference, std::optional<uint64_t> memoryBytes,
                                        std::optional<int64_t> cpus);
  asio::awaitable<void> remove(std::string reference, bool force);
  asio::awaitable<void> stopEverything();
  asio::awaitable<void> stopIfRunning(std::string id);
  // The bodies of start and stop for a computer whose lock the caller holds.
  asio::awaitable<ComputerState> startLocked(std::string id);
  asio::awaitable<ComputerState> stopLocked(std::string id);
  bool nameInUse(const std::string& name) const;
  // `failure`: why waiting for the machine failed, when it did not simply end.
  asio::awaitable<void> containerExited(std::string id,
                                        std::shared_ptr<runtime::Container> container,
                                        std::optional<std::string> failure);
  // Stops the VM of a computer that is not (or no longer) in `running` and releases its address;
  // never fails.
  asio::awaitable<void> tearDown(std::string id, std::shared_ptr<runtime::Container> container);
  static asio::awaitable<void> watchExit(std::weak_ptr<Computers> computers, std::string id,
                                         std::shared_ptr<runtime::Container> container);
  // The record of `id` as it is now; 404 with `reference` when it has gone meanwhile.
  ComputerRecord currentRecord(const std::string& id, const std::string& reference) const;
  ComputerState stateOf(const ComputerRecord& record) const;
  void save() const;

  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<runtime::ContainerManager> manager;
  std::shared_ptr<runtime::ImageStore> store;
  std::shared_ptr<ClosableNetwork> ownNetwork;  // the network `open` made; none from `create`
  std::filesystem::path runFolder;              // where `open`'s machines get their sockets
  std::shared_ptr<ImageAliases> images;
  ComputerLocks locks{strand};
  std::filesystem::path registryFile;
  std::filesystem::path logsFolder;
  RecordMap records;
  // By computer identifier, while it runs: its container, address and main environment.
  std::map<std::string, std::shared_ptr<runtime::Container>> running;
  std::map<std::string, std::string> addresses;
  std::map<std::string, std::vector<std::string>> environments;
};

}  // namespace computers
