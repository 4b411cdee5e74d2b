#include "guest/protocol/AgentMessages.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace guest::protocol {

using nlohmann::json;

namespace {

// Leaves `into` at its default when the message does not have `key`.
template <class T>
void readOptional(const json& message, const char* key, T& into) {
  if (auto found = message.find(key); found != message.end()) {
    found->get_to(into);
  }
}

template <class T>
void readOptional(const json& message, const char* key, std::optional<T>& into) {
  if (auto found = message.find(key); found != message.end()) {
    into = found->get<T>();
  }
}

const char* mountKindName(MountKind kind) {
  switch (kind) {
    case MountKind::tmpfs:
      return "tmpfs";
    case MountKind::hostFolder:
      return "9p";
  }
  return "";
}

// Tries the variant's alternatives in order for the one whose `op` (or `type`) is `name`.
template <class Variant, size_t index = 0>
std::optional<Variant> decodeAlternative(const std::string& name, const json& message) {
  if constexpr (index == std::variant_size_v<Variant>) {
    return std::nullopt;
  } else {
    using Alternative = std::variant_alternative_t<index, Variant>;
    if constexpr (requires { Alternative::op; }) {
      if (name == Alternative::op) {
        return message.get<Alternative>();
      }
    } else {
      if (name == Alternative::type) {
        return message.get<Alternative>();
      }
    }
    return decodeAlternative<Variant, index + 1>(name, message);
  }
}

}  // namespace

// --- Requests ---

void to_json(json&, const HelloRequest&) {}
void from_json(const json&, HelloRequest&) {}

void to_json(json& out, const Mount& mount) {
  out = {{"type", mountKindName(mount.kind)},
         {"source", mount.source},
         {"destination", mount.destination},
         {"options", mount.options}};
}

void from_json(const json& in, Mount& mount) {
  std::string kind = in.at("type").get<std::string>();
  mount.destination = in.at("destination").get<std::string>();
  if (kind == mountKindName(MountKind::tmpfs)) {
    mount.kind = MountKind::tmpfs;
  } else if (kind == mountKindName(MountKind::hostFolder)) {
    mount.kind = MountKind::hostFolder;
  } else {
    throw std::runtime_error("mount of type \"" + kind + "\" at \"" + mount.destination +
                             "\" is not supported");
  }
  readOptional(in, "source", mount.source);
  readOptional(in, "options", mount.options);
}

void to_json(json& out, const HostsEntry& entry) {
  out = {{"ip", entry.ip}, {"names", entry.names}};
  if (entry.comment) {
    out["comment"] = *entry.comment;
  }
}

void from_json(const json& in, HostsEntry& entry) {
  in.at("ip").get_to(entry.ip);
  in.at("names").get_to(entry.names);
  readOptional(in, "comment", entry.comment);
}

void to_json(json& out, const Interface& interface) {
  out = {{"mac", interface.macAddress},
         {"address", interface.address},
         {"gateway", interface.gateway}};
}

void from_json(const json& in, Interface& interface) {
  in.at("mac").get_to(interface.macAddress);
  in.at("address").get_to(interface.address);
  readOptional(in, "gateway", interface.gateway);
}

void to_json(json& out, const SetupRequest& setup) {
  out = {{"hostname", setup.hostname},
         {"mounts", setup.mounts},
         {"interfaces", setup.interfaces},
         {"nameservers", setup.nameservers}};
  if (!setup.hosts.empty()) {
    out["hosts"] = setup.hosts;
  }
  if (setup.memoryLimitBytes) {
    out["memoryLimit"] = *setup.memoryLimitBytes;
  }
}

void from_json(const json& in, SetupRequest& setup) {
  readOptional(in, "hostname", setup.hostname);
  readOptional(in, "hosts", setup.hosts);
  readOptional(in, "mounts", setup.mounts);
  readOptional(in, "interfaces", setup.interfaces);
  readOptional(in, "nameservers", setup.nameservers);
  readOptional(in, "memoryLimit", setup.memoryLimitBytes);
}

void to_json(json& out, const ProcessUser& user) {
  out = {{"uid", user.uid}, {"gid", user.gid}, {"groups", user.groups}};
  if (user.umask) {
    out["umask"] = *user.umask;
  }
  if (!user.name.empty()) {
    out["name"] = user.name;
  }
}

void from_json(const json& in, ProcessUser& user) {
  readOptional(in, "uid", user.uid);
  readOptional(in, "gid", user.gid);
  readOptional(in, "groups", user.groups);
  readOptional(in, "umask", user.umask);
  readOptional(in, "name", user.name);
}

void to_json(json& out, const CreateRequest& create) {
  out = {{"process", create.process},
         {"arguments", create.arguments},
         {"environment", create.environment},
         {"workingDir", create.workingDir},
         {"user", create.user},
         {"stdin", create.standardInput}};
}

void from_json(const json& in, CreateRequest& create) {
  in.at("process").get_to(create.process);
  in.at("arguments").get_to(create.arguments);
  readOptional(in, "environment", create.environment);
  readOptional(in, "workingDir", create.workingDir);
  readOptional(in, "user", create.user);
  readOptional(in, "stdin", create.standardInput);
}

void to_json(json& out, const StartRequest& start) {
  out = {{"process", start.process}};
}

void from_json(const json& in, StartRequest& start) {
  in.at("process").get_to(start.process);
}

void to_json(json& out, const SignalRequest& signal) {
  out = {{"process", signal.process}, {"signal", signal.signal}};
}

void from_json(const json& in, SignalRequest& signal) {
  in.at("process").get_to(signal.process);
  in.at("signal").get_to(signal.signal);
}

void to_json(json& out, const RemoveRequest& remove) {
  out = {{"process", remove.process}};
}

void from_json(const json& in, RemoveRequest& remove) {
  in.at("process").get_to(remove.process);
}

void to_json(json& out, const ShutdownRequest& shutdown) {
  out = {{"graceMs", shutdown.grace.count()}};
}

void from_json(const json& in, ShutdownRequest& shutdown) {
  int64_t graceMs = shutdown.grace.count();
  readOptional(in, "graceMs", graceMs);
  shutdown.grace = std::chrono::milliseconds(graceMs);
}

const char* opOf(const Request& request) {
  return std::visit([](const auto& body) { return body.op; }, request);
}

std::string encodeRequest(int64_t id, const Request& request) {
  json message = std::visit([](const auto& body) { return json(body); }, request);
  if (message.is_null()) {
    message = json::object();
  }
  message["type"] = "request";
  message["id"] = id;
  message["op"] = opOf(request);
  return message.dump();
}

std::optional<int64_t> requestIdOf(const json& message) {
  if (!message.is_object() || message.value("type", "") != "request") {
    return std::nullopt;
  }
  return message.value("id", int64_t(0));
}

Request decodeRequest(const json& message) {
  std::string op = message.value("op", "");
  std::optional<Request> request = decodeAlternative<Request>(op, message);
  if (!request) {
    throw std::runtime_error("unknown request \"" + op + "\"");
  }
  return std::move(*request);
}

// --- Messages from the agent ---

void to_json(json& out, const Hello& hello) {
  out = {{"version", hello.version}};
}

void from_json(const json& in, Hello& hello) {
  readOptional(in, "version", hello.version);
}

void to_json(json& out, const Reply& reply) {
  out = {{"id", reply.id}};
  if (reply.error) {
    out["error"] = *reply.error;
  }
}

void from_json(const json& in, Reply& reply) {
  in.at("id").get_to(reply.id);
  readOptional(in, "error", reply.error);
}

void to_json(json& out, const Exit& exit) {
  out = {{"process", exit.process}, {"code", exit.code}};
}

void from_json(const json& in, Exit& exit) {
  in.at("process").get_to(exit.process);
  in.at("code").get_to(exit.code);
}

std::string encodeMessage(const AgentMessage& message) {
  json out = std::visit([](const auto& body) { return json(body); }, message);
  out["type"] = std::visit([](const auto& body) { return body.type; }, message);
  return out.dump();
}

std::optional<AgentMessage> decodeMessage(const json& message) {
  return decodeAlternative<AgentMessage>(message.value("type", ""), message);
}

}  // namespace guest::protocol
