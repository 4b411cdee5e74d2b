#include "guest/agent/Agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <variant>

#include <nlohmann/json.hpp>

#include "guest/agent/GuestSystem.h"
#include "guest/agent/ProcessLauncher.h"
#include "guest/agent/UserDatabase.h"

namespace guest {

namespace {

using nlohmann::json;
using protocol::FrameKind;

// Output waiting for the host beyond this makes the agent stop reading the processes' pipes, so
// a flood of output slows its writer instead of filling the machine's memory.
constexpr size_t pauseOutputAbove = 4u << 20;
constexpr size_t resumeOutputBelow = 256u << 10;
// After a process has ended, its pipes may stay open in a background child; its exit is reported
// once they close or this long after the end, whichever comes first.
constexpr auto exitDrainLimit = std::chrono::milliseconds(1000);
// The pipe size of a process that writes in bulk.
constexpr size_t bulkPipeBytes = 1u << 20;
// Standard input written to a process is acknowledged to the host in steps of about this much,
// and at once when everything received has been written.
constexpr size_t inputCreditStep = 64u << 10;
// How often the agent looks again for a host that is not connected to the port.
constexpr auto portRetryInterval = std::chrono::milliseconds(200);

int exitCodeOf(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return 255;
}

bool hasVariable(const std::vector<std::string>& environment, std::string_view name) {
  return std::any_of(environment.begin(), environment.end(), [&](const std::string& entry) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  });
}

}  // namespace

struct Agent::Process {
  std::string id;
  LaunchSpec spec;
  std::string username;
  bool started = false;
  pid_t pid = -1;
  int standardInput = -1;
  int standardOutput = -1;
  int standardError = -1;
  bool outputPipeGrown = false;
  bool errorPipeGrown = false;
  // Output bytes the host still takes before it must give credit back, per stream.
  uint32_t outputCredit = protocol::streamWindowBytes;
  uint32_t errorCredit = protocol::streamWindowBytes;
  std::string inputPending;
  size_t inputUnacknowledged = 0;  // written to the pipe (or dropped) but not yet credited
  bool inputEnded = false;
  bool exited = false;
  int exitCode = 0;
  bool reported = false;
  std::optional<Clock::time_point> drainDeadline;
  bool drainWaitsForCredit = false;  // an ended process's pipes still hold output for the host
};

Agent::Agent(int port) : port_(port) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) {
    throwSystemError("create the event loop");
  }
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t mask;
  ::sigemptyset(&mask);
  ::sigaddset(&mask, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  signals_ = ::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals_ < 0) {
    throwSystemError("watch child processes");
  }
  watch(signals_, EPOLLIN);
  updatePortInterest();
}

Agent::~Agent() {
  ::close(signals_);
  ::close(epoll_);
  ::close(port_);
}

void Agent::watch(int fd, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) < 0) {
    throwSystemError("watch a file descriptor");
  }
}

void Agent::rewatch(int fd, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
}

void Agent::unwatch(int fd) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

void Agent::updatePortInterest() {
  if (portRetry_) {
    return;
  }
  uint32_t events = EPOLLIN;
  if (outgoingOffset_ < outgoing_.size()) {
    events |= EPOLLOUT;
  }
  if (portWatched_) {
    rewatch(port_, events);
  } else {
    watch(port_, events);
    portWatched_ = true;
  }
}

int Agent::timeoutMs() const {
  std::optional<Clock::time_point> next = portRetry_;
  auto consider = [&](Clock::time_point moment) {
    if (!next || moment < *next) {
      next = moment;
    }
  };
  for (const auto& [id, process] : processes_) {
    if (process->drainDeadline) {
      consider(*process->drainDeadline);
    }
  }
  if (shutdownRequestId_) {
    consider(killed_ ? giveUpAt_ : killAt_);
  }
  if (!next) {
    return -1;
  }
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait + 1, 0, 60'000));
}

void Agent::run() {
  sendMessage(protocol::Hello{});
  epoll_event events[32];
  while (true) {
    int count = ::epoll_wait(epoll_, events, 32, timeoutMs());
    if (count < 0 && errno != EINTR) {
      throwSystemError("wait for events");
    }
    for (int i = 0; i < count; ++i) {
      int fd = events[i].data.fd;
      if (fd == port_) {
        handlePort(events[i].events);
      } else if (fd == signals_) {
        handleSignals();
      } else if (auto owner = fdOwners_.find(fd); owner != fdOwners_.end()) {
        Process& process = *owner->second;
        if (fd == process.standardInput) {
          handleInputWritable(process);
        } else {
          handleOutput(process, fd);
        }
      }
    }
    auto now = Clock::now();
    if (portRetry_ && now >= *portRetry_) {
      portRetry_.reset();
      updatePortInterest();
    }
    for (auto& [id, process] : processes_) {
      if (process->drainDeadline && now >= *process->drainDeadline) {
        drainAndReport(*process);
      }
    }
    if (shutdownRequestId_) {
      continueShutdown();
    }
  }
}

// --- The host channel ---

void Agent::handlePort(uint32_t events) {
  if (events & EPOLLOUT) {
    flushPort();
  }
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
    char buffer[64 * 1024];
    ssize_t got = ::read(port_, buffer, sizeof buffer);
    if (got > 0) {
      decoder_.feed(std::string_view(buffer, static_cast<size_t>(got)));
      try {
        while (auto frame = decoder_.next()) {
          handleFrame(std::move(*frame));
        }
      } catch (const protocol::ProtocolError& error) {
        // Nothing after a broken frame can be trusted; start over with the next connection.
        std::fprintf(stderr, "orvane-agent: %s\n", error.what());
        decoder_ = protocol::FrameDecoder();
      }
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      // The host is not connected: the port reports hang-up until it is, so look again later.
      unwatch(port_);
      portWatched_ = false;
      portRetry_ = Clock::now() + portRetryInterval;
      decoder_ = protocol::FrameDecoder();
    }
  }
}

void Agent::send(FrameKind kind, const std::string& name, const std::string& payload) {
  protocol::appendFrame(outgoing_, kind, name, payload);
  flushPort();
}

void Agent::sendMessage(const protocol::AgentMessage& message) {
  send(FrameKind::message, "", protocol::encodeMessage(message));
}

void Agent::reply(int64_t requestId, const std::string& error) {
  protocol::Reply reply;
  reply.id = requestId;
  if (!error.empty()) {
    reply.error = error;
  }
  sendMessage(reply);
}

void Agent::flushPort() {
  while (outgoingOffset_ < outgoing_.size() && !portRetry_) {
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
  updatePortInterest();
  updateOutputPause();
}

void Agent::flushPortBlocking(std::chrono::milliseconds limit) {
  auto giveUp = Clock::now() + limit;
  while (outgoingOffset_ < outgoing_.size() && Clock::now() < giveUp) {
    portRetry_.reset();
    flushPort();
    if (outgoingOffset_ < outgoing_.size()) {
      pollfd wait{port_, POLLOUT, 0};
      ::poll(&wait, 1, 50);
    }
  }
}

void Agent::updateOutputPause() {
  size_t pending = outgoing_.size() - outgoingOffset_;
  bool pause = outputPaused_ ? pending > resumeOutputBelow : pending > pauseOutputAbove;
  if (pause == outputPaused_) {
    return;
  }
  outputPaused_ = pause;
  for (auto& [fd, process] : fdOwners_) {
    if (fd != process->standardInput) {
      rewatchOutput(*process, fd);
    }
  }
}

uint32_t& Agent::creditOf(Process& process, int fd) {
  return fd == process.standardOutput ? process.outputCredit : process.errorCredit;
}

// A pipe that is not to be read leaves the epoll set instead of staying in it with no events:
// epoll reports a hang-up whatever events were asked for, so a process that ends while the host
// gives no credit would otherwise wake the loop again and again until the credit came.
void Agent::rewatchOutput(Process& process, int fd) {
  bool reading = !outputPaused_ && creditOf(process, fd) > 0;
  bool watched = !unwatchedOutputs_.contains(fd);
  if (reading && !watched) {
    watch(fd, EPOLLIN);
    unwatchedOutputs_.erase(fd);
  } else if (!reading && watched) {
    unwatch(fd);
    unwatchedOutputs_.insert(fd);
  }
}

void Agent::dropOutput(int& fd) {
  unwatch(fd);
  unwatchedOutputs_.erase(fd);
  fdOwners_.erase(fd);
  ::close(fd);
  fd = -1;
}

void Agent::handleCredit(const std::string& name, const std::string& payload) {
  auto found = processes_.find(name);
  std::optional<protocol::Credit> credit = protocol::readCredit(payload);
  if (found == processes_.end() || !credit) {
    return;
  }
  Process& process = *found->second;
  int fd = credit->stream == FrameKind::standardOutput  ? process.standardOutput
           : credit->stream == FrameKind::standardError ? process.standardError
                                                        : -1;
  if (fd < 0) {
    return;
  }
  uint32_t& available = creditOf(process, fd);
  available = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t(available) + credit->bytes, protocol::streamWindowBytes));
  rewatchOutput(process, fd);
  if (process.drainWaitsForCredit) {
    drainAndReport(process);
  }
}

void Agent::acknowledgeInput(Process& process, bool now) {
  if (process.inputUnacknowledged == 0 || (!now && process.inputUnacknowledged < inputCreditStep)) {
    return;
  }
  send(FrameKind::credit, process.id,
       protocol::creditPayload(FrameKind::standardInput,
                               static_cast<uint32_t>(process.inputUnacknowledged)));
  process.inputUnacknowledged = 0;
}

void Agent::handleFrame(protocol::Frame frame) {
  switch (frame.kind) {
    case FrameKind::message: {
      json message = json::parse(frame.payload, nullptr, false);
      if (std::optional<int64_t> id = protocol::requestIdOf(message)) {
        handleRequest(*id, message);
      }
      break;
    }
    case FrameKind::standardInput:
      handleInput(frame.name, frame.payload);
      break;
    case FrameKind::credit:
      handleCredit(frame.name, frame.payload);
      break;
    default:
      break;
  }
}

void Agent::handleRequest(int64_t id, const json& message) {
  try {
    protocol::Request request = protocol::decodeRequest(message);
    if (std::holds_alternative<protocol::HelloRequest>(request)) {
      sendMessage(protocol::Hello{});
      reply(id);
      return;
    }
    if (down_ || shutdownRequestId_) {
      throw std::runtime_error("the machine is shutting down");
    }
    if (auto* setup = std::get_if<protocol::SetupRequest>(&request)) {
      setup_.apply(*setup);
    } else if (auto* create = std::get_if<protocol::CreateRequest>(&request)) {
      createProcess(*create);
    } else if (auto* start = std::get_if<protocol::StartRequest>(&request)) {
      startProcess(start->process);
    } else if (auto* signal = std::get_if<protocol::SignalRequest>(&request)) {
      signalProcess(*signal);
    } else if (auto* remove = std::get_if<protocol::RemoveRequest>(&request)) {
      removeProcess(remove->process);
    } else if (auto* shutdown = std::get_if<protocol::ShutdownRequest>(&request)) {
      beginShutdown(id, *shutdown);
      return;  // answered when the machine is down
    }
    reply(id);
  } catch (const std::exception& error) {
    reply(id, error.what());
  }
}

// --- Processes ---

void Agent::createProcess(const protocol::CreateRequest& request) {
  const std::string& id = request.process;
  if (processes_.count(id) != 0) {
    throw std::runtime_error("process \"" + id + "\" already exists");
  }
  auto process = std::make_unique<Process>();
  process->id = id;
  LaunchSpec& spec = process->spec;
  spec.arguments = request.arguments;
  spec.environment = request.environment;
  spec.workingDir = request.workingDir.empty() ? "/" : request.workingDir;
  spec.standardInput = request.standardInput;
  spec.uid = request.user.uid;
  spec.gid = request.user.gid;
  spec.groups = request.user.groups;
  spec.umask = request.user.umask;
  process->username = request.user.name;
  if (spec.arguments.empty()) {
    throw std::runtime_error("process \"" + id + "\" has no program to run");
  }
  processes_[id] = std::move(process);
}

void Agent::startProcess(const std::string& id) {
  auto found = processes_.find(id);
  if (found == processes_.end()) {
    throw std::runtime_error("no process \"" + id + "\"");
  }
  Process& process = *found->second;
  if (process.started) {
    throw std::runtime_error("process \"" + id + "\" was already started");
  }
  LaunchSpec spec = process.spec;
  UserDatabase users = UserDatabase::load("/");
  std::string home;
  if (!process.username.empty()) {
    ResolvedUser resolved = users.resolve(process.username);
    spec.uid = resolved.uid;
    spec.gid = resolved.gid;
    for (uint32_t group : resolved.groups) {
      if (std::find(spec.groups.begin(), spec.groups.end(), group) == spec.groups.end()) {
        spec.groups.push_back(group);
      }
    }
    home = resolved.home;
  } else if (const PasswdEntry* entry = users.findUser(spec.uid)) {
    home = entry->home;
  }
  if (!hasVariable(spec.environment, "PATH")) {
    spec.environment.push_back(std::string("PATH=") + defaultPath);
  }
  if (!hasVariable(spec.environment, "HOME")) {
    spec.environment.push_back("HOME=" + (home.empty() ? std::string("/") : home));
  }
  spec.cgroupProcs = setup_.cgroupProcs();

  LaunchedProcess launched = launchProcess(spec);
  process.started = true;
  process.pid = launched.pid;
  process.standardInput = launched.standardInput;
  process.standardOutput = launched.standardOutput;
  process.standardError = launched.standardError;
  for (int fd : {process.standardOutput, process.standardError}) {
    fdOwners_[fd] = &process;
    watch(fd, EPOLLIN);
    rewatchOutput(process, fd);
  }
  if (process.standardInput >= 0) {
    fdOwners_[process.standardInput] = &process;
  }
}

void Agent::signalProcess(const protocol::SignalRequest& request) {
  const std::string& id = request.process;
  int signal = request.signal;
  auto found = processes_.find(id);
  if (found == processes_.end()) {
    throw std::runtime_error("no process \"" + id + "\"");
  }
  Process& process = *found->second;
  if (!process.started) {
    throw std::runtime_error("process \"" + id + "\" has not been started");
  }
  if (!process.exited && ::kill(process.pid, signal) < 0 && errno != ESRCH) {
    throwSystemError("send signal " + std::to_string(signal) + " to process \"" + id + "\"");
  }
}

void Agent::removeProcess(const std::string& id) {
  auto found = processes_.find(id);
  if (found == processes_.end()) {
    return;
  }
  Process& process = *found->second;
  if (process.started && !process.exited) {
    ::kill(process.pid, SIGKILL);
  }
  closeInput(process);
  for (int* fd : {&process.standardOutput, &process.standardError}) {
    if (*fd >= 0) {
      dropOutput(*fd);
    }
  }
  processes_.erase(found);
}

void Agent::handleInput(const std::string& name, const std::string& payload) {
  auto found = processes_.find(name);
  if (found == processes_.end()) {
    return;
  }
  Process& process = *found->second;
  if (process.standardInput < 0 || process.inputEnded) {
    // Nobody reads it any more: dropped, and credited so that the host keeps passing it on.
    process.inputUnacknowledged += payload.size();
    acknowledgeInput(process, true);
    return;
  }
  if (payload.empty()) {
    process.inputEnded = true;
  } else {
    process.inputPending += payload;
  }
  handleInputWritable(process);
}

void Agent::handleInputWritable(Process& process) {
  bool wasWaiting = !process.inputPending.empty();
  while (!process.inputPending.empty()) {
    ssize_t written =
        ::write(process.standardInput, process.inputPending.data(), process.inputPending.size());
    if (written > 0) {
      process.inputPending.erase(0, static_cast<size_t>(written));
      process.inputUnacknowledged += static_cast<size_t>(written);
      acknowledgeInput(process, false);
      continue;
    }
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && errno == EAGAIN) {
      epoll_event event{};
      event.events = EPOLLOUT;
      event.data.fd = process.standardInput;
      if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, process.standardInput, &event) < 0) {
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, process.standardInput, &event);
      }
      return;
    }
    // The reader is gone: what it did not take is dropped, like a pipe to an ended program.
    closeInput(process);
    return;
  }
  acknowledgeInput(process, true);
  if (wasWaiting) {
    unwatch(process.standardInput);
  }
  if (process.inputEnded) {
    closeInput(process);
  }
}

void Agent::closeInput(Process& process) {
  if (process.standardInput >= 0) {
    unwatch(process.standardInput);
    fdOwners_.erase(process.standardInput);
    ::close(process.standardInput);
    process.standardInput = -1;
  }
  process.inputUnacknowledged += process.inputPending.size();
  process.inputPending.clear();
  if (!process.reported) {
    acknowledgeInput(process, true);
  }
}

void Agent::handleOutput(Process& process, int fd) {
  static char buffer[protocol::dataBlockBytes];
  uint32_t& credit = creditOf(process, fd);
  if (credit == 0) {
    rewatchOutput(process, fd);
    return;
  }
  ssize_t got = ::read(fd, buffer, std::min<size_t>(sizeof buffer, credit));
  if (got > 0) {
    // The host has not passed on what it has: the process waits on its full pipe meanwhile.
    credit -= static_cast<uint32_t>(got);
    if (credit == 0) {
      rewatchOutput(process, fd);
    }
    bool isOutput = fd == process.standardOutput;
    // A writer that fills the pipe's first 64 KiB is a bulk writer: a larger pipe lets it hand
    // over more per wake-up of the agent. Small writers keep the small pipe, quick to set up.
    bool& grown = isOutput ? process.outputPipeGrown : process.errorPipeGrown;
    if (!grown && got >= 64 * 1024) {
      ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bulkPipeBytes));
      grown = true;
    }
    send(isOutput ? FrameKind::standardOutput : FrameKind::standardError, process.id,
         std::string(buffer, static_cast<size_t>(got)));
    return;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
    return;
  }
  closeOutput(process,
              fd == process.standardOutput ? process.standardOutput : process.standardError);
  maybeReportExit(process);
}

void Agent::closeOutput(Process& process, int& fd) {
  if (fd < 0) {
    return;
  }
  FrameKind kind =
      &fd == &process.standardOutput ? FrameKind::standardOutput : FrameKind::standardError;
  dropOutput(fd);
  send(kind, process.id, "");
}

// The host ends the channel when a stream's output goes beyond its window, so what is left in the
// pipes goes out only as credit allows: the drain waits for credit (handleCredit resumes it)
// unless the machine is going down (`final`), when what the host has no room for is dropped.
void Agent::drainAndReport(Process& process, bool final) {
  process.drainDeadline.reset();
  process.drainWaitsForCredit = false;
  for (int* fd : {&process.standardOutput, &process.standardError}) {
    while (*fd >= 0) {
      uint32_t& credit = creditOf(process, *fd);
      if (credit == 0 && !final) {
        process.drainWaitsForCredit = true;
        return;
      }
      static char buffer[protocol::dataBlockBytes];
      ssize_t got =
          ::read(*fd, buffer, final ? sizeof buffer : std::min<size_t>(sizeof buffer, credit));
      if (got > 0) {
        FrameKind kind =
            fd == &process.standardOutput ? FrameKind::standardOutput : FrameKind::standardError;
        size_t sent = std::min<size_t>(static_cast<size_t>(got), credit);
        if (sent > 0) {
          credit -= static_cast<uint32_t>(sent);
          send(kind, process.id, std::string(buffer, sent));
        }
        continue;
      }
      if (got < 0 && errno == EINTR) {
        continue;
      }
      closeOutput(process, *fd);
    }
  }
  maybeReportExit(process);
}

void Agent::maybeReportExit(Process& process) {
  if (!process.exited || process.reported) {
    return;
  }
  if (process.standardOutput >= 0 || process.standardError >= 0) {
    if (!process.drainDeadline) {
      process.drainDeadline = Clock::now() + exitDrainLimit;
    }
    return;
  }
  process.drainDeadline.reset();
  process.reported = true;
  closeInput(process);
  sendMessage(protocol::Exit{.process = process.id, .code = process.exitCode});
}

void Agent::handleSignals() {
  signalfd_siginfo info;
  while (::read(signals_, &info, sizeof info) == sizeof info) {
  }
  reap();
}

void Agent::reap() {
  while (true) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) {
      return;
    }
    for (auto& [id, process] : processes_) {
      if (process->started && process->pid == pid && !process->exited) {
        process->exited = true;
        process->exitCode = exitCodeOf(status);
        maybeReportExit(*process);
        break;
      }
    }
  }
}

// --- Shutdown ---

void Agent::beginShutdown(int64_t requestId, const protocol::ShutdownRequest& request) {
  shutdownRequestId_ = requestId;
  killAt_ = Clock::now() + request.grace;
  giveUpAt_ = killAt_ + std::chrono::seconds(5);
  ::kill(-1, SIGTERM);
  continueShutdown();
}

void Agent::continueShutdown() {
  reap();
  bool childrenLeft = !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
  auto now = Clock::now();
  if (childrenLeft && !killed_ && now >= killAt_) {
    ::kill(-1, SIGKILL);
    killed_ = true;
  }
  if (!childrenLeft || now >= giveUpAt_) {
    finishShutdown();
  }
}

void Agent::finishShutdown() {
  for (auto& [id, process] : processes_) {
    if (process->started && !process->reported) {
      if (!process->exited) {
        process->exited = true;
        process->exitCode = 128 + SIGKILL;
      }
      drainAndReport(*process, true);
    }
  }
  std::string error = setup_.tearDown();
  int64_t requestId = *shutdownRequestId_;
  shutdownRequestId_.reset();
  down_ = true;
  reply(requestId, error);
  flushPortBlocking(std::chrono::seconds(5));
}

}  // namespace guest
