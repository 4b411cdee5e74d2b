#pragma once

#include <functional>
#include <string>

#include "runtime/Error.h"

namespace runtime::imagetests {

// The message of the runtime::Error that `action` throws, or "(no error)" when it returns.
inline std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  }
  return "(no error)";
}

}  // namespace runtime::imagetests
