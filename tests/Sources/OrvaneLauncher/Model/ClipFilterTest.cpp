// The clipboard list's titles and filter: worked out once per load, from the start of a content
// only where that is all a title needs, and without converting a text again at each key.
#include "Sources/OrvaneLauncher/Model/ClipFilter.h"

#include <gtest/gtest.h>

#include <QTest>

#include "tests/Sources/OrvaneLauncher/Model/ModelFixture.h"
#include "tests/Sources/OrvaneLauncher/Services/QtTestApplication.h"

namespace launcher {
namespace {

ClipboardItem textItem(std::string content, ClipboardKind kind = ClipboardKind::text) {
  static std::int64_t lastId = 0;
  ClipboardItem item;
  item.id = ++lastId;
  item.kind = kind;
  item.content = std::move(content);
  return item;
}

std::vector<std::string> texts(const std::vector<ListedClip>& clips) {
  std::vector<std::string> found;
  for (const auto& clip : clips)
    found.push_back(clip.item->content.substr(0, 12));
  return found;
}

TEST(ListedClipTest, ATitleIsMadeFromTheStartOfAHugeContentOnly) {
  // 20,000,000 bytes, as much as a capture keeps, with blanks on both sides.
  std::string huge = " \n\t  first line\nsecond " + std::string(20'000'000, 'x') + "\n last  ";
  const ListedClip text = ListedClip::of(textItem(huge));
  EXPECT_TRUE(text.title.startsWith(QStringLiteral("first line second xxx")))
      << text.title.left(40).toStdString();
  EXPECT_LE(static_cast<std::size_t>(text.title.size()), clipTitleBytes);

  const ListedClip files =
      ListedClip::of(textItem("\n\n/home/me/first.txt\n" + huge, ClipboardKind::files));
  EXPECT_EQ(files.title, QStringLiteral("first.txt"));
  // A short content is trimmed at both ends, as before.
  EXPECT_EQ(ListedClip::of(textItem(" é\u00A0\nb \n")).title, QStringLiteral("é\u00A0 b"));
}

TEST(ClipFilterTest, EachTypedLetterLooksOnlyAmongTheLastMatchesAndADeleteAmongAll) {
  ClipFilter filter;
  std::vector<ClipboardItem> items;
  for (const char* text : {"Abc one", "abd two", "xyz ABC", "ÉCOLE"})
    items.push_back(textItem(text));
  filter.load(std::move(items), [] {});
  const struct {
    const char* typed;
    std::vector<std::string> found;
  } steps[] = {
      {"a", {"Abc one", "abd two", "xyz ABC"}},
      {"ab", {"Abc one", "abd two", "xyz ABC"}},
      {"abc", {"Abc one", "xyz ABC"}},
      {"abc o", {"Abc one"}},
      {"ab", {"Abc one", "abd two", "xyz ABC"}},
      {"école", {"ÉCOLE"}},
      {"", {"Abc one", "abd two", "xyz ABC", "ÉCOLE"}},
  };
  for (const auto& step : steps)
    EXPECT_EQ(texts(filter.matching(step.typed)), step.found) << step.typed;
}

TEST(ClipFilterTest, ALargeTextIsFoldedOnAnotherThreadAndThenFound) {
  qtTestApplication();
  ClipFilter filter;
  std::vector<ClipboardItem> items;
  items.push_back(textItem("small needle"));
  items.push_back(textItem("large " + std::string(ClipFilter::foldedAtOnce, 'x') + " NeEdLe"));
  int folded = 0;
  filter.load(std::move(items), [&folded] { ++folded; });
  // The fold comes back through the event loop, which has not run yet.
  EXPECT_EQ(texts(filter.matching("needle")), std::vector<std::string>{"small needle"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return folded == 1; }, 30000));
  EXPECT_EQ(texts(filter.matching("needle")),
            (std::vector<std::string>{"small needle", "large xxxxxx"}));
}

TEST(ClipFilterTest, AFoldOfAnEarlierLoadIsDropped) {
  qtTestApplication();
  ClipFilter filter;
  std::vector<ClipboardItem> first;
  first.push_back(textItem("large " + std::string(ClipFilter::foldedAtOnce, 'x')));
  int stale = 0;
  filter.load(std::move(first), [&stale] { ++stale; });
  std::vector<ClipboardItem> second;
  second.push_back(textItem("other " + std::string(ClipFilter::foldedAtOnce, 'y')));
  int current = 0;
  filter.load(std::move(second), [&current] { ++current; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return current == 1; }, 30000));
  QTest::qWait(50);
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(texts(filter.matching("x")), std::vector<std::string>{});
  EXPECT_EQ(texts(filter.matching("y")), std::vector<std::string>{"other yyyyyy"});
}

}  // namespace
}  // namespace launcher
