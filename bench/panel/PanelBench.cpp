// The launcher panel's benchmarks on a private X server: `panel_bench <name>` runs one of them.
#include <cstdio>
#include <cstring>
#include <optional>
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

namespace {

// The programs that `outside-keys` measures: our launcher (its path given) shown by its hot key,
// and rofi showing desktop entries with fuzzy matching and sorting, as its users run it, in a
// window of the launcher's size (its default is 640 x 382 on this screen), so that both paint a
// window of the same size; each is read over its list (rofi's shows 19 rows to our 8).
std::optional<panelbench::OutsideProgram> outsideProgram(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[2], "launcher") == 0) {
    // Alt+Space; the list sits below the search bar and above the footer.
    return panelbench::OutsideProgram{"launcher",        {argv[3]}, {0xffe9, 0x20},
                                      "Orvane Launcher", 64,        40};
  }
  if (argc == 3 && std::strcmp(argv[2], "rofi") == 0) {
    return panelbench::OutsideProgram{"rofi",
                                      {"rofi", "-show", "drun", "-matching", "fuzzy", "-sort",
                                       "-theme-str", "window {width: 760px; height: 480px;}"},
                                      {},
                                      "rofi",
                                      40,
                                      0};
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "outside-keys") == 0) {
    const auto program = outsideProgram(argc, argv);
    if (!program) {
      std::fprintf(stderr, "usage: panel_bench outside-keys launcher PROGRAM | rofi\n");
      return 2;
    }
    testsupport::DesktopSession desktop;
    QApplication application(argc, argv);
    panelbench::outsideKeys(*program);
    return 0;
  }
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
  std::fprintf(stderr, "usage: panel_bench search|clipboard|first-show|speech|outside-keys ...\n");
  return 2;
}
