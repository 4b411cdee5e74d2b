#pragma once

#include <string>

namespace calendar_bridge {

// A failure the bridge detects itself. Its message is the sentence the caller reads as the
// answer's "error" value, unchanged, so it is written for the person behind the caller.
struct AppleAppsFailure {
  std::string message;
};

}  // namespace calendar_bridge
