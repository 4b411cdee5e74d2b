/*
 * Presses keys on the model and checks what they do on the search, clipboard and ask screens and
 * in the action menu. A press returns whether the model consumed the key, which matters as much
 * here as the effect. Tests that need clips fill a real store, open the list by its command and
 * wait until it is loaded, because loads and changes arrive later. Shortcuts act on the selected
 * clip, so the expected results depend on the order of the list and on where the selection stands.
 */
#include "tests/Sources/OrvaneLauncher/Model/ModelFixture.h"

namespace modeltest {
namespace {

class KeysTest : public ModelFixture {
 protected:
  // Opens a real clipboard history holding these texts (the first added is the oldest) and
  // shows the clipboard screen.
  void openClipboardWith(const std::vector<std::string>& texts) {
    clipboard->open(folder / "clipboard.sqlite");
    // Each text is a second newer than the one before and the list runs from newest to oldest, so
    // the last text given is at the top, where the selection starts.
    for (size_t i = 0; i < texts.size(); ++i)
      clipboard->store()->add(ClipboardKind::text, texts[i], std::string("org.notes.desktop"),
                              std::string("Notes"), dateFromSecondsSince1970(1000 + i));
    showWith({});
    model->setQuery("clipboard history");
    model->activate();
    // A failed ASSERT leaves only this helper, and the calling test would go on without the list
    // it expects.
    ASSERT_EQ(model->screen(), Screen::clipboard);
    ASSERT_TRUE(awaitClips([&] { return model->clips().size() == texts.size(); }));
  }
  std::vector<std::string> clipTexts() const {
    std::vector<std::string> texts;
    for (const auto& clip : model->clips())
      texts.push_back(clip.item->text());
    return texts;
  }
};

TEST_F(KeysTest, ArrowsWrapAroundAndDoNothingOnTheAskScreen) {
  showWith({bot("o", "Orvane")});
  // The count is read from the model because the checks depend on it: Up from row 0 must land on
  // the last row, and Down from there on 0 again. Reaching row 1 takes at least two rows.
  const int count = static_cast<int>(model->rows().size());
  EXPECT_TRUE(press(Qt::Key_Up));
  EXPECT_EQ(model->selection(), count - 1);
  EXPECT_TRUE(press(Qt::Key_Down));
  EXPECT_EQ(model->selection(), 0);
  EXPECT_TRUE(press(Qt::Key_Down, Qt::ShiftModifier));
  EXPECT_EQ(model->selection(), 1);

  EXPECT_TRUE(press(Qt::Key_Backtab));  // Shift-Tab is Tab: opens the ask screen
  ASSERT_EQ(model->screen(), Screen::ask);
  // The arrows are consumed on the ask screen too, yet the selection has to stay where it was.
  const int before = model->selection();
  EXPECT_TRUE(press(Qt::Key_Down));
  EXPECT_TRUE(press(Qt::Key_Up));
  EXPECT_EQ(model->selection(), before);
}

TEST_F(KeysTest, WhichKeysAreConsumedOnEachScreen) {
  struct Case {
    Screen screen;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool consumed;
  };
  const auto ctrl = Qt::ControlModifier;
  const auto none = Qt::NoModifier;
  // Ctrl-K is consumed on all three screens even when there is no menu to open. Ctrl-P is consumed
  // on the clipboard screen with nothing to pin, while Ctrl-C and Ctrl-Backspace pass through
  // there when the list is empty.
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
    EXPECT_EQ(press(c.key, c.modifiers), c.consumed)
        << "screen " << static_cast<int>(c.screen) << " key " << std::hex << c.key;
    EXPECT_EQ(model->screen(), c.screen);
    EXPECT_FALSE(model->showingActions());
    EXPECT_EQ(dismissals, 0);
  }
}

TEST_F(KeysTest, EscapeStopsSpeechThenLeavesTheScreenThenHidesThePanel) {
  showWith({bot("o", "Orvane")});
  model->setQuery("clipboard history");
  model->activate();
  // Speech is switched on directly at the speaker, without a question, so Escape has to stop it
  // outside the ask screen as well.
  speaker->setSpeaking(true);
  EXPECT_TRUE(model->speaking());
  EXPECT_TRUE(press(Qt::Key_Escape));
  EXPECT_EQ(speaker->stops, 1);
  EXPECT_FALSE(model->speaking());
  EXPECT_EQ(model->screen(), Screen::clipboard);

  model->setQuery("typed");
  // Leaving the clipboard screen also clears the typed filter and raises the focus token by one,
  // while the panel stays open.
  const int focus = model->focusToken();
  EXPECT_TRUE(press(Qt::Key_Escape));
  EXPECT_EQ(model->screen(), Screen::search);
  EXPECT_EQ(model->query(), "");
  EXPECT_EQ(model->focusToken(), focus + 1);
  EXPECT_EQ(dismissals, 0);

  EXPECT_TRUE(press(Qt::Key_Escape));
  EXPECT_EQ(dismissals, 1);
}

TEST_F(KeysTest, ControlCCopiesTheItemUnlessTheFieldHasASelection) {
  openClipboardWith({"old", "new"});
  // The last argument says that the field has selected text. Ctrl-C then belongs to the field: the
  // press is not consumed and no clip is copied.
  EXPECT_FALSE(press(Qt::Key_C, Qt::ControlModifier, true));
  EXPECT_TRUE(clipboard->written.empty());
  // An added Shift doesn't disable the shortcut. Copying closes the panel but sends no paste,
  // unlike Return.
  EXPECT_TRUE(press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_EQ(clipboard->written, std::vector<std::string>{"new"});
  EXPECT_EQ(dismissals, 1);
  EXPECT_EQ(clipboard->pastes, 0);
}

TEST_F(KeysTest, ControlPPinsAndControlDeleteDeletes) {
  openClipboardWith({"one", "two", "three"});
  EXPECT_THAT(clipTexts(), ::testing::ElementsAre("three", "two", "one"));
  // Up from the first of the three wraps to the last, which is "one".
  press(Qt::Key_Up);
  EXPECT_TRUE(press(Qt::Key_P, Qt::ControlModifier));  // pin "one": it moves first
  ASSERT_TRUE(awaitClips([&] { return clipTexts().front() == "one"; }));
  EXPECT_THAT(clipTexts(), ::testing::ElementsAre("one", "three", "two"));
  EXPECT_TRUE(model->clips()[0].item->pinned);

  // The selection keeps its position, not its clip: "one" has moved to the top, so index 2 now
  // stands on "two", and that is what the next key deletes.
  EXPECT_EQ(model->selection(), 2);
  EXPECT_TRUE(press(Qt::Key_Backspace, Qt::ControlModifier));  // the last: selection follows
  ASSERT_TRUE(awaitClips([&] { return model->clips().size() == 2; }));
  EXPECT_THAT(clipTexts(), ::testing::ElementsAre("one", "three"));
  // With two clips left, index 2 no longer exists, so the selection steps back to the new last
  // one.
  EXPECT_EQ(model->selection(), 1);
}

TEST_F(KeysTest, ActionMenuTakesEveryKeyAndStopsAtItsEnds) {
  openClipboardWith({"alpha"});
  EXPECT_TRUE(press(Qt::Key_K, Qt::ControlModifier));
  ASSERT_TRUE(model->showingActions());
  EXPECT_EQ(model->actionIndex(), 0);
  // An open menu swallows plain letters and Tab, so they don't reach the filter. K without Ctrl
  // doesn't close it either.
  for (int key : {Qt::Key_A, Qt::Key_K, Qt::Key_Tab, Qt::Key_C})
    EXPECT_TRUE(press(key));
  EXPECT_TRUE(model->showingActions());
  // Seven presses are more than the five entries need. Unlike the rows of the list, the menu
  // doesn't wrap: it stops at 4 and, on the way back, at 0.
  for (int i = 0; i < 7; ++i)
    press(Qt::Key_Down);
  EXPECT_EQ(model->actionIndex(), 4);
  for (int i = 0; i < 7; ++i)
    press(Qt::Key_Up);
  EXPECT_EQ(model->actionIndex(), 0);
  EXPECT_TRUE(press(Qt::Key_K, Qt::ControlModifier));
  EXPECT_FALSE(model->showingActions());

  press(Qt::Key_K, Qt::ControlModifier);
  // The menu takes this Escape for itself, so the clipboard screen stays open behind it.
  EXPECT_TRUE(press(Qt::Key_Escape));
  EXPECT_FALSE(model->showingActions());
  EXPECT_EQ(model->screen(), Screen::clipboard);

  // Return runs the highlighted entry: the third pins the item.
  press(Qt::Key_K, Qt::ControlModifier);
  // The menu opens at index 0 again, so two steps down reach index 2, the entry that pins.
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  EXPECT_TRUE(press(Qt::Key_Enter));
  EXPECT_FALSE(model->showingActions());
  EXPECT_TRUE(awaitClips([&] { return model->clips()[0].item->pinned; }));
}

TEST_F(KeysTest, ReturnOnTheClipboardScreenPastesOrDoesNothing) {
  showWith({});
  model->setQuery("clipboard history");
  model->activate();
  // No store has been opened yet, so the list is empty: Return is consumed, but there is nothing
  // to paste and the panel stays.
  EXPECT_TRUE(press(Qt::Key_Return));
  EXPECT_EQ(dismissals, 0);

  openClipboardWith({"paste me"});
  EXPECT_TRUE(press(Qt::Key_Return));
  EXPECT_EQ(clipboard->written, std::vector<std::string>{"paste me"});
  EXPECT_EQ(dismissals, 1);
  EXPECT_EQ(clipboard->pastes, 0);  // not before the panel is gone
  // The paste waits on the test's clock after the panel closes, and 0.2 seconds are enough for it
  // to be sent.
  clock->advance(0.2);
  EXPECT_EQ(clipboard->pastes, 1);
}

}  // namespace
}  // namespace modeltest
