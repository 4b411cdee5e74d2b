#pragma once

#include <optional>
#include <string>

namespace launcher {

// One question of the ask conversation and its answer, absent while it is awaited. `id` (a random
// UUID) is its identity: a late answer finds its exchange by id, never by position.
struct Exchange {
  std::string id;
  std::string question;
  std::optional<std::string> answer;

  friend bool operator==(const Exchange&, const Exchange&) = default;
};

}  // namespace launcher
