/*
 * Checks that changes handed to the clipboard writer run in order off the main thread, report back
 * on the main thread and are still written when the writer is destroyed. A test gives the writer
 * its own store and reads the result through another store opened on the same file. Reports arrive
 * through the event loop, so a test that needs one waits with qWaitFor before it checks.
 */
#include "Sources/OrvaneLauncher/Model/ClipboardWriter.h"

#include <gtest/gtest.h>

#include <thread>

#include <QTest>

#include "tests/Sources/OrvaneLauncher/Services/QtTestApplication.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace launcher;

// The seconds added to this fixed time decide the order of the texts, whenever the test runs.
const Date kThen = dateFromSecondsSince1970(1'800'000'000);

class ClipboardWriterTest : public ::testing::Test, private WithQtApplication {
 protected:
  ClipboardWriterTest() : folder_("clipboard-writer") {}

  // The file and the second argument are the same at each call, so one store can read what another
  // has written.
  std::unique_ptr<ClipboardStore> open() {
    return std::make_unique<ClipboardStore>(folder_.path() / "clipboard.sqlite",
                                            std::string(32, 'k'));
  }
  // The id is that of the first item listed, which is the text just added only while nothing is
  // pinned and no stored text has a later second.
  static std::int64_t add(ClipboardStore& store, const std::string& text, int second) {
    store.add(ClipboardKind::text, text, std::nullopt, std::nullopt,
              kThen + std::chrono::seconds(second));
    return store.items(1).front().id;
  }
  // The texts stored, pinned first, each pinned one marked with a star.
  static std::vector<std::string> listed(ClipboardStore& store) {
    std::vector<std::string> texts;
    for (const ClipboardItem& item : store.items(500))
      texts.push_back(item.text().substr(0, 20) + (item.pinned ? "*" : ""));
    return texts;
  }

  testsupport::TemporaryFolder folder_;
};

TEST_F(ClipboardWriterTest, ChangesRunOffTheMainThreadInTheOrderAskedThenReportBack) {
  auto reader = open();
  const std::int64_t note = add(*reader, "note", 1);
  ClipboardWriter writer(open());

  // A large capture first, then a pin, a deletion and the same text copied again: only this
  // order leaves "note" stored anew and unpinned, after the large text.
  const std::string large(2'000'000, 'x');
  // Set on the writer's thread and read here only after the reports have come in, so the two
  // threads never use it at the same time.
  std::thread::id writingThread;
  std::vector<std::string> reported;
  writer.write(
      [&](ClipboardStore& store) {
        writingThread = std::this_thread::get_id();
        store.add(ClipboardKind::text, large, std::nullopt, std::nullopt,
                  kThen + std::chrono::seconds(2));
      },
      [&] { reported.push_back("large"); });
  writer.write([&](ClipboardStore& store) { store.setPinned(true, note); },
               [&] { reported.push_back("pin"); });
  writer.write([&](ClipboardStore& store) { store.remove(note); });
  writer.write([&](ClipboardStore& store) { add(store, "note", 3); },
               [&] {
                 reported.push_back("note");
                 // Reported on the main thread once written: a listing now sees it.
                 EXPECT_EQ(listed(*reader).front(), "note");
               });
  // Four changes give three reports, because the deletion was queued without one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return reported.size() == 3; }, 60'000));

  EXPECT_NE(writingThread, std::this_thread::get_id());
  EXPECT_EQ(reported, (std::vector<std::string>{"large", "pin", "note"}));
  EXPECT_EQ(listed(*reader), (std::vector<std::string>{"note", std::string(20, 'x')}));
  // A different id shows that the copied text is a new entry and not the old one brought back.
  EXPECT_NE(reader->items(1).front().id, note);
}

TEST_F(ClipboardWriterTest, AFailedChangeStillReportsAndLaterChangesGoOn) {
  ClipboardWriter writer(open());
  bool reported = false;
  // The exception is thrown on the writer's thread and has to be caught there, since one that
  // escapes a thread's function ends the program.
  writer.write([](ClipboardStore&) { throw ClipboardStoreError::query("disk I/O error"); },
               [&] { reported = true; });
  writer.write([](ClipboardStore& store) { add(store, "after", 1); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return reported; }, 60'000));
  // The report belongs to the failed change only. The second change has none, so flush is what
  // waits for it.
  writer.flush();
  EXPECT_EQ(listed(*open()), std::vector<std::string>{"after"});
}

TEST_F(ClipboardWriterTest, ChangesStillQueuedWhenTheWriterGoesAreWritten) {
  bool reported = false;
  {
    // The inner scope destroys the writer right after the loop, while changes may still be queued.
    // They must be on disk before the file is opened again below.
    ClipboardWriter writer(open());
    for (int item = 0; item < 20; ++item)
      writer.write(
          [item](ClipboardStore& store) { add(store, "item " + std::to_string(item), item); },
          [&] { reported = true; });
  }
  EXPECT_EQ(listed(*open()).size(), 20u);
  // What would have run after the writer went is dropped, not run on a dead object.
  QCoreApplication::processEvents();
  EXPECT_FALSE(reported);
}

}  // namespace
