#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/Sources/OrvaneLauncher/Model/ModelFixture.h"

namespace modeltest {
namespace {

class LauncherModelTest : public ModelFixture {
 protected:
  // Runs the first result of a typed query.
  void choose(const std::string& query) {
    // Typing puts the selection on the first row, which is the one activate() runs.
    model->setQuery(query);
    model->activate();
  }
  // Opens a real clipboard history holding these texts (the first added is the oldest) and
  // shows the clipboard screen.
  void openClipboardWith(const std::vector<std::string>& texts) {
    clipboard->open(folder / "clipboard.sqlite");
    // Dates are one second apart, so a later text is newer: "one", "two", "three" get 1000, 1001
    // and 1002 and are listed as three, two, one.
    for (size_t i = 0; i < texts.size(); ++i)
      clipboard->store()->add(ClipboardKind::text, texts[i], std::string("org.notes.desktop"),
                              std::string("Notes"), dateFromSecondsSince1970(1000 + i));
    showWith({});
    model->setQuery("clipboard history");
    model->activate();
    ASSERT_EQ(model->screen(), Screen::clipboard);
    // The screen opens before its list has arrived, so callers could otherwise press keys on an
    // empty list.
    ASSERT_TRUE(awaitClips([&] { return model->clips().size() == texts.size(); }));
  }
  std::vector<std::string> clipTexts() const {
    std::vector<std::string> texts;
    for (const auto& clip : model->clips())
      texts.push_back(clip.item->text());
    return texts;
  }
};

TEST_F(LauncherModelTest, ArrowsWrapAroundAndDoNothingOnTheAskScreen) {
  showWith({bot("o", "Orvane")});
  const int count = static_cast<int>(model->rows().size());
  EXPECT_TRUE(press(Qt::Key_Up));
  // The selection starts at 0, so Up wraps to count - 1 and the following Down wraps back to 0.
  EXPECT_EQ(model->selection(), count - 1);
  EXPECT_TRUE(press(Qt::Key_Down));
  EXPECT_EQ(model->selection(), 0);
  EXPECT_TRUE(press(Qt::Key_Down, Qt::ShiftModifier));
  EXPECT_EQ(model->selection(), 1);

  EXPECT_TRUE(press(Qt::Key_Backtab));  // Shift-Tab is Tab: opens the ask screen
  ASSERT_EQ(model->screen(), Screen::ask);
  const int before = model->selection();
  EXPECT_TRUE(press(Qt::Key_Down));
  EXPECT_TRUE(press(Qt::Key_Up));
  EXPECT_EQ(model->selection(), before);
}

// Whether a key is consumed depends on the screen: Ctrl-P is passed on from the search and ask
// screens but taken by the clipboard screen, even with nothing to pin.
TEST_F(LauncherModelTest, WhichKeysAreConsumedOnEachScreen) {
  struct Case {
    Screen screen;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool consumed;
  };
  const auto ctrl = Qt::ControlModifier;
  const auto none = Qt::NoModifier;
  const Case cases[] = {
      {Screen::search, Qt::Key_C, ctrl, false},
      {Screen::search, Qt::Key_P, ctrl, false},
      {Screen::search, Qt::Key_Backspace, ctrl, false},
      {Screen::search, Qt::Key_K, ctrl, true},
      {Screen::search, Qt::Key_K, none, false},
      {Screen::search, Qt::Key_A, none, false},
      {Screen::search, Qt::Key_Backspace, none, false},
      {Screen::clipboard, Qt::Key_Tab, none, true},
      {Screen::clipboard, Qt::Key_P, ctrl, true},
      {Screen::clipboard, Qt::Key_Backspace, ctrl, false},
      {Screen::clipboard, Qt::Key_C, ctrl, false},
      {Screen::clipboard, Qt::Key_K, ctrl, true},
      {Screen::clipboard, Qt::Key_C, none, false},
      {Screen::ask, Qt::Key_Tab, none, true},
      {Screen::ask, Qt::Key_K, ctrl, true},
      {Screen::ask, Qt::Key_P, ctrl, false},
  };
  // One model serves all the cases, so showWith has to bring it back to the search screen.
  // Otherwise the Tab that opens the ask screen would be pressed on the clipboard screen, which
  // consumes it and stays.
  for (const auto& c : cases) {
    // An empty clipboard list: Ctrl-C and Ctrl-Delete have nothing to act on.
    showWith({bot("o", "Orvane")});
    if (c.screen == Screen::clipboard) {
      model->setQuery("clipboard history");
      model->activate();
    } else if (c.screen == Screen::ask) {
      press(Qt::Key_Tab);
    }
    ASSERT_EQ(model->screen(), c.screen);
    // A key passed on changes nothing here (a typed letter comes back as the query), so the
    // views are not told to redraw for it.
    int changes = 0;
    // Connected after the setup above, so that only the tested key is counted.
    const auto connection =
        QObject::connect(model.get(), &LauncherModel::changed, [&] { ++changes; });
    EXPECT_EQ(press(c.key, c.modifiers), c.consumed)
        << "screen " << static_cast<int>(c.screen) << " key " << std::hex << c.key;
    // The slot holds a reference to this iteration's counter while the model lives on, so it must
    // be disconnected before the counter goes out of scope.
    QObject::disconnect(connection);
    EXPECT_EQ(changes, c.consumed ? 1 : 0)
        << "screen " << static_cast<int>(c.screen) << " key " << std::hex << c.key;
    EXPECT_EQ(model->screen(), c.screen);
    EXPECT_FALSE(model->showingActions());
    EXPECT_EQ(dismissals, 0);
  }
}

// Each Escape undoes one layer: the first stops speech and stays on the clipboard screen, the
// second returns to search, the third dismisses.
TEST_F(LauncherModelTest, EscapeStopsSpeechThenLeavesTheScreenThenHidesThePanel) {
  showWith({bot("o", "Orvane")});
  model->setQuery("clipboard history");
  model->activate();
  speaker->setSpeaking(true);
  EXPECT_TRUE(model->speaking());
  EXPECT_TRUE(press(Qt::Key_Escape));
  EXPECT_EQ(speaker->stops, 1);
  EXPECT_FALSE(model->speaking());
  EXPECT_EQ(model->screen(), Screen::clipboard);

  model->setQuery("typed");
  // Read after typing, so that the rise by one comes from Escape alone.
  const int focus = model->focusToken();
  EXPECT_TRUE(press(Qt::Key_Escape));
  EXPECT_EQ(model->screen(), Screen::search);
  EXPECT_EQ(model->query(), "");
  EXPECT_EQ(model->focusToken(), focus + 1);
  EXPECT_EQ(dismissals, 0);

  EXPECT_TRUE(press(Qt::Key_Escape));
  EXPECT_EQ(dismissals, 1);
}

TEST_F(LauncherModelTest, ControlCCopiesTheItemUnlessTheFieldHasASelection) {
  openClipboardWith({"old", "new"});
  // The third argument says that the text field has a selection; Ctrl-C is then passed on, and
  // nothing is written.
  EXPECT_FALSE(press(Qt::Key_C, Qt::ControlModifier, true));
  EXPECT_TRUE(clipboard->written.empty());
  // Shift held as well makes no difference. The newest item is selected, so "new" is written.
  EXPECT_TRUE(press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_EQ(clipboard->written, std::vector<std::string>{"new"});
  EXPECT_EQ(dismissals, 1);
  EXPECT_EQ(clipboard->pastes, 0);
}

TEST_F(LauncherModelTest, ControlPPinsAndControlDeleteDeletes) {
  openClipboardWith({"one", "two", "three"});
  EXPECT_THAT(clipTexts(), ::testing::ElementsAre("three", "two", "one"));
  // Wraps from index 0 to 2, the oldest item, "one".
  press(Qt::Key_Up);
  EXPECT_TRUE(press(Qt::Key_P, Qt::ControlModifier));  // pin "one": it moves first
  ASSERT_TRUE(awaitClips([&] { return clipTexts().front() == "one"; }));
  EXPECT_THAT(clipTexts(), ::testing::ElementsAre("one", "three", "two"));
  EXPECT_TRUE(model->clips()[0].item->pinned);

  // The selection keeps its position, not its item: index 2 held "one" before the pin and holds
  // "two" now.
  EXPECT_EQ(model->selection(), 2);
  EXPECT_TRUE(press(Qt::Key_Backspace, Qt::ControlModifier));  // the last: selection follows
  ASSERT_TRUE(awaitClips([&] { return model->clips().size() == 2; }));
  EXPECT_THAT(clipTexts(), ::testing::ElementsAre("one", "three"));
  // Two items are left, so index 2 no longer exists and the selection falls back to 1.
  EXPECT_EQ(model->selection(), 1);
}

// An open menu consumes even keys that the clipboard screen would pass on, such as a plain C, and
// a K without Ctrl does not close it.
TEST_F(LauncherModelTest, ActionMenuTakesEveryKeyAndStopsAtItsEnds) {
  openClipboardWith({"alpha"});
  EXPECT_TRUE(press(Qt::Key_K, Qt::ControlModifier));
  ASSERT_TRUE(model->showingActions());
  EXPECT_EQ(model->actionIndex(), 0);
  for (int key : {Qt::Key_A, Qt::Key_K, Qt::Key_Tab, Qt::Key_C})
    EXPECT_TRUE(press(key));
  EXPECT_TRUE(model->showingActions());
  for (int i = 0; i < 7; ++i)
    press(Qt::Key_Down);
  // Seven presses stop at 4, the last of five entries; unlike the row list, the menu does not
  // wrap.
  EXPECT_EQ(model->actionIndex(), 4);
  for (int i = 0; i < 7; ++i)
    press(Qt::Key_Up);
  EXPECT_EQ(model->actionIndex(), 0);
  EXPECT_TRUE(press(Qt::Key_K, Qt::ControlModifier));
  EXPECT_FALSE(model->showingActions());

  press(Qt::Key_K, Qt::ControlModifier);
  // Escape closes just the menu here and leaves the clipboard screen open.
  EXPECT_TRUE(press(Qt::Key_Escape));
  EXPECT_FALSE(model->showingActions());
  EXPECT_EQ(model->screen(), Screen::clipboard);

  // Return runs the highlighted entry: the third pins the item.
  press(Qt::Key_K, Qt::ControlModifier);
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  EXPECT_TRUE(press(Qt::Key_Enter));
  EXPECT_FALSE(model->showingActions());
  EXPECT_TRUE(awaitClips([&] { return model->clips()[0].item->pinned; }));
}

TEST_F(LauncherModelTest, ReturnOnTheClipboardScreenPastesOrDoesNothing) {
  showWith({});
  model->setQuery("clipboard history");
  model->activate();
  // No history has been opened yet, so there is nothing to paste: the key is consumed but the
  // panel stays.
  EXPECT_TRUE(press(Qt::Key_Return));
  EXPECT_EQ(dismissals, 0);

  openClipboardWith({"paste me"});
  EXPECT_TRUE(press(Qt::Key_Return));
  EXPECT_EQ(clipboard->written, std::vector<std::string>{"paste me"});
  EXPECT_EQ(dismissals, 1);
  EXPECT_EQ(clipboard->pastes, 0);  // not before the panel is gone
  // The paste is a delayed task on the manual clock, so it runs inside this call and not by real
  // time passing.
  clock->advance(0.2);
  EXPECT_EQ(clipboard->pastes, 1);
}

TEST_F(LauncherModelTest, ReturnRecordsTheRowBeforeRunningIt) {
  showWith({});
  choose("quit launcher");
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(dismissals, 0);
  // The file may be read only after this line, because destroying the model is what guarantees
  // that the use has been written.
  model.reset();  // its last writes land before it is gone
  std::ifstream stored(folder / "config" / "defaults.json");
  const auto json = nlohmann::json::parse(stored);
  EXPECT_EQ(json["launcherUsage"]["cmd.quit"][0], 1.0);
}

TEST_F(LauncherModelTest, RowActionsOpenCopyAndSleep) {
  showWith({bot("o", "Orvane")}, Agenda{AgendaEntry{true, "Standup", std::nullopt, "c", {}}, {}});
  finishScan({{"gedit.desktop", "Text Editor", "/usr/share/applications/gedit.desktop", ""}});

  choose("text editor");
  choose("open orvane");
  model->setQuery("");
  // The three Orvane rows hold indices 0 to 2. The app just used is listed in the Apps section,
  // after the agenda, so it does not shift this index.
  model->activateRow(3);  // the agenda entry
  EXPECT_EQ(workspace->opened, (std::vector<std::string>{"/usr/share/applications/gedit.desktop",
                                                         "/apps/com.valdrenik.orvane.desktop",
                                                         "/apps/calendar.desktop"}));
  choose("6*7");
  EXPECT_EQ(clipboard->written.back(), "42");
  choose("sleep display");
  EXPECT_EQ(workspace->sleeps, 1);
  // The row that asks for the paste right is offered only while pasting is not allowed, so this
  // must come before the query.
  clipboard->pasteAllowed = false;
  choose("allow pasting");
  EXPECT_EQ(clipboard->pastingRequests, 1);
  // Three opened apps, one copy, the display sleep and the paste request each dismissed the panel
  // once.
  EXPECT_EQ(dismissals, 6);
}

TEST_F(LauncherModelTest, ViewsHearOneChangePerOperationOrAnswer) {
  int changes = 0;
  QObject::connect(model.get(), &LauncherModel::changed, [&] { ++changes; });
  model->willShow();
  EXPECT_EQ(changes, 1);
  // The agenda call is left unanswered, so it adds no change to the count.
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

TEST_F(LauncherModelTest, RowsAreChosenByPositionWhenIdsRepeat) {
  // Two bots with one id: both rows count their uses under "bot.h".
  showWith({bot("o", "Orvane"), bot("h", "Helper"), bot("h", "Helper Two")});
  model->setQuery("");
  ASSERT_EQ(model->rows()[4].id, model->rows()[3].id);
  // Rows 3 and 4 share an id, so finding the chosen row by id would stop at row 3 and ask "Helper"
  // instead.
  model->setSelection(4);
  press(Qt::Key_Return);
  EXPECT_EQ(model->askBot(), bot("h", "Helper Two"));
}

}  // namespace
}  // namespace modeltest
