#include "guest/agent/ProcessTable.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "guest/agent/GuestSystem.h"
#include "guest/agent/ProcessLauncher.h"
#include "guest/agent/UserDatabase.h"

namespace guest {

namespace {

// After a process has ended, its pipes may stay open in a background child; its exit is reported
// once they close or this long after the end, whichever comes first.
constexpr auto exitDrainLimit = std::chrono::milliseconds(1000);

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

ProcessTable::ProcessTable(Epoll& epoll, HostChannel& channel)
    : channel_(channel), output_(epoll, channel), input_(epoll, channel) {}

GuestProcess* ProcessTable::find(const std::string& id) {
  auto found = processes_.find(id);
  return found == processes_.end() ? nullptr : found->second.get();
}

void ProcessTable::create(const protocol::CreateRequest& request) {
  const std::string& id = request.process;
  if (processes_.count(id) != 0) {
    throw std::runtime_error("process \"" + id + "\" already exists");
  }
  auto process = std::make_unique<GuestProcess>();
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
  // Read on another thread until the start comes: a computer's main process is created before
  // the machine's set-up, which the reading then overlaps. Without a thread to spare, the start
  // reads the program itself.
  try {
    process->readAhead = std::async(std::launch::async, readProgramAhead, spec.arguments.front(),
                                    searchPath(spec.environment), spec.workingDir);
  } catch (const std::system_error&) {
  }
  processes_[id] = std::move(process);
}

void ProcessTable::start(const std::string& id, int cgroupProcs) {
  GuestProcess* found = find(id);
  if (found == nullptr) {
    throw std::runtime_error("no process \"" + id + "\"");
  }
  GuestProcess& process = *found;
  if (process.started) {
    throw std::runtime_error("process \"" + id + "\" was already started");
  }
  if (process.readAhead.valid()) {
    process.readAhead.wait();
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
  spec.cgroupProcs = cgroupProcs;

  LaunchedProcess launched = launchProcess(spec);
  process.started = true;
  process.pid = launched.pid;
  process.standardInput = launched.standardInput;
  process.standardOutput = launched.standardOutput;
  process.standardError = launched.standardError;
  output_.add(process);
  input_.add(process);
}

void ProcessTable::signal(const protocol::SignalRequest& request) {
  const std::string& id = request.process;
  int signal = request.signal;
  GuestProcess* process = find(id);
  if (process == nullptr) {
    throw std::runtime_error("no process \"" + id + "\"");
  }
  if (!process->started) {
    throw std::runtime_error("process \"" + id + "\" has not been started");
  }
  if (!process->exited && ::kill(process->pid, signal) < 0 && errno != ESRCH) {
    throwSystemError("send signal " + std::to_string(signal) + " to process \"" + id + "\"");
  }
}

void ProcessTable::remove(const std::string& id) {
  auto found = processes_.find(id);
  if (found == processes_.end()) {
    return;
  }
  GuestProcess& process = *found->second;
  if (process.started && !process.exited) {
    ::kill(process.pid, SIGKILL);
  }
  input_.close(process);
  output_.drop(process);
  processes_.erase(found);
}

void ProcessTable::receiveInput(const std::string& name, const std::string& payload) {
  if (GuestProcess* process = find(name)) {
    input_.receive(*process, payload);
  }
}

void ProcessTable::receiveCredit(const std::string& name, const std::string& payload) {
  GuestProcess* process = find(name);
  std::optional<protocol::Credit> credit = protocol::readCredit(payload);
  if (process == nullptr || !credit) {
    return;
  }
  if (output_.credit(*process, *credit)) {
    drainAndReport(*process);
  }
}

bool ProcessTable::handleEvent(int fd) {
  if (GuestProcess* process = input_.owner(fd)) {
    input_.writable(*process);
    return true;
  }
  if (GuestProcess* process = output_.owner(fd)) {
    if (output_.readable(*process, fd)) {
      maybeReportExit(*process);
    }
    return true;
  }
  return false;
}

void ProcessTable::reap() {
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

void ProcessTable::drainAndReport(GuestProcess& process, bool final) {
  process.drainDeadline.reset();
  if (output_.drain(process, final)) {
    maybeReportExit(process);
  }
}

void ProcessTable::maybeReportExit(GuestProcess& process) {
  if (!process.exited || process.reported) {
    return;
  }
  if (process.standardOutput >= 0 || process.standardError >= 0) {
    if (!process.drainDeadline) {
      process.drainDeadline = AgentClock::now() + exitDrainLimit;
    }
    return;
  }
  process.drainDeadline.reset();
  process.reported = true;
  input_.close(process);
  channel_.sendMessage(protocol::Exit{.process = process.id, .code = process.exitCode});
}

std::optional<AgentClock::time_point> ProcessTable::nextDeadline() const {
  std::optional<AgentClock::time_point> next;
  for (const auto& [id, process] : processes_) {
    if (process->drainDeadline && (!next || *process->drainDeadline < *next)) {
      next = process->drainDeadline;
    }
  }
  return next;
}

void ProcessTable::reportOverdue(AgentClock::time_point now) {
  for (auto& [id, process] : processes_) {
    if (process->drainDeadline && now >= *process->drainDeadline) {
      drainAndReport(*process);
    }
  }
}

void ProcessTable::reportAllEnded() {
  for (auto& [id, process] : processes_) {
    if (process->started && !process->reported) {
      if (!process->exited) {
        process->exited = true;
        process->exitCode = 128 + SIGKILL;
      }
      drainAndReport(*process, true);
    }
  }
}

}  // namespace guest
