#include "orvane_computers/Connection/Request.h"

#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane_computers/JsonFields.h"
#include "orvane_computers/ServiceError.h"
#include "text/JsonText.h"

namespace computers {

namespace {

using nlohmann::json;
using Texts = std::vector<std::string>;
using TextMap = std::map<std::string, std::string>;

// Every key of the protocol has one type whatever the operation: a client that sends one of
// another type has made a mistake worth telling, even where this operation does not read it.
void checkProtocolKeys(const json& line) {
  using jsonfields::optional;
  for (const char* key : {"id", "ref", "dir", "name", "image", "user", "workingDir", "meta"})
    optional<std::string>(line, key);
  for (const char* key : {"env", "cmd", "binds", "argv"})
    optional<Texts>(line, key);
  optional<TextMap>(line, "labels");
  optional<uint64_t>(line, "memoryBytes");
  optional<int64_t>(line, "cpus");
  for (const char* key : {"force", "stdin"})
    optional<bool>(line, key);
}

// A field's value, or `fallback` when the field is absent; the line's keys are checked already.
template <typename T>
T fieldOr(const json& line, const char* key, T fallback) {
  return jsonfields::optional<T>(line, key).value_or(std::move(fallback));
}

// The fields of each operation. Operations without fields take none.
template <typename Operation>
void readFields(const json&, Operation&) {}

void readFields(const json& line, ImageInspectRequest& request) {
  request.ref = fieldOr<std::string>(line, "ref", "");
}

void readFields(const json& line, ImageLoadRequest& request) {
  // An empty path names no folder at all.
  request.dir = fieldOr<std::string>(line, "dir", "");
  if (request.dir.empty())
    throw ServiceError(400, "image.load needs dir, the folder of an OCI image layout");
}

void readFields(const json& line, CreateRequest& request) {
  using jsonfields::optional;
  ComputerSpec& spec = request.spec;
  spec.image = optional<std::string>(line, "image");
  spec.name = fieldOr<std::string>(line, "name", "");
  spec.labels = fieldOr<TextMap>(line, "labels", {});
  spec.env = fieldOr<Texts>(line, "env", {});
  spec.user = fieldOr<std::string>(line, "user", "");
  spec.workingDir = fieldOr<std::string>(line, "workingDir", "/");
  spec.cmd = optional<Texts>(line, "cmd");
  spec.binds = fieldOr<Texts>(line, "binds", {});
  spec.memoryBytes = optional<uint64_t>(line, "memoryBytes");
  spec.cpus = optional<int64_t>(line, "cpus");
  spec.meta = optional<std::string>(line, "meta");
}

template <typename Operation>
requires requires(Operation operation) {
  operation.id;
}
void readId(const json& line, Operation& request) {
  request.id = fieldOr<std::string>(line, "id", "");
}

void readFields(const json& line, StartRequest& request) {
  readId(line, request);
}

void readFields(const json& line, StopRequest& request) {
  readId(line, request);
}

void readFields(const json& line, InspectRequest& request) {
  readId(line, request);
}

void readFields(const json& line, ResizeRequest& request) {
  readId(line, request);
  request.memoryBytes = jsonfields::optional<uint64_t>(line, "memoryBytes");
  request.cpus = jsonfields::optional<int64_t>(line, "cpus");
}

void readFields(const json& line, RemoveRequest& request) {
  readId(line, request);
  request.force = fieldOr(line, "force", false);
}

ExecRequest execRequestOf(const json& line) {
  std::optional<std::string> id = jsonfields::optional<std::string>(line, "id");
  std::optional<Texts> argv = jsonfields::optional<Texts>(line, "argv");
  if (!id || !argv || argv->empty())
    throw ServiceError::execNeedsIdAndArgv();
  ExecRequest request;
  request.id = std::move(*id);
  request.spec.argv = std::move(*argv);
  request.spec.env = fieldOr<Texts>(line, "env", {});
  request.spec.workingDir = jsonfields::optional<std::string>(line, "workingDir");
  request.stdin = fieldOr(line, "stdin", false);
  return request;
}

// The operation named `op`, among the alternatives from `index` on.
template <size_t index = 0>
std::optional<OperationRequest> operationOf(const std::string& op, const json& line) {
  if constexpr (index == std::variant_size_v<OperationRequest>) {
    return std::nullopt;
  } else {
    using Operation = std::variant_alternative_t<index, OperationRequest>;
    if (op != Operation::op)
      return operationOf<index + 1>(op, line);
    Operation request;
    readFields(line, request);
    return request;
  }
}

Request requestOf(const json& line) {
  std::string op;
  try {
    op = jsonfields::required<std::string>(line, "op");
    checkProtocolKeys(line);
  } catch (const std::invalid_argument&) {
    throw ServiceError::malformedRequest();
  }
  if (op == ExecRequest::op)
    return execRequestOf(line);
  if (std::optional<OperationRequest> operation = operationOf(op, line))
    return std::move(*operation);
  throw ServiceError::unknownOp(op);
}

// Writes the fields in the protocol's order, leaving out those at their default.
class FieldWriter {
 public:
  explicit FieldWriter(const char* op) { json["op"] = op; }

  template <typename T>
  void put(const char* key, const std::optional<T>& value) {
    if (value)
      json[key] = *value;
  }
  template <typename T>
  void put(const char* key, const T& value, const T& fallback = T{}) {
    if (value != fallback)
      json[key] = value;
  }

  std::string text() const { return text::dumpJson(json); }

 private:
  nlohmann::ordered_json json;
};

std::string encodeFields(const OperationRequest& request) {
  return std::visit(
      [](const auto& operation) {
        using Operation = std::decay_t<decltype(operation)>;
        FieldWriter out(Operation::op);
        if constexpr (requires { operation.id; })
          out.put("id", operation.id);
        if constexpr (requires { operation.ref; })
          out.put("ref", operation.ref);
        if constexpr (requires { operation.dir; })
          out.put("dir", operation.dir);
        if constexpr (std::is_same_v<Operation, CreateRequest>) {
          const ComputerSpec& spec = operation.spec;
          out.put("name", spec.name);
          out.put("image", spec.image);
          out.put("env", spec.env);
          out.put("user", spec.user);
          out.put("labels", spec.labels);
          out.put("workingDir", spec.workingDir, std::string("/"));
          out.put("cmd", spec.cmd);
          out.put("binds", spec.binds);
          out.put("memoryBytes", spec.memoryBytes);
          out.put("cpus", spec.cpus);
          out.put("meta", spec.meta);
        }
        if constexpr (std::is_same_v<Operation, ResizeRequest>) {
          out.put("memoryBytes", operation.memoryBytes);
          out.put("cpus", operation.cpus);
        }
        if constexpr (std::is_same_v<Operation, RemoveRequest>)
          out.put("force", operation.force);
        return out.text();
      },
      request);
}

std::string encodeExec(const ExecRequest& request) {
  FieldWriter out(ExecRequest::op);
  // Written even when empty: an exec without `id` is refused.
  out.put("id", std::optional<std::string>(request.id));
  out.put("env", request.spec.env);
  out.put("workingDir", request.spec.workingDir);
  out.put("argv", request.spec.argv);
  out.put("stdin", request.stdin);
  return out.text();
}

}  // namespace

const char* opOf(const OperationRequest& request) {
  return std::visit([](const auto& operation) { return operation.op; }, request);
}

const char* opOf(const Request& request) {
  if (const auto* exec = std::get_if<ExecRequest>(&request))
    return exec->op;
  return opOf(std::get<OperationRequest>(request));
}

Request decodeRequest(std::string_view line) {
  // The JSON library skips a byte-order mark before a text; a request line is refused for one
  // like for any other byte that is not JSON: a JSON text sent over a network must not start
  // with one (RFC 8259, 8.1), and one strict rule keeps every client's lines alike.
  if (line.starts_with("\xEF\xBB\xBF"))
    throw ServiceError::malformedRequest();
  json parsed = json::parse(line, nullptr, false);
  if (parsed.is_discarded())
    throw ServiceError::malformedRequest();
  return requestOf(parsed);
}

std::string encodeRequest(const Request& request) {
  if (const auto* exec = std::get_if<ExecRequest>(&request))
    return encodeExec(*exec);
  return encodeFields(std::get<OperationRequest>(request));
}

}  // namespace computers
