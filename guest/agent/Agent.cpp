/*
 * Runs a single-threaded epoll loop that serves requests from a channel and looks after child
 * processes. Frames from the channel become requests, process input or credit; child exits arrive
 * through a signal descriptor, and other ready descriptors belong to the processes. After each
 * batch of events the loop does what is due by time: channel retries, overdue reports and the
 * steps of a shutdown.
 */
#include "guest/agent/Agent.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <variant>

#include <nlohmann/json.hpp>

#include "guest/agent/GuestSystem.h"

namespace guest {

namespace {

using nlohmann::json;
using protocol::FrameKind;

// SIGCHLD, blocked and read from a descriptor of its own, so that a child's end is one more event
// of the loop.
int openChildSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  // SIGCHLD has to be blocked, or its default action would discard it before the descriptor could
  // report it.
  sigset_t mask;
  ::sigemptyset(&mask);
  ::sigaddset(&mask, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  // Non-blocking, because handleSignals reads until nothing is left and would otherwise hang the
  // loop.
  int signals = ::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals < 0) {
    throwSystemError("watch child processes");
  }
  return signals;
}

}  // namespace

// Channel and processes refer to each other, so the callback may run only once processes_ is
// built.
Agent::Agent(int port, std::future<void> interfacesUp)
    : signals_(openChildSignals()),
      channel_(port, epoll_, [this] { processes_.outputPauseChanged(); }),
      processes_(epoll_, channel_),
      setup_(std::move(interfacesUp)),
      shutdown_(processes_, setup_, channel_) {
  epoll_.watch(signals_, EPOLLIN);
}

Agent::~Agent() {
  ::close(signals_);
}

int Agent::timeoutMs() const {
  std::optional<AgentClock::time_point> next = channel_.retryAt();
  for (std::optional<AgentClock::time_point> moment :
       {processes_.nextDeadline(), shutdown_.deadline()}) {
    if (moment && (!next || *moment < *next)) {
      next = moment;
    }
  }
  if (!next) {
    return -1;
  }
  // The cast drops fractions, so one is added to avoid waking just before the moment: 0.4 ms left
  // gives 0, then a wait of 1. A moment 5 ms past gives -4, clamped to 0.
  auto wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(*next - AgentClock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait + 1, 0, 60'000));
}

void Agent::greet() {
  channel_.sendMessage(protocol::Hello{});
}

void Agent::run() {
  epoll_event events[32];
  while (true) {
    int count = epoll_.wait(events, 32, timeoutMs());
    for (int i = 0; i < count; ++i) {
      int fd = events[i].data.fd;
      if (fd == channel_.descriptor()) {
        channel_.handleEvents(events[i].events,
                              [this](protocol::Frame frame) { handleFrame(std::move(frame)); });
      } else if (fd == signals_) {
        handleSignals();
      } else {
        processes_.handleEvent(fd);
      }
    }
    // Reached on a timeout too, when count is 0, which is how deadlines are met without any event.
    auto now = AgentClock::now();
    channel_.retryIfDue(now);
    processes_.reportOverdue(now);
    shutdown_.advance();
  }
}

void Agent::handleFrame(protocol::Frame frame) {
  switch (frame.kind) {
    case FrameKind::message: {
      // Parsing without exceptions gives a discarded value for malformed text; a throw here would
      // escape run(), as only handleRequest catches.
      json message = json::parse(frame.payload, nullptr, false);
      if (std::optional<int64_t> id = protocol::requestIdOf(message)) {
        handleRequest(*id, message);
      }
      break;
    }
    case FrameKind::standardInput:
      processes_.receiveInput(frame.name, frame.payload);
      break;
    case FrameKind::credit:
      processes_.receiveCredit(frame.name, frame.payload);
      break;
    default:
      break;
  }
}

void Agent::handleRequest(int64_t id, const json& message) {
  try {
    protocol::Request request = protocol::decodeRequest(message);
    // Answered ahead of the shutdown check, so a hello still succeeds while the machine goes down.
    if (std::holds_alternative<protocol::HelloRequest>(request)) {
      channel_.sendMessage(protocol::Hello{});
      channel_.reply(id);
      return;
    }
    if (shutdown_.begun()) {
      throw std::runtime_error("the machine is shutting down");
    }
    if (auto* setup = std::get_if<protocol::SetupRequest>(&request)) {
      setup_.apply(*setup);
    } else if (auto* create = std::get_if<protocol::CreateRequest>(&request)) {
      processes_.create(*create);
    } else if (auto* start = std::get_if<protocol::StartRequest>(&request)) {
      processes_.start(start->process, setup_.cgroupProcs());
    } else if (auto* signal = std::get_if<protocol::SignalRequest>(&request)) {
      processes_.signal(*signal);
    } else if (auto* remove = std::get_if<protocol::RemoveRequest>(&request)) {
      processes_.remove(remove->process);
    } else if (auto* shutdown = std::get_if<protocol::ShutdownRequest>(&request)) {
      shutdown_.begin(id, *shutdown);
      return;  // answered when the machine is down
    }
    channel_.reply(id);
  } catch (const std::exception& error) {
    channel_.reply(id, error.what());
  }
}

void Agent::handleSignals() {
  signalfd_siginfo info;
  // Pending SIGCHLDs merge, so the number read says nothing about how many children ended; the
  // records are only drained.
  while (::read(signals_, &info, sizeof info) == sizeof info) {
  }
  processes_.reap();
}

}  // namespace guest
