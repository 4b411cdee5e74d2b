#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace calendar_bridge {

// The input's value for key, null included, or nullptr when the key is absent.
inline const nlohmann::json* inputValue(const nlohmann::json& input, std::string_view key) {
  if (!input.is_object()) {
    return nullptr;
  }
  const auto found = input.find(key);
  return found == input.end() ? nullptr : &*found;
}

}  // namespace calendar_bridge
