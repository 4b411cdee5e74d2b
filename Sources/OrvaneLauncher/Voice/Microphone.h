#pragma once

#include <memory>
#include <vector>

#include "Sources/OrvaneLauncher/Voice/AudioInput.h"

class QAudioSource;
class QIODevice;

namespace launcher {

// The default audio input device through Qt Multimedia, recording 16 kHz mono 16-bit and
// handing on blocks of AudioInput::blockFrames. Main thread only.
class Microphone final : public AudioInput {
 public:
  Microphone();
  ~Microphone() override;

  std::optional<std::string> start(BlockHandler onBlock) override;
  void stop() override;

 private:
  void readAvailable();

  std::unique_ptr<QAudioSource> source_;
  QIODevice* device_ = nullptr;  // owned by source_
  BlockHandler onBlock_;
  std::vector<std::int16_t> pending_;
};

}  // namespace launcher
