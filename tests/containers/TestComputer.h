#pragma once

// What the container tests share: a real image store holding a small busybox image made by the
// test, the manager built on it (booting real microVMs), and output sinks that collect text.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/containers/ContainerRuntime.h"
#include "runtime/images/ImageStore.h"
#include "tests/support/TemporaryFolder.h"

namespace runtime::testing {

// Collects what a process writes; safe to use from the runtime's threads.
class CollectingSink : public OutputSink {
 public:
  void write(std::string_view bytes) override;
  void close() override;
  std::string text() const;
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
  bool closed_ = false;
};

// Gives a fixed text as standard input, then its end.
class TextInput : public InputSource {
 public:
  explicit TextInput(std::string text) : text_(std::move(text)) {}
  void read(std::function<void(std::string_view)> onData, std::function<void()> onEnd) override;

 private:
  std::string text_;
};

// The guest kernel our set-up builds.
std::filesystem::path guestKernel();

// What the virtual machines lack on this machine (the kernel that the set-up builds), or "".
std::string missingGuestPieces();

// Machines need the pieces that the set-up builds; a build without them skips, saying why.
#define SKIP_WITHOUT_GUEST()                                                                \
  do {                                                                                      \
    if (std::string missing = ::runtime::testing::missingGuestPieces(); !missing.empty()) { \
      GTEST_SKIP() << missing;                                                              \
    }                                                                                       \
  } while (false)

// One image store with the busybox image and one manager, shared by a whole test program.
class TestComputers {
 public:
  static TestComputers& shared();

  const std::filesystem::path& root() const { return folder_.path(); }
  ImageStore& store() { return *store_; }
  ContainerManager& manager() { return *manager_; }
  const Image& busybox() const { return busybox_; }

  // A fresh identifier for each container of the test program.
  std::string newId(const std::string& prefix);

  // A container on a new root filesystem of the busybox image, with networking, 1 processor and
  // 256 MiB, hostname = id; `configure` adds to that.
  std::shared_ptr<Container> make(const std::string& id,
                                  const std::function<void(ContainerConfig&)>& configure,
                                  std::optional<std::filesystem::path> existing = std::nullopt);

 private:
  TestComputers();
  testsupport::TemporaryFolder folder_{"orvane-containers"};
  std::shared_ptr<ImageStore> store_;
  std::shared_ptr<Network> network_;
  std::unique_ptr<ContainerManager> manager_;
  Image busybox_;
  std::mutex mutex_;
  int next_ = 0;
};

// Runs argv in the container as an exec process; gives the exit code and the output.
struct ExecResult {
  int32_t exitCode = -1;
  std::string out;
  std::string err;
};
ExecResult execIn(Container& container, std::vector<std::string> argv,
                  const std::function<void(ProcessConfig&)>& adjust = {});

// The pids of qemu processes whose command line names `file`.
std::vector<int> qemuProcessesUsing(const std::filesystem::path& file);

}  // namespace runtime::testing
