#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace testsupport {

// Sets environment variables for the life of the object and puts the earlier values back after;
// a variable given no value is removed for that time.
class ScopedEnvironment {
 public:
  using Values = std::map<std::string, std::optional<std::string>>;

  explicit ScopedEnvironment(const Values& values) {
    for (const auto& [name, value] : values) {
      const char* earlier = std::getenv(name.c_str());
      earlier_[name] = earlier != nullptr ? std::optional<std::string>(earlier) : std::nullopt;
      set(name, value);
    }
  }
  ScopedEnvironment(const std::string& name, std::optional<std::string> value)
      : ScopedEnvironment(Values{{name, std::move(value)}}) {}
  ~ScopedEnvironment() {
    for (const auto& [name, value] : earlier_)
      set(name, value);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

  Values earlier_;
};

}  // namespace testsupport
