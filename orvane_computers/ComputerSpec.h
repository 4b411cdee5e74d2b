#pragma once

// What a client asks for when it creates a computer, as the manager takes it: the request
// server fills it from the wire request, tests fill it directly.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace computers {

struct ComputerSpec {
  std::optional<std::string> image;  // required: a creation without one is refused
  std::string name;                  // empty: the computer has no name
  std::map<std::string, std::string> labels;
  std::vector<std::string> env;  // KEY=VALUE, merged over the image's environment
  std::string user;              // empty: the image's user
  std::string workingDir = "/";
  std::optional<std::vector<std::string>> cmd;  // absent: the image's entrypoint and command
  std::vector<std::string> binds;               // "hostPath:containerPath[:options]"
  std::optional<uint64_t> memoryBytes;          // absent: the default size at each start
  std::optional<int64_t> cpus;
  std::optional<std::string> meta;  // kept for the client, never read

  bool operator==(const ComputerSpec&) const = default;
};

}  // namespace computers
