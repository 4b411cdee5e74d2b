// orvane-computers: the program the assistant runs. `apple` answers one calendar or reminders
// request here; every other mode belongs to the computers service and runs in
// orvane-computers-service, the program beside this one, started in this process's place with the
// same arguments.
//
// Why two programs: `apple` runs once per request, and most of its time used to go to loading the
// service's shared libraries (libcurl and its two dozen dependencies, OpenSSL, the container
// runtime), none of which it calls. This program links only the bridge, with libical, ICU and
// the C library built in, so that a request loads no shared library at all.

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "calendar_bridge/AppleRequest.h"

namespace {

constexpr char serviceProgramName[] = "orvane-computers-service";

// The service program in this program's own folder, whatever the current folder or PATH.
std::string serviceProgramPath() {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    return serviceProgramName;
  }
  std::string path(self, static_cast<size_t>(length));
  path.erase(path.rfind('/') + 1);
  return path + serviceProgramName;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "apple") {
    calendar_bridge::runAppleRequest();  // answers one request and exits with status 0
  }
  const std::string service = serviceProgramPath();
  ::execv(service.c_str(), argv);
  std::fprintf(stderr, "orvane-computers: cannot start %s: %s\n", service.c_str(),
               std::strerror(errno));
  return 1;
}
