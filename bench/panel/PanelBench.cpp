// The launcher panel's benchmarks on a private X server: `panel_bench <name>` runs one of them.
#include <cstdio>
#include <cstring>
#include <random>

#include <QApplication>

#include "bench/panel/Benches.h"
#include "tests/support/desktop/DesktopSession.h"

namespace panelbench {

std::vector<launcher::LaunchableApp> manyApps(int count) {
  const std::vector<std::string> words = {
      "Text",   "Editor", "Files",   "Terminal", "Music",  "Photo",   "Video", "Mail",
      "Chat",   "Calc",   "Office",  "Draw",     "Paint",  "Notes",   "Clock", "Weather",
      "Map",    "Code",   "Studio",  "Player",   "Viewer", "Manager", "Tool",  "Monitor",
      "System", "Disk",   "Network", "Backup",   "Game",   "Reader",  "Book",  "Scanner"};
  std::mt19937 random(7);
  std::vector<launcher::LaunchableApp> apps;
  for (int index = 0; index < count; ++index) {
    const std::string name = words[random() % words.size()] + " " + words[random() % words.size()] +
                             " " + std::to_string(index);
    const std::string id = "org.example.app" + std::to_string(index) + ".desktop";
    apps.push_back({id, name, "/usr/share/applications/" + id, ""});
  }
  return apps;
}

}  // namespace panelbench

int main(int argc, char** argv) {
  const struct {
    const char* name;
    void (*run)();
    bool keyring;  // the real launcher keeps its clipboard key in the keyring
    bool sound;
  } benches[] = {
      {"search", panelbench::searchKeys, false, false},
      {"clipboard", panelbench::clipboardKeys, false, false},
      {"first-show", panelbench::firstShow, true, false},
      {"speech", panelbench::firstSpeech, false, true},
  };
  for (const auto& bench : benches) {
    if (argc == 2 && std::strcmp(argv[1], bench.name) == 0) {
      testsupport::DesktopSession::Options options;
      if (!bench.keyring) {
        options.keyring.reset();
      }
      options.sound = bench.sound;
      testsupport::DesktopSession desktop(options);
      QApplication application(argc, argv);
      bench.run();
      return 0;
    }
  }
  std::fprintf(stderr, "usage: panel_bench search|clipboard|first-show|speech\n");
  return 2;
}
