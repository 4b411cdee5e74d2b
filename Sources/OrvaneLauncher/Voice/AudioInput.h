#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace launcher {

// A source of 16 kHz mono 16-bit audio for push-to-talk: the microphone in the launcher, a
// sound file in tests. One capture at a time. Main thread only.
class AudioInput {
 public:
  // Frames per block handed on; 64 ms at 16 kHz.
  static constexpr int blockFrames = 1024;
  using BlockHandler = std::function<void(std::span<const std::int16_t>)>;

  virtual ~AudioInput() = default;
  // Starts capturing, stopping any capture in progress first; `onBlock` receives the audio on
  // the main thread. Answers an error's description when capture cannot start.
  virtual std::optional<std::string> start(BlockHandler onBlock) = 0;
  // Stops capturing at once; no block arrives after it.
  virtual void stop() = 0;
};

// The input level of one block from 0 to 1: its root mean square (full scale 1) × 12.
float audioLevel(std::span<const std::int16_t> samples);

}  // namespace launcher
