#pragma once

// The settings of a process that runs in a computer, and the sinks and sources of its standard
// streams: shared by the virtual machine's channel to the guest and the container layer above it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

// Where a process's standard output or error goes. Called on the runtime's threads.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void write(std::string_view bytes) = 0;
  virtual void close() = 0;
};

// A process's standard input. The reader is given it when the process starts; the source calls
// `onData` for every block in order and `onEnd` once at the end, from any thread.
class InputSource {
 public:
  virtual ~InputSource() = default;
  virtual void read(std::function<void(std::string_view)> onData, std::function<void()> onEnd) = 0;
};

struct ProcessUser {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::optional<uint32_t> umask;
  std::vector<uint32_t> additionalGroups;
  // When not empty: a name, or "name:group", resolved in the container's own /etc/passwd and
  // /etc/group (uid and gid are then 0 and ignored).
  std::string username;
};

struct ProcessConfig {
  std::vector<std::string> arguments;    // arguments[0] is the program, found through PATH
  std::vector<std::string> environment;  // KEY=VALUE
  std::string workingDir = "/";
  ProcessUser user;
  std::shared_ptr<InputSource> standardInput;  // none: the process reads end of file
  std::shared_ptr<OutputSink> standardOutput;  // none: output is dropped
  std::shared_ptr<OutputSink> standardError;
};

}  // namespace runtime
