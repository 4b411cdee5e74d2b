#pragma once

// Stand-ins for the services behind the launcher model, so that the panel's views can be shown on
// a model in a known state: no assistant answers, a workspace with the applications the test
// gives, settings in memory. Header only: the panel benchmark uses them too.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QTimer>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"

namespace paneltest {

using namespace launcher;

class SilentAssistant final : public AssistantClient {
 public:
  void bots(Done<std::vector<BotChoice>>) override {}
  void agenda(Done<Agenda>) override {}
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
  ClipboardStore* store() override { return nullptr; }
  void write(const ClipboardItem&) override {}
  void writeText(const std::string& text) override { written.push_back(text); }
  bool canPaste() override { return true; }
  void askToAllowPasting() override {}
  void paste() override {}

  std::vector<std::string> written;
};

// Answers a scan with `apps` on the next turn of the event loop.
class ListedWorkspace final : public Workspace {
 public:
  explicit ListedWorkspace(std::vector<LaunchableApp> apps) : apps_(std::move(apps)) {}

  void scanApplications(std::function<void(std::vector<LaunchableApp>)> done) override {
    QTimer::singleShot(0, [this, done = std::move(done)] {
      done(apps_);
      ++scans;
    });
  }
  LaunchableApp knownApplication(Known) override { return {"orvane", "Orvane", "", ""}; }
  std::vector<std::string> runningApplications() override { return running; }
  void open(const std::string& app) override { opened.push_back(app); }
  void sleepDisplay() override { ++displaySleeps; }

  std::vector<std::string> running;
  std::vector<std::string> opened;
  int displaySleeps = 0;
  int scans = 0;

 private:
  std::vector<LaunchableApp> apps_;
};

class NoDialog final : public ConfirmationDialog {
 public:
  bool confirm(const Question&) override { return false; }
};

class MemorySettings final : public SettingsAccess {
 public:
  explicit MemorySettings(std::filesystem::path file) : file_(std::move(file)) {}
  LauncherSettings& current() override { return current_; }
  std::filesystem::path settingsFile() const override { return file_; }
  void changed(const LauncherSettings&, const LauncherSettings&) override { ++changes; }

  int changes = 0;

 private:
  LauncherSettings current_;
  std::filesystem::path file_;
};

// A model on these stand-ins, with handles on the ones the tests look at.
struct StandInModel {
  StandInModel(const std::filesystem::path& folder, std::vector<LaunchableApp> apps) {
    settings = std::make_shared<MemorySettings>(folder / "settings.json");
    auto ownedWorkspace = std::make_unique<ListedWorkspace>(std::move(apps));
    auto ownedClipboard = std::make_unique<NoClipboard>();
    workspace = ownedWorkspace.get();
    clipboard = ownedClipboard.get();
    LauncherModel::Services services;
    services.settings = settings;
    services.assistant = std::make_unique<SilentAssistant>();
    services.speaker = std::make_unique<SilentSpeaker>();
    services.clipboard = std::move(ownedClipboard);
    services.workspace = std::move(ownedWorkspace);
    services.dialog = std::make_unique<NoDialog>();
    services.clock = std::make_unique<SystemClock>();
    services.userDefaultsFile = folder / "usage.json";
    model = std::make_unique<LauncherModel>(std::move(services));
    model->dismiss = [this] { ++dismissals; };
  }

  std::shared_ptr<MemorySettings> settings;
  ListedWorkspace* workspace;
  NoClipboard* clipboard;
  std::unique_ptr<LauncherModel> model;
  int dismissals = 0;
};

}  // namespace paneltest
