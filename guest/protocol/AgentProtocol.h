#pragma once

// The framing of the channel between the host and the guest agent, shared by both ends.
//
// The channel is a byte stream (a virtio-serial port in the guest, a Unix socket on the host)
// carrying frames:
//
//   length   u32, big-endian: the bytes that follow it in this frame
//   kind     u8: FrameKind
//   nameLen  u16, big-endian
//   name     nameLen bytes: the process a data frame belongs to (empty for messages)
//   payload  the rest
//
// Messages are JSON objects. The agent greets with {"type":"hello","version":1}; the host sends
// requests {"type":"request","id":N,"op":...} and the agent answers each with
// {"type":"reply","id":N} or {"type":"reply","id":N,"error":"reason"}; the agent tells the end of
// a started process with {"type":"exit","process":P,"code":C} after the last output frame of P.
// Data frames carry a process's standard input (host to guest) or output (guest to host); an
// empty payload ends that stream.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace guest::protocol {

inline constexpr int version = 1;
// Larger frames are refused as a broken stream; data is sent in blocks of dataBlockBytes.
inline constexpr uint32_t maxFrameBytes = 1u << 20;
inline constexpr size_t dataBlockBytes = 256 * 1024;

enum class FrameKind : uint8_t {
  message = 1,
  standardInput = 2,
  standardOutput = 3,
  standardError = 4,
};

struct Frame {
  FrameKind kind = FrameKind::message;
  std::string name;
  std::string payload;
};

class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Appends the encoded frame to `out`.
void appendFrame(std::string& out, FrameKind kind, std::string_view name, std::string_view payload);
std::string encodeFrame(FrameKind kind, std::string_view name, std::string_view payload);

// Cuts frames out of the bytes fed to it, in order. Throws ProtocolError on a frame that cannot
// be valid (too long, unknown kind), after which the stream cannot be trusted.
class FrameDecoder {
 public:
  void feed(std::string_view bytes);
  std::optional<Frame> next();
  // Bytes received that do not yet make a whole frame.
  size_t pendingBytes() const { return buffer_.size() - offset_; }

 private:
  std::string buffer_;
  size_t offset_ = 0;
};

}  // namespace guest::protocol
