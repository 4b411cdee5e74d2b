/*
 * Drives the launcher model through typed queries, key presses and clip actions, then checks what
 * reached the settings, clipboard, workspace, dialog and stored usage. The fixture's counters and
 * lists add up over a whole test, so most expected numbers depend on the steps before them, and
 * inserting or reordering a step shifts the later ones.
 */
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/Sources/OrvaneLauncher/Model/ModelFixture.h"

namespace modeltest {
namespace {

class ActionsTest : public ModelFixture {
 protected:
  // Runs the first result of a typed query.
  void choose(const std::string& query) {
    // activate() runs the current selection, so each caller relies on its query ranking the wanted
    // row first.
    model->setQuery(query);
    model->activate();
  }
  ClipboardItem itemFrom(std::optional<std::string> app, std::optional<std::string> name) {
    ClipboardItem item;
    item.id = 1;
    item.content = "secret";
    item.sourceApp = std::move(app);
    item.sourceName = std::move(name);
    return item;
  }
  // Finds the row by id because its title is what changes between pausing and resuming. It
  // replaces the model's query as a side effect, and "(none)" makes a missing row show up as a
  // plain mismatch.
  std::string pauseRowTitle() {
    model->setQuery("clipboard history");
    for (const auto& row : model->rows()) {
      if (row.id == "cmd.pause")
        return row.title;
    }
    return "(none)";
  }
  // The action is picked by its position in the list: inserting one before it would run a
  // different action, while a shorter list makes at() throw.
  void runNeverSave(const ClipboardItem& item) { model->clipActions().at(4).run(item); }
};

TEST_F(ActionsTest, PauseAndResumeSaveTheSettingsAndReportOnce) {
  showWith({});
  choose("pause clipboard");
  EXPECT_EQ(dismissals, 0);
  EXPECT_FALSE(settings->current().clipboardEnabled);
  // Reloading from the file shows that the change was saved and not just applied in memory.
  EXPECT_FALSE(LauncherSettings::load(settings->settingsFile()).clipboardEnabled);
  ASSERT_EQ(settings->changes.size(), 1u);
  // Each recorded change is a pair of the settings before and after the edit.
  EXPECT_TRUE(settings->changes[0].first.clipboardEnabled);
  EXPECT_FALSE(settings->changes[0].second.clipboardEnabled);
  EXPECT_EQ(pauseRowTitle(), "Resume Clipboard History");

  choose("resume clipboard");
  EXPECT_TRUE(LauncherSettings::load(settings->settingsFile()).clipboardEnabled);
  EXPECT_EQ(settings->changes.size(), 2u);
  EXPECT_EQ(pauseRowTitle(), "Pause Clipboard History");
}

TEST_F(ActionsTest, NeverSaveExcludesTheSourceAppAndSaysSoOnlyWhenItDid) {
  struct Case {
    std::optional<std::string> app, name;
    size_t changes;
    std::vector<std::string> excludedNames;
    std::string notice;
  };
  // The cases run in order against the same settings, so the change counts go 0, 1, 2, 3.
  // Excluding Notes twice reports a second change but keeps a single entry. Without a name, the
  // app's id is stored as the name and the notice says "this app".
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0, {}, "Can't tell which app this came from"},
      {"org.notes.desktop", "Notes", 1, {"Notes"}, "Won't save from Notes again"},
      {"org.notes.desktop", "Notes", 2, {"Notes"}, "Won't save from Notes again"},  // again
      {"org.tool.desktop",
       std::nullopt,
       3,
       {"Notes", "org.tool.desktop"},
       "Won't save from this app again"},
  };
  for (const auto& c : cases) {
    runNeverSave(itemFrom(c.app, c.name));
    EXPECT_EQ(settings->changes.size(), c.changes) << c.notice;
    std::vector<std::string> names;
    for (const auto& app : LauncherSettings::load(settings->settingsFile()).excludedApps)
      names.push_back(app.name);
    EXPECT_EQ(names, c.excludedNames) << c.notice;
    EXPECT_EQ(model->notice(), c.notice);
  }
  // The notice stays until the panel next starts afresh.
  showWith({});
  EXPECT_EQ(model->notice(), std::nullopt);
}

TEST_F(ActionsTest, NeverSaveThatCannotSaveSaysSo) {
  std::filesystem::create_directory(settings->settingsFile());  // a folder where the file goes
  runNeverSave(itemFrom("org.notes.desktop", "Notes"));
  EXPECT_EQ(model->notice(), "Couldn't save the settings");
  EXPECT_EQ(settings->changes.size(), 1u);  // the watcher still hears of the edit it will undo
}

TEST_F(ActionsTest, ReturnRecordsTheRowBeforeRunningIt) {
  showWith({});
  choose("quit launcher");
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(dismissals, 0);
  model.reset();  // its last writes land before it is gone
  std::ifstream stored(folder / "config" / "defaults.json");
  const auto json = nlohmann::json::parse(stored);
  // The first number of the usage entry is 1.0 after a single run; finding it on disk shows that
  // the use was recorded although the action was to quit.
  EXPECT_EQ(json["launcherUsage"]["cmd.quit"][0], 1.0);
}

TEST_F(ActionsTest, RowActionsOpenCopyAndSleep) {
  showWith({bot("o", "Orvane")}, Agenda{AgendaEntry{true, "Standup", std::nullopt, "c", {}}, {}});
  finishScan({{"gedit.desktop", "Text Editor", "/usr/share/applications/gedit.desktop", ""}});

  choose("text editor");
  choose("open orvane");
  model->setQuery("");
  // With an empty query the rows have a fixed order here, and index 3 is the fourth row.
  model->activateRow(3);  // the agenda entry
  EXPECT_EQ(workspace->opened, (std::vector<std::string>{"/usr/share/applications/gedit.desktop",
                                                         "/apps/com.valdrenik.orvane.desktop",
                                                         "/apps/calendar.desktop"}));
  choose("6*7");
  EXPECT_EQ(clipboard->written.back(), "42");
  choose("sleep display");
  EXPECT_EQ(workspace->sleeps, 1);
  clipboard->pasteAllowed = false;
  choose("allow pasting");
  EXPECT_EQ(clipboard->pastingRequests, 1);
  // One for each action above: two apps, the agenda entry, the calculation, the display sleep and
  // the pasting request.
  EXPECT_EQ(dismissals, 6);
}

TEST_F(ActionsTest, ViewsHearOneChangePerOperationOrAnswer) {
  int changes = 0;
  QObject::connect(model.get(), &LauncherModel::changed, [&] { ++changes; });
  // Called directly so that the bots' answer arrives as a separate step and its change can be
  // counted by itself.
  model->willShow();
  EXPECT_EQ(changes, 1);
  ScriptedAssistant::answer(assistant->botCalls,
                            OrvaneResult<std::vector<BotChoice>>({bot("o", "Orvane")}));
  EXPECT_EQ(changes, 2);
  model->setQuery("hello");
  EXPECT_EQ(changes, 3);
  press(Qt::Key_Tab);  // opens the ask screen and sends: one change
  EXPECT_EQ(changes, 4);
  speaker->setSpeaking(true);
  EXPECT_EQ(changes, 5);
}

TEST_F(ActionsTest, RowsAreChosenByPositionWhenIdsRepeat) {
  // Two bots with one id: both rows count their uses under "bot.h".
  showWith({bot("o", "Orvane"), bot("h", "Helper"), bot("h", "Helper Two")});
  model->setQuery("");
  // Confirms the premise: if the ids differed, the test would pass without proving anything about
  // position. A lookup by id would stop at row 3 and open "Helper".
  ASSERT_EQ(model->rows()[4].id, model->rows()[3].id);
  model->setSelection(4);
  press(Qt::Key_Return);
  EXPECT_EQ(model->askBot(), bot("h", "Helper Two"));
}

TEST_F(ActionsTest, PastingNeedsTheRightToSynthesiseKeys) {
  clipboard->pasteAllowed = false;
  ClipboardItem item = itemFrom("a", "A");
  model->pasteClip(item);
  EXPECT_EQ(clipboard->written, std::vector<std::string>{"secret"});
  EXPECT_EQ(clipboard->pastingRequests, 1);
  // Moves the clock on so that a delayed paste would have fired by now; the content is still
  // copied, but no keys are sent.
  clock->advance(1);
  EXPECT_EQ(clipboard->pastes, 0);
  EXPECT_EQ(dismissals, 1);
}

TEST_F(ActionsTest, ClearingAsksFirstAndKeepsPinnedItems) {
  clipboard->open(folder / "clipboard.sqlite");
  auto* store = clipboard->store();
  store->add(ClipboardKind::text, "keep", {}, {}, dateFromSecondsSince1970(1));
  store->add(ClipboardKind::text, "drop", {}, {}, dateFromSecondsSince1970(2));
  // Items are listed newest first, so index 1 is "keep", added with the earlier time.
  store->setPinned(true, store->items(10).at(1).id);
  showWith({});
  // Declining comes first while both items exist, so the count stays at 2; confirming then removes
  // "drop" and leaves 1.
  for (bool confirm : {false, true}) {
    dialog->confirmAnswer = confirm;
    choose("clear clipboard");
    EXPECT_EQ(dialog->asked.back(), "Clear clipboard history?");
    EXPECT_EQ(store->items(10).size(), confirm ? 1u : 2u);
  }
  EXPECT_EQ(store->items(10).at(0).text(), "keep");
  EXPECT_EQ(dismissals, 2);
}

TEST_F(ActionsTest, TheClipboardListFiltersWithoutRegardToCase) {
  clipboard->open(folder / "clipboard.sqlite");
  clipboard->store()->add(ClipboardKind::text, "xx abc yy", {}, {}, dateFromSecondsSince1970(1));
  clipboard->store()->add(ClipboardKind::text, "other", {}, {}, dateFromSecondsSince1970(2));
  showWith({});
  choose("clipboard history");
  ASSERT_EQ(model->screen(), Screen::clipboard);
  // The list is still empty right after the screen opens because it is loaded off the main thread;
  // awaitClips() waits for both items.
  EXPECT_TRUE(model->clips().empty()) << "listed on the main thread";
  ASSERT_TRUE(awaitClips([&] { return model->clips().size() == 2; }));
  // The stored text contains "abc" with a space on either side, so this matches whether or not the
  // query is trimmed; only the case differs.
  model->setQuery(" ABC ");
  ASSERT_EQ(model->clips().size(), 1u);
  EXPECT_EQ(model->clips()[0].item->text(), "xx abc yy");
  model->setQuery("nothing");
  EXPECT_TRUE(model->clips().empty());
  // With no clips left to select, the selection rests at 0.
  EXPECT_EQ(model->selection(), 0);
}

}  // namespace
}  // namespace modeltest
