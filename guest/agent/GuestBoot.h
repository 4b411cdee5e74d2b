#pragma once

// The machine's start as PID 1: the kernel's device and system filesystems, the computer's root
// disk and the host channel found by their names, the computer's root filesystem made the
// machine's root, and the kernel's filesystems mounted inside it.

namespace guest {

// Returns the open host channel (non-blocking), with the computer's root filesystem as "/".
// Throws std::runtime_error with what failed.
int boot();

}  // namespace guest
