#pragma once

#include <chrono>
#include <functional>

namespace paneltest {

// Runs the Qt event loop until `done` answers true or `limit` passes; whether it did.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace paneltest
