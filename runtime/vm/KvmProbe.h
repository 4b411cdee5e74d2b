#pragma once

// Whether new machines run under KVM: on these hosts /dev/kvm may open while Linux guests hang
// under it with no output at all, so only a guest seen booting counts.

#include <filesystem>
#include <string>

namespace runtime::vm {

// "kvm" only when a bounded probe booted `kernel` under KVM in this process (the answer is kept
// for the process's life), else "tcg". `qemu` is the program's path. The probe's console log
// lies in a "vm-probe-*" folder of `runFolder` (an existing folder; empty: /tmp), removed after.
std::string chooseAccelerator(const std::filesystem::path& qemu,
                              const std::filesystem::path& kernel,
                              const std::filesystem::path& runFolder = {});

}  // namespace runtime::vm
