#include "tests/Sources/OrvaneLauncher/Model/ModelFixture.h"

#include <QTest>

namespace modeltest {

ModelFixture::ModelFixture() : folder("launcher-model") {
  LauncherModel::Services services;
  auto ownedClock = std::make_unique<ManualClock>();
  auto ownedAssistant = std::make_unique<ScriptedAssistant>();
  auto ownedSpeaker = std::make_unique<RecordingSpeaker>();
  auto ownedClipboard = std::make_unique<RecordingClipboard>();
  auto ownedWorkspace = std::make_unique<RecordingWorkspace>();
  auto ownedDialog = std::make_unique<ScriptedDialog>();
  // The handles are taken before the owners are moved into the services. They dangle once a test
  // resets the model.
  clock = ownedClock.get();
  assistant = ownedAssistant.get();
  speaker = ownedSpeaker.get();
  clipboard = ownedClipboard.get();
  workspace = ownedWorkspace.get();
  dialog = ownedDialog.get();
  settings = std::make_shared<RecordingSettings>(folder / "settings.json");
  services.settings = settings;
  services.assistant = std::move(ownedAssistant);
  services.speaker = std::move(ownedSpeaker);
  services.clipboard = std::move(ownedClipboard);
  services.workspace = std::move(ownedWorkspace);
  services.dialog = std::move(ownedDialog);
  services.clock = std::move(ownedClock);
  services.userDefaultsFile = folder / "config" / "defaults.json";
  services.calendar = {"UTC", "en_US"};
  model = std::make_unique<LauncherModel>(std::move(services));
  model->dismiss = [this] { ++dismissals; };
  model->quit = [this] { ++quits; };
}

// Answers the oldest waiting bot load, so willShow must come first to queue one.
void ModelFixture::showWith(std::vector<BotChoice> bots, Agenda agenda) {
  model->willShow();
  ScriptedAssistant::answer(assistant->botCalls, OrvaneResult<std::vector<BotChoice>>(bots));
  // Taking an answer from an empty queue is undefined, so a show that queued no agenda load skips
  // this step.
  if (!assistant->agendaCalls.empty())
    ScriptedAssistant::answer(assistant->agendaCalls, OrvaneResult<Agenda>(agenda));
}

void ModelFixture::finishScan(std::vector<LaunchableApp> apps) {
  workspace->finishScan(std::move(apps));
}

bool ModelFixture::press(int key, Qt::KeyboardModifiers modifiers, bool fieldSelection) {
  return model->handle({key, modifiers, fieldSelection});
}

std::vector<std::string> ModelFixture::rowTitles() const {
  std::vector<std::string> titles;
  for (const auto& row : model->rows())
    titles.push_back(row.title);
  return titles;
}

std::vector<std::string> ModelFixture::sectionTitles() const {
  std::vector<std::string> titles;
  for (const auto& section : model->sections())
    titles.push_back(section.title);
  return titles;
}

// Gives the first section with this title, or null when none has it.
const RowSection* ModelFixture::section(const std::string& title) const {
  for (const auto& section : model->sections()) {
    if (section.title == title)
      return &section;
  }
  return nullptr;
}

// Returns as soon as the condition holds; the limit of 30000 ms is reached only on failure.
bool ModelFixture::awaitClips(const std::function<bool()>& ready) {
  return QTest::qWaitFor(ready, 30000);
}

}  // namespace modeltest
