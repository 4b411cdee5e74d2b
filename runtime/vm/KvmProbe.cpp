#include "runtime/vm/KvmProbe.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <system_error>

#include "runtime/Error.h"
#include "runtime/vm/QemuProcess.h"

namespace runtime::vm {

namespace {

// How long a KVM probe may take to show that a guest boots at all.
constexpr auto kvmProbeLimit = std::chrono::seconds(6);

}  // namespace

std::string chooseAccelerator(const std::filesystem::path& qemu,
                              const std::filesystem::path& kernel,
                              const std::filesystem::path& runFolder) {
  static std::mutex mutex;
  static std::map<std::string, std::string> answers;
  std::lock_guard lock(mutex);
  std::string key = qemu.string() + "\n" + kernel.string();
  if (auto known = answers.find(key); known != answers.end()) {
    return known->second;
  }
  std::string answer = "tcg";
  if (::access("/dev/kvm", R_OK | W_OK) == 0) {
    // A guest that boots under KVM reaches a kernel panic (it has no root disk) within a moment
    // and ends qemu; one that hangs shows nothing. Only the first proves KVM usable.
    std::string folder = runFolder.empty() ? "/tmp/orvane-kvm-probe-XXXXXX"
                                           : (runFolder / "vm-probe-XXXXXX").string();
    if (::mkdtemp(folder.data()) != nullptr) {
      std::filesystem::path log = std::filesystem::path(folder) / "console.log";
      std::vector<std::string> arguments = qemuBaseArguments("kvm", 1, 128u << 20);
      arguments.insert(arguments.end(),
                       {"-kernel", kernel.string(), "-append", "console=ttyS0 panic=-1 reboot=t",
                        "-serial", "file:" + log.string()});
      try {
        auto child = startQemu(qemu, arguments, log);
        bool ended = child->wait(kvmProbeLimit).has_value();
        child->kill();
        if (ended && readTail(log, 1u << 20).find("Kernel panic") != std::string::npos) {
          answer = "kvm";
        }
      } catch (const Error&) {
      }
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }
  answers[key] = answer;
  return answer;
}

}  // namespace runtime::vm
