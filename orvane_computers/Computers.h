#pragma once

// The Computers manager: the one object of the service that owns computer state (the registry of
// records, the running containers with their addresses and environments, the image aliases and
// their downloads with progress).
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
// With g++ 12, build arguments that are closures or braced aggregates (`Request{}`) in a statement
// of their own before a `co_await` that takes them: inside the co_await expression the compiler
// destroys such temporaries twice.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "orvane_computers/ComputerRecord.h"
#include "orvane_computers/Connection/Request.h"
#include "orvane_computers/FileWriter.h"
#include "runtime/containers/ContainerRuntime.h"
#include "runtime/images/ImageStore.h"

// What an exec session needs of a running computer.
struct ExecTarget {
  std::shared_ptr<runtime::Container> container;
  std::vector<std::string> environment;  // the main process's environment at the last start
  ComputerRecord record;
};

// Alias reference → the source reference a download fills it from.
using ImageSources = std::map<std::string, std::string>;

// The references a command line starts the manager with.
struct ComputersSettings {
  std::filesystem::path root;    // root folder: registry, logs, image store, initfs.ext4
  std::filesystem::path kernel;  // the guest kernel file
  std::string initReference = "docker.io/valdrenik/orvane-init:0.51.0";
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

  // The digest of the image a reference names; an alias missing from the store is downloaded
  // first (one download per source, shared by every caller). Throws HelperError 404 "no such
  // image …", 502 "could not download …", or the store's error.
  asio::awaitable<std::string> resolveImage(std::string reference);
  // Starts the download of every alias and returns the status at once.
  asio::awaitable<std::map<std::string, DownloadProgress>> downloadImages();
  // The download progress of every alias.
  asio::awaitable<std::map<std::string, DownloadProgress>> imageStatus();
  // Imports an OCI image-layout folder; the imported references in the store's order.
  asio::awaitable<std::vector<std::string>> loadImages(std::filesystem::path folder);

  // Computers -----------------------------------------------------------------------------------

  asio::awaitable<ComputerState> createComputer(Request request);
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
  // The running container of a computer for exec; HelperError 409 when it is not running.
  asio::awaitable<ExecTarget> execTarget(std::string reference);

  // Helpers shared with exec (pure) --------------------------------------------------------------

  // One entry per key, at its first position, with the text of its last occurrence.
  static std::vector<std::string> mergeEnvironment(
      const std::vector<std::vector<std::string>>& lists);
  // "uid", "uid:gid" or a name (then uid and gid 0 and the whole text as the name).
  static runtime::ProcessUser parseUser(std::string_view text);
  // Opens (creating when missing) a log file for appending. Throws runtime::Error.
  static std::shared_ptr<FileWriter> openAppending(const std::filesystem::path& file);

  // Removes the network `open` made (bridge, taps, firewall table, DNS forwarder) ahead of an
  // exit that runs no destructors; starting a computer afterwards fails. Safe from any
  // thread, more than once; does nothing for a manager built by `create`.
  void closeNetwork();

  // The strand every field lives on.
  const asio::strand<asio::any_io_executor>& strand() const { return strand_; }

 private:
  struct Download;
  struct ComputerLock;
  class LockGuard;

  Computers(asio::any_io_executor executor, const std::filesystem::path& root,
            std::shared_ptr<runtime::ImageStore> store,
            std::shared_ptr<runtime::ContainerManager> manager, ImageSources imageSources);

  // The operations' bodies; each runs on the strand.
  asio::awaitable<std::string> resolveImageOnStrand(std::string reference);
  asio::awaitable<std::map<std::string, DownloadProgress>> imageStatusOnStrand();
  asio::awaitable<std::map<std::string, DownloadProgress>> downloadImagesOnStrand();
  static asio::awaitable<void> resolveIgnoringOutcome(std::shared_ptr<Computers> self,
                                                      std::string alias);
  asio::awaitable<std::vector<std::string>> loadOnStrand(std::filesystem::path folder);
  asio::awaitable<ComputerState> inspectOnStrand(std::string reference);
  asio::awaitable<std::vector<ComputerState>> listOnStrand();
  asio::awaitable<ExecTarget> execTargetOnStrand(std::string reference);
  asio::awaitable<ComputerState> createOnStrand(Request request);
  asio::awaitable<ComputerState> startOnStrand(std::string reference);
  asio::awaitable<ComputerState> stopOnStrand(std::string reference);
  asio::awaitable<ComputerState> resizeOnStrand(std::string reference,
                                                std::optional<uint64_t> memoryBytes,
                                                std::optional<int64_t> cpus);
  asio::awaitable<void> removeOnStrand(std::string reference, bool force);
  asio::awaitable<void> stopAllOnStrand();
  asio::awaitable<void> stopIfRunning(std::string id);
  // The bodies of start and stop for a computer whose lock the caller holds.
  asio::awaitable<ComputerState> startLocked(std::string id);
  asio::awaitable<ComputerState> stopLocked(std::string id);
  bool nameInUse(const std::string& name) const;
  asio::awaitable<void> containerExited(std::string id,
                                        std::shared_ptr<runtime::Container> container);
  // Stops the VM of a computer that is not (or no longer) in `running` and releases its address;
  // never fails.
  asio::awaitable<void> tearDown(std::string id, std::shared_ptr<runtime::Container> container);
  static asio::awaitable<void> watchExit(std::weak_ptr<Computers> computers, std::string id,
                                         std::shared_ptr<runtime::Container> container);
  void applyProgress(const std::vector<runtime::ProgressEvent>& events, const std::string& alias);

  asio::awaitable<LockGuard> lockComputer(const std::string& id);
  void unlockComputer(const std::string& id);
  static asio::awaitable<void> runDownload(std::shared_ptr<Download> download,
                                           std::shared_ptr<runtime::ImageStore> store,
                                           std::string source, std::string alias,
                                           runtime::ProgressHandler progress);
  static void configureContainer(runtime::ContainerConfig& config, const ComputerRecord& record,
                                 const std::optional<runtime::ImageConfig>& image, int64_t cpus,
                                 uint64_t memoryBytes, const std::vector<std::string>& environment,
                                 const std::shared_ptr<FileWriter>& log);
  // The record of `id` as it is now; 404 with `reference` when it has gone meanwhile.
  ComputerRecord currentRecord(const std::string& id, const std::string& reference) const;
  ComputerState stateOf(const ComputerRecord& record) const;
  void save() const;

  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<runtime::ContainerManager> manager;
  std::shared_ptr<runtime::ImageStore> store;
  std::filesystem::path registryURL;
  std::filesystem::path logsURL;
  RecordMap records;
  std::map<std::string, std::shared_ptr<runtime::Container>> running;
  std::map<std::string, std::string> ips;
  std::map<std::string, std::vector<std::string>> envs;
  ImageSources imageSources;
  std::map<std::string, std::shared_ptr<Download>> downloads;
  std::map<std::string, DownloadProgress> progress;
  std::map<std::string, std::shared_ptr<ComputerLock>> locks;
};
