#include "orvane_computers/Connection/FrameWriter.h"

namespace computers {

void FrameWriter::write(std::string_view bytes) {
  // Output blocks come from pipes and never reach 4 GiB, but a block that did would otherwise
  // wrap its length field and corrupt the stream.
  constexpr size_t largestPayload = 0xFFFFFFFFu;
  while (!bytes.empty()) {
    std::string_view piece = bytes.substr(0, largestPayload);
    channel->write(encodeFrame(type, piece));
    bytes.remove_prefix(piece.size());
  }
}

}  // namespace computers
