#pragma once

// The messages on the channel between the host and the guest agent (framing: AgentProtocol.h),
// typed, with their JSON text. Both ends read and write them only through these functions, so
// that every field is named here alone.
//
// The host sends requests {"type":"request","id":N,"op":OP, ...the op's fields}; the agent sends
// its greeting, a reply to every request, and the exit of every started process. A reader takes
// a missing optional field as its default, so either end may leave out what it does not set.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "guest/protocol/AgentProtocol.h"

namespace guest::protocol {

// --- Requests, host to agent ---

// The agent greets again (see Hello); the host asks when it may have missed the first greeting.
struct HelloRequest {
  static constexpr const char* op = "hello";
};

enum class MountKind {
  tmpfs,       // memory-backed; source "tmpfs" or empty
  hostFolder,  // a host folder shared in over 9p; source is the share's tag
};

// A filesystem the agent mounts inside the computer's root filesystem, in the order given.
struct Mount {
  MountKind kind = MountKind::tmpfs;
  std::string source;
  std::string destination;           // absolute path inside the computer; created when missing
  std::vector<std::string> options;  // mount options, "size=256m", "ro"
};

struct HostsEntry {
  std::string ip;
  std::vector<std::string> names;
  std::optional<std::string> comment;
};

// A network interface of the machine, found by its MAC address.
struct Interface {
  std::string macAddress;  // "02:00:00:00:00:01"
  std::string address;     // IPv4 with prefix length, "192.168.64.3/24"
  std::string gateway;     // IPv4; empty: no default route through this interface
};

// What the agent sets up once, before any process starts.
struct SetupRequest {
  static constexpr const char* op = "setup";
  std::string hostname;                      // empty: the kernel's default stays
  std::vector<HostsEntry> hosts;             // empty: the computer's own /etc/hosts stays
  std::vector<Mount> mounts;                 // besides the kernel's filesystems and /dev/shm
  std::vector<Interface> interfaces;         // the loopback interface is always up
  std::vector<std::string> nameservers;      // not empty: written to /etc/resolv.conf
  std::optional<uint64_t> memoryLimitBytes;  // the processes' memory limit (cgroup)
};

struct ProcessUser {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;  // supplementary groups
  std::optional<uint32_t> umask;
  // When not empty: a name, or "name:group", resolved in the computer's /etc/passwd and
  // /etc/group in place of uid and gid.
  std::string name;
};

// Prepares a process under a name unique in the machine; nothing runs yet.
struct CreateRequest {
  static constexpr const char* op = "create";
  std::string process;
  std::vector<std::string> arguments;    // arguments[0] is the program, found through PATH
  std::vector<std::string> environment;  // KEY=VALUE
  std::string workingDir = "/";
  ProcessUser user;
  bool standardInput = false;  // false: the process reads /dev/null
};

struct StartRequest {
  static constexpr const char* op = "start";
  std::string process;
};

struct SignalRequest {
  static constexpr const char* op = "signal";
  std::string process;
  int signal = 0;
};

// Forgets a process; one still running is killed first.
struct RemoveRequest {
  static constexpr const char* op = "remove";
  std::string process;
};

// Every process gets SIGTERM, after the grace period SIGKILL; then the agent unmounts and
// answers once the root filesystem is read-only.
struct ShutdownRequest {
  static constexpr const char* op = "shutdown";
  std::chrono::milliseconds grace{5000};
};

using Request = std::variant<HelloRequest, SetupRequest, CreateRequest, StartRequest, SignalRequest,
                             RemoveRequest, ShutdownRequest>;

const char* opOf(const Request& request);
std::string encodeRequest(int64_t id, const Request& request);
// The id of a request message, or none when the message is no request.
std::optional<int64_t> requestIdOf(const nlohmann::json& message);
// Throws std::runtime_error for an op that does not exist or a mount of an unknown kind, and the
// json library's exceptions for a missing or mistyped field.
Request decodeRequest(const nlohmann::json& message);

// --- Messages, agent to host ---

struct Hello {
  static constexpr const char* type = "hello";
  int version = protocol::version;
};

// The answer to request `id`: done, or refused for `error`.
struct Reply {
  static constexpr const char* type = "reply";
  int64_t id = 0;
  std::optional<std::string> error;
};

// A started process ended (sent after its last output): its exit code, or 128 + the signal
// number for a death by signal.
struct Exit {
  static constexpr const char* type = "exit";
  std::string process;
  int32_t code = 0;
};

using AgentMessage = std::variant<Hello, Reply, Exit>;

std::string encodeMessage(const AgentMessage& message);
// None for a type this end does not know. Throws the json library's exceptions for a missing or
// mistyped field.
std::optional<AgentMessage> decodeMessage(const nlohmann::json& message);

}  // namespace guest::protocol
