#pragma once

// How a computer's virtual machine and its processes are set up from its record: sizes,
// environment, user, mounts and log. Pure functions; they never suspend.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_computers/ComputerRecord.h"
#include "orvane_computers/ExecSpec.h"
#include "runtime/containers/ContainerRuntime.h"

namespace computers {

// Fails a start whose sizes the virtual machine cannot take, before anything is made. Throws
// ServiceError 400.
void checkResources(int64_t cpus, uint64_t memoryBytes);

// A host folder shared into a computer, from a bind "source:destination[:ro|:rw]".
struct BindShare {
  std::string source;       // host folder
  std::string destination;  // folder inside the computer
  // Any third piece but "rw" (only records older than the check at creation have one): a mode the
  // service does not understand never widens access.
  bool readOnly = false;
};

// The share a bind asks for; none for a bind with fewer than two non-empty pieces, which is
// skipped.
std::optional<BindShare> parseBind(const std::string& bind);

// Refuses, with ServiceError 400 naming the bind, a share whose host folder is not an absolute
// path to an existing folder, whose destination is not absolute (such a computer could never
// start), or whose mode is not exactly "ro" or "rw"; and more shares than a computer can take.
// Skipped binds pass.
void checkBinds(const std::vector<std::string>& binds);

// One entry per key, at its first position, with the text of its last occurrence.
std::vector<std::string> mergeEnvironment(const std::vector<std::vector<std::string>>& lists);

// "uid", "uid:gid" or a name (then uid and gid 0 and the whole text as the name).
runtime::ProcessUser parseUser(std::string_view text);

// The settings of a computer's virtual machine and main process: its sizes, the record's command
// (else the image's entrypoint and command), working folder and user (else the image's), the
// merged environment, both streams to `log`, host name and hosts table, its binds as shared
// folders and a /dev/shm.
void configureComputer(runtime::ContainerConfig& config, const ComputerRecord& record,
                       const std::optional<runtime::ImageConfig>& image, int64_t cpus,
                       uint64_t memoryBytes, const std::vector<std::string>& environment,
                       const std::shared_ptr<runtime::OutputSink>& log);

// The settings of an exec'd process (streams aside): the command's arguments, the computer's
// environment with the command's entries merged over it, the command's or else the record's
// working folder, and the record's user.
void configureExecProcess(runtime::ProcessConfig& config, const ExecSpec& spec,
                          const std::vector<std::string>& computerEnvironment,
                          const ComputerRecord& record);

}  // namespace computers
