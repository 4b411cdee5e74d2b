#pragma once

// What the tests that boot real microVMs share: where the guest pieces our set-up builds are,
// output sinks that collect text, a small busybox image made by the test, and running a command
// in a computer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/containers/ContainerRuntime.h"
#include "tests/support/ImageLayoutBuilder.h"

namespace runtime::testing {

// The folder of this build where the set-up puts the guest kernels and the agent.
std::filesystem::path guestFolder();

// The guest kernel the container manager boots ($ORVANE_GUEST_KERNEL overrides it).
std::filesystem::path guestKernel();

// The uncompressed guest kernel, which boots sooner under software emulation, where the set-up
// made one; the compressed one otherwise.
std::filesystem::path quickestGuestKernel();

// What the virtual machines lack on this machine (the kernel that the set-up builds, the host's
// static busybox), or "" when they can run.
std::string missingGuestPieces();

// Machines need the pieces that the set-up builds; a build without them skips, saying why.
#define SKIP_WITHOUT_GUEST()                                                                \
  do {                                                                                      \
    if (std::string missing = ::runtime::testing::missingGuestPieces(); !missing.empty()) { \
      GTEST_SKIP() << missing;                                                              \
    }                                                                                       \
  } while (false)

// Collects what a process writes; safe to use from the runtime's threads.
class CollectingSink : public OutputSink {
 public:
  void write(std::string_view bytes) override;
  void close() override;
  std::string text() const;
  bool closed() const { return closes() > 0; }
  // How often the stream was ended: once, for a well-behaved runtime.
  int closes() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
  int closes_ = 0;
};

// Gives a fixed text as standard input, then its end.
class TextInput : public InputSource {
 public:
  explicit TextInput(std::string text) : text_(std::move(text)) {}
  void read(size_t limit, std::function<void(std::string)> onData,
            std::function<void()> onEnd) override;

 private:
  std::string text_;
  size_t offset_ = 0;
};

// The host's static busybox with its applets and the folders every guest needs (root, tmp, proc,
// sys, dev); the caller adds its user table and whatever else its tests look for.
std::vector<testsupport::TarEntry> busyboxEntries();

// Writes an OCI layout in `folder` holding one image `name` of one layer made of `entries`,
// running sh with PATH=/bin; gives `folder`.
std::filesystem::path writeBusyboxLayout(const std::filesystem::path& folder,
                                         const std::string& name,
                                         const std::vector<testsupport::TarEntry>& entries);

// Runs argv in the container as an exec process; gives the exit code and the output.
struct ExecResult {
  int32_t exitCode = -1;
  std::string out;
  std::string err;
};
ExecResult execIn(Container& container, std::vector<std::string> argv,
                  const std::function<void(ProcessConfig&)>& adjust = {});

}  // namespace runtime::testing
