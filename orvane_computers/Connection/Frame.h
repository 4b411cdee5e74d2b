#pragma once

// The length-prefixed frames of an exec connection, in both directions: one type byte, the
// payload's length as an unsigned 32-bit big-endian number, then the payload.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace computers {

enum class FrameType : uint8_t {
  standardOutput = 1,
  standardError = 2,
  exitStatus = 3,
};

inline constexpr size_t frameHeaderSize = 5;

// The frame's bytes. Payloads longer than 2^32-1 bytes are the caller's to split.
std::string encodeFrame(FrameType type, std::string_view payload);

// The 9-byte exit frame: type 3, length 4, the code as a signed 32-bit big-endian number.
std::string exitFrame(int32_t code);

// One frame a client sent; the type byte carries no meaning in this direction.
struct ClientFrame {
  uint8_t type = 0;
  std::string payload;  // empty: the end of standard input
};

// The payload length the frame at the front of `pending` announces, once its header has come.
std::optional<size_t> announcedLength(std::string_view pending);

// Takes the first complete frame off the front of `pending` (the view moves past it), or nothing
// when the frame has not fully arrived (the view then stays where it is).
std::optional<ClientFrame> takeFrame(std::string_view& pending);

}  // namespace computers
