// A launcher measured from outside, the way a person sees it: the program runs in a process of
// its own over 5,000 desktop entries of its user's, keys reach it through XTest once it has
// shown its window and gone idle, and the list area of its window is read from the screen about
// once a millisecond. A key's figure runs from its press to the last change of the list area,
// once the area has stayed still for `quiet`; a key that changes nothing there (the same rows
// again) is not counted. The same measure runs our launcher and a peer (rofi) alike.
#include <filesystem>
#include <fstream>
#include <thread>

#include <QTest>

#include "bench/panel/Benches.h"
#include "bench/panel/KeyTimings.h"
#include "bench/panel/ScreenArea.h"
#include "bench/panel/XTestKeys.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/desktop/BackgroundProgram.h"
#include "tests/support/desktop/RunProgram.h"

namespace panelbench {
namespace {

constexpr auto quiet = std::chrono::milliseconds(250);
constexpr auto poll = std::chrono::microseconds(1000);

// The visible window of the programs of that WM_CLASS, or 0 (asks xdotool, as a person's
// script would).
xcb_window_t visibleWindow(const std::string& windowClass) {
  const auto found =
      testsupport::runProgram({"xdotool", "search", "--onlyvisible", "--class", windowClass});
  return found.status == 0
             ? static_cast<xcb_window_t>(std::strtoul(found.output.c_str(), nullptr, 10))
             : 0;
}

// The processor time all the process's threads have used so far, in nanoseconds.
std::uint64_t processorTime(pid_t pid) {
  std::uint64_t total = 0;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::uint64_t running = 0;
    if (std::ifstream(task.path() / "schedstat") >> running)
      total += running;
  }
  return total;
}

// Waits until the process has been idle (under 1 % of a core) for half a second, at most
// `limit`: a program that shows its window first and then loads its entries, icons or voices
// is not measured before it is done. False at the limit.
bool waitUntilIdle(pid_t pid, std::chrono::seconds limit) {
  constexpr auto span = std::chrono::milliseconds(500);
  constexpr std::uint64_t idleNanoseconds = 5'000'000;  // 1 % of the span
  const auto deadline = Clock::now() + limit;
  std::uint64_t before = processorTime(pid);
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(span);
    const std::uint64_t now = processorTime(pid);
    if (now - before < idleNanoseconds)
      return true;
    before = now;
  }
  return false;
}

// Waits until the area has not changed for `still`, at most `limit`.
void waitUntilStill(ScreenArea& screen, const Area& area, std::chrono::milliseconds still,
                    std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  std::string pixels;
  screen.read(area, pixels);
  auto changedAt = Clock::now();
  while (Clock::now() - changedAt < still && Clock::now() - start < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (screen.read(area, pixels))
      changedAt = Clock::now();
  }
}

// From a key's press to the first and to the last change of the list area.
struct KeyFigure {
  double first = 0;
  double last = 0;
};

// Presses the key and follows the area until it has been still for `quiet`; nothing when it did
// not change.
std::optional<KeyFigure> timeKey(XTestKeys& keys, std::uint8_t key, ScreenArea& screen,
                                 const Area& area, std::string& pixels) {
  screen.read(area, pixels);
  const auto pressed = Clock::now();
  keys.chord({key});
  std::optional<Clock::time_point> firstChangeAt;
  std::optional<Clock::time_point> changedAt;
  auto next = Clock::now();
  while (Clock::now() - changedAt.value_or(pressed) < quiet) {
    next += poll;
    std::this_thread::sleep_until(next);
    if (screen.read(area, pixels)) {
      changedAt = Clock::now();
      firstChangeAt = firstChangeAt.value_or(*changedAt);
    }
  }
  if (!changedAt)
    return std::nullopt;
  auto since = [pressed](Clock::time_point at) {
    return std::chrono::duration<double, std::milli>(at - pressed).count();
  };
  return KeyFigure{since(*firstChangeAt), since(*changedAt)};
}

}  // namespace

void outsideKeys(const OutsideProgram& program) {
  writeDesktopEntries(std::getenv("XDG_DATA_HOME"), 5000);
  testsupport::TemporaryFolder logs;
  testsupport::BackgroundProgram running(program.command, {}, logs.path() / "program.log");

  XTestKeys keys;
  ScreenArea screen;
  xcb_window_t window = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (window == 0 && Clock::now() < deadline) {
    if (!running.running())
      testsupport::failWithLog(program.command.front() + " ended", logs.path() / "program.log");
    if (!program.showKeys.empty()) {
      std::vector<std::uint8_t> chord;
      for (std::uint32_t keysym : program.showKeys)
        chord.push_back(keys.keycode(keysym));
      keys.chord(chord);
    }
    QTest::qWait(300);
    window = visibleWindow(program.windowClass);
  }
  if (window == 0) {
    std::printf("%s showed no window\n", program.command.front().c_str());
    printResult(60000, 0, false);
    return;
  }
  Area area = screen.windowArea(window);
  area.y += program.listTop;
  area.height -= program.listTop + program.listBottom;
  // The entries scanned, icons loaded, the first rows painted.
  const auto shown = Clock::now();
  if (!waitUntilIdle(running.pid(), std::chrono::seconds(60)))
    std::printf("%s was still busy 60 s after it showed\n", program.name.c_str());
  std::printf("%s idle %.1f s after it showed\n", program.name.c_str(),
              millisecondsSince(shown) / 1000);
  waitUntilStill(screen, area, std::chrono::seconds(1), std::chrono::seconds(30));

  const std::vector<std::string> queries = {"text", "music", "cod", "photo", "calc", "net"};
  KeyTimings timings;
  KeyTimings firstChanges;  // where they differ from the last, the list was painted in steps
  int unchanged = 0;
  const std::uint8_t backspace = keys.keycode(0xff08);
  std::string pixels;  // kept from key to key, so that reading the area allocates nothing
  // Two rounds, so that the p95 stands on several keys rather than on a run's second-worst.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& query : queries) {
      std::vector<std::uint8_t> typed;
      for (char c : query)
        typed.push_back(keys.keycode(static_cast<std::uint8_t>(c)));
      typed.insert(typed.end(), query.size(), backspace);
      for (std::uint8_t key : typed) {
        if (auto figure = timeKey(keys, key, screen, area, pixels)) {
          timings.add(figure->last);
          firstChanges.add(figure->first);
        } else
          ++unchanged;
      }
    }
  }
  std::printf("%s from outside: %zu keys over 5,000 desktop entries (%d changed nothing)\n",
              program.name.c_str(), timings.count(), unchanged);
  std::printf("first change: p50 %.2f ms, p95 %.2f ms\n", firstChanges.percentile(0.5),
              firstChanges.percentile(0.95));
  std::printf("p50: %.2f ms\n", timings.percentile(0.5));
  std::printf("p95: %.2f ms\n", timings.percentile(0.95));
  std::printf("result: %.2f ms\n", timings.percentile(0.95));
  std::fflush(stdout);
}

}  // namespace panelbench
