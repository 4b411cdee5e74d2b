#pragma once

// A launcher model on the model tests' stand-ins, so that the panel's views can be shown on a
// known state: no assistant answers unless the test gives them, applications as the test lists
// them, settings in memory. Header only: the panel benchmark uses it too.

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "tests/OrvaneLauncher/Model/StandIns.h"

namespace paneltest {

using namespace launcher;

struct StandInModel {
  explicit StandInModel(const std::filesystem::path& folder) {
    settings = std::make_shared<modeltest::RecordingSettings>(folder / "settings.json");
    auto ownedWorkspace = std::make_unique<modeltest::RecordingWorkspace>();
    workspace = ownedWorkspace.get();
    LauncherModel::Services services;
    services.settings = settings;
    services.assistant = std::make_unique<modeltest::ScriptedAssistant>();
    services.speaker = std::make_unique<modeltest::RecordingSpeaker>();
    services.clipboard = std::make_unique<modeltest::RecordingClipboard>();
    services.workspace = std::move(ownedWorkspace);
    services.dialog = std::make_unique<modeltest::ScriptedDialog>();
    services.clock = std::make_unique<modeltest::ManualClock>();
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
  std::unique_ptr<LauncherModel> model;
  int dismissals = 0;
};

}  // namespace paneltest
