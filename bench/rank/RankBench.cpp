// Types a few queries into the launcher model one keystroke at a time, then deletes them again,
// over 5,000 applications, 200 agenda entries and 20 bots, and reports the slowest keystroke's
// mean time to rebuild and rank the rows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"

namespace {

using namespace launcher;

// Services that answer at once or not at all: the benchmark measures the model alone.
class StillClock final : public Clock {
 public:
  // Frozen at the same second main() uses as the base of the agenda times, so each entry stays
  // equally far from "now" for the whole run.
  Date now() override { return dateFromSecondsSince1970(1'800'000'000); }
  // The callback is dropped, so work the model puts off through this clock never runs and never
  // enters a timing.
  void after(double, std::function<void()>) override {}
};

// Bots and agenda are handed over inside the call itself, from fields main() fills beforehand;
// requests to send, reply or speak drop their callbacks.
class LoadedAssistant final : public AssistantClient {
 public:
  std::vector<BotChoice> botList;
  Agenda agendaValue;
  void bots(Done<std::vector<BotChoice>> done) override { done(botList); }
  void agenda(Done<Agenda> done) override { done(agendaValue); }
  void send(const std::string&, const std::string&, Done<std::optional<std::string>>) override {}
  void reply(const std::string&, const std::string&, Done<std::optional<std::string>>) override {}
  void speech(const std::string&, const std::string&,
              std::function<void(std::optional<std::string>)>) override {}
};

class SilentSpeaker final : public ReplySpeaker {
 public:
  bool play(const std::string&, const std::string&) override { return false; }
  void say(const std::string&) override {}
  void stop() override {}
  bool speaking() const override { return false; }
};

class NoClipboard final : public ClipboardAccess {
 public:
  ClipboardWriter* history() override { return nullptr; }
  void write(const ClipboardItem&) override {}
  void writeText(const std::string&) override {}
  bool canPaste() override { return true; }
  void askToAllowPasting() override {}
  void paste() override {}
};

class InstalledApps final : public Workspace {
 public:
  std::vector<LaunchableApp> apps;
  void scanApplications(std::function<void(std::vector<LaunchableApp>)> done) override {
    done(apps);
  }
  LaunchableApp knownApplication(Known) override {
    return {"org.example.desktop", "Example", "/usr/share/applications/org.example.desktop",
            "example"};
  }
  // Matches the id main() builds for i = 17, so one of the generated applications counts as
  // running.
  std::vector<std::string> runningApplications() override { return {"app17.desktop"}; }
  void open(const std::string&) override {}
  void sleepDisplay() override {}
};

class NoDialog final : public ConfirmationDialog {
 public:
  bool confirm(const Question&) override { return false; }
};

class FixedSettings final : public SettingsAccess {
 public:
  LauncherSettings settings;
  // Hands out the stored object itself, so a change made through the reference lasts for the run
  // but reaches no file.
  LauncherSettings& current() override { return settings; }
  std::filesystem::path settingsFile() const override { return "/nonexistent/settings.json"; }
  void changed(const LauncherSettings&, const LauncherSettings&) override {}
};

// Draws with replacement, so a name may repeat a word; a count of 0 gives an empty string.
std::string words(std::mt19937& random, int count) {
  static const char* list[] = {"Visual",  "Studio", "Code",     "Terminal", "Settings", "System",
                               "Monitor", "Image",  "Viewer",   "Text",     "Editor",   "Files",
                               "Music",   "Player", "Calendar", "Mail",     "Web",      "Browser",
                               "Disk",    "Usage",  "Analyzer", "Photo",    "Manager",  "Office",
                               "Writer",  "Calc",   "Draw",     "Notes",    "Clock",    "Weather",
                               "Über",    "Café",   "Résumé",   "Maps",     "Sound",    "Video"};
  // Both ends of this distribution are inclusive, hence the - 1: 36 words give indexes 0 to 35.
  std::uniform_int_distribution<size_t> pick(0, std::size(list) - 1);
  std::string text;
  for (int i = 0; i < count; ++i)
    text += (text.empty() ? "" : " ") + std::string(list[pick(random)]);
  return text;
}

}  // namespace

int main() {
  // Applications, bots and agenda entries draw from this one fixed-seed generator in turn, so
  // changing an earlier loop renames everything after it.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> length(1, 4);

  auto workspace = std::make_unique<InstalledApps>();
  for (int i = 0; i < 5000; ++i) {
    const std::string id = "app" + std::to_string(i) + ".desktop";
    workspace->apps.push_back({id, words(random, length(random)), "/usr/share/applications/" + id,
                               "icon" + std::to_string(i)});
  }
  auto assistant = std::make_unique<LoadedAssistant>();
  for (int i = 0; i < 20; ++i)
    assistant->botList.push_back({"bot" + std::to_string(i), words(random, 1), "#336699"});
  const Date now = dateFromSecondsSince1970(1'800'000'000);
  // Entries lie 37 minutes apart, from now (i = 0) to 7,363 minutes ahead (i = 199), about five
  // days.
  for (int i = 0; i < 200; ++i) {
    AgendaEntry entry{i % 2 == 0, words(random, 3), now + std::chrono::minutes(37 * i), "bench",
                      i % 3 == 0 ? std::optional<std::string>("overdue") : std::nullopt};
    // With `next` empty at first, entry 0 goes to urgent, entry 1 becomes next and the rest go to
    // urgent: 199 and 1.
    if (i % 4 == 0)
      assistant->agendaValue.urgent.push_back(entry);
    else if (!assistant->agendaValue.next)
      assistant->agendaValue.next = entry;
    else
      assistant->agendaValue.urgent.push_back(entry);
  }

  const auto folder = std::filesystem::temp_directory_path() / "orvane-rank-bench";
  // Clears what an interrupted run may have left, so that old state cannot affect this one.
  std::filesystem::remove_all(folder);
  LauncherModel::Services services;
  services.settings = std::make_shared<FixedSettings>();
  services.assistant = std::move(assistant);
  services.speaker = std::make_unique<SilentSpeaker>();
  services.clipboard = std::make_unique<NoClipboard>();
  services.workspace = std::move(workspace);
  services.dialog = std::make_unique<NoDialog>();
  services.clock = std::make_unique<StillClock>();
  services.userDefaultsFile = folder / "defaults.json";
  services.calendar = {"UTC", "en_US"};
  LauncherModel model(std::move(services));
  model.willShow();

  const std::vector<std::string> typed = {"terminal", "sysmontr", "vscode12",
                                          "caféplay", "résumé w", "xqzjkwvy"};
  constexpr int kRounds = 20;
  double worstMs = 0;
  size_t rowsSeen = 0;
  for (const std::string& query : typed) {
    // Each prefix as typed, then each as deleted back to the empty field, cut at characters.
    std::vector<std::string> keystrokes;
    for (size_t end = 1; end <= query.size(); ++end) {
      // A byte of the form 10xxxxxx continues a UTF-8 character, so a cut before it is skipped:
      // "caféplay" goes from "caf" (3 bytes) to "café" (5), never 4.
      if (end < query.size() && (static_cast<unsigned char>(query[end]) & 0xC0) == 0x80)
        continue;
      keystrokes.push_back(query.substr(0, end));
    }
    // A copy, because appending to `keystrokes` while iterating over it could invalidate the
    // iterators.
    const std::vector<std::string> typedPrefixes = keystrokes;
    // Starts one past the full query, which is already the last one typed. "terminal" gives 8
    // prefixes, 7 on the way back and the empty field: 16 keystrokes. Queries must not be empty,
    // or the + 1 would step past the end.
    for (auto prefix = typedPrefixes.rbegin() + 1; prefix != typedPrefixes.rend(); ++prefix)
      keystrokes.push_back(*prefix);
    keystrokes.push_back("");
    for (size_t k = 0; k < keystrokes.size(); ++k) {
      // The conditional yields a temporary string, which this reference keeps alive for the whole
      // iteration.
      const std::string& before = k == 0 ? std::string() : keystrokes[k - 1];
      double totalMs = 0;
      for (int round = 0; round < kRounds; ++round) {
        // Put back before the clock starts, so that every round times the same step from `before`
        // to the new query.
        model.setQuery(before);
        const auto start = std::chrono::steady_clock::now();
        model.setQuery(keystrokes[k]);
        totalMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
      }
      rowsSeen += model.rows().size();
      const double ms = totalMs / kRounds;
      // The width counts bytes, so each two-byte letter costs one column of padding.
      std::printf("query %-12s %8.3f ms per keystroke\n", ("\"" + keystrokes[k] + "\"").c_str(),
                  ms);
      // Compares means, not single rounds: one round of 10 ms among nineteen of 1 ms counts as
      // 1.45 ms.
      worstMs = std::max(worstMs, ms);
    }
  }
  std::filesystem::remove_all(folder);
  std::printf("applications: 5000, agenda entries: 200, bots: 20, rows seen: %zu\n", rowsSeen);
  // Printed only: the exit status is the same whether or not the result meets it.
  std::printf("goal: under 4 ms per keystroke\n");
  std::printf("result: %.3f ms\n", worstMs);
}
