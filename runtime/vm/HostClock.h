#pragma once

// The rate of the host's time-stamp counter, for guests that cannot measure it themselves.
//
// Threading: safe to call from any thread.

#include <cstdint>

namespace runtime::vm {

// The host's time-stamp counter rate in kHz, or 0 where the host has none (not x86) or its rate
// cannot be measured. Measured once per process against the raw monotonic clock, in about 20 ms.
uint64_t hostTscKilohertz();

}  // namespace runtime::vm
