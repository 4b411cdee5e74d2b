#include "orvane_computers/Connection/FrameWriter.h"

namespace computers {

void FrameWriter::write(std::string_view bytes, std::function<void()> taken) {
  // Output blocks come from pipes and never reach 4 GiB, but a block that did would otherwise
  // wrap its length field and corrupt the stream.
  constexpr size_t largestPayload = 0xFFFFFFFFu;
  while (bytes.size() > largestPayload) {
    channel->write(encodeFrame(type, bytes.substr(0, largestPayload)));
    bytes.remove_prefix(largestPayload);
  }
  if (bytes.empty()) {
    taken();
    return;
  }
  channel->write(encodeFrame(type, bytes),
                 [taken = std::move(taken)](std::error_code) { taken(); });
}

}  // namespace computers
