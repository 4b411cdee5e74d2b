// Adds 10,000 clipboard items to a fresh store on disk, then lists the 500 most recent, as the
// clipboard screen does, 20 times. Reports each add's time (mean, 99th percentile, slowest) and
// the listings' (fastest, median, slowest); the last two lines are the figures the run script
// judges: "list <median ms>" and then "add <99th percentile ms>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Sources/LauncherCore/ClipboardStore.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "clipstore-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("clipstore bench: mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = pattern;
  constexpr int kItems = 10'000;
  constexpr int kListed = 500;

  constexpr int kListings = 20;

  std::vector<double> adds;
  std::vector<double> listings;
  size_t listed = 0;
  {
    launcher::ClipboardStore store(folder / "clipboard.sqlite", std::string(32, 'k'));
    auto now = std::chrono::system_clock::now();
    adds.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
      // Ordinary copies: a line or a short paragraph of text, every one different.
      std::string content = "copied text number " + std::to_string(i) + " " +
                            std::string(static_cast<size_t>(40 + (i * 37) % 400), 'x');
      auto start = Clock::now();
      store.add(launcher::ClipboardKind::text, content, std::string("org.gnome.TextEditor"),
                std::string("Text Editor"), now + std::chrono::seconds(i));
      adds.push_back(millisecondsSince(start));
    }
    for (int listing = 0; listing < kListings; ++listing) {
      auto start = Clock::now();
      listed = store.items(kListed).size();
      listings.push_back(millisecondsSince(start));
    }
  }
  std::filesystem::remove_all(folder);

  double mean = 0;
  for (double value : adds)
    mean += value;
  mean /= static_cast<double>(adds.size());
  std::sort(adds.begin(), adds.end());
  std::sort(listings.begin(), listings.end());
  const double p99 = adds[adds.size() * 99 / 100];
  const double listMedian = listings[listings.size() / 2];
  std::printf(
      "add: mean %.3f ms, p99 %.3f ms, slowest %.3f ms over %d items (goal: p99 under 1 ms)\n",
      mean, p99, adds.back(), kItems);
  std::printf(
      "list %zu of %d, %d times: fastest %.3f ms, median %.3f ms, slowest %.3f ms (goal: "
      "under 20 ms)\n",
      listed, kItems, kListings, listings.front(), listMedian, listings.back());
  std::printf("list %.3f\n", listMedian);
  std::printf("add %.3f\n", p99);
}
