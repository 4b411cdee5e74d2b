/*
 * Checks the type of a JSON value before copying it out and throws std::invalid_argument at the
 * first mismatch. The required and optional templates call find, then the read overload that
 * matches their type, so supporting another type takes another overload. On failure the scalar
 * overloads leave the output untouched, while the list and map ones may leave it partly filled;
 * the templates discard it either way.
 */
#include "orvane_computers/JsonFields.h"

#include <limits>

namespace jsonfields {

namespace {

[[noreturn]] void wrongType(const char* key, const char* expected) {
  throw std::invalid_argument(std::string("member \"") + key + "\" must be " + expected);
}

}  // namespace

const nlohmann::json* find(const nlohmann::json& object, const char* key) {
  if (!object.is_object())
    throw std::invalid_argument("expected a JSON object");
  auto member = object.find(key);
  if (member == object.end() || member->is_null())
    return nullptr;
  // The pointer leads into the caller's object, so it is valid only while that object lives and
  // the member stays in place.
  return &*member;
}

void read(const nlohmann::json& value, const char* key, std::string& out) {
  if (!value.is_string())
    wrongType(key, "text");
  out = value.get_ref<const std::string&>();
}

void read(const nlohmann::json& value, const char* key, bool& out) {
  if (!value.is_boolean())
    wrongType(key, "true or false");
  out = value.get<bool>();
}

void read(const nlohmann::json& value, const char* key, uint64_t& out) {
  // The parser keeps every non-negative integer as unsigned and only negative ones as signed.
  if (!value.is_number_unsigned())
    wrongType(key, "a whole number from 0 to 2^64-1");
  out = value.get<uint64_t>();
}

void read(const nlohmann::json& value, const char* key, int64_t& out) {
  if (value.is_number_unsigned()) {
    // Without this bound 2^63, which is held as unsigned, would turn into -2^63 in the conversion
    // below with no error.
    if (value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
      wrongType(key, "a whole number from -2^63 to 2^63-1");
    }
  } else if (!value.is_number_integer()) {
    wrongType(key, "a whole number from -2^63 to 2^63-1");
  }
  out = value.get<int64_t>();
}

void read(const nlohmann::json& value, const char* key, std::vector<std::string>& out) {
  if (!value.is_array())
    wrongType(key, "a list of texts");
  out.clear();
  out.reserve(value.size());
  for (const nlohmann::json& element : value) {
    if (!element.is_string())
      wrongType(key, "a list of texts");
    out.push_back(element.get<std::string>());
  }
}

void read(const nlohmann::json& value, const char* key, std::map<std::string, std::string>& out) {
  if (!value.is_object())
    wrongType(key, "an object of texts");
  out.clear();
  for (const auto& [name, element] : value.items()) {
    if (!element.is_string())
      wrongType(key, "an object of texts");
    out.emplace(name, element.get<std::string>());
  }
}

}  // namespace jsonfields
