#include "guest/agent/HostChannel.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace guest {

namespace {

// Output waiting for the host beyond this makes the agent stop reading the processes' pipes, so
// a flood of output slows its writer instead of filling the machine's memory.
constexpr size_t pauseOutputAbove = 4u << 20;
constexpr size_t resumeOutputBelow = 256u << 10;
// How often the agent looks again for a host that is not connected to the port.
constexpr auto retryInterval = std::chrono::milliseconds(200);

}  // namespace

HostChannel::HostChannel(int port, Epoll& epoll, std::function<void()> outputPauseChanged)
    : port_(port), epoll_(epoll), outputPauseChanged_(std::move(outputPauseChanged)) {
  updateInterest();
}

HostChannel::~HostChannel() {
  ::close(port_);
}

void HostChannel::updateInterest() {
  if (retryAt_) {
    return;
  }
  uint32_t events = EPOLLIN;
  if (outgoingOffset_ < outgoing_.size()) {
    events |= EPOLLOUT;
  }
  if (watched_) {
    epoll_.rewatch(port_, events);
  } else {
    epoll_.watch(port_, events);
    watched_ = true;
  }
}

void HostChannel::retryIfDue(AgentClock::time_point now) {
  if (retryAt_ && now >= *retryAt_) {
    retryAt_.reset();
    updateInterest();
  }
}

void HostChannel::handleEvents(uint32_t events,
                               const std::function<void(protocol::Frame)>& onFrame) {
  if (events & EPOLLOUT) {
    flush();
  }
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
    char buffer[64 * 1024];
    ssize_t got = ::read(port_, buffer, sizeof buffer);
    if (got > 0) {
      decoder_.feed(std::string_view(buffer, static_cast<size_t>(got)));
      try {
        while (auto frame = decoder_.next()) {
          onFrame(std::move(*frame));
        }
      } catch (const protocol::ProtocolError& error) {
        // Nothing after a broken frame can be trusted; start over with the next connection.
        std::fprintf(stderr, "orvane-agent: %s\n", error.what());
        decoder_ = protocol::FrameDecoder();
      }
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      // The host is not connected: the port reports hang-up until it is, so look again later.
      epoll_.unwatch(port_);
      watched_ = false;
      retryAt_ = AgentClock::now() + retryInterval;
      decoder_ = protocol::FrameDecoder();
    }
  }
}

void HostChannel::send(protocol::FrameKind kind, const std::string& name,
                       const std::string& payload) {
  protocol::appendFrame(outgoing_, kind, name, payload);
  flush();
}

void HostChannel::sendMessage(const protocol::AgentMessage& message) {
  send(protocol::FrameKind::message, "", protocol::encodeMessage(message));
}

void HostChannel::reply(int64_t requestId, const std::string& error) {
  protocol::Reply reply;
  reply.id = requestId;
  if (!error.empty()) {
    reply.error = error;
  }
  sendMessage(reply);
}

void HostChannel::flush() {
  while (outgoingOffset_ < outgoing_.size() && !retryAt_) {
    size_t length = std::min<size_t>(outgoing_.size() - outgoingOffset_, 32 * 1024);
    ssize_t written = ::write(port_, outgoing_.data() + outgoingOffset_, length);
    if (written > 0) {
      outgoingOffset_ += static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (outgoingOffset_ == outgoing_.size()) {
    outgoing_.clear();
    outgoingOffset_ = 0;
  } else if (outgoingOffset_ > (1u << 20)) {
    outgoing_.erase(0, outgoingOffset_);
    outgoingOffset_ = 0;
  }
  updateInterest();
  updateOutputPause();
}

void HostChannel::flushBlocking(std::chrono::milliseconds limit) {
  auto giveUp = AgentClock::now() + limit;
  while (outgoingOffset_ < outgoing_.size() && AgentClock::now() < giveUp) {
    retryAt_.reset();
    flush();
    if (outgoingOffset_ < outgoing_.size()) {
      pollfd wait{port_, POLLOUT, 0};
      ::poll(&wait, 1, 50);
    }
  }
}

void HostChannel::updateOutputPause() {
  size_t pending = outgoing_.size() - outgoingOffset_;
  bool pause = outputPaused_ ? pending > resumeOutputBelow : pending > pauseOutputAbove;
  if (pause == outputPaused_) {
    return;
  }
  outputPaused_ = pause;
  outputPauseChanged_();
}

}  // namespace guest
