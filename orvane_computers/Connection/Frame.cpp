/*
 * Builds outgoing frames and parses incoming ones from a view, which takeFrame advances only past
 * a complete frame.
 */
#include "orvane_computers/Connection/Frame.h"

namespace computers {

namespace {

// Most significant byte first, whatever the host's order: 258 gives 00 00 01 02.
void appendBigEndian32(std::string& out, uint32_t value) {
  out += char(value >> 24);
  out += char(value >> 16);
  out += char(value >> 8);
  out += char(value);
}

}  // namespace

std::string encodeFrame(FrameType type, std::string_view payload) {
  std::string frame;
  frame.reserve(frameHeaderSize + payload.size());
  frame += char(type);
  appendBigEndian32(frame, uint32_t(payload.size()));
  frame += payload;
  return frame;
}

// The cast keeps the bit pattern, so -1 is sent as FF FF FF FF.
std::string exitFrame(int32_t code) {
  std::string payload;
  appendBigEndian32(payload, uint32_t(code));
  return encodeFrame(FrameType::exitStatus, payload);
}

std::optional<size_t> announcedLength(std::string_view pending) {
  if (pending.size() < frameHeaderSize)
    return std::nullopt;
  // Through uint8_t first: where char is signed, 0x80 would otherwise widen to 0xFFFFFF80.
  auto byte = [&](size_t at) { return uint32_t(uint8_t(pending[at])); };
  return size_t(byte(1) << 24 | byte(2) << 16 | byte(3) << 8 | byte(4));
}

std::optional<ClientFrame> takeFrame(std::string_view& pending) {
  std::optional<size_t> length = announcedLength(pending);
  // With length 4, eight bytes are one short of 5 + 4.
  if (!length || pending.size() < frameHeaderSize + *length)
    return std::nullopt;
  ClientFrame frame{uint8_t(pending[0]), std::string(pending.substr(frameHeaderSize, *length))};
  pending.remove_prefix(frameHeaderSize + *length);
  return frame;
}

}  // namespace computers
