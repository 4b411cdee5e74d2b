#pragma once

// A command to run in a running computer, and the streams that carry its standard input and
// output. The streams are the manager's own small interfaces, so that the request server (or a
// test) gives them without knowing the container runtime; the manager adapts them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace computers {

struct ExecSpec {
  std::vector<std::string> argv;          // argv[0] is the program, found through PATH; never empty
  std::vector<std::string> env;           // KEY=VALUE, merged over the computer's environment
  std::optional<std::string> workingDir;  // absent: the computer's working folder

  bool operator==(const ExecSpec&) const = default;
};

// Where a command's standard output or error goes. Called on the runtime's threads, one block at
// a time per stream, in the order the command wrote them; the end of the output is the end of
// the exec itself. `taken` is called (from any thread) once the block has been passed on: until
// then the command's further output waits in its pipe, so a reader that does not keep up pauses
// the command instead of filling memory.
class ExecOutput {
 public:
  virtual ~ExecOutput() = default;
  virtual void write(std::string_view bytes, std::function<void()> taken) = 0;
};

// A command's standard input, read as the command reads it: `read` asks for at most `limit`
// bytes (more than 0), and exactly one of the callbacks is called once, inside the call or later
// from any thread: `onData` with 1 to `limit` bytes, or `onEnd` at the end of the input.
class ExecInput {
 public:
  virtual ~ExecInput() = default;
  virtual void read(size_t limit, std::function<void(std::string)> onData,
                    std::function<void()> onEnd) = 0;
};

struct ExecStreams {
  std::shared_ptr<ExecInput> standardInput;    // none: the command reads end of file
  std::shared_ptr<ExecOutput> standardOutput;  // none: the output is dropped
  std::shared_ptr<ExecOutput> standardError;
  // Called once the process is prepared in the computer, before it starts: from here on the
  // exec has been accepted, and a failure is one of the command's.
  std::function<void()> prepared;
};

}  // namespace computers
