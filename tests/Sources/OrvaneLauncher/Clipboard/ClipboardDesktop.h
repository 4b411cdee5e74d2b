#pragma once

#include <memory>

#include "tests/support/desktop/DesktopSession.h"

namespace clipboardtest {

// The desktop that every test of this folder runs on: one DesktopSession with the Qt
// application for the whole process, and desktop entries of a few made-up applications. Each
// test starts its own keyring (KeyringSession), so the session starts none.
testsupport::DesktopSession& desktop();

// Bounded waits for what the tests cause on the desktop; generous, since a loaded two-core
// machine moves 20 MB through the X server slowly.
inline constexpr int waitLimitMs = 30'000;

}  // namespace clipboardtest
