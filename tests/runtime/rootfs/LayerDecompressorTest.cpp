#include "runtime/rootfs/LayerDecompressor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "GzipMember.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using runtime::rootfs::LayerDecompressor;

// More than is ever read ahead before the reader comes.
constexpr size_t layerBytes = 80u << 20;

// Bytes that deflate quickly yet still take some inflating: random letters of a small alphabet.
std::string compressibleBytes(size_t size) {
  std::string bytes = testsupport::randomBytes(size, 11);
  for (char& byte : bytes)
    byte = static_cast<char>('a' + (static_cast<unsigned char>(byte) & 15));
  return bytes;
}

struct Layer {
  std::string bytes;
  std::string blob;
};

// Made once for every case that uses it: deflating takes longer than the cases themselves.
const Layer& layer(bool gzip) {
  static const Layer plain = [] {
    std::string bytes = testsupport::randomBytes(layerBytes, 7);
    return Layer{bytes, bytes};
  }();
  static const Layer gzipped = [] {
    std::string bytes = compressibleBytes(layerBytes);
    return Layer{bytes, rootfs_test::gzipMember(bytes)};
  }();
  return gzip ? gzipped : plain;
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

// Waits until the decompressor stops reading ahead: the bytes ahead stop growing.
void waitForReadAhead(LayerDecompressor& decompressor) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  uint64_t previous = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    uint64_t now = decompressor.bytesAhead();
    if (now == previous && now >= (60u << 20))
      return;
    previous = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

enum class Reader { afterReadAhead, atOnce, leavesEarly, never };

struct Case {
  const char* name;
  bool gzip;
  Reader reader;
};

class LayerDecompressorTest : public ::testing::TestWithParam<Case> {};

TEST_P(LayerDecompressorTest, TheReaderGetsEveryByteInOrderWheneverItComes) {
  const Case& param = GetParam();
  testsupport::TemporaryFolder folder("layer-decompressor");
  const std::string& bytes = layer(param.gzip).bytes;
  const std::string& blob = layer(param.gzip).blob;
  std::ofstream(folder / "layer", std::ios::binary).write(blob.data(), blob.size());
  int fd = ::open((folder / "layer").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    LayerDecompressor decompressor(fd, LayerDecompressor::Start::ahead);
    std::string error;
    switch (param.reader) {
      case Reader::afterReadAhead:
        // The reader takes the bytes read ahead, then bytes inflated while it reads.
        waitForReadAhead(decompressor);
        EXPECT_GE(decompressor.bytesAhead(), 60u << 20) << "nothing was read ahead";
        expectBytes(decompressor, bytes);
        break;
      case Reader::atOnce:
        expectBytes(decompressor, bytes);
        break;
      case Reader::leavesEarly:
        // Destroyed while it inflates on: it stops without waiting for the end.
        for (int chunk = 0; chunk < 3; ++chunk)
          ASSERT_NE(decompressor.next(error), nullptr) << error;
        break;
      case Reader::never:
        // Destroyed while it reads ahead, or waits with as much ahead as it keeps.
        break;
    }
  }
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, LayerDecompressorTest,
    ::testing::Values(Case{"PlainAfterReadAhead", false, Reader::afterReadAhead},
                      Case{"GzipAfterReadAhead", true, Reader::afterReadAhead},
                      Case{"GzipAtOnce", true, Reader::atOnce},
                      Case{"GzipLeavesEarly", true, Reader::leavesEarly},
                      Case{"GzipNeverRead", true, Reader::never}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
