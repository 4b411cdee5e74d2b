// The clipboard screen's plain pieces: row titles, group headings, thumbnails and relative ages.
#include <gtest/gtest.h>
#include <QImage>
#include <QSignalSpy>

#include "Sources/OrvaneLauncher/Views/ClipPicture.h"
#include "Sources/OrvaneLauncher/Views/ClipRow.h"
#include "Sources/OrvaneLauncher/Views/RelativeAge.h"
#include "tests/Sources/OrvaneLauncher/Views/PngBytes.h"

namespace launcher {
namespace {

using paneltest::pngBytes;

ClipboardItem item(ClipboardKind kind, std::string content, std::int64_t id = 1) {
  ClipboardItem clip;
  clip.id = id;
  clip.kind = kind;
  clip.content = std::move(content);
  return clip;
}

TEST(ClipRowTest, TitlesFollowTheKind) {
  const struct {
    ClipboardKind kind;
    std::string content;
    QString title;
  } cases[] = {
      {ClipboardKind::text, "  hello\nworld\n", QStringLiteral("hello world")},
      {ClipboardKind::text, " \n \t\n", QString()},
      {ClipboardKind::text, "one\r\ntwo", QStringLiteral("one\r two")},
      {ClipboardKind::files, "/home/me/a.txt\n/home/me/b.txt", QStringLiteral("a.txt")},
      {ClipboardKind::files, "\n/home/me/folder/\n", QStringLiteral("folder")},
      {ClipboardKind::files, "", QStringLiteral("File")},
      {ClipboardKind::files, "\n\n", QStringLiteral("File")},
      {ClipboardKind::image, pngBytes(1920, 1080, Qt::red),
       QStringLiteral("Image (1920\u00D71080)")},
      {ClipboardKind::image, "not a picture", QStringLiteral("Image")},
  };
  std::int64_t id = 100;
  for (const auto& test : cases) {
    const ListedClip clip = ListedClip::of(item(test.kind, test.content, ++id));
    const auto picture =
        test.kind == ClipboardKind::image ? ClipPicture::make(*clip.item) : std::nullopt;
    EXPECT_EQ((ClipRow{clip, picture, false}.title()), test.title) << test.content.substr(0, 40);
  }
}

TEST(ClipRowTest, GroupsFollowThePinAndTheLocalDayOfLastUse) {
  const QDateTime now(QDate(2026, 12, 17), QTime(12, 0));
  auto usedAt = [](const QDateTime& time) {
    return dateFromSecondsSince1970(static_cast<double>(time.toSecsSinceEpoch()));
  };
  const struct {
    bool pinned;
    QDateTime used;
    const char* group;
  } cases[] = {
      {true, now.addYears(-2), "Pinned"},
      {false, QDateTime(QDate(2026, 12, 17), QTime(0, 0)), "Today"},
      {false, now, "Today"},
      {false, QDateTime(QDate(2026, 12, 16), QTime(23, 59, 59)), "Yesterday"},
      {false, QDateTime(QDate(2026, 12, 16), QTime(0, 0)), "Yesterday"},
      {false, QDateTime(QDate(2026, 12, 15), QTime(23, 59, 59)), "Earlier"},
  };
  for (const auto& test : cases) {
    ClipboardItem clip = item(ClipboardKind::text, "x");
    clip.pinned = test.pinned;
    // First copied long ago: the heading follows the last use.
    clip.createdAt = usedAt(now.addDays(-30));
    clip.lastUsedAt = usedAt(test.used);
    EXPECT_EQ(clipGroup(clip, now.date()).toStdString(), test.group)
        << test.used.toString(Qt::ISODate).toStdString();
  }
}

TEST(ClipPictureTest, ThumbnailIsAtMost84PixelsAndTheSizeIsTheFullImages) {
  const auto wide = ClipPicture::make(item(ClipboardKind::image, pngBytes(1920, 1080, Qt::red), 1));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->width, 1920);
  EXPECT_EQ(wide->height, 1080);
  EXPECT_EQ(wide->thumbnail.width(), 84);
  EXPECT_EQ(wide->thumbnail.height(), 47);

  const auto small = ClipPicture::make(item(ClipboardKind::image, pngBytes(30, 60, Qt::red), 2));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->thumbnail.size(), QSize(30, 60));
  EXPECT_FALSE(ClipPicture::make(item(ClipboardKind::image, "\x89PNG broken", 3)));
}

// The picture as the list gets it: nothing at first, made on a worker thread and signalled.
std::optional<ClipPicture::Info> madeInBackground(const ClipboardItem& clip) {
  const auto shared = std::make_shared<const ClipboardItem>(clip);
  EXPECT_FALSE(ClipPicture::info(shared)) << "made on the caller's thread";
  QSignalSpy made(&ClipPicture::notifier(), &ClipPicture::Notifier::made);
  EXPECT_TRUE(made.wait(30'000));
  EXPECT_EQ(ClipPicture::inProgress(), 0);
  return ClipPicture::info(shared);
}

TEST(ClipPictureTest, AThumbnailIsMadeOnAWorkerThenKept) {
  const ClipboardItem red = item(ClipboardKind::image, pngBytes(200, 100, Qt::red), 5);
  const auto made = madeInBackground(red);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->width, 200);
  // Kept: asked again, even through another copy of the item, it is there at once.
  const auto again = ClipPicture::info(std::make_shared<const ClipboardItem>(red));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->thumbnail, made->thumbnail);
  EXPECT_EQ(ClipPicture::inProgress(), 0);
  // Content that is no image is tried once, not on every paint.
  EXPECT_FALSE(madeInBackground(item(ClipboardKind::image, "\x89PNG broken", 6)));
  EXPECT_FALSE(ClipPicture::info(
      std::make_shared<const ClipboardItem>(item(ClipboardKind::image, "\x89PNG broken", 6))));
  EXPECT_EQ(ClipPicture::inProgress(), 0);
}

TEST(ClipPictureTest, AnIdGivenToANewImageGetsTheNewImagesPicture) {
  // The store gives a deleted item's id to the next item it stores.
  const auto first = madeInBackground(item(ClipboardKind::image, pngBytes(200, 100, Qt::red), 7));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->thumbnail.pixelColor(10, 10), QColor(Qt::red));
  const auto next = madeInBackground(item(ClipboardKind::image, pngBytes(50, 400, Qt::blue), 7));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->width, 50);
  EXPECT_EQ(next->height, 400);
  EXPECT_EQ(next->thumbnail.pixelColor(5, 5), QColor(Qt::blue));
}

TEST(RelativeAgeTest, SaysTheLargestUnitThatDiffersInTheUsersWords) {
  const AgendaLabel::Calendar english{"UTC", "en_US"};
  // Thursday 17 December 2026, 12:00 UTC.
  const Date now = dateFromSecondsSince1970(1797508800);
  auto ago = [now](double seconds) { return now - std::chrono::duration<double>(seconds); };
  const struct {
    Date date;
    const char* words;
  } cases[] = {
      {now, "now"},
      {ago(0.4), "now"},
      {ago(30), "30 seconds ago"},
      {ago(60), "1 minute ago"},
      {ago(5 * 60 + 10), "5 minutes ago"},
      {ago(3 * 3600), "3 hours ago"},
      {ago(30 * 3600), "yesterday"},
      {ago(3 * 86400), "3 days ago"},
      {ago(8 * 86400), "last week"},
      {ago(40 * 86400), "last month"},
      {ago(400 * 86400), "last year"},
      {ago(-2 * 3600), "in 2 hours"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(relativeAge(test.date, now, english), test.words)
        << secondsSince1970(now) - secondsSince1970(test.date);
  }
  EXPECT_EQ(relativeAge(ago(30 * 3600), now, {"UTC", "de_DE"}), "gestern");
  EXPECT_EQ(relativeAge(ago(2 * 3600), now, {"UTC", "fr_FR"}), "il y a 2 heures");
}

}  // namespace
}  // namespace launcher
