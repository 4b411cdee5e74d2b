#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Sources/OrvaneLauncher/Voice/AudioInput.h"

class QTimer;

namespace voicetest {

// `text` spoken by espeak-ng in a voice the recogniser understands, made 16 kHz mono 16-bit by
// sox, with a little silence before and after, as the WAV file `wav`.
void speak(const std::string& text, const std::filesystem::path& wav);
// The same, its samples.
std::vector<std::int16_t> spokenSamples(const std::string& text);

// An audio input that plays samples instead of a microphone: from the start at each start(),
// one block per turn of the event loop, and nothing once they are all played.
class SampleInput final : public launcher::AudioInput {
 public:
  explicit SampleInput(std::vector<std::int16_t> samples);
  ~SampleInput() override;

  std::optional<std::string> start(BlockHandler onBlock) override;
  void stop() override;

  bool running() const { return running_; }
  // Every sample has been handed on.
  bool played() const { return position_ >= samples_.size(); }
  int starts() const { return starts_; }

 private:
  void next();

  std::vector<std::int16_t> samples_;
  std::size_t position_ = 0;
  BlockHandler onBlock_;
  bool running_ = false;
  int starts_ = 0;
  QTimer* timer_;
};

}  // namespace voicetest
