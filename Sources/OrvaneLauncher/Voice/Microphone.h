#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include <QObject>

#include "Sources/OrvaneLauncher/Voice/AudioInput.h"

namespace launcher {

// The sound server's default input, recorded as 16 kHz mono 16-bit in blocks of
// AudioInput::blockFrames. Each start connects afresh and takes the default source of that
// moment, so a server that came up (or a default that changed) after the launcher started is
// found at the next listen. A thread of its own waits for the audio; blocks are handed on on the
// main thread. Main thread only.
class Microphone final : public AudioInput {
 public:
  Microphone();
  ~Microphone() override;

  std::optional<std::string> start(BlockHandler onBlock) override;
  void stop() override;

 private:
  struct Stream;

  // Blocks posted by the recording thread die with it (or with the next stop).
  std::unique_ptr<QObject> receiver_;
  std::unique_ptr<Stream> stream_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
  BlockHandler onBlock_;
};

}  // namespace launcher
