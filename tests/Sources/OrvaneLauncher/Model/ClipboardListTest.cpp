/*
 * Drives the launcher's model through its clipboard commands and list, and checks what reaches the
 * settings file, the store and the user. A test shows the panel, types a query and activates the
 * first result, or runs an entry of the clip actions directly, then reads the model's rows, clips
 * and notice. Tests that need stored clips open a real store in the fixture's folder before they
 * show the panel. List loads, pins and deletions finish later, so such a test waits for the clips
 * to reach the expected state first.
 */
#include <fstream>

#include <QTest>

#include <nlohmann/json.hpp>

#include "tests/Sources/OrvaneLauncher/Model/ModelFixture.h"

namespace modeltest {
namespace {

class ClipboardListTest : public ModelFixture {
 protected:
  // Runs the first result of a typed query.
  void choose(const std::string& query) {
    model->setQuery(query);
    model->activate();
  }
  // The clip is handed straight to the model or an action and never stored, so a fixed id is
  // enough. Leaving out both app and name gives a clip whose origin is unknown.
  ClipboardItem itemFrom(std::optional<std::string> app, std::optional<std::string> name) {
    ClipboardItem item;
    item.id = 1;
    item.content = "secret";
    item.sourceApp = std::move(app);
    item.sourceName = std::move(name);
    return item;
  }
  // The row is found by its id because its title is what changes. If the row is missing, "(none)"
  // makes the caller's comparison fail with a readable value.
  std::string pauseRowTitle() {
    model->setQuery("clipboard history");
    for (const auto& row : model->rows()) {
      if (row.id == "cmd.pause")
        return row.title;
    }
    return "(none)";
  }
  // Positions count from zero: pin is 2, delete 3 and this action 4. If the list of actions gets
  // shorter, at() throws instead of reading past its end.
  void runNeverSave(const ClipboardItem& item) { model->clipActions().at(4).run(item); }
};

TEST_F(ClipboardListTest, PauseAndResumeSaveTheSettingsAndReportOnce) {
  showWith({});
  choose("pause clipboard");
  EXPECT_EQ(dismissals, 0);
  EXPECT_FALSE(settings->current().clipboardEnabled);
  // Loading the file again proves that the change was written and not only held in memory.
  EXPECT_FALSE(LauncherSettings::load(settings->settingsFile()).clipboardEnabled);
  // A change is recorded as a pair, the settings before and after it: first is still enabled,
  // second no longer is.
  ASSERT_EQ(settings->changes.size(), 1u);
  EXPECT_TRUE(settings->changes[0].first.clipboardEnabled);
  EXPECT_FALSE(settings->changes[0].second.clipboardEnabled);
  EXPECT_EQ(pauseRowTitle(), "Resume Clipboard History");

  choose("resume clipboard");
  EXPECT_TRUE(LauncherSettings::load(settings->settingsFile()).clipboardEnabled);
  EXPECT_EQ(settings->changes.size(), 2u);
  EXPECT_EQ(pauseRowTitle(), "Pause Clipboard History");
}

TEST_F(ClipboardListTest, NeverSaveExcludesTheSourceAppAndSaysSoOnlyWhenItDid) {
  struct Case {
    std::optional<std::string> app, name;
    size_t changes;
    std::vector<std::string> excludedNames;
    std::string notice;
  };
  // The cases share one settings file, so the exclusions add up. The repeated Notes case raises
  // the count of changes to 2 but leaves a single Notes entry. An app without a name is listed
  // under its id, while the notice calls it "this app".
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

// A failed write must replace the usual "Won't save from" notice, or the user would believe that
// the app is now excluded.
TEST_F(ClipboardListTest, NeverSaveThatCannotSaveSaysSo) {
  std::filesystem::create_directory(settings->settingsFile());  // a folder where the file goes
  runNeverSave(itemFrom("org.notes.desktop", "Notes"));
  EXPECT_EQ(model->notice(), "Couldn't save the settings");
  EXPECT_EQ(settings->changes.size(), 1u);  // the watcher still hears of the edit it will undo
}

// Without the right to send keys the text is still copied and the panel still closes, so the user
// can paste by hand. The right is asked for once.
TEST_F(ClipboardListTest, PastingNeedsTheRightToSynthesiseKeys) {
  clipboard->pasteAllowed = false;
  ClipboardItem item = itemFrom("a", "A");
  model->pasteClip(item);
  EXPECT_EQ(clipboard->written, std::vector<std::string>{"secret"});
  EXPECT_EQ(clipboard->pastingRequests, 1);
  // An allowed paste follows the closing panel after a short delay, so the clock is moved well
  // past it before checking that none was made.
  clock->advance(1);
  EXPECT_EQ(clipboard->pastes, 0);
  EXPECT_EQ(dismissals, 1);
}

TEST_F(ClipboardListTest, ClearingAsksFirstAndKeepsPinnedItems) {
  clipboard->open(folder / "clipboard.sqlite");
  auto* store = clipboard->store();
  store->add(ClipboardKind::text, "keep", {}, {}, dateFromSecondsSince1970(1));
  store->add(ClipboardKind::text, "drop", {}, {}, dateFromSecondsSince1970(2));
  // Items come newest first, so index 1 of the two is "keep", the one added at second 1.
  store->setPinned(true, store->items(10).at(1).id);
  showWith({});
  // The refusal has to come first, because a confirmed clear can't be undone for a second round:
  // both items are left after false, only the pinned one after true.
  for (bool confirm : {false, true}) {
    dialog->confirmAnswer = confirm;
    choose("clear clipboard");
    EXPECT_EQ(dialog->asked.back(), "Clear clipboard history?");
    // The clear is written in the background. Without the flush the count could be read before the
    // write is done.
    clipboard->history()->flush();
    EXPECT_EQ(store->items(10).size(), confirm ? 1u : 2u);
  }
  EXPECT_EQ(store->items(10).at(0).text(), "keep");
  EXPECT_EQ(dismissals, 2);
}

TEST_F(ClipboardListTest, PinsAndDeletionsAreWrittenAfterEarlierCapturesAndThenListed) {
  clipboard->open(folder / "clipboard.sqlite");
  clipboard->store()->add(ClipboardKind::text, "note", {}, {}, dateFromSecondsSince1970(1));
  clipboard->store()->add(ClipboardKind::text, "draft", {}, {}, dateFromSecondsSince1970(2));
  showWith({});
  choose("clipboard history");
  ASSERT_TRUE(awaitClips([&] { return model->clips().size() == 2; }));
  // These are copies because the model replaces its list once the changes are written, and both
  // are needed after that.
  const ClipboardItem draft = *model->clips().at(0).item;
  const ClipboardItem note = *model->clips().at(1).item;

  // A large capture still being written when the user pins one item and deletes the other.
  const std::string large(4'000'000, 'x');
  // Queued before the pin and the deletion, so both have to wait behind a slow write.
  clipboard->history()->write([&](ClipboardStore& store) {
    store.add(ClipboardKind::text, large, {}, {}, dateFromSecondsSince1970(3));
  });
  model->clipActions().at(2).run(note);   // Pin or Unpin
  model->clipActions().at(3).run(draft);  // Delete
  // The count alone proves nothing, as two clips are listed before the changes and two after them.
  // The end is reached when the first is pinned and the second is no longer the draft.
  ASSERT_TRUE(awaitClips([&] {
    const auto& clips = model->clips();
    return clips.size() == 2 && clips[0].item->pinned && clips[1].item->text() != "draft";
  }));
  EXPECT_EQ(model->clips()[0].item->text(), "note");
  EXPECT_TRUE(model->clips()[0].item->pinned);
  EXPECT_EQ(model->clips()[1].item->content.size(), large.size());
}

TEST_F(ClipboardListTest, TheClipboardListFiltersWithoutRegardToCase) {
  clipboard->open(folder / "clipboard.sqlite");
  clipboard->store()->add(ClipboardKind::text, "xx abc yy", {}, {}, dateFromSecondsSince1970(1));
  clipboard->store()->add(ClipboardKind::text, "other", {}, {}, dateFromSecondsSince1970(2));
  showWith({});
  choose("clipboard history");
  ASSERT_EQ(model->screen(), Screen::clipboard);
  // The load has only been asked for; its result comes in through the event loop, which has not
  // run since.
  EXPECT_TRUE(model->clips().empty()) << "listed on the main thread";
  ASSERT_TRUE(awaitClips([&] { return model->clips().size() == 2; }));
  // Only the case differs here: the blanks typed around ABC also stand around abc in the stored
  // text.
  model->setQuery(" ABC ");
  ASSERT_EQ(model->clips().size(), 1u);
  EXPECT_EQ(model->clips()[0].item->text(), "xx abc yy");
  model->setQuery("nothing");
  EXPECT_TRUE(model->clips().empty());
  EXPECT_EQ(model->selection(), 0);
}

TEST_F(ClipboardListTest, AFilterTypedWhileALargeTextIsFoldedIsAppliedToItOnceFolded) {
  qtTestApplication();
  clipboard->open(folder / "clipboard.sqlite");
  // The run of x alone has the length foldedAtOnce, so the added words take the text beyond it and
  // its fold goes to another thread.
  const std::string large = std::string(ClipFilter::foldedAtOnce, 'x') + " the Needle";
  clipboard->store()->add(ClipboardKind::text, large, {}, {}, dateFromSecondsSince1970(1));
  clipboard->store()->add(ClipboardKind::text, "short", {}, {}, dateFromSecondsSince1970(2));
  showWith({});
  model->setQuery("clipboard history");
  model->activate();
  ASSERT_EQ(model->screen(), Screen::clipboard);
  // Typed before the event loop has delivered the list. "short" never matches and the large text
  // can't match until it is folded, so a single clip means that the filter was applied again after
  // the fold.
  model->setQuery("needle");
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->clips().size() == 1; }, 30000));
  EXPECT_EQ(model->clips()[0].item->content, large);
}

}  // namespace
}  // namespace modeltest
