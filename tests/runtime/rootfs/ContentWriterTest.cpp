#include "runtime/rootfs/ContentWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "runtime/Error.h"
#include "tests/support/FileContents.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using runtime::rootfs::ContentWriter;

constexpr size_t bufferBytes = 64u << 10;

TEST(ContentWriterTest, EveryBufferLandsAtItsOffsetWhateverTheOrder) {
  testsupport::TemporaryFolder folder("content-writer");
  std::filesystem::path file = folder / "image";
  constexpr size_t fileBytes = 4u << 20;
  std::ofstream(file).close();
  std::filesystem::resize_file(file, fileBytes);

  // Far more writes than buffers, so that submitting waits for buffers written back; offsets
  // jump back and forth, and sizes are whole blocks short of the buffer as well as all of it.
  std::string expected(fileBytes, '\0');
  ContentWriter writer(file, bufferBytes);
  for (unsigned index = 0; index < 48; ++index) {
    size_t size = (index % 3 == 0) ? bufferBytes : 4096 * (1 + index % 5);
    uint64_t offset = (index * 7 % 48) * bufferBytes + (index % 2) * 8192;
    std::string bytes = testsupport::randomBytes(size, index);
    std::memcpy(writer.buffer(), bytes.data(), size);
    writer.submit(offset, size);
    expected.replace(offset, size, bytes);
  }
  writer.drain();
  EXPECT_TRUE(testsupport::readFile(file) == expected) << "the file reads back differently";
}

TEST(ContentWriterTest, AFailedWriteIsThrownToTheCaller) {
  // Every write to /dev/full fails as a full disk does.
  ContentWriter writer("/dev/full", bufferBytes);
  std::memset(writer.buffer(), 'x', bufferBytes);
  try {
    // The failure shows at the latest when waiting for the writes.
    writer.submit(0, bufferBytes);
    writer.drain();
    FAIL() << "the write to a full device succeeded";
  } catch (const runtime::Error& error) {
    EXPECT_EQ(error.message(), "write: No space left on device");
  }
  // And again on every later call: nothing after a failed write counts as written.
  EXPECT_THROW(writer.submit(0, bufferBytes), runtime::Error);
  EXPECT_THROW(writer.drain(), runtime::Error);
}

}  // namespace
