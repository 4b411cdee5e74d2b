#pragma once

// A launcher model on the model tests' stand-ins, so that the panel's views can be shown on a
// known state: no assistant answers unless the test gives them, applications as the test lists
// them, settings in memory. Header only: the panel benchmark uses it too.

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "tests/Sources/OrvaneLauncher/Model/StandIns.h"

namespace paneltest {

using namespace launcher;

struct StandInModel {
  explicit StandInModel(const std::filesystem::path& folder) {
    settings = std::make_shared<modeltest::RecordingSettings>(folder / "settings.json");
    auto ownedWorkspace = std::make_unique<modeltest::RecordingWorkspace>();
    auto ownedAssistant = std::make_unique<modeltest::ScriptedAssistant>();
    auto ownedSpeaker = std::make_unique<modeltest::RecordingSpeaker>();
    auto ownedClipboard = std::make_unique<modeltest::RecordingClipboard>();
    auto ownedClock = std::make_unique<modeltest::ManualClock>();
    workspace = ownedWorkspace.get();
    assistant = ownedAssistant.get();
    speaker = ownedSpeaker.get();
    clipboard = ownedClipboard.get();
    clock = ownedClock.get();
    LauncherModel::Services services;
    services.settings = settings;
    services.assistant = std::move(ownedAssistant);
    services.speaker = std::move(ownedSpeaker);
    services.clipboard = std::move(ownedClipboard);
    services.workspace = std::move(ownedWorkspace);
    services.dialog = std::make_unique<modeltest::ScriptedDialog>();
    services.clock = std::move(ownedClock);
    services.userDefaultsFile = folder / "usage.json";
    model = std::make_unique<LauncherModel>(std::move(services));
    model->dismiss = [this] { ++dismissals; };
  }

  // The panel is about to show; its application scan finds `apps`.
  void showWith(std::vector<LaunchableApp> apps) {
    model->willShow();
    workspace->finishScan(std::move(apps));
  }

  std::shared_ptr<modeltest::RecordingSettings> settings;
  modeltest::RecordingWorkspace* workspace;
  modeltest::ScriptedAssistant* assistant;
  modeltest::RecordingSpeaker* speaker;
  modeltest::RecordingClipboard* clipboard;
  modeltest::ManualClock* clock;
  std::unique_ptr<LauncherModel> model;
  int dismissals = 0;
};

}  // namespace paneltest
