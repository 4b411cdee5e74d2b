#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "tests/Sources/OrvaneLauncher/Model/StandIns.h"
#include "tests/Sources/OrvaneLauncher/Services/QtTestApplication.h"
#include "tests/support/TemporaryFolder.h"

namespace modeltest {

// A model on stand-ins, with handles on each of them. Agenda labels are written in UTC and
// American English, so that the texts the tests expect do not depend on the machine.
// The application comes first: the model's background work answers through its event loop, and
// an answer posted before the application exists is lost.
class ModelFixture : public ::testing::Test, private WithQtApplication {
 protected:
  ModelFixture();

  // Shows the panel and answers the bot and agenda loads with these.
  void showWith(std::vector<BotChoice> bots, Agenda agenda = {});
  // Finishes the waiting application scan with `apps`.
  void finishScan(std::vector<LaunchableApp> apps);
  // Presses a key; true when the model consumed it.
  bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             bool fieldSelection = false);
  // Runs the event loop until `ready` holds (the clipboard list is listed on a worker thread and
  // arrives through the loop); false when it never does.
  bool awaitClips(const std::function<bool()>& ready);
  // Titles of all rows, in order; and the sections' titles.
  std::vector<std::string> rowTitles() const;
  std::vector<std::string> sectionTitles() const;
  const RowSection* section(const std::string& title) const;

  testsupport::TemporaryFolder folder;
  ManualClock* clock;
  ScriptedAssistant* assistant;
  RecordingSpeaker* speaker;
  RecordingClipboard* clipboard;
  RecordingWorkspace* workspace;
  ScriptedDialog* dialog;
  std::shared_ptr<RecordingSettings> settings;
  std::unique_ptr<LauncherModel> model;
  int dismissals = 0;
  int quits = 0;
};

inline BotChoice bot(std::string id, std::string name, std::optional<std::string> color = {}) {
  return {std::move(id), std::move(name), std::move(color)};
}

}  // namespace modeltest
