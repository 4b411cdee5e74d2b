#pragma once

// The panel benchmarks, each run on the private display that main() starts, each printing its
// figures and ending with its result line. Main thread only.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Sources/OrvaneLauncher/Model/LaunchableApp.h"

namespace panelbench {

// Keystroke to painted result list on the search screen over 5,000 applications.
void searchKeys();
// Opening the clipboard screen and keys on it, with one 20,000,000-byte text among 500 items.
void clipboardKeys();

// A launcher in a process of its own, seen from outside.
struct OutsideProgram {
  std::string name;
  std::vector<std::string> command;
  std::vector<std::uint32_t> showKeys;  // keysyms pressed together until it shows, if any
  std::string windowClass;              // of its window, for xdotool
  int listTop = 0;                      // the list area: the window less these pixels
  int listBottom = 0;
};
// Typed letters and deletions in the program's list, from the key to the list repainted.
void outsideKeys(const OutsideProgram& program);

// The launcher's first show after its start, with 5,000 desktop entries.
void firstShow();
// The first reply spoken with the system voice.
void firstSpeech();

// Names made of two invented words, so that queries match a realistic share of them.
std::vector<launcher::LaunchableApp> manyApps(int count);
// `count` desktop entries of those applications in dataHome/applications, half with an icon
// file, half with a themed icon.
void writeDesktopEntries(const std::filesystem::path& dataHome, int count);

}  // namespace panelbench
