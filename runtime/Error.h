#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>

namespace runtime {

// The one error type of the container runtime. Its text is what a user reads, with context added
// as it rises: "unpack layer sha256:ab12…: open /etc/passwd: No space left on device".
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message), message_(message) {}

  // The whole text: what() stops at a NUL character, which a quoted name may hold.
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// An input beyond one of the runtime's bounds (an image's configuration, a layout's documents):
// the fault lies with what was given, not with the runtime, and its text names the bound.
class LimitError : public Error {
 public:
  using Error::Error;
};

// "<what>: <strerror(errnum)>", for failures of system calls.
Error systemError(std::string_view what, int errnum = errno);

}  // namespace runtime
