// Scores 5,000 application titles for every prefix (1 to 8 characters) of a few typed queries,
// the work of one keystroke in the search field, and reports the slowest keystroke's mean time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Sources/LauncherCore/Fuzzy.h"

namespace {

std::vector<std::string> applicationTitles(size_t count) {
  const char* words[] = {"Visual",  "Studio",   "Code",      "Terminal", "Settings", "System",
                         "Monitor", "Image",    "Viewer",    "Text",     "Editor",   "Files",
                         "Music",   "Player",   "Calendar",  "Mail",     "Web",      "Browser",
                         "Disk",    "Usage",    "Analyzer",  "Photo",    "Manager",  "Office",
                         "Writer",  "Calc",     "Draw",      "Notes",    "Clock",    "Weather",
                         "Maps",    "Contacts", "Character", "Map",      "Font",     "Screenshot",
                         "Sound",   "Recorder", "Video",     "Über",     "Café",     "Résumé"};
  std::mt19937 random(42);
  std::uniform_int_distribution<size_t> word(0, std::size(words) - 1);
  std::uniform_int_distribution<int> length(1, 4);
  std::vector<std::string> titles;
  for (size_t i = 0; i < count; ++i) {
    std::string title;
    for (int n = length(random); n > 0; --n) {
      if (!title.empty())
        title += ' ';
      title += words[word(random)];
    }
    titles.push_back(title);
  }
  return titles;
}

}  // namespace

int main() {
  const auto titles = applicationTitles(5000);
  const std::vector<std::string> typed = {"terminal", "sysmontr", "vscode12",
                                          "caféplay", "résumé w", "xqzjkwvy"};
  constexpr int kRounds = 20;
  double worstMs = 0;
  long matches = 0;
  for (const std::string& query : typed) {
    // Prefixes of 1 to 8 characters, cut at character boundaries of the UTF-8 text.
    std::vector<std::string> prefixes;
    for (size_t end = 1; end <= query.size(); ++end) {
      if (end < query.size() && (static_cast<unsigned char>(query[end]) & 0xC0) == 0x80)
        continue;
      prefixes.push_back(query.substr(0, end));
    }
    for (const std::string& prefix : prefixes) {
      auto start = std::chrono::steady_clock::now();
      for (int round = 0; round < kRounds; ++round) {
        for (const std::string& title : titles) {
          if (launcher::Fuzzy::score(prefix, title))
            ++matches;
        }
      }
      double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count() /
          kRounds;
      std::printf("query %-10s %8.3f ms per keystroke\n", ("\"" + prefix + "\"").c_str(), ms);
      worstMs = std::max(worstMs, ms);
    }
  }
  std::printf("titles: %zu, matches seen: %ld, goal: under 2 ms per keystroke\n", titles.size(),
              matches);
  std::printf("result: %.3f ms\n", worstMs);
}
