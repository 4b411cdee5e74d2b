/*
 * Turns the machine name that uname reports into the architecture names images use, for example
 * "armv7l" into arm with variant v7; the os stays at its default, "linux".
 */
#include <sys/utsname.h>

#include <string>

#include "runtime/images/ImageStore.h"

namespace runtime {

Platform Platform::current() {
  Platform platform;
  struct utsname name {};
  // On failure the defaults stand: linux/amd64.
  if (::uname(&name) != 0)
    return platform;
  std::string machine = name.machine;
  if (machine == "x86_64") {
    platform.architecture = "amd64";
  } else if (machine == "aarch64" || machine == "arm64") {
    platform.architecture = "arm64";
  } else if (machine == "i686" || machine == "i386") {
    platform.architecture = "386";
  } else if (machine.rfind("armv7", 0) == 0) {
    platform.architecture = "arm";
    platform.variant = "v7";
  } else {
    // Other names pass through unchanged, such as "riscv64".
    platform.architecture = machine;
  }
  return platform;
}

}  // namespace runtime
