#pragma once

// One client request line of the socket protocol. Only `op` is required; every other field is
// absent when its key is missing or null.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace computers {

struct Request {
  std::string op;
  std::optional<std::string> id;
  std::optional<std::string> ref;
  std::optional<std::string> dir;
  std::optional<std::string> name;
  std::optional<std::string> image;
  std::optional<std::vector<std::string>> env;
  std::optional<std::string> user;
  std::optional<std::map<std::string, std::string>> labels;
  std::optional<std::string> workingDir;
  std::optional<std::vector<std::string>> cmd;
  std::optional<std::vector<std::string>> binds;
  std::optional<uint64_t> memoryBytes;
  std::optional<int64_t> cpus;
  std::optional<std::string> meta;
  std::optional<bool> force;
  std::optional<std::vector<std::string>> argv;
  std::optional<bool> stdin;

  bool operator==(const Request&) const = default;
};

// Decodes one request line (without its line feed; surrounding whitespace is allowed). Keys
// outside the record are ignored. Throws HelperError 400 "malformed request" when the line is no
// JSON object, `op` is missing or not text, or a field has the wrong type.
Request decodeRequest(std::string_view line);

// The request as compact JSON, keys in the record's order, absent fields left out.
std::string encodeRequest(const Request& request);

}  // namespace computers
