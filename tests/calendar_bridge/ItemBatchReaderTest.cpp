// Items read a batch at a time through io_uring must be what reading them one at a time gives:
// the same bytes, and the same items passed over.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "calendar_bridge/ItemBatchReader.h"
#include "tests/support/TemporaryFolder.h"

namespace calendar_bridge {

namespace {

namespace fs = std::filesystem;

TEST(ItemBatchReader, BatchesReadAsOneItemAtATimeDoes) {
  testsupport::TemporaryFolder folder{"orvane-item-batches"};
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary) << text;
  };
  struct Case {
    std::string name;
    bool listedRegular;               // as the folder listing said
    std::optional<std::string> text;  // what is read; nothing where it is passed over
  };
  std::vector<Case> cases = {
      {"small.ics", true, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"},
      {"empty.ics", true, ""},
      {"one-read-short.ics", true, std::string(kItemReadSize - 1, 'a')},
      {"one-read-exactly.ics", true, std::string(kItemReadSize, 'b')},
      {"several-reads.ics", true, std::string(3 * kItemReadSize + 5, 'c')},
      {"vanished.ics", true, std::nullopt},
      {"folder.ics", true, std::nullopt},       // swapped for a folder after the listing
      {"endless.ics", true, std::nullopt},      // swapped for a link to a device
      {"silent.ics", true, std::nullopt},       // swapped for a pipe whose writer never writes
      {"link.ics", false, "through a link"},    // a link to an item is read through
      {"unlisted.ics", false, "type unknown"},  // a listing that gives no type
  };
  // Enough items for several batches, the odd cases in each of them.
  for (int i = 0; i < 3 * static_cast<int>(ItemBatchReader::kBatchSize); ++i) {
    cases.push_back({"plain-" + std::to_string(i) + ".ics", true, "item " + std::to_string(i)});
    if (i % 20 == 7) {
      cases.push_back({"gone-" + std::to_string(i) + ".ics", true, std::nullopt});
    }
  }
  std::vector<ItemFile> items;
  for (const Case& c : cases) {
    items.push_back({c.name.c_str(), c.listedRegular});
    if (c.text && c.name != "link.ics") {
      write(c.name, *c.text);
    }
  }
  write("target", "through a link");
  fs::create_symlink(folder / "target", folder / "link.ics");
  fs::create_directory(folder / "folder.ics");
  fs::create_symlink("/dev/zero", folder / "endless.ics");
  ASSERT_EQ(::mkfifo((folder / "silent.ics").c_str(), 0600), 0);
  const int silentWriter = ::open((folder / "silent.ics").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(silentWriter, 0);
  const int folderFd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folderFd, 0);

  for (const auto way : {ItemBatchReader::Way::fewestCalls, ItemBatchReader::Way::oneAtATime}) {
    ItemBatchReader reader(way);
    SCOPED_TRACE(reader.readsInBatches() ? "io_uring" : "one at a time");
    if (way == ItemBatchReader::Way::fewestCalls && !reader.readsInBatches()) {
      std::cerr << "io_uring is refused here: only the ordinary reading is checked\n";
    }
    for (size_t first = 0; first < items.size(); first += ItemBatchReader::kBatchSize) {
      const auto batch = std::span<const ItemFile>(items).subspan(
          first, std::min(ItemBatchReader::kBatchSize, items.size() - first));
      size_t expectedIndex = 0;
      reader.read(folderFd, batch, [&](size_t index, const std::string_view* text) {
        const Case& c = cases[first + index];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index, expectedIndex++);  // each item once, in order
        ASSERT_EQ(text != nullptr, c.text.has_value());
        if (text != nullptr) {
          EXPECT_EQ(*text, *c.text);
        }
      });
      EXPECT_EQ(expectedIndex, batch.size());
    }
  }
  ::close(silentWriter);
  ::close(folderFd);
}

// A read that takes only what is in memory stops at the first page that is not: an item whose
// first page is cached and the rest not must still come out whole, not cut at the page.
TEST(ItemBatchReader, AnItemPartlyInMemoryComesOutWhole) {
  testsupport::TemporaryFolder folder{"orvane-item-batches"};
  std::string text;
  for (int line = 0; text.size() < 10000; ++line) {
    text += "DESCRIPTION:line " + std::to_string(line) + " of an item larger than a page\r\n";
  }
  const fs::path path = folder / "partly.ics";
  // Written a page at a time, so that each page is cached on its own.
  const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  for (size_t at = 0; at < text.size(); at += 4096) {
    const size_t size = std::min<size_t>(4096, text.size() - at);
    ASSERT_EQ(::write(file, text.data() + at, size), static_cast<ssize_t>(size));
  }
  ASSERT_EQ(::fdatasync(file), 0);
  ASSERT_EQ(::posix_fadvise(file, 4096, 0, POSIX_FADV_DONTNEED), 0);
  void* const mapped = ::mmap(nullptr, text.size(), PROT_READ, MAP_SHARED, file, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  unsigned char resident[3] = {};
  ASSERT_EQ(::mincore(mapped, text.size(), resident), 0);
  ::munmap(mapped, text.size());
  ::close(file);
  if ((resident[0] & 1) == 0 || (resident[1] & 1) != 0) {
    GTEST_SKIP() << "the file system keeps an item's pages together: no item is partly cached";
  }
  ItemBatchReader reader;
  if (!reader.readsInBatches()) {
    GTEST_SKIP() << "io_uring is refused here";
  }
  const int folderFd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folderFd, 0);
  const ItemFile item{"partly.ics", true};
  bool seen = false;
  reader.read(folderFd, std::span<const ItemFile>(&item, 1),
              [&](size_t, const std::string_view* read) {
                seen = true;
                ASSERT_NE(read, nullptr);
                EXPECT_EQ(read->size(), text.size());
                EXPECT_TRUE(*read == text);
              });
  EXPECT_TRUE(seen);
  ::close(folderFd);
}

}  // namespace

}  // namespace calendar_bridge
