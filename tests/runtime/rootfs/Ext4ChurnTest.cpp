// Layers that write and remove far more than the filesystem holds at once, so that blocks given
// back by lower layers are handed out again and files end up in many pieces. Every surviving
// file must read back exactly as written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "Ext4Inspector.h"
#include "TarLayerWriter.h"
#include "runtime/rootfs/Ext4Builder.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using rootfs_test::Compression;
using rootfs_test::Ext4Inspector;
using rootfs_test::runCommand;
using rootfs_test::TarLayerWriter;

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  uint64_t below(uint64_t limit) { return next() % limit; }
  std::string bytes(size_t size) {
    std::string result(size, '\0');
    for (char& byte : result)
      byte = static_cast<char>(next());
    return result;
  }

 private:
  uint64_t state_;
};

using testsupport::readFile;

// Builds eight layers from `seed` into a filesystem of `sizeMiB` and checks every file.
void churn(uint64_t seed, uint64_t sizeMiB) {
  testsupport::TemporaryFolder temporary("ext4-churn");
  const std::filesystem::path& folder = temporary.path();

  Random random(seed);
  std::map<std::string, std::string> expected;
  std::vector<runtime::Layer> layers;
  int serial = 0;
  for (int index = 0; index < 8; ++index) {
    std::filesystem::path blob = folder / ("layer" + std::to_string(index));
    {
      TarLayerWriter writer(blob, Compression::none);
      // Remove most of what lower layers wrote.
      for (auto entry = expected.begin(); entry != expected.end();) {
        if (random.below(10) < 7) {
          size_t slash = entry->first.find('/');
          writer.file(entry->first.substr(0, slash + 1) + ".wh." + entry->first.substr(slash + 1),
                      "");
          entry = expected.erase(entry);
        } else {
          ++entry;
        }
      }
      for (int file = 0; file < 40; ++file) {
        std::string path = "d" + std::to_string(random.below(5)) + "/f" + std::to_string(serial++);
        std::string content = random.bytes(random.below(300000) + 1);
        // Some files carry an attribute too large for the inode, so that attribute blocks
        // are given back and reused as well.
        rootfs_test::EntryOptions options;
        if (file % 5 == 0)
          options.xattrs = {{"user.note", std::string(1500, static_cast<char>('a' + file % 26))}};
        writer.file(path, content, options);
        expected[path] = content;
      }
      // A file written again by an upper layer replaces the lower content.
      auto victim = std::next(expected.begin(), static_cast<long>(random.below(expected.size())));
      victim->second = random.bytes(random.below(100000) + 1);
      writer.file(victim->first, victim->second);
    }
    layers.push_back({blob, "application/vnd.oci.image.layer.v1.tar", ""});
  }

  std::filesystem::path image = folder / "rootfs.ext4";
  runtime::buildExt4(image, sizeMiB << 20, layers);
  auto checked = Ext4Inspector(image).check();
  EXPECT_EQ(checked.exitCode, 0) << checked.output;

  std::filesystem::path dump = folder / "dump";
  std::filesystem::create_directories(dump);
  auto dumped = runCommand("debugfs -R 'rdump / " + dump.string() + "' " + image.string());
  ASSERT_EQ(dumped.exitCode, 0) << dumped.output;
  size_t found = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dump)) {
    if (!entry.is_regular_file())
      continue;
    std::string path = std::filesystem::relative(entry.path(), dump).string();
    ++found;
    auto want = expected.find(path);
    ASSERT_NE(want, expected.end()) << path << " should have been removed";
    EXPECT_TRUE(readFile(entry.path()) == want->second) << path << " reads back differently";
  }
  EXPECT_EQ(found, expected.size());
}

TEST(Ext4ChurnTest, ReusedBlocksHoldOnlyTheNewContent) {
  // Small filesystems wrap around to given-back blocks and fill up to their very last block.
  for (uint64_t sizeMiB : {24, 32}) {
    for (uint64_t seed : {1, 2, 3}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(sizeMiB) + " MiB");
      churn(seed, sizeMiB);
    }
  }
}

}  // namespace
