#include "tests/support/desktop/SoundServer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace testsupport {

namespace {

// The socket comes last, so that once it accepts connections the sink and defaults exist.
std::string startScript(const std::filesystem::path& socket) {
  // The default source is a plain source over the sink's monitor: Qt Multimedia's GStreamer
  // backend lists no monitor sources, so with the monitor alone it finds no microphone.
  return std::string("load-module module-null-sink sink_name=") + SoundServer::sinkName +
         "\nload-module module-remap-source source_name=" + SoundServer::sourceName +
         " master=" + SoundServer::sinkName + ".monitor" + "\nset-default-sink " +
         SoundServer::sinkName + "\nset-default-source " + SoundServer::sourceName +
         "\nload-module module-native-protocol-unix socket=" + socket.string() +
         " auth-anonymous=1\n";
}

bool accepts(const std::filesystem::path& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

SoundServer::SoundServer() {
  const auto home = privateFolder(folder_ / "home");
  const auto runtime = privateFolder(folder_ / "runtime");
  const auto socket = folder_ / "native";
  std::ofstream(folder_ / "start.pa") << startScript(socket);
  server_ = std::make_unique<BackgroundProgram>(
      std::vector<std::string>{"pulseaudio", "-n", "--file=" + (folder_ / "start.pa").string(),
                               "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                               "--system=no", "--disallow-exit=yes", "--log-target=stderr"},
      std::map<std::string, std::string>{{"HOME", home.string()},
                                         {"XDG_RUNTIME_DIR", runtime.string()},
                                         {"XDG_CONFIG_HOME", (home / ".config").string()}},
      logFile());
  waitUntilReady(*server_, "pulseaudio", logFile(), [&] { return accepts(socket); });
  environment_ = std::make_unique<ScopedEnvironment>("PULSE_SERVER", address());
}

SoundServer::~SoundServer() {
  server_.reset();
  environment_.reset();
}

}  // namespace testsupport
