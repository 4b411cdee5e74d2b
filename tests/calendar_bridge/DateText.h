#pragma once

// The instant of a date text as the bridge reads it, for tests that write their times as text.
// Safe from any thread.

#include "calendar_bridge/BridgeTime.h"

namespace calendar_bridge {

inline Instant at(const char* text) {
  return parseDate(text)->instant;
}

}  // namespace calendar_bridge
