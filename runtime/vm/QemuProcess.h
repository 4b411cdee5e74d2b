#pragma once

// The qemu process as the machine and the KVM probe start it: the arguments every machine shares,
// the start with its console output in a log file, and the log's tail for error messages.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/process/ChildProcess.h"

namespace runtime::vm {

// qemu's name, machine type, accelerator, processor, memory (rounded up to whole MiB) and the
// options that keep it from adding devices or a display of its own.
std::vector<std::string> qemuBaseArguments(const std::string& accelerator, int64_t cpus,
                                           uint64_t memoryBytes);

// Starts qemu (a path) in a session of its own with its output appended to `log`; it gets
// SIGKILL when this process ends. With `runAs` ("uid:gid"), qemu changes to that user once its
// devices are set up; it then runs in a PID namespace of its own, since the change clears the
// death signal and the namespace's keeper still gets it. With `ownNetworkResolvConf`, qemu runs
// in user, network and mount namespaces of its own with that file as its /etc/resolv.conf (see
// ChildOptions::ownNetworkNamespace). Throws Error.
std::unique_ptr<ChildProcess> startQemu(const std::filesystem::path& qemu,
                                        std::vector<std::string> arguments,
                                        const std::filesystem::path& log,
                                        const std::optional<std::string>& runAs = std::nullopt,
                                        const std::filesystem::path& ownNetworkResolvConf = {});

// qemu's option values are split at commas; a comma inside a value is written twice.
std::string escapeOption(const std::string& value);

// The last `maxBytes` of a file; empty when it cannot be read.
std::string readTail(const std::filesystem::path& file, size_t maxBytes);

}  // namespace runtime::vm
