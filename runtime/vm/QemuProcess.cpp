/*
 * Builds the qemu command line in pieces and runs it as a child process. A caller begins with the
 * base arguments, appends its own, with free text such as paths passed through escapeOption, and
 * hands the whole list to startQemu, which may add the user switch at the end. Both output streams
 * of the child go to one log file, so readTail on that file recovers what qemu printed.
 */
#include "runtime/vm/QemuProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "runtime/Error.h"
#include "runtime/FileSystem.h"

namespace runtime::vm {

std::vector<std::string> qemuBaseArguments(const std::string& accelerator, int64_t cpus,
                                           uint64_t memoryBytes) {
  // Adding 2^20 - 1 before the shift rounds up: 1 byte gives 1M, 1048576 bytes still give 1M and
  // 1048577 give 2M.
  uint64_t mebibytes = (memoryBytes + (1u << 20) - 1) >> 20;
  std::vector<std::string> arguments = {"qemu-system-x86_64",
                                        "-M",
                                        "microvm,acpi=off",
                                        "-accel",
                                        accelerator,
                                        "-cpu",
                                        accelerator == "kvm" ? "host" : "max",
                                        "-nodefaults",
                                        "-no-user-config",
                                        "-display",
                                        "none",
                                        "-no-reboot",
                                        "-smp",
                                        std::to_string(cpus),
                                        "-m",
                                        std::to_string(mebibytes) + "M"};
  return arguments;
}

std::unique_ptr<ChildProcess> startQemu(const std::filesystem::path& qemu,
                                        std::vector<std::string> arguments,
                                        const std::filesystem::path& log,
                                        const std::optional<std::string>& runAs,
                                        const std::filesystem::path& ownNetworkResolvConf) {
  // O_APPEND keeps the output of earlier runs and makes both streams write at the end of the file.
  // The mode 0600 applies only when this call creates the log.
  FileDescriptor logFile(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (logFile.get() < 0) {
    throw systemError("virtual machine: open console log \"" + log.string() + "\"");
  }
  ChildOptions options;
  options.standardOutput = logFile.get();
  options.standardError = logFile.get();
  options.deathSignal = SIGKILL;
  options.newSession = true;
  options.ownNetworkNamespace = !ownNetworkResolvConf.empty();
  options.resolvConf = ownNetworkResolvConf;
  if (runAs) {
    arguments.insert(arguments.end(), {"-runas", *runAs});
    options.ownPidNamespace = true;
  }
  return ChildProcess::start("virtual machine", qemu, arguments, options);
}

// A path "/srv/a,b" becomes "/srv/a,,b"; without the doubling qemu would read "b" as the next
// option.
std::string escapeOption(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    escaped += c;
    if (c == ',') {
      escaped += ',';
    }
  }
  return escaped;
}

std::string readTail(const std::filesystem::path& file, size_t maxBytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return {};
  }
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // With maxBytes 4, a file of 10 bytes is read from offset 6, and one of 3 bytes from 0.
  std::streamoff start = size > static_cast<std::streamoff>(maxBytes)
                             ? size - static_cast<std::streamoff>(maxBytes)
                             : 0;
  in.seekg(start);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

}  // namespace runtime::vm
