/*
 * Turns frames into bytes and bytes back into frames. The writing side puts length, kind, name
 * length, name and payload onto the end of a string; the decoder gathers bytes in whatever pieces
 * they arrive and cuts a frame off once the whole of it is there. Both sides use the same
 * big-endian helpers and hold to maxFrameBytes, so the writer refuses a frame that the decoder
 * would reject as too long.
 */
#include "guest/protocol/AgentProtocol.h"

namespace guest::protocol {

namespace {

// The length field counts only what follows it, so 3 of these 7 bytes are included in its value.
constexpr size_t headerBytes = 4 + 1 + 2;

void appendBigEndian(std::string& out, uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

uint64_t readBigEndian(const char* data, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    // Without the cast to unsigned, a byte of 0x80 or more would be sign-extended where char is
    // signed and set all the higher bits.
    value = (value << 8) | static_cast<unsigned char>(data[i]);
  }
  return value;
}

bool knownKind(uint8_t kind) {
  return kind >= static_cast<uint8_t>(FrameKind::message) &&
         kind <= static_cast<uint8_t>(FrameKind::credit);
}

}  // namespace

void appendFrame(std::string& out, FrameKind kind, std::string_view name,
                 std::string_view payload) {
  // Both size checks come before the first append, so a refused frame leaves `out` as it was.
  if (name.size() > 0xffff) {
    throw ProtocolError("frame name of " + std::to_string(name.size()) + " bytes is too long");
  }
  size_t length = 1 + 2 + name.size() + payload.size();
  if (length > maxFrameBytes) {
    throw ProtocolError("frame of " + std::to_string(length) + " bytes is too long");
  }
  appendBigEndian(out, length, 4);
  out.push_back(static_cast<char>(kind));
  appendBigEndian(out, name.size(), 2);
  out.append(name);
  out.append(payload);
}

std::string creditPayload(FrameKind stream, uint32_t bytes) {
  std::string payload(1, static_cast<char>(stream));
  appendBigEndian(payload, bytes, 4);
  return payload;
}

std::optional<Credit> readCredit(std::string_view payload) {
  if (payload.size() != 5) {
    return std::nullopt;
  }
  auto stream = static_cast<uint8_t>(payload[0]);
  // Only the three data streams take credit; a payload naming a message or credit frame is no
  // credit.
  if (stream < static_cast<uint8_t>(FrameKind::standardInput) ||
      stream > static_cast<uint8_t>(FrameKind::standardError)) {
    return std::nullopt;
  }
  return Credit{static_cast<FrameKind>(stream),
                static_cast<uint32_t>(readBigEndian(payload.data() + 1, 4))};
}

std::string encodeFrame(FrameKind kind, std::string_view name, std::string_view payload) {
  std::string out;
  appendFrame(out, kind, name, payload);
  return out;
}

void FrameDecoder::feed(std::string_view bytes) {
  // Drop what was consumed before growing, so the buffer stays about one frame long.
  if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
    // Waiting until half the buffer is consumed means that an erase never moves more bytes than it
    // drops.
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<Frame> FrameDecoder::next() {
  size_t available = buffer_.size() - offset_;
  if (available < headerBytes) {
    return std::nullopt;
  }
  const char* start = buffer_.data() + offset_;
  uint64_t length = readBigEndian(start, 4);
  if (length > maxFrameBytes || length < 3) {
    throw ProtocolError("broken channel: frame length " + std::to_string(length));
  }
  auto kind = static_cast<uint8_t>(start[4]);
  if (!knownKind(kind)) {
    throw ProtocolError("broken channel: unknown frame kind " + std::to_string(kind));
  }
  size_t nameLength = readBigEndian(start + 5, 2);
  if (nameLength > length - 3) {
    throw ProtocolError("broken channel: frame name longer than its frame");
  }
  // The header is checked before the body arrives, so a broken length fails at once. Here offset_
  // has not moved, and the next call reads the same header again.
  if (available < 4 + length) {
    return std::nullopt;
  }
  Frame frame;
  frame.kind = static_cast<FrameKind>(kind);
  frame.name.assign(start + headerBytes, nameLength);
  frame.payload.assign(start + headerBytes + nameLength, length - 3 - nameLength);
  // A name of 2 bytes and a payload of 5 give length 10, so the offset advances by 14.
  offset_ += 4 + length;
  return frame;
}

}  // namespace guest::protocol
