#pragma once

#include <functional>
#include <string>

#include "runtime/Error.h"

namespace testsupport {

// The message of the runtime::Error that `action` throws, or "(no error)" when it returns.
inline std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const runtime::Error& error) {
    return error.what();
  }
  return "(no error)";
}

}  // namespace testsupport
