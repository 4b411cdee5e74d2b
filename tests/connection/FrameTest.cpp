#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "TestConnections.h"
#include "orvane_computers/Connection/Frame.h"
#include "orvane_computers/Connection/FrameWriter.h"
#include "orvane_computers/Connection/StandardInputStream.h"

using namespace computers;

using namespace std::string_literals;

namespace {

class BufferConnection : public Connection {
 public:
  void write(std::string bytes, Completion done) override {
    std::lock_guard lock(mutex);
    writes.push_back(std::move(bytes));
    if (done)
      done({});
  }
  void close(Completion done) override {
    if (done)
      done({});
  }
  std::mutex mutex;
  std::vector<std::string> writes;
};

}  // namespace

TEST(Frames, ByteLayout) {
  EXPECT_EQ(encodeFrame(FrameType::standardOutput, "a"), "\x01\x00\x00\x00\x01"s + "a");
  EXPECT_EQ(
      encodeFrame(FrameType::standardError, std::string(0x01020304 & 0xFFFF, 'x')).substr(0, 5),
      "\x02\x00\x00\x03\x04"s);
  EXPECT_EQ(exitFrame(0), "\x03\x00\x00\x00\x04\x00\x00\x00\x00"s);
  EXPECT_EQ(exitFrame(1), "\x03\x00\x00\x00\x04\x00\x00\x00\x01"s);
  EXPECT_EQ(exitFrame(-1), "\x03\x00\x00\x00\x04\xff\xff\xff\xff"s);
  EXPECT_EQ(exitFrame(255), "\x03\x00\x00\x00\x04\x00\x00\x00\xff"s);
  EXPECT_EQ(exitFrame(INT32_MIN), "\x03\x00\x00\x00\x04\x80\x00\x00\x00"s);
}

TEST(Frames, TakeFrameWaitsForWholeFrames) {
  std::string bytes = "\x07\x00\x00\x00\x0a"s + "hello ";  // 6 of 10 bytes
  std::string_view pending = bytes;
  EXPECT_FALSE(takeFrame(pending));
  EXPECT_EQ(pending.size(), 11u);
  bytes += "wxyz"s + "\x01\x00\x00\x00\x00"s + "\x00\x00\x00"s;
  pending = bytes;
  auto first = takeFrame(pending);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, 7);
  EXPECT_EQ(first->payload, "hello wxyz");
  auto end = takeFrame(pending);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->payload, "");
  EXPECT_FALSE(takeFrame(pending));
  EXPECT_EQ(pending, "\x00\x00\x00"s);

  // A length with the high bit set is a length, not a negative number.
  std::string hugeBytes = "\x01\xff\xff\xff\xff"s + "abc";
  std::string_view huge = hugeBytes;
  EXPECT_FALSE(takeFrame(huge));
  EXPECT_EQ(huge.size(), 8u);
}

TEST(FrameWriter, OneFramePerNonEmptyBlockInCallOrder) {
  auto connection = std::make_shared<BufferConnection>();
  FrameWriter out(connection, FrameType::standardOutput);
  FrameWriter err(connection, FrameType::standardError);
  int taken = 0;
  out.write("a", [&] { ++taken; });
  out.write("", [&] { ++taken; });
  err.write("b\n", [&] { ++taken; });
  ASSERT_EQ(connection->writes.size(), 2u);
  EXPECT_EQ(connection->writes[0], "\x01\x00\x00\x00\x01"s + "a");
  EXPECT_EQ(connection->writes[1], "\x02\x00\x00\x00\x02"s + "b\n");
  EXPECT_EQ(taken, 3);
}

TEST(StandardInput, BlocksBeforeAndAfterTheReaderArriveInOrder) {
  auto stream = std::make_shared<StandardInputStream>();
  stream->push("hello\n");
  std::string received;
  int ends = 0;
  readContinuously(
      *stream, [&](std::string block) { received += block; }, [&] { ++ends; });
  EXPECT_EQ(received, "hello\n");
  stream->push("more");
  stream->finish();
  stream->push("dropped after the end");
  stream->finish();
  EXPECT_EQ(received, "hello\nmore");
  EXPECT_EQ(ends, 1);
}

TEST(StandardInput, EndBeforeReaderStillDeliversEverything) {
  StandardInputStream stream;
  stream.push("a");
  stream.push("b");
  stream.finish();
  std::string received;
  bool ended = false;
  readContinuously(
      stream, [&](std::string block) { received += block; },
      [&] {
        EXPECT_EQ(received, "ab");
        ended = true;
      });
  EXPECT_TRUE(ended);
}

TEST(StandardInput, PushesFromManyThreadsReachTheReaderOneAtATime) {
  StandardInputStream stream;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  size_t bytes = 0;
  readContinuously(
      stream,
      [&](std::string block) {
        if (inside.fetch_add(1) != 0)
          overlapped = true;
        bytes += block.size();
        inside.fetch_sub(1);
      },
      [] {});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        stream.push("xy");
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(bytes, 8000u);
}

// A reader that does not read leaves the stream full, which stops the writer; each read frees
// room, and the reader that comes back gets the bytes whole and in order.
TEST(StandardInput, FullUntilReadAndReadsCutToTheirLimit) {
  int roomSignals = 0;
  StandardInputStream stream([&] { ++roomSignals; });
  std::string sent;
  for (int i = 0; !stream.full(); ++i) {
    std::string block(100 * 1024, char('a' + i % 26));
    sent += block;
    stream.push(block);
  }
  EXPECT_GE(sent.size(), StandardInputStream::capacity);
  std::string received;
  stream.read(
      10, [&](std::string bytes) { received += bytes; }, [] {});
  EXPECT_EQ(received, sent.substr(0, 10));
  EXPECT_TRUE(stream.full());
  EXPECT_EQ(roomSignals, 0);
  stream.read(
      100 * 1024, [&](std::string bytes) { received += bytes; }, [] {});
  EXPECT_EQ(received, sent.substr(0, 10 + 100 * 1024));
  EXPECT_EQ(roomSignals, 1);
  EXPECT_FALSE(stream.full());
  stream.finish();
  bool ended = false;
  readContinuously(
      stream, [&](std::string bytes) { received += bytes; }, [&] { ended = true; });
  EXPECT_TRUE(ended);
  EXPECT_EQ(received, sent);
  EXPECT_EQ(roomSignals, 1);
}
