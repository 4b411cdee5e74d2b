// Item files read on several threads reach the caller as one thread reading them in order would
// hand them over.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <stdexcept>

#include "calendar_bridge/ItemFiles.h"
#include "tests/support/TemporaryFolder.h"

namespace calendar_bridge {

namespace {

class ItemFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    folderFd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
  }
  void TearDown() override { ::close(folderFd); }

  void addItem(const std::string& name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary) << text;
    items.push_back({names.emplace_back(name).c_str(), true});
  }

  testsupport::TemporaryFolder folder{"orvane-item-files"};
  int folderFd = -1;
  std::deque<std::string> names;  // of the items, which name them in place
  std::vector<ItemFile> items;
};

TEST_F(ItemFilesTest, ManyItemsArriveInOrderAndKeptOnly) {
  std::vector<std::string> expected;
  for (int i = 0; i < 500; ++i) {
    // Every seventh item is dropped by keep; one in fifty is larger than one read.
    const std::string text = "item " + std::to_string(i) + (i % 7 == 0 ? " drop" : "") +
                             std::string(i % 50 == 3 ? 40000 : 10, 'x');
    addItem("i" + std::to_string(100000 + i) + ".ics", text);
    if (i % 7 != 0) {
      expected.push_back(text);
    }
  }
  // Names that vanished or are not readable files are passed over.
  items.insert(items.begin() + 10, {"missing.ics", true});
  ASSERT_EQ(::mkdir((folder / "folder.ics").c_str(), 0700), 0);
  items.insert(items.begin() + 20, {"folder.ics", false});

  std::atomic<int> kept{0};
  std::vector<std::string> visited;
  readItemFiles(
      folderFd, items,
      [&](std::string_view text) {
        ++kept;
        return text.find(" drop") == std::string_view::npos;
      },
      [&](std::string_view text) { visited.emplace_back(text); });
  EXPECT_EQ(kept.load(), 500);  // once per readable item
  EXPECT_EQ(visited, expected);
}

TEST_F(ItemFilesTest, AFailingVisitEndsTheReading) {
  for (int i = 0; i < 300; ++i) {
    addItem("i" + std::to_string(i) + ".ics", "text");
  }
  int visits = 0;
  EXPECT_THROW(readItemFiles(folderFd, items, {},
                             [&](std::string_view) {
                               if (++visits == 5) {
                                 throw std::runtime_error("stop");
                               }
                             }),
               std::runtime_error);
  EXPECT_EQ(visits, 5);
}

}  // namespace

}  // namespace calendar_bridge
