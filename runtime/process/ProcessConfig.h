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
  // The same, for a sink that passes the bytes on later: `taken` is called once they have left
  // it (from any thread). The runtime reads no more than a window of the process's output ahead
  // of what was taken, so a sink that holds on to its blocks pauses the process, as a full pipe
  // would. The default takes the bytes at once.
  virtual void write(std::string_view bytes, std::function<void()> taken) {
    write(bytes);
    taken();
  }
  virtual void close() = 0;
};

// A process's standard input, read as the process reads it. `read` asks for the next bytes, at
// most `limit` (more than 0); exactly one of the two callbacks is then called once, inside the call
// or later from any thread: `onData` with 1 to `limit` bytes, or `onEnd` at the end of the input.
// The reader asks again only after that.
class InputSource {
 public:
  virtual ~InputSource() = default;
  virtual void read(size_t limit, std::function<void(std::string)> onData,
                    std::function<void()> onEnd) = 0;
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
