#include "orvane_computers/Connection/Request.h"

#include <nlohmann/json.hpp>

#include "orvane_computers/HelperError.h"
#include "orvane_computers/JsonFields.h"
#include "text/JsonText.h"

namespace computers {

Request decodeRequest(std::string_view line) {
  // The JSON library skips a byte-order mark before a text; a request line is refused for one
  // like for any other byte that is not JSON: a JSON text sent over a network must not start
  // with one (RFC 8259, 8.1), and one strict rule keeps every client's lines alike.
  if (line.starts_with("\xEF\xBB\xBF"))
    throw HelperError::malformedRequest();
  nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
  if (json.is_discarded())
    throw HelperError::malformedRequest();
  try {
    using namespace jsonfields;
    Request request;
    request.op = required<std::string>(json, "op");
    request.id = optional<std::string>(json, "id");
    request.ref = optional<std::string>(json, "ref");
    request.dir = optional<std::string>(json, "dir");
    request.name = optional<std::string>(json, "name");
    request.image = optional<std::string>(json, "image");
    request.env = optional<std::vector<std::string>>(json, "env");
    request.user = optional<std::string>(json, "user");
    request.labels = optional<std::map<std::string, std::string>>(json, "labels");
    request.workingDir = optional<std::string>(json, "workingDir");
    request.cmd = optional<std::vector<std::string>>(json, "cmd");
    request.binds = optional<std::vector<std::string>>(json, "binds");
    request.memoryBytes = optional<uint64_t>(json, "memoryBytes");
    request.cpus = optional<int64_t>(json, "cpus");
    request.meta = optional<std::string>(json, "meta");
    request.force = optional<bool>(json, "force");
    request.argv = optional<std::vector<std::string>>(json, "argv");
    request.stdin = optional<bool>(json, "stdin");
    return request;
  } catch (const std::invalid_argument&) {
    throw HelperError::malformedRequest();
  }
}

std::string encodeRequest(const Request& request) {
  nlohmann::ordered_json json;
  json["op"] = request.op;
  auto put = [&](const char* key, const auto& field) {
    if (field)
      json[key] = *field;
  };
  put("id", request.id);
  put("ref", request.ref);
  put("dir", request.dir);
  put("name", request.name);
  put("image", request.image);
  put("env", request.env);
  put("user", request.user);
  put("labels", request.labels);
  put("workingDir", request.workingDir);
  put("cmd", request.cmd);
  put("binds", request.binds);
  put("memoryBytes", request.memoryBytes);
  put("cpus", request.cpus);
  put("meta", request.meta);
  put("force", request.force);
  put("argv", request.argv);
  put("stdin", request.stdin);
  return text::dumpJson(json);
}

}  // namespace computers
