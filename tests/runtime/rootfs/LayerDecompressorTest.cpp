#include "runtime/rootfs/LayerDecompressor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/RandomBytes.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using runtime::rootfs::LayerDecompressor;

// The size of the memory file holding what a decompressor read ahead, or -1 while there is none.
int64_t readAheadBytes() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || !target.starts_with("/memfd:layer"))
      continue;
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) == 0)
      return status.st_size;
  }
  return -1;
}

// Reads every chunk and checks that they make `expected`, in order.
void expectBytes(LayerDecompressor& decompressor, const std::string& expected) {
  std::string error;
  size_t offset = 0;
  while (const LayerDecompressor::Chunk* chunk = decompressor.next(error)) {
    ASSERT_LE(offset + chunk->size, expected.size());
    ASSERT_EQ(std::string_view(chunk->bytes, chunk->size), expected.substr(offset, chunk->size))
        << "at offset " << offset;
    offset += chunk->size;
  }
  EXPECT_EQ(error, "");
  EXPECT_EQ(offset, expected.size());
}

TEST(LayerDecompressorTest, BytesReadAheadComeBackInOrderBeforeTheRest) {
  testsupport::TemporaryFolder folder("layer-decompressor");
  // More than is ever read ahead, so that the reader takes the chunks ahead, then the memory
  // file, then chunks inflated while it reads.
  const std::string bytes = testsupport::randomBytes(80u << 20, 7);
  std::ofstream(folder / "layer", std::ios::binary).write(bytes.data(), bytes.size());
  int fd = ::open((folder / "layer").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    LayerDecompressor decompressor(fd);
    // Waits until the decompressor stops reading ahead: its memory file stops growing.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int64_t previous = -2;
    while (std::chrono::steady_clock::now() < deadline) {
      int64_t now = readAheadBytes();
      if (now == previous && now >= (60 << 20))
        break;
      previous = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(readAheadBytes(), 60 << 20) << "nothing was read ahead";
    expectBytes(decompressor, bytes);
  }
  ::close(fd);
}

}  // namespace
