#include "guest/agent/Shutdown.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

namespace guest {

void Shutdown::begin(int64_t requestId, const protocol::ShutdownRequest& request) {
  requestId_ = requestId;
  killAt_ = AgentClock::now() + request.grace;
  giveUpAt_ = killAt_ + std::chrono::seconds(5);
  ::kill(-1, SIGTERM);
  advance();
}

std::optional<AgentClock::time_point> Shutdown::deadline() const {
  if (!requestId_) {
    return std::nullopt;
  }
  return killed_ ? giveUpAt_ : killAt_;
}

void Shutdown::advance() {
  if (!requestId_) {
    return;
  }
  processes_.reap();
  bool childrenLeft = !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
  auto now = AgentClock::now();
  if (childrenLeft && !killed_ && now >= killAt_) {
    ::kill(-1, SIGKILL);
    killed_ = true;
  }
  if (!childrenLeft || now >= giveUpAt_) {
    finish();
  }
}

void Shutdown::finish() {
  processes_.reportAllEnded();
  std::string error = setup_.tearDown();
  int64_t requestId = *requestId_;
  requestId_.reset();
  down_ = true;
  channel_.reply(requestId, error);
  channel_.flushBlocking(std::chrono::seconds(5));
}

}  // namespace guest
