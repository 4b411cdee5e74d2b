/*
 * Runs a real ClipboardWatcher against the test desktop, where xclip or a TestClipboardOwner makes
 * the copies and TestWindow or a real program is the active window. A copy is noticed, read and
 * stored asynchronously, so the tests wait in QTest::qWaitFor, which keeps the event loop running,
 * and then look at the history through a store connection of their own. That something is not
 * stored cannot be waited for, so such checks first call settle(), which pushes a later copy
 * through the same path. The fixture starts the keyring before the watcher, and settings changed
 * in a test reach the running watcher.
 */
#include "Sources/OrvaneLauncher/Clipboard/ClipboardWatcher.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sources/LauncherCore/ClipboardStore.h"
#include "Sources/OrvaneLauncher/Services/LauncherFolder.h"
#include "Sources/OrvaneLauncher/Services/LauncherKeychain.h"
#include "tests/Sources/OrvaneLauncher/Clipboard/ClipboardDesktop.h"
#include "tests/Sources/OrvaneLauncher/Clipboard/TestClipboardOwner.h"
#include "tests/Sources/OrvaneLauncher/Clipboard/TestWindow.h"
#include "tests/support/FileContents.h"
#include "tests/support/desktop/BackgroundProgram.h"
#include "tests/support/desktop/KeyringSession.h"
#include "tests/support/desktop/RunProgram.h"

namespace {

using clipboardtest::TestClipboardOwner;
using clipboardtest::TestWindow;
using clipboardtest::waitLimitMs;
using launcher::ClipboardItem;
using launcher::ClipboardKind;
using launcher::ClipboardWatcher;
using launcher::FrontmostApplication;
using testsupport::runProgram;

// The editor is recognised by the GTK application id in the third field, the viewer by KDE's
// desktop file in the fourth. The panel has neither; the tests put it in front of another window
// to play the launcher's own.
const TestWindow::Application editor{"editor", "Editor", "org.example.Editor", "", false};
const TestWindow::Application viewer{"viewer", "Viewer", "", "org.example.Viewer", false};
const TestWindow::Application panel{"orvane", "Orvane", "", "", true};

// Puts bytes on the clipboard the way a command-line user does.
void xclipCopy(const std::string& target, const std::string& bytes) {
  // With -i, xclip stays in the background to serve the selection after the command returns, so
  // the copy remains readable until another owner takes over. A failed assertion leaves only this
  // helper, not the test.
  ASSERT_EQ(runProgram({"xclip", "-selection", "clipboard", "-t", target, "-i"}, bytes).status, 0);
}

std::string xclipPaste(const std::string& target) {
  testsupport::ProgramResult result =
      runProgram({"xclip", "-selection", "clipboard", "-t", target, "-o"});
  // An ASSERT cannot be used in a function that returns a value, so after a failure the caller
  // still compares whatever output came.
  EXPECT_EQ(result.status, 0) << "xclip could not read " << target;
  return result.output;
}

std::string encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

ClipboardItem itemOf(ClipboardKind kind, const std::string& content) {
  ClipboardItem item;
  item.kind = kind;
  item.content = content;
  return item;
}

QImage sampleImage() {
  QImage image(3, 2, QImage::Format_RGB32);
  // Six different colours make a flipped, shifted or channel-swapped image compare unequal.
  const QRgb colours[] = {qRgb(255, 0, 0),  qRgb(0, 255, 0),     qRgb(0, 0, 255),
                          qRgb(10, 20, 30), qRgb(250, 240, 230), qRgb(0, 0, 0)};
  // The index runs row by row: i = 4 gives x = 4 % 3 = 1 and y = 4 / 3 = 1, the middle pixel of
  // the second row.
  for (int i = 0; i < 6; ++i)
    image.setPixel(i % 3, i / 3, colours[i]);
  return image;
}

class ClipboardWatcherTest : public ::testing::Test {
 protected:
  // The history folder is emptied because each test gets a new keyring, and a history left by the
  // test before would belong to another key. The keyring must be running before a watcher starts,
  // since the store opens with the key kept there.
  void SetUp() override {
    clipboardtest::desktop();
    std::filesystem::remove_all(launcher::launcherFolder());
    keyring_ = std::make_unique<testsupport::KeyringSession>();
  }

  void TearDown() override {
    // Reverse order of creation: the reader was opened from the watcher's history, and the watcher
    // depends on the keyring.
    reader_.reset();
    watcher_.reset();
    keyring_.reset();
  }

  // A watcher whose store is open, as it is shortly after launch.
  ClipboardWatcher& startWatcher() {
    reader_.reset();
    watcher_.reset();  // one watcher at a time, as in the launcher
    // The callback returns settings_ as it is at the time of the call, so a test can switch
    // capture off or exclude an application without starting a new watcher.
    watcher_ = std::make_unique<ClipboardWatcher>([this] { return settings_; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher_->history() != nullptr; }, waitLimitMs))
        << "the clipboard store did not open";
    // anotherOpener() gives a function, and calling that opens the second connection. If the store
    // never opened, reader_ stays null and items() answers with an empty list instead of crashing.
    reader_ = watcher_->history() != nullptr ? watcher_->history()->anotherOpener()() : nullptr;
    return *watcher_;
  }

  // Runs `copy` and waits until the watcher has seen the clipboard change it made.
  void copied(const std::function<void()>& copy) {
    // Taken before `copy` runs, as the change may be noticed while it is still running. Only a
    // difference is waited for, so the watcher must exist already, and this shows that the copy
    // was noticed, not that it was stored.
    std::int64_t before = watcher_->lastChange();
    copy();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher_->lastChange() != before; }, waitLimitMs))
        << "the watcher did not notice the copy";
  }

  // False once the limit has passed; callers that go on to dereference stored() must assert on it.
  bool eventuallyStored(const std::string& content) {
    return QTest::qWaitFor([&] { return stored(content).has_value(); }, waitLimitMs);
  }

  // Copies a fresh text and waits until it is stored. Captures run one after another, so every
  // change noticed before has then been captured or refused. A change noticed but not yet read
  // may be read as the sentinel's content, so a test settles only what was decided when the
  // change was noticed, or after the owner was asked.
  std::string settle() {
    // The running number keeps each sentinel distinct within a test, so a second settle() cannot
    // be satisfied by the first one's item and each call adds exactly one item to the history.
    std::string sentinel = "sentinel " + std::to_string(++sentinels_);
    copied([&] { xclipCopy("UTF8_STRING", sentinel); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return stored(sentinel).has_value(); }, waitLimitMs))
        << "the watcher stopped capturing";
    return sentinel;
  }

  std::vector<ClipboardItem> items() {
    // Read on a connection of the test's own, as the launcher's listings are.
    return reader_ != nullptr ? reader_->items(500) : std::vector<ClipboardItem>{};
  }

  std::optional<ClipboardItem> stored(const std::string& content) {
    // The returned vector is a temporary that lives until the loop ends and belongs to nobody
    // else, so the match can be moved out, which matters for contents of many megabytes.
    for (ClipboardItem& item : items()) {
      if (item.content == content)
        return std::move(item);
    }
    return std::nullopt;
  }

  std::size_t storedCount() { return items().size(); }

  launcher::LauncherSettings settings_;
  std::unique_ptr<testsupport::KeyringSession> keyring_;
  std::unique_ptr<ClipboardWatcher> watcher_;
  std::unique_ptr<launcher::ClipboardStore> reader_;  // the test's own connection to the history
  int sentinels_ = 0;
};

TEST_F(ClipboardWatcherTest, CapturesOnlyWhatIsCopiedAfterItStarts) {
  // Copied with xclipCopy alone, because copied() asks a watcher for its last change and none
  // exists yet.
  xclipCopy("UTF8_STRING", "copied before the start");
  startWatcher();
  std::string first = settle();

  EXPECT_FALSE(stored("copied before the start"));
  ASSERT_TRUE(stored(first));
  EXPECT_EQ(stored(first)->kind, ClipboardKind::text);
}

TEST_F(ClipboardWatcherTest, TheSameTextTwiceIsOneItemUsedAgain) {
  startWatcher();
  copied([] { xclipCopy("UTF8_STRING", "twice"); });
  ASSERT_TRUE(eventuallyStored("twice"));
  // Another text target with the same characters: items are matched by their content, not by the
  // target it was read from.
  copied([] { xclipCopy("text/plain;charset=utf-8", "twice"); });
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return stored("twice")->lastUsedAt > stored("twice")->createdAt; }, waitLimitMs))
      << "the second copy did not refresh the item";

  // A refreshed time alone would not rule out a second row, so the rows with this text are counted
  // as well.
  std::size_t copies = 0;
  for (const ClipboardItem& item : items())
    copies += item.content == "twice" ? 1 : 0;
  EXPECT_EQ(copies, 1u);
}

TEST_F(ClipboardWatcherTest, NothingCopiedWhileCaptureIsOffIsCapturedLater) {
  settings_.clipboardEnabled = false;
  startWatcher();
  EXPECT_FALSE(watcher_->capturing());
  // Even with capture off the change has to be noticed, or copied() would time out. Whether to
  // capture is decided at that moment, so switching capture on afterwards must not bring this text
  // in, although xclip still offers it.
  copied([] { xclipCopy("UTF8_STRING", "while off"); });
  settings_.clipboardEnabled = true;
  EXPECT_TRUE(watcher_->capturing());
  settle();

  EXPECT_FALSE(stored("while off"));
}

TEST_F(ClipboardWatcherTest, ConcealedContentIsNotRead) {
  startWatcher();
  TestClipboardOwner owner({{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
  // Once the owner has told its targets, the watcher decides on them alone.
  ASSERT_TRUE(QTest::qWaitFor([&] { return owner.requests("TARGETS") > 0; }, waitLimitMs));
  // Only now may the sentinel take the clipboard: taken earlier, it could replace the owner before
  // the watcher had asked for its targets, and the test would prove nothing.
  settle();

  // Stricter than finding nothing in the history: the secret must never even be requested from its
  // owner.
  EXPECT_EQ(owner.requests("UTF8_STRING"), 0u);
  EXPECT_FALSE(stored("hunter2"));
}

TEST_F(ClipboardWatcherTest, CopiesFromExcludedApplicationsAreNotStored) {
  struct Case {
    const char* what;
    TestWindow::Application source;
    std::vector<launcher::LauncherSettings::ExcludedApp> excluded;
  } cases[] = {
      {"an application the user excluded", editor, {{"org.example.Editor", "Example Editor"}}},
      {"a password manager", {"keepassxc", "KeePassXC", "org.keepassxc.KeePassXC", "", false}, {}},
  };
  // The second case has an empty exclusion list, so there the refusal comes from the watcher
  // itself and not from the user's settings.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings_.excludedApps = c.excluded;
    startWatcher();
    {
      // The window closes as soon as the copy has been noticed. The copy must still be credited to
      // it, so the source has to be taken at the notice and not when the content is read.
      TestWindow source(c.source);
      copied([] { xclipCopy("UTF8_STRING", "from an excluded application"); });
    }
    // With an application in front that is not excluded, the sentinel is stored under that
    // application's name, which shows that only the excluded source was refused.
    TestWindow other(viewer);
    std::string sentinel = settle();

    EXPECT_FALSE(stored("from an excluded application"));
    ASSERT_TRUE(stored(sentinel));
    EXPECT_EQ(stored(sentinel)->sourceApp, "org.example.Viewer");
    EXPECT_EQ(stored(sentinel)->sourceName, "Example Viewer");
  }
}

TEST_F(ClipboardWatcherTest, ImagesAreStoredAsPng) {
  struct Case {
    const char* target;
    const char* format;
    QImage image;
  } cases[] = {{"image/png", "PNG", sampleImage()}, {"image/bmp", "BMP", sampleImage().mirrored()}};
  startWatcher();
  // The BMP holds the mirrored picture, so it is new content and not the first image used again;
  // otherwise the item count might not rise and the wait below would run out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string bytes = encoded(c.image, c.format);
    std::size_t before = storedCount();
    copied([&] { xclipCopy(c.target, bytes); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedCount() > before; }, waitLimitMs));

    // The listing starts with the latest item, so the front is the image just copied.
    ClipboardItem item = items().front();
    EXPECT_EQ(item.kind, ClipboardKind::image);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(QByteArray::fromStdString(item.content), "PNG"));
    // The PNG decoder picks its own pixel format, while the samples are RGB32; without the
    // conversion equal pictures could compare unequal.
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), c.image);
    if (std::string(c.format) == "PNG") {
      EXPECT_TRUE(item.content == bytes) << "a PNG is stored byte for byte";
    }
  }
}

TEST_F(ClipboardWatcherTest, LocalFilesAreStoredAsTheirPathsAndGoBackAsFileLists) {
  startWatcher();
  copied([] {
    xclipCopy("text/uri-list", "file:///tmp/first%20file.txt\r\nfile:///tmp/second.txt\r\n");
  });
  ASSERT_TRUE(eventuallyStored("/tmp/first file.txt\n/tmp/second.txt"));

  std::optional<ClipboardItem> files = stored("/tmp/first file.txt\n/tmp/second.txt");
  EXPECT_EQ(files->kind, ClipboardKind::files);

  // Going back, the space in the stored path becomes %20 again. Each line of the URI list ends in
  // CRLF, whereas the file manager's list opens with its action, separates with a bare newline and
  // has none after the last URI.
  watcher_->write(*files);
  EXPECT_EQ(xclipPaste("text/uri-list"),
            "file:///tmp/first%20file.txt\r\nfile:///tmp/second.txt\r\n");
  EXPECT_EQ(xclipPaste("x-special/gnome-copied-files"),
            "copy\nfile:///tmp/first%20file.txt\nfile:///tmp/second.txt");
}

TEST_F(ClipboardWatcherTest, AFileManagersCopyWithoutAUriListIsStoredAsFiles) {
  startWatcher();
  // What Nautilus offers for a cut file: its own list, and the name as text.
  TestClipboardOwner owner({{"x-special/gnome-copied-files", "cut\nfile:///tmp/the%20report.pdf"},
                            {"UTF8_STRING", "the report.pdf"}});
  ASSERT_TRUE(eventuallyStored("/tmp/the report.pdf"));
  EXPECT_EQ(stored("/tmp/the report.pdf")->kind, ClipboardKind::files);
  // Both targets come from one copy, and the file list is preferred: the bare name must not become
  // a text item of its own.
  EXPECT_FALSE(stored("the report.pdf"));
}

TEST_F(ClipboardWatcherTest, ContentUpToTheLimitIsStoredWhole) {
  struct Case {
    const char* what;
    std::size_t size;
    std::size_t piece;  // 0: copied with xclip; otherwise incrementally in pieces of this size
  } cases[] = {
      {"exactly at the limit, from xclip", 20'000'000, 0},
      {"in many small pieces", 3'000'000, 64 * 1024},
  };
  startWatcher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text(c.size, 'a');
    // The first letter depends on the size, so the two texts differ from the start: 20,000,000 %
    // 26 = 20 gives 'U' and 3,000,000 % 26 = 16 gives 'Q'.
    text[0] = static_cast<char>('A' + c.size % 26);
    // Declared outside the lambda because the owner has to go on serving pieces after copied()
    // returns. At 64 KiB each, 3,000,000 bytes take 46 pieces.
    std::unique_ptr<TestClipboardOwner> owner;
    copied([&] {
      if (c.piece == 0)
        xclipCopy("UTF8_STRING", text);
      else
        owner = std::make_unique<TestClipboardOwner>(
            TestClipboardOwner::Offers{{"UTF8_STRING", text}},
            TestClipboardOwner::Options{.incrementalPiece = c.piece});
    });
    EXPECT_TRUE(eventuallyStored(text));
  }
}

TEST_F(ClipboardWatcherTest, ContentOverTheLimitIsNotStoredAndCaptureGoesOn) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> announced;
  } cases[] = {
      {"announced as too large", std::nullopt},
      {"announced smaller than it is", 1000},
  };
  startWatcher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One byte more than the largest text that the test above expects to be stored.
    std::string text(20'000'001, 'o');
    TestClipboardOwner owner(
        {{"UTF8_STRING", text}},
        TestClipboardOwner::Options{.incrementalPiece = 1024 * 1024, .announcedSize = c.announced});
    // The content must have been asked for before settle() replaces this owner, or the oversized
    // transfer might never begin. In the second case the announced 1000 bytes give no reason to
    // refuse, so the watcher has to count what really arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return owner.requests("UTF8_STRING") > 0; }, waitLimitMs));
    settle();

    EXPECT_FALSE(stored(text));
    EXPECT_EQ(owner.completedTransfers(), 0u) << "the watcher read past the limit";
    // The bound lies below one piece of 1,048,576 bytes, so even a single stored piece would be
    // caught, while the short sentinels stay far beneath it.
    for (const ClipboardItem& item : items())
      EXPECT_LT(item.content.size(), 1'000'000u) << "no part of it is stored";
  }
}

TEST_F(ClipboardWatcherTest, ASlowOwnerDoesNotHoldUpTheMainThread) {
  startWatcher();
  TestClipboardOwner owner({{"UTF8_STRING", "slowly"}},
                           TestClipboardOwner::Options{.holdRequests = true});
  // The wait runs the main thread's event loop: it ends only if the watcher's request for the
  // content reached the owner while the main thread went on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return owner.holding(); }, waitLimitMs));
  // The watcher must still be waiting for its answer at this point, so that the text released now
  // is stored as usual.
  EXPECT_TRUE(owner.release()) << "the owner's request was held until its limit";
  EXPECT_TRUE(QTest::qWaitFor([&] { return stored("slowly").has_value(); }, waitLimitMs));
}

TEST_F(ClipboardWatcherTest, WritesGoOnTheClipboardAndAreNotCapturedAgain) {
  std::string large(17'000'000, 'i');  // more than one X request holds: sent incrementally
  struct Case {
    ClipboardItem item;
    std::vector<std::pair<std::string, std::string>> readBack;
  } cases[] = {
      {itemOf(ClipboardKind::text, "written back"),
       {{"UTF8_STRING", "written back"}, {"text/plain;charset=utf-8", "written back"}}},
      {itemOf(ClipboardKind::image, large), {{"image/png", large}}},
  };
  startWatcher();
  for (const Case& c : cases) {
    std::size_t before = storedCount();
    // Taken before the write, since the watcher's own writes must leave lastChange() as it was;
    // that is also why copied() cannot be used for them.
    std::int64_t seen = watcher_->lastChange();
    // The image case is not a real PNG, only 17,000,000 equal bytes, so it also shows that stored
    // image bytes go out without being decoded or encoded again.
    watcher_->write(c.item);
    for (const auto& [target, bytes] : c.readBack) {
      SCOPED_TRACE(target);
      // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content, as
      // EXPECT_EQ would.
      EXPECT_TRUE(xclipPaste(target) == bytes);
    }
    EXPECT_EQ(watcher_->lastChange(), seen);
    settle();
    // The item came from outside the history and was only written to the clipboard, so finding it
    // stored would mean that the watcher had captured its own write.
    EXPECT_FALSE(stored(c.item.content));
    EXPECT_EQ(storedCount(), before + 1) << "only the sentinel is new";
  }
}

TEST_F(ClipboardWatcherTest, NamesTheApplicationOfTheActiveWindow) {
  struct Case {
    const char* what;
    TestWindow::Application window;
    std::optional<FrontmostApplication> expected;
  } cases[] = {
      {"by its GTK application id", editor,
       FrontmostApplication{"org.example.Editor", "Example Editor"}},
      {"by KDE's desktop file", viewer,
       FrontmostApplication{"org.example.Viewer", "Example Viewer"}},
      {"by the window class of an entry",
       {"exampleterm", "ExampleTerm", "", "", false},
       FrontmostApplication{"example-terminal", "Example Terminal"}},
      {"by an id without an installed entry",
       {"x", "X", "org.example.Unlisted", "", false},
       FrontmostApplication{"org.example.Unlisted", std::nullopt}},
      {"by the window class of a program without an entry",
       {"unknown", "Unknown", "", "", false},
       FrontmostApplication{"Unknown", "Unknown"}},
  };
  startWatcher();
  // The rows go from the best evidence to the weakest: an id with an entry gives the id and the
  // entry's name, a class claimed through StartupWMClass gives the entry's id, an id without an
  // entry stays without a name, and an unclaimed class serves as both.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestWindow window(c.window);
    // Checked without a wait, so this relies on a TestWindow being the active window once it is
    // constructed.
    EXPECT_EQ(watcher_->frontmostApplication(), c.expected);
  }
}

TEST_F(ClipboardWatcherTest, AnEntryInstalledOrRemovedLaterNamesItsWindowClassAfterwards) {
  startWatcher();
  TestWindow window({"laterterm", "LaterTerm", "", "", false});
  auto frontId = [&] {
    // When no application can be named, the empty default gives an empty id, which matches none of
    // the expected ones, so the waits simply go on.
    return watcher_->frontmostApplication().value_or(FrontmostApplication{}).id;
  };
  ASSERT_EQ(frontId(), "LaterTerm");  // no entry claims the class yet

  // The entry is added while the watcher runs, so whatever it knows of installed applications has
  // to be renewed; the change is picked up with a delay, hence the waits.
  const auto entry =
      clipboardtest::desktop().dataHome() / "applications" / "later-terminal.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Later Terminal\nExec=true\n"
                          "StartupWMClass=LaterTerm\n";
  EXPECT_TRUE(QTest::qWaitFor([&] { return frontId() == "later-terminal"; }, waitLimitMs));
  // The desktop is shared by the whole process, so removing the entry also keeps it out of later
  // tests.
  std::filesystem::remove(entry);
  EXPECT_TRUE(QTest::qWaitFor([&] { return frontId() == "LaterTerm"; }, waitLimitMs));
}

TEST_F(ClipboardWatcherTest, WhileThePanelIsActiveCopiesAreCreditedToTheWindowBefore) {
  startWatcher();
  TestWindow before(editor);
  // Must come before the panel is shown: afterwards the active window would be the panel, and
  // there would be no earlier window to credit.
  watcher_->rememberActiveWindow();
  TestWindow launcherPanel(panel);
  EXPECT_EQ(watcher_->frontmostApplication()->id, "org.example.Editor");

  std::string sentinel = settle();
  EXPECT_EQ(stored(sentinel)->sourceApp, "org.example.Editor");
}

TEST_F(ClipboardWatcherTest, PasteTypesControlVIntoTheWindowBeforeThePanel) {
  startWatcher();
  ASSERT_TRUE(watcher_->canPaste());
  TestWindow target(editor);
  // What a real Ctrl+V on this keyboard looks like to the window.
  ASSERT_EQ(runProgram({"xdotool", "key", "ctrl+v"}).status, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return target.keyPresses().size() == 2; }, waitLimitMs));
  // Two presses, Control and then V. They are recorded from a real key combination instead of
  // being written into the test, so the comparison holds for whatever keyboard layout the desktop
  // has.
  std::vector<TestWindow::KeyPress> reference = target.keyPresses();

  watcher_->rememberActiveWindow();
  TestWindow launcherPanel(panel);
  watcher_->writeText("pasted text");
  watcher_->paste();

  ASSERT_TRUE(QTest::qWaitFor([&] { return target.keyPresses().size() == 4; }, waitLimitMs));
  std::vector<TestWindow::KeyPress> presses = target.keyPresses();
  // The window has now seen four presses; the first two are the reference itself, so only those
  // from the third on come from paste().
  EXPECT_EQ(std::vector(presses.begin() + 2, presses.end()), reference);
  // The panel was in front when paste() was called, so the window before it must have been brought
  // back to receive the keys.
  EXPECT_TRUE(target.active());
  EXPECT_EQ(xclipPaste("UTF8_STRING"), "pasted text");
}

// A program's window, started by the test, active once its application is in front.
std::unique_ptr<testsupport::BackgroundProgram> startInFront(ClipboardWatcher& watcher,
                                                             const std::vector<std::string>& argv,
                                                             const std::string& application) {
  // The program's output goes to a log in the desktop's home, named after the command. The caller
  // owns the program, and letting go of the returned pointer ends it and its window.
  auto program = std::make_unique<testsupport::BackgroundProgram>(
      argv, std::map<std::string, std::string>{},
      clipboardtest::desktop().home() / (argv.front() + ".log"));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        std::optional<FrontmostApplication> front = watcher.frontmostApplication();
        return front && front->id == application;
      },
      waitLimitMs))
      << argv.front() << " did not come to the front";
  return program;
}

TEST_F(ClipboardWatcherTest, AProgramWithoutADesktopEntryIsNamedByItsWindowAndCanBeExcluded) {
  startWatcher();
  auto xmessage = startInFront(*watcher_, {"xmessage", "Copy from here"}, "Xmessage");
  copied([] { xclipCopy("UTF8_STRING", "from a message window"); });
  ASSERT_TRUE(eventuallyStored("from a message window"));
  EXPECT_EQ(stored("from a message window")->sourceApp, "Xmessage");
  EXPECT_EQ(stored("from a message window")->sourceName, "xmessage");

  // The id is the window class under which the first copy was credited. The exclusion applies from
  // the next copy on, with the same watcher.
  settings_.excludedApps = {{"Xmessage", "xmessage"}};
  copied([] { xclipCopy("UTF8_STRING", "from an excluded message window"); });
  // The excluded window has to go before settle(): a sentinel credited to it would be refused too,
  // and the wait for it would fail.
  xmessage.reset();
  settle();
  EXPECT_FALSE(stored("from an excluded message window"));
}

TEST_F(ClipboardWatcherTest, PasteReachesTerminalsThroughTheirOwnKeys) {
  struct Case {
    const char* terminal;
    const char* application;  // as the watcher names it
    std::function<std::vector<std::string>(const std::string& script)> command;
  } cases[] = {
      {"xterm", "debian-xterm",
       [](const std::string& script) -> std::vector<std::string> {
         return {"xterm", "-e", "sh", script};
       }},
      {"lxterminal", "lxterminal",
       [](const std::string& script) -> std::vector<std::string> {
         return {"lxterminal", "--no-remote", "-e", "sh " + script};
       }},
  };
  startWatcher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    // The terminal's shell reads one line and keeps it in a file.
    const std::filesystem::path home = clipboardtest::desktop().home();
    const std::filesystem::path script = home / (std::string(c.terminal) + ".sh");
    const std::string received = (home / (std::string(c.terminal) + ".received")).string();
    // The text is written under another name and then moved into place, so once the file exists it
    // is complete and the test cannot read half a line.
    std::ofstream(script) << "IFS= read -r line && printf %s \"$line\" > " << received
                          << ".new && mv " << received << ".new " << received << "\n";
    auto terminal = startInFront(*watcher_, c.command(script.string()), c.application);

    watcher_->rememberActiveWindow();
    TestWindow launcherPanel(panel);
    // The newline at the end completes the shell's read. The shell drops it from the line, which
    // is why the expected file content has none.
    watcher_->writeText(std::string("pasted into ") + c.terminal + "\n");
    watcher_->paste();
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(received); }, waitLimitMs));
    EXPECT_EQ(testsupport::readFile(received), std::string("pasted into ") + c.terminal);
  }
}

TEST_F(ClipboardWatcherTest, PrunesOldItemsAsSoonAsTheStoreOpens) {
  std::string key(32, 'k');
  // Stored before the watcher starts, so that it finds this key and can open the history prepared
  // below.
  ASSERT_TRUE(launcher::LauncherKeychain::write("clipboard-key", key));
  launcher::createLauncherFolder();
  auto now = std::chrono::system_clock::now();
  {
    // The inner scope closes this connection before the watcher opens the same file. The two ages
    // lie on either side of the default retention in settings_: 91 days must go, 89 must stay.
    launcher::ClipboardStore store(launcher::launcherFolder() / "clipboard.sqlite", key);
    store.add(ClipboardKind::text, "old", std::nullopt, std::nullopt, now - std::chrono::days(91));
    store.add(ClipboardKind::text, "recent", std::nullopt, std::nullopt,
              now - std::chrono::days(89));
  }
  // flush() comes before the reads so that they see the history after the pruning begun at
  // opening, not in the middle of it.
  startWatcher().history()->flush();

  EXPECT_FALSE(stored("old"));
  EXPECT_TRUE(stored("recent")) << "the stored key was used, not replaced";
}

}  // namespace
