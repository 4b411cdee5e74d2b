// Every test of this folder runs on a private desktop with one QApplication: the recogniser's
// results travel through the event loop, the pill and the key watch need an X server, and the
// microphone records what is played into the session's sound server.
#include <QApplication>

#include "tests/support/desktop/DesktopApplication.h"

namespace {

const auto& desktop = testsupport::addDesktopApplication<QApplication>(
    "LauncherVoice_test", {.keyring = std::nullopt, .sound = true});

}  // namespace
