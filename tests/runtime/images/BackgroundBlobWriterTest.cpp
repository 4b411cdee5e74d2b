/*
 * Checks a writer that takes a blob in pieces, stores it in the background and admits it to the
 * content store only if its digest matches. A test hands over bytes with `writeInPieces`, calls
 * `finish` to mark the end and `wait` to learn the outcome; dropping the writer without `finish`
 * abandons the blob. The fixture gives each test its own store folder and counts calls of the
 * stored callback, so both the file and the notification can be checked.
 */
#include "runtime/images/BackgroundBlobWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "runtime/Error.h"
#include "runtime/images/Digest.h"
#include "tests/support/ErrorText.h"
#include "tests/support/FileContents.h"
#include "tests/support/ImageLayoutBuilder.h"
#include "tests/support/TemporaryFolder.h"

namespace runtime::images {
namespace {

namespace fs = std::filesystem;
using runtime::images::sha256Digest;
using testing::HasSubstr;
using testsupport::errorOf;
using testsupport::readFile;
using testsupport::TemporaryFolder;

// Byte i is the low eight bits of (i * 7919) >> 3: i = 1 gives 989, stored as 221. With uniform
// bytes, swapped pieces would leave the digest unchanged and go unnoticed.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

// Hands `bytes` over in pieces of `piece` bytes.
void writeInPieces(BackgroundBlobWriter& writer, const std::string& bytes, size_t piece) {
  // `substr` clips the last piece; an empty string makes no call of `write` at all.
  for (size_t offset = 0; offset < bytes.size(); offset += piece)
    writer.write(std::string_view(bytes).substr(offset, piece));
}

class BackgroundBlobWriterTest : public testing::Test {
 protected:
  bool stored(const std::string& digest) { return fs::exists(store.blobPath(digest)); }
  bool temporariesLeft() { return !fs::is_empty(root.path() / "tmp"); }

  TemporaryFolder root{"orvane-blob-writer"};
  ContentStore store{root.path()};
  ChunkPool chunks;
  int storedCalls = 0;
};

struct Delivery {
  const char* name;
  size_t size;
  size_t piece;
};

class BlobDelivery : public BackgroundBlobWriterTest,
                     public testing::WithParamInterface<Delivery> {};

TEST_P(BlobDelivery, ArrivesWholeUnderItsDigest) {
  std::string bytes = patterned(GetParam().size);
  std::string digest = sha256Digest(bytes);
  {
    BackgroundBlobWriter writer(store, digest, chunks, [&] { ++storedCalls; });
    writeInPieces(writer, bytes, GetParam().piece);
    writer.finish();
    writer.wait();
  }
  EXPECT_EQ(readFile(store.blobPath(digest)), bytes);
  EXPECT_EQ(storedCalls, 1);
  EXPECT_FALSE(temporariesLeft());
}

// At 16401 bytes a piece, 21 MiB makes 1343 writes, the last of 9954 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, BlobDelivery,
    testing::Values(Delivery{"Empty", 0, 1}, Delivery{"OneByte", 1, 1},
                    // TLS records: many pieces per chunk, and more chunks than may wait at once.
                    Delivery{"ManyRecords", 21 << 20, 16401},
                    // One piece larger than a chunk.
                    Delivery{"OneLargePiece", (3 << 20) + 5, (3 << 20) + 5}),
    [](const auto& info) { return info.param.name; });

TEST_F(BackgroundBlobWriterTest, WrongBytesAreDropped) {
  std::string bytes = patterned(5 << 20);
  // The digest of one byte more than is sent, so the delivery is complete yet cannot match.
  std::string digest = sha256Digest(bytes + "x");
  BackgroundBlobWriter writer(store, digest, chunks, [&] { ++storedCalls; });
  writeInPieces(writer, bytes, 16401);
  writer.finish();
  EXPECT_THAT(errorOf([&] { writer.wait(); }), HasSubstr("digest mismatch"));
  ASSERT_NE(writer.failure(), nullptr) << "the failure is there to see without waiting";
  EXPECT_FALSE(stored(digest));
  EXPECT_FALSE(temporariesLeft());
  EXPECT_EQ(storedCalls, 0);
}

TEST_F(BackgroundBlobWriterTest, WriterDroppedBeforeTheEndStoresNothing) {
  std::string bytes = patterned(21 << 20);
  // The digest is right and all the bytes are handed over; `finish` alone is missing, and that
  // must keep the blob out.
  std::string digest = sha256Digest(bytes);
  {
    BackgroundBlobWriter writer(store, digest, chunks, [&] { ++storedCalls; });
    writeInPieces(writer, bytes, 16401);
  }
  EXPECT_FALSE(stored(digest));
  EXPECT_FALSE(temporariesLeft());
  EXPECT_EQ(storedCalls, 0);
}

// A file size limit makes the disk refuse bytes, as a full disk does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Past the limit the kernel raises SIGXFSZ, which by default ends the process; when it is
    // ignored, the write fails with EFBIG instead.
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit moves: an unprivileged process could not raise a lowered hard limit
    // again.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t previousHandler_;
};

TEST_F(BackgroundBlobWriterTest, DiskFailureStopsTheWritesThatFollow) {
  std::string bytes = patterned(64 << 20);
  std::string digest = sha256Digest(bytes);
  std::string message;
  {
    // Declared before the writer, so it is destroyed after it and covers the background writes to
    // their end.
    FileSizeLimit limit(2 << 20);
    BackgroundBlobWriter writer(store, digest, chunks, [&] { ++storedCalls; });
    // The data far exceeds the limit, so the failed background write surfaces in a later `write`
    // while pieces are still coming.
    message = errorOf([&] { writeInPieces(writer, bytes, 16401); });
    EXPECT_THAT(errorOf([&] { writer.wait(); }), HasSubstr("File too large"));
  }
  EXPECT_THAT(message, HasSubstr("write " + (root.path() / "tmp").string()));
  EXPECT_THAT(message, HasSubstr("File too large"));
  EXPECT_FALSE(stored(digest));
  EXPECT_FALSE(temporariesLeft());
}

}  // namespace
}  // namespace runtime::images
