#pragma once

// Runs the real orvane-computers program for end-to-end tests: one-shot runs with their output
// and status, and a `serve` process with its socket, stopped by a signal.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/BuildPaths.h"
#include "tests/support/GuestMachines.h"
#include "tests/support/TemporaryFolder.h"

// The image the end-to-end tests create their computers from (pushed to the suite's registry).
inline const std::string testImage = "docker.io/orvane-test/busybox:1";

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs the program (or another file of it) with `arguments` to its end (at most
// `timeoutSeconds`).
ProgramRun runProgram(const std::vector<std::string>& arguments, int timeoutSeconds = 600,
                      const std::filesystem::path& program = testsupport::computersProgram());

// What the runtime needs to boot computers on this machine; empty when all is there, else why
// not (the tests that need it then skip).
std::string missingRuntimePieces();

// The guest kernel the program is started with.
using runtime::testing::quickestGuestKernel;

using testsupport::TemporaryFolder;

// Makes an OCI image layout holding a static busybox with its commands linked, a minimal /etc
// and /tmp, under `reference`. Returns the layout folder.
std::filesystem::path makeBusyboxImage(const std::filesystem::path& folder,
                                       const std::string& reference);

// Loads the image layout at `layout` into the service root `root` with the `load` command.
ProgramRun loadImage(const std::filesystem::path& root, const std::filesystem::path& layout);

// A standard-input frame of an exec connection; an empty payload ends the input.
std::string inputFrame(std::string_view payload);

// The big-endian number in the first four bytes of `bytes`: a frame header's length, or the
// exit code an exit frame carries (as int32_t). Throws when fewer than four bytes are there.
uint32_t bigEndian32(std::string_view bytes);

class ServeProcess {
 public:
  // Starts `serve` and waits for its banner line.
  ServeProcess(const std::filesystem::path& root, const std::filesystem::path& socket);
  // The same with the whole argument list, run in `workingFolder`; `program` runs instead of the
  // service where it starts the service itself (setpriv, to take rights away).
  ServeProcess(const std::vector<std::string>& arguments, const std::filesystem::path& socket,
               const std::filesystem::path& workingFolder,
               const std::filesystem::path& program = testsupport::computersProgram());
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  const std::string& banner() const { return banner_; }

  // One request line and its reply object.
  nlohmann::json request(const nlohmann::json& request, int timeoutSeconds = 300) const;

  // Sends the signal and waits for the exit; returns the exit status (128 + signal when killed).
  int stop(int signal, int timeoutSeconds = 300);

  pid_t pid() const { return pid_; }
  const std::filesystem::path& socket() const { return socket_; }

 private:
  std::filesystem::path socket_;
  pid_t pid_ = -1;
  std::string banner_;
};

// One `serve` process on a root with the busybox image `reference` loaded, shared by a whole test
// suite: booting computers is what takes the time.
struct SuiteServer {
  explicit SuiteServer(const std::string& reference);
  TemporaryFolder folder;
  std::filesystem::path root;
  std::unique_ptr<ServeProcess> server;
  std::string failure;  // why the server could not be started, or ""
};

// Processes (other than the caller) whose command line mentions `text`.
std::vector<pid_t> processesMentioning(const std::string& text);
