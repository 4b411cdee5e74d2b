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
// Messages are JSON objects (AgentMessages.h): the agent's greeting, the host's requests, the
// agent's replies and the exits of processes, each exit after the last output frame of its process.
// Data frames carry a process's standard input (host to guest) or output (guest to host); an
// empty payload ends that stream.
//
// Every stream is flow-controlled on its own, so that one process that does not read (or whose
// reader does not read) never holds up the others on the one channel: a sender may have at most
// a window of a stream's bytes unacknowledged, and the receiver hands back credit frames as it
// passes bytes on (to the process's pipe, or to wherever the host sends the output). A credit
// frame names the process; its payload is the stream's frame kind (one byte) and the number of
// bytes given back (u32, big-endian).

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
// The bytes of one stream that may be in flight before its receiver gives credit back.
inline constexpr uint32_t streamWindowBytes = 1u << 20;

enum class FrameKind : uint8_t {
  message = 1,
  standardInput = 2,
  standardOutput = 3,
  standardError = 4,
  credit = 5,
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

// The payload of a credit frame, and its reading (none when it is not one).
std::string creditPayload(FrameKind stream, uint32_t bytes);
struct Credit {
  FrameKind stream;
  uint32_t bytes;
};
std::optional<Credit> readCredit(std::string_view payload);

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
