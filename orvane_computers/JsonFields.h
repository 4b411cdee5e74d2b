#pragma once

// Strict reading of JSON object members for the values this program decodes (records, requests,
// replies): a member that is missing or null is absent; a member of the wrong type rejects the
// whole value. nlohmann's own conversions are lenient (a float becomes an integer, a negative
// number becomes a huge unsigned one), so every type is checked here first.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace jsonfields {

// The member's value, or nullptr when it is missing or null. Throws when `object` is no object.
const nlohmann::json* find(const nlohmann::json& object, const char* key);

// Conversions of one member's value; throw std::invalid_argument naming the key.
void read(const nlohmann::json& value, const char* key, std::string& out);
void read(const nlohmann::json& value, const char* key, bool& out);
void read(const nlohmann::json& value, const char* key, uint64_t& out);
void read(const nlohmann::json& value, const char* key, int64_t& out);
void read(const nlohmann::json& value, const char* key, std::vector<std::string>& out);
void read(const nlohmann::json& value, const char* key, std::map<std::string, std::string>& out);

template <typename T>
T required(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = find(object, key);
  if (!value)
    throw std::invalid_argument(std::string("member \"") + key + "\" is missing");
  T out{};
  read(*value, key, out);
  return out;
}

template <typename T>
std::optional<T> optional(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = find(object, key);
  if (!value)
    return std::nullopt;
  T out{};
  read(*value, key, out);
  return out;
}

}  // namespace jsonfields
