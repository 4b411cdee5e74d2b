#pragma once

#include "Sources/OrvaneLauncher/Model/KeyPress.h"

namespace launcher {

class LauncherModel;

// A key pressed while the panel has the focus, handed to the model; true when it was consumed
// (the search field then never sees it). Until the panel has its ask and clipboard screens, Tab
// (which would open the ask screen) does nothing, and Up and Down step over the rows the panel
// does not offer.
bool handlePanelKey(LauncherModel& model, const KeyPress& key);

}  // namespace launcher
