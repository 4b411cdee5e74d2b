#include "runtime/vm/AgentClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "guest/protocol/AgentProtocol.h"
#include "runtime/Error.h"

namespace runtime::vm {

namespace {

namespace protocol = guest::protocol;
using nlohmann::json;
using protocol::FrameKind;
using namespace std::chrono_literals;

// How long the agent may take to answer a request that does not wait for a process.
constexpr auto requestLimit = 60s;
// What the agent needs beyond the grace period to kill, sync and unmount.
constexpr auto shutdownExtra = 30s;
// How long a socket that refuses connections may take to start listening.
constexpr auto refusedLimit = 2s;

}  // namespace

struct AgentClient::State : std::enable_shared_from_this<AgentClient::State> {
  struct ProcessState {
    ProcessConfig config;
    bool started = false;
    std::optional<int32_t> exitCode;
    std::set<FrameKind> endedStreams;
    // Standard input: the bytes the agent still takes before it gives credit back, whether the
    // source is being read, and whether its end was sent.
    uint32_t inputCredit = guest::protocol::streamWindowBytes;
    bool inputReading = false;
    bool inputEnded = false;
    // Output passed to the sinks and not yet taken, per stream: never more than the window this
    // end granted, whatever the guest sends.
    uint32_t outputHeld = 0;
    uint32_t errorHeld = 0;

    uint32_t& heldOf(FrameKind stream) {
      return stream == FrameKind::standardOutput ? outputHeld : errorHeld;
    }
  };

  int fd = -1;
  std::thread reader;
  std::mutex writeMutex;
  std::mutex mutex;
  std::condition_variable changed;
  bool greeted = false;
  // For the wait for the greeting: when it gives up, how long that was, and what to add to its
  // failure.
  std::chrono::steady_clock::time_point greetingDeadline;
  std::chrono::milliseconds greetingTimeout{0};
  std::function<std::string()> diagnosis;
  bool ended = false;
  std::string endReason;
  int64_t nextId = 1;
  std::map<int64_t, std::optional<protocol::Reply>> replies;
  std::map<std::string, ProcessState> processes;

  ~State() {
    if (fd >= 0) {
      ::close(fd);
    }
  }

  void end(const std::string& reason) {
    std::lock_guard lock(mutex);
    if (!ended) {
      ended = true;
      endReason = reason;
    }
    changed.notify_all();
  }

  void sendFrame(FrameKind kind, const std::string& name, std::string_view payload) {
    std::string frame = guest::protocol::encodeFrame(kind, name, payload);
    std::lock_guard lock(writeMutex);
    size_t offset = 0;
    while (offset < frame.size()) {
      ssize_t sent = ::send(fd, frame.data() + offset, frame.size() - offset, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) {
        continue;
      }
      if (sent <= 0) {
        // A peer that has gone is the machine ending, whichever end notices first.
        bool gone = sent == 0 || errno == EPIPE || errno == ECONNRESET;
        std::string reason =
            gone ? "the virtual machine's channel closed"
                 : std::string("the channel to the guest agent failed: ") + std::strerror(errno);
        end(reason);
        throw Error(reason);
      }
      offset += static_cast<size_t>(sent);
    }
  }

  // Sends a request without waiting: its reply is awaited with awaitReply, so that several
  // requests can travel together. The reply's place is made before the request leaves, as the
  // reply may arrive before this returns.
  int64_t send(const protocol::Request& request) {
    int64_t id;
    {
      std::lock_guard lock(mutex);
      if (ended) {
        throw Error(endReason);
      }
      id = nextId++;
      replies[id];
    }
    try {
      sendFrame(FrameKind::message, "", protocol::encodeRequest(id, request));
    } catch (...) {
      std::lock_guard lock(mutex);
      replies.erase(id);
      throw;
    }
    return id;
  }

  void awaitReply(int64_t id, const char* op, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    bool answered = changed.wait_for(lock, limit, [&] { return replies[id].has_value() || ended; });
    std::optional<protocol::Reply> reply = std::move(replies[id]);
    replies.erase(id);
    if (!reply) {
      if (!answered) {
        throw Error(
            "the guest agent did not answer the " + std::string(op) + " request within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s");
      }
      throw Error(endReason);
    }
    if (reply->error) {
      throw Error(*reply->error);
    }
  }

  void forgetReply(int64_t id) {
    std::lock_guard lock(mutex);
    replies.erase(id);
  }

  void request(const protocol::Request& request, std::chrono::milliseconds limit) {
    awaitReply(send(request), protocol::opOf(request), limit);
  }

  // Gives the agent back `bytes` of a process's output stream once the sink has passed them on.
  std::function<void()> outputCredit(const std::string& id, FrameKind stream, size_t bytes) {
    auto given = std::make_shared<std::atomic<bool>>(false);
    return [weak = weak_from_this(), id, stream, bytes, given] {
      auto state = weak.lock();
      if (!state || given->exchange(true)) {
        return;
      }
      {
        // Before the credit leaves: the guest may send again as soon as it has it.
        std::lock_guard lock(state->mutex);
        if (auto found = state->processes.find(id); found != state->processes.end()) {
          uint32_t& held = found->second.heldOf(stream);
          held -= std::min<uint32_t>(held, static_cast<uint32_t>(bytes));
        }
      }
      try {
        state->sendFrame(FrameKind::credit, id,
                         guest::protocol::creditPayload(stream, static_cast<uint32_t>(bytes)));
      } catch (const Error&) {
        // The machine is gone; nothing waits for the credit any more.
      }
    };
  }

  // The guest is not trusted to keep to the window: output beyond what this end granted would
  // make the host hold whatever a hostile guest sends, so it ends the channel, as a broken frame
  // does. Only with `mutex` held.
  static void holdOutput(ProcessState& process, const guest::protocol::Frame& frame) {
    uint32_t& held = process.heldOf(frame.kind);
    if (uint64_t(held) + frame.payload.size() > guest::protocol::streamWindowBytes) {
      throw guest::protocol::ProtocolError(
          std::string("broken channel: process \"") + frame.name + "\" sent more " +
          (frame.kind == FrameKind::standardOutput ? "standard output" : "standard error") +
          " than the " + std::to_string(guest::protocol::streamWindowBytes >> 10) +
          " KiB its window allows");
    }
    held += static_cast<uint32_t>(frame.payload.size());
  }

  void deliver(const guest::protocol::Frame& frame) {
    if (frame.kind == FrameKind::standardInput) {
      return;  // input flows only towards the guest
    }
    const bool close = frame.payload.empty();
    std::shared_ptr<OutputSink> sink;
    {
      std::lock_guard lock(mutex);
      auto found = processes.find(frame.name);
      if (found == processes.end()) {
        return;
      }
      ProcessState& process = found->second;
      if (!close) {
        holdOutput(process, frame);
      }
      sink = frame.kind == FrameKind::standardOutput ? process.config.standardOutput
                                                     : process.config.standardError;
      // One sink may serve both streams; it is closed once, when its last stream ends.
      if (sink && close) {
        process.endedStreams.insert(frame.kind);
        bool shared = process.config.standardOutput == process.config.standardError;
        if (shared && process.endedStreams.size() < 2) {
          return;
        }
      }
    }
    // A sink that fails loses that block; it must not end the machine's reader.
    if (close) {
      if (sink) {
        try {
          sink->close();
        } catch (...) {
        }
      }
      return;
    }
    std::function<void()> taken = outputCredit(frame.name, frame.kind, frame.payload.size());
    if (!sink) {
      taken();
      return;
    }
    try {
      sink->write(frame.payload, taken);
    } catch (...) {
      taken();
    }
  }

  // Standard input is read from its source only while the agent has room for it, so a process
  // that does not read stops its source instead of filling this end or the guest.
  void pumpInput(const std::string& id) {
    std::shared_ptr<InputSource> source;
    size_t limit = 0;
    {
      std::lock_guard lock(mutex);
      auto found = processes.find(id);
      if (found == processes.end() || ended) {
        return;
      }
      ProcessState& process = found->second;
      if (!process.started || process.inputReading || process.inputEnded ||
          process.inputCredit == 0 || !process.config.standardInput) {
        return;
      }
      process.inputReading = true;
      limit = std::min<size_t>(process.inputCredit, guest::protocol::dataBlockBytes);
      source = process.config.standardInput;
    }
    std::weak_ptr<State> weak = weak_from_this();
    auto onData = [weak, id](std::string bytes) {
      auto state = weak.lock();
      if (!state) {
        return;
      }
      try {
        state->sendFrame(FrameKind::standardInput, id, bytes);
      } catch (const Error&) {
        return;  // the machine is gone; its process reads nothing more
      }
      {
        std::lock_guard lock(state->mutex);
        auto found = state->processes.find(id);
        if (found == state->processes.end()) {
          return;
        }
        found->second.inputReading = false;
        found->second.inputCredit -=
            static_cast<uint32_t>(std::min<size_t>(bytes.size(), found->second.inputCredit));
      }
      state->pumpInput(id);
    };
    auto onEnd = [weak, id] {
      auto state = weak.lock();
      if (!state) {
        return;
      }
      {
        std::lock_guard lock(state->mutex);
        if (auto found = state->processes.find(id); found != state->processes.end()) {
          found->second.inputReading = false;
          found->second.inputEnded = true;
        }
      }
      try {
        state->sendFrame(FrameKind::standardInput, id, "");
      } catch (const Error&) {
      }
    };
    try {
      source->read(limit, onData, onEnd);
    } catch (...) {
      // A source that cannot be read gives the process the end of its input.
      onEnd();
    }
  }

  void handleCredit(const guest::protocol::Frame& frame) {
    std::optional<guest::protocol::Credit> credit = guest::protocol::readCredit(frame.payload);
    if (!credit || credit->stream != FrameKind::standardInput) {
      return;
    }
    {
      std::lock_guard lock(mutex);
      auto found = processes.find(frame.name);
      if (found == processes.end()) {
        return;
      }
      uint32_t& available = found->second.inputCredit;
      available = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(available) + credit->bytes,
                                                           guest::protocol::streamWindowBytes));
    }
    pumpInput(frame.name);
  }

  // What the guest sends is not trusted: a message of the wrong shape ends the channel instead of
  // the reader.
  void handleMessage(const std::string& text) {
    json message = json::parse(text, nullptr, false);
    if (!message.is_object()) {
      throw guest::protocol::ProtocolError("broken channel: a message that is not a JSON object");
    }
    try {
      std::optional<protocol::AgentMessage> decoded = protocol::decodeMessage(message);
      std::lock_guard lock(mutex);
      if (!decoded) {
        // A message this end does not know yet.
      } else if (std::holds_alternative<protocol::Hello>(*decoded)) {
        greeted = true;
      } else if (auto* reply = std::get_if<protocol::Reply>(&*decoded)) {
        auto found = replies.find(reply->id);
        if (found != replies.end()) {
          found->second = std::move(*reply);
        }
      } else if (auto* exit = std::get_if<protocol::Exit>(&*decoded)) {
        auto found = processes.find(exit->process);
        if (found != processes.end()) {
          found->second.exitCode = exit->code;
        }
      }
      changed.notify_all();
    } catch (const json::exception& error) {
      throw guest::protocol::ProtocolError(std::string("broken channel: ") + error.what());
    }
  }

  void readLoop() {
    guest::protocol::FrameDecoder decoder;
    char buffer[64 * 1024];
    std::string reason = "the virtual machine's channel closed";
    while (true) {
      ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        // A reset is qemu going away as much as an orderly end is.
        if (got < 0 && errno != ECONNRESET) {
          reason =
              std::string("reading from the virtual machine's channel: ") + std::strerror(errno);
        }
        break;
      }
      try {
        decoder.feed(std::string_view(buffer, static_cast<size_t>(got)));
        while (auto frame = decoder.next()) {
          if (frame->kind == FrameKind::message) {
            handleMessage(frame->payload);
          } else if (frame->kind == FrameKind::credit) {
            handleCredit(*frame);
          } else {
            deliver(*frame);
          }
        }
      } catch (const guest::protocol::ProtocolError& error) {
        reason = error.what();
        break;
      }
    }
    end(reason);
  }
};

AgentClient::AgentClient(std::shared_ptr<State> state) : state_(std::move(state)) {}

AgentClient::~AgentClient() {
  ::shutdown(state_->fd, SHUT_RDWR);
  if (state_->reader.joinable()) {
    state_->reader.join();
  }
  state_->end("the guest agent client was closed");
}

namespace {

Error withDiagnosis(const std::string& message, const std::function<std::string()>& diagnosis) {
  std::string text = "guest agent: " + message;
  if (diagnosis) {
    std::string more = diagnosis();
    if (!more.empty()) {
      text += "; console log ends with:\n" + more;
    }
  }
  return Error(text);
}

}  // namespace

std::unique_ptr<AgentClient> AgentClient::connect(const std::filesystem::path& socket,
                                                  std::chrono::milliseconds timeout,
                                                  std::function<std::string()> diagnosis) {
  std::unique_ptr<AgentClient> client = open(socket, timeout, std::move(diagnosis));
  client->awaitGreeting();
  return client;
}

std::unique_ptr<AgentClient> AgentClient::open(const std::filesystem::path& socket,
                                               std::chrono::milliseconds timeout,
                                               std::function<std::string()> diagnosis) {
  auto giveUp = std::chrono::steady_clock::now() + timeout;
  auto failure = [&](const std::string& message) { return withDiagnosis(message, diagnosis); };

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket.string().size() >= sizeof address.sun_path) {
    throw Error("guest agent: socket path \"" + socket.string() + "\" is too long");
  }
  std::strcpy(address.sun_path, socket.c_str());

  auto state = std::make_shared<State>();
  std::optional<std::chrono::steady_clock::time_point> refusedSince;
  while (true) {
    state->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state->fd < 0) {
      throw systemError("guest agent: create a socket");
    }
    if (::connect(state->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      break;
    }
    int error = errno;
    ::close(state->fd);
    state->fd = -1;
    // A socket that is there but refuses has lost its qemu; waiting longer changes nothing.
    if (error == ECONNREFUSED && refusedSince &&
        std::chrono::steady_clock::now() - *refusedSince > refusedLimit) {
      throw failure("connect to \"" + socket.string() + "\": " + std::strerror(error));
    }
    if (error == ECONNREFUSED && !refusedSince) {
      refusedSince = std::chrono::steady_clock::now();
    }
    if (std::chrono::steady_clock::now() > giveUp) {
      throw failure("connect to \"" + socket.string() + "\": " + std::strerror(error));
    }
    std::this_thread::sleep_for(20ms);
  }

  state->greetingDeadline = giveUp;
  state->greetingTimeout = timeout;
  state->diagnosis = diagnosis;
  std::unique_ptr<AgentClient> client(new AgentClient(state));
  state->reader = std::thread([raw = state.get()] { raw->readLoop(); });
  // The agent greets when it starts; a greeting sent before this end was connected may be gone,
  // so ask for one as well.
  try {
    state->sendFrame(FrameKind::message, "", protocol::encodeRequest(0, protocol::HelloRequest{}));
  } catch (const Error& error) {
    throw failure(std::string("the virtual machine ended before its agent answered (") +
                  error.what() + ")");
  }
  return client;
}

void AgentClient::awaitGreeting() {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  if (!state.changed.wait_until(lock, state.greetingDeadline,
                                [&] { return state.greeted || state.ended; })) {
    lock.unlock();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f",
                  static_cast<double>(state.greetingTimeout.count()) / 1000);
    throw withDiagnosis(std::string("no greeting from the guest within ") + seconds + " s",
                        state.diagnosis);
  }
  if (!state.greeted) {
    std::string reason = state.endReason;
    lock.unlock();
    throw withDiagnosis("the virtual machine ended before its agent answered (" + reason + ")",
                        state.diagnosis);
  }
}

namespace {

protocol::CreateRequest createRequestFor(const std::string& id, const ProcessConfig& config) {
  return {.process = id,
          .arguments = config.arguments,
          .environment = config.environment,
          .workingDir = config.workingDir,
          .user = {.uid = config.user.uid,
                   .gid = config.user.gid,
                   .groups = config.user.additionalGroups,
                   .umask = config.user.umask,
                   .name = config.user.username},
          .standardInput = config.standardInput != nullptr};
}

Error setupFailure(const Error& error) {
  return Error(std::string("set up the guest: ") + error.what());
}

}  // namespace

void AgentClient::setup(const protocol::SetupRequest& setup) {
  try {
    state_->request(setup, requestLimit);
  } catch (const Error& error) {
    throw setupFailure(error);
  }
}

void AgentClient::addProcess(const std::string& id, const ProcessConfig& config) {
  std::lock_guard lock(state_->mutex);
  if (state_->processes.count(id) != 0) {
    throw Error("process \"" + id + "\" already exists");
  }
  state_->processes[id].config = config;
}

void AgentClient::forgetProcess(const std::string& id) {
  std::lock_guard lock(state_->mutex);
  state_->processes.erase(id);
}

void AgentClient::markStarted(const std::string& id) {
  std::shared_ptr<InputSource> input;
  {
    std::lock_guard lock(state_->mutex);
    if (auto found = state_->processes.find(id); found != state_->processes.end()) {
      found->second.started = true;
      input = found->second.config.standardInput;
    }
  }
  if (input) {
    state_->pumpInput(id);
  }
}

void AgentClient::createProcess(const std::string& id, const ProcessConfig& config) {
  addProcess(id, config);
  try {
    state_->request(createRequestFor(id, config), requestLimit);
  } catch (...) {
    forgetProcess(id);
    throw;
  }
}

void AgentClient::startProcess(const std::string& id) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->processes.count(id) == 0) {
      throw Error("no process \"" + id + "\"");
    }
  }
  state_->request(protocol::StartRequest{id}, requestLimit);
  markStarted(id);
}

void AgentClient::setupAndStart(const protocol::SetupRequest& setup, const std::string& id,
                                const ProcessConfig& config) {
  addProcess(id, config);
  const protocol::Request create = createRequestFor(id, config);
  const protocol::Request setupRequest = setup;
  const protocol::Request start = protocol::StartRequest{id};
  struct Step {
    const protocol::Request* request;
    int64_t id = -1;
    std::exception_ptr failure;
  };
  // The creation leaves first: the guest reads the program ahead while it sets itself up.
  Step steps[] = {{&create, -1, nullptr}, {&setupRequest, -1, nullptr}, {&start, -1, nullptr}};
  std::exception_ptr failure;
  try {
    for (Step& step : steps) {
      step.id = state_->send(*step.request);
    }
  } catch (const Error&) {
    failure = std::current_exception();
  }
  // A client opened without waiting for the greeting sent these while the machine booted; a
  // machine whose agent never comes fails as connect would, and its replies never come either.
  bool greeted = true;
  try {
    awaitGreeting();
  } catch (const Error&) {
    failure = std::current_exception();
    greeted = false;
  }
  // Every reply that was asked for is awaited, so none is left behind.
  for (Step& step : steps) {
    if (step.id < 0) {
      continue;
    }
    if (!greeted) {
      state_->forgetReply(step.id);
      continue;
    }
    try {
      state_->awaitReply(step.id, protocol::opOf(*step.request), requestLimit);
    } catch (const Error& error) {
      step.failure =
          std::make_exception_ptr(step.request == &setupRequest ? setupFailure(error) : error);
    }
  }
  // The set-up's failure is told first: what follows it may have failed for its sake.
  for (const Step* step : {&steps[1], &steps[0], &steps[2]}) {
    if (!failure && step->failure) {
      failure = step->failure;
    }
  }
  if (failure) {
    forgetProcess(id);
    std::rethrow_exception(failure);
  }
  markStarted(id);
}

int32_t AgentClient::waitProcess(const std::string& id) {
  std::unique_lock lock(state_->mutex);
  auto found = state_->processes.find(id);
  if (found == state_->processes.end()) {
    throw Error("no process \"" + id + "\"");
  }
  if (!found->second.started) {
    throw Error("process \"" + id + "\" has not been started");
  }
  std::optional<int32_t> code;
  state_->changed.wait(lock, [&] {
    auto current = state_->processes.find(id);
    if (current == state_->processes.end()) {
      return true;
    }
    code = current->second.exitCode;
    return code.has_value() || state_->ended;
  });
  if (code) {
    return *code;
  }
  if (state_->processes.count(id) == 0) {
    throw Error("process \"" + id + "\" was removed while it was awaited");
  }
  throw Error(state_->endReason);
}

void AgentClient::signalProcess(const std::string& id, int signal) {
  state_->request(protocol::SignalRequest{id, signal}, requestLimit);
}

void AgentClient::removeProcess(const std::string& id) {
  state_->request(protocol::RemoveRequest{id}, requestLimit);
  std::lock_guard lock(state_->mutex);
  state_->processes.erase(id);
  state_->changed.notify_all();
}

void AgentClient::shutdown(std::chrono::milliseconds grace) {
  state_->request(protocol::ShutdownRequest{grace},
                  grace + std::chrono::duration_cast<std::chrono::milliseconds>(shutdownExtra));
}

bool AgentClient::connected() const {
  std::lock_guard lock(state_->mutex);
  return !state_->ended;
}

}  // namespace runtime::vm
