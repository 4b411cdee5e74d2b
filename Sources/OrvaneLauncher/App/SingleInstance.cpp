#include "Sources/OrvaneLauncher/App/SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

namespace launcher {

namespace {

constexpr const char* lockName = "orvane-launcher.lock";
constexpr const char* socketName = "orvane-launcher.sock";
constexpr const char* reopenRequest = "show\n";

// Sends the reopen request and waits, at most two seconds, for the running launcher to answer,
// so that its panel is on its way when this process ends.
void askRunningInstanceToShow(const std::filesystem::path& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  if (path.size() >= sizeof(address.sun_path)) {
    return;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return;
  }
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::write(fd, reopenRequest, std::strlen(reopenRequest)) > 0) {
    char answer[16];
    while (::read(fd, answer, sizeof answer) > 0) {
    }
  }
  ::close(fd);
}

}  // namespace

struct SingleInstance::Server {
  QLocalServer server;
};

std::filesystem::path SingleInstance::runtimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') {
    return xdg;
  }
  std::filesystem::path folder = "/tmp/orvane-launcher-" + std::to_string(::getuid());
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& folder) {
  const std::filesystem::path lockPath = folder / lockName;
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Without a lock file there is no way to tell whether another launcher runs; running is the
    // better guess than refusing to start at all.
    return std::unique_ptr<SingleInstance>(new SingleInstance(-1, folder / socketName));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    askRunningInstanceToShow(folder / socketName);
    return nullptr;
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(fd, folder / socketName));
}

SingleInstance::SingleInstance(int lockFd, std::filesystem::path socketPath)
    : lockFd_(lockFd), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
  server_.reset();
  if (lockFd_ >= 0) {
    ::close(lockFd_);
  }
}

bool SingleInstance::listen(std::function<void()> onReopen) {
  server_ = std::make_unique<Server>();
  QLocalServer& server = server_->server;
  server.setSocketOptions(QLocalServer::UserAccessOption);
  const QString path = QString::fromStdString(socketPath_.string());
  // We hold the lock, so a socket file left here belongs to a launcher that is gone.
  QLocalServer::removeServer(path);
  if (!server.listen(path)) {
    server_.reset();
    return false;
  }
  QObject::connect(&server, &QLocalServer::newConnection, &server, [&server, onReopen] {
    while (QLocalSocket* client = server.nextPendingConnection()) {
      QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      QObject::connect(client, &QLocalSocket::readyRead, client, [client, onReopen] {
        // A request is one short line; anything longer is not ours.
        if (!client->canReadLine()) {
          if (client->bytesAvailable() > 64) {
            client->abort();
          }
          return;
        }
        if (client->readLine() == reopenRequest) {
          onReopen();
        }
        client->write("ok\n");
        client->disconnectFromServer();
      });
    }
  });
  return true;
}

}  // namespace launcher
