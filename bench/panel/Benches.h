#pragma once

// The panel benchmarks, each run on the private display that main() starts, each printing its
// figures and ending with its result line. Main thread only.

#include <string>
#include <vector>

#include "Sources/OrvaneLauncher/Model/LaunchableApp.h"

namespace panelbench {

// Keystroke to painted result list on the search screen over 5,000 applications.
void searchKeys();
// Opening the clipboard screen and keys on it, with one 20,000,000-byte text among 500 items.
void clipboardKeys();

// The launcher's first show after its start, with 5,000 desktop entries.
void firstShow();
// The first reply spoken with the system voice.
void firstSpeech();

// Names made of two invented words, so that queries match a realistic share of them.
std::vector<launcher::LaunchableApp> manyApps(int count);

}  // namespace panelbench
