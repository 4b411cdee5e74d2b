/*
 * Checks the framing of the byte stream between host and guest: what appendFrame writes, a
 * FrameDecoder must give back however the bytes are cut. Headers that make no sense and frames
 * that are too large must raise a ProtocolError.
 */
#include "guest/protocol/AgentProtocol.h"

#include <gtest/gtest.h>

namespace guest::protocol {
namespace {

TEST(AgentProtocolTest, FramesSurviveAnySplitOfTheStream) {
  std::string stream;
  appendFrame(stream, FrameKind::message, "", R"({"type":"hello"})");
  // The length 3 is given because the literal holds a NUL byte; without it the string would end
  // after "a".
  appendFrame(stream, FrameKind::standardOutput, "exec-1", std::string("a\0b", 3));
  appendFrame(stream, FrameKind::standardError, "exec-1", "");
  // The name is too long for a length of one byte (255), and the payload for one of two bytes
  // (65535).
  appendFrame(stream, FrameKind::standardInput, std::string(300, 'p'), std::string(70000, 'x'));

  // Steps of one byte cut through every header; the last step feeds the whole stream at once, so
  // the inner loop has to take four frames from a single feed.
  for (size_t step : {size_t{1}, size_t{7}, size_t{4096}, stream.size()}) {
    FrameDecoder decoder;
    std::vector<Frame> frames;
    for (size_t offset = 0; offset < stream.size(); offset += step) {
      decoder.feed(std::string_view(stream).substr(offset, step));
      while (auto frame = decoder.next()) {
        frames.push_back(*frame);
      }
    }
    ASSERT_EQ(frames.size(), 4u) << "step " << step;
    EXPECT_EQ(frames[0].kind, FrameKind::message);
    EXPECT_EQ(frames[0].payload, R"({"type":"hello"})");
    EXPECT_EQ(frames[1].kind, FrameKind::standardOutput);
    EXPECT_EQ(frames[1].name, "exec-1");
    EXPECT_EQ(frames[1].payload, std::string("a\0b", 3));
    EXPECT_EQ(frames[2].kind, FrameKind::standardError);
    EXPECT_TRUE(frames[2].payload.empty());
    EXPECT_EQ(frames[3].name, std::string(300, 'p'));
    EXPECT_EQ(frames[3].payload.size(), 70000u);
    EXPECT_EQ(decoder.pendingBytes(), 0u);
  }
}

TEST(AgentProtocolTest, BrokenHeadersAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"length beyond the limit", std::string("\x00\x20\x00\x01\x01\x00\x00", 7)},
      {"length shorter than a header", std::string("\x00\x00\x00\x02\x01\x00\x00", 7)},
      {"unknown kind", std::string("\x00\x00\x00\x03\x09\x00\x00", 7)},
      {"kind zero", std::string("\x00\x00\x00\x03\x00\x00\x00", 7)},
      {"name longer than the frame", std::string("\x00\x00\x00\x04\x03\x00\x05x", 8)},
  };
  for (const Case& c : cases) {
    FrameDecoder decoder;
    // Only a few bytes are fed, so the refusal must come from the header, without waiting for the
    // rest of a frame.
    decoder.feed(c.bytes);
    EXPECT_THROW(decoder.next(), ProtocolError) << c.what;
  }
}

TEST(AgentProtocolTest, OversizedFramesAreNotWritten) {
  std::string out;
  // The payload alone reaches the limit, so the name and the header push the frame over it.
  EXPECT_THROW(appendFrame(out, FrameKind::standardOutput, "p", std::string(maxFrameBytes, 'x')),
               ProtocolError);
  // The size is not the reason here, as a payload of 70000 bytes passes above; the name has a
  // lower limit of its own.
  EXPECT_THROW(appendFrame(out, FrameKind::standardOutput, std::string(70000, 'n'), "x"),
               ProtocolError);
  // A refused frame must leave no partial bytes, or the reader would lose its place in the stream.
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace guest::protocol
